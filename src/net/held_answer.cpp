#include "net/held_answer.h"

#include "base/error.h"
#include "base/log.h"
#include "base/temp_file.h"
#include "base/thread_heap.h"
#include "net/disk_full_log.h"
#include "net/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.http");
}

/// How long an answer stays in memory at most while its client takes it, before it moves to a
/// spool file: as long as a client that takes nothing keeps it there.
constexpr std::chrono::seconds heldInMemoryFor{5};

/// What an answer is written to its spool file in: between slices, a move for a client that has
/// gone meanwhile is given up.
constexpr std::size_t spoolSlice = 8 << 20;

/// The threads that read the pieces of spooled answers and move held answers to their files.
/// The process's, made at first use and kept to its end: a piece may be asked for while any
/// connection lives, and no answer's last owner may have to wait for these threads to end.
ThreadPool& answerThreads()
{
    static ThreadPool* const threads = new ThreadPool(2, "answers");
    return *threads;
}

/// A new spool file holding `text`, charged to `lease`, which takes from the answers' spool budget;
/// or nothing where the budget or the disk's reserve has no room, the write fails, or `gone` says
/// between slices that nobody wants it any more.
std::unique_ptr<base::SpoolFile> spool(BodyBudgets& budgets, BudgetLease& lease,
                                       std::string_view text, const std::string& what,
                                       const std::function<bool()>& gone)
{
    if (!budgets.diskKeepsReserve(text.size()) || !lease.grow(text.size()))
        return nullptr;
    try {
        auto file = std::make_unique<base::SpoolFile>();
        for (std::size_t at = 0; at < text.size(); at += spoolSlice) {
            if (gone && gone()) {
                lease.reset();
                return nullptr;
            }
            file->append(text.substr(at, spoolSlice));
        }
        DiskFullLog::process().roomAgain();
        return file;
    } catch (const base::Error& e) {
        lease.reset();
        if (saysDiskFull(e.what()))
            DiskFullLog::process().refused("the answer to " + what + ", kept for its client (" +
                                           e.what() + ")");
        else
            log().error("Cannot keep the answer to {} for its client: {}", what, e.what());
        return nullptr;
    }
}

/// One answer made whole: its text in memory under the answers' budget, or its spool file under
/// the answers' spool budget. Its mutex covers `text_`, `memory_`, `file_`, `disk_` and `moving_`.
class HeldAnswer final : public BodySource, public std::enable_shared_from_this<HeldAnswer> {
public:
    HeldAnswer(std::shared_ptr<BodyBudgets> budgets, std::string what,
               std::shared_ptr<const std::string> text, BudgetLease memory)
        : budgets_(std::move(budgets)), what_(std::move(what)), size_(text->size()),
          text_(std::move(text)), memory_(std::move(memory))
    {
    }

    HeldAnswer(std::shared_ptr<BodyBudgets> budgets, std::string what, std::uint64_t size,
               std::unique_ptr<base::SpoolFile> file, BudgetLease disk)
        : budgets_(std::move(budgets)), what_(std::move(what)), size_(size), file_(std::move(file)),
          disk_(std::move(disk))
    {
    }

    std::uint64_t size() const override { return size_; }

    void next(std::uint64_t offset, std::size_t most, Done done) override
    {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(most, size_ - offset));
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(mutex_);
            text = text_;
        }
        if (text) {
            done(text->substr(static_cast<std::size_t>(offset), length));
            // However steadily a slow client takes it, its memory is given back all the same.
            if (std::chrono::steady_clock::now() - made_ > heldInMemoryFor)
                rest();
            return;
        }
        if (!answerThreads().post([self = shared_from_this(), offset, length, done] {
                self->read(offset, length, done);
            }))
            done(std::nullopt);
    }

    /// The client has taken nothing for a while: the text goes to a spool file, off the loop,
    /// and its room in memory is given back once it is there.
    void rest() override
    {
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(mutex_);
            if (!text_ || moving_)
                return;
            moving_ = true;
            text = text_;
        }
        answerThreads().post([weak = weak_from_this(), budgets = budgets_, what = what_,
                              text = std::move(text)]() mutable {
            BudgetLease disk(budgets, budgets->answerDisk);
            auto file = spool(*budgets, disk, *text, what, [&] { return weak.expired(); });
            if (auto self = weak.lock())
                self->moved(std::move(file), std::move(disk));
            // No request ends here to give the text's memory back to the system: it goes now.
            const std::weak_ptr<const std::string> left = text;
            text.reset();
            if (left.expired())
                base::releaseFreeMemory();
        });
    }

private:
    /// The end of a move to a spool file: nothing where none could be written, and the text
    /// stays in memory under its budget, to be moved at a later rest.
    void moved(std::unique_ptr<base::SpoolFile> file, BudgetLease disk)
    {
        std::shared_ptr<const std::string> text;
        BudgetLease memory;
        std::lock_guard lock(mutex_);
        moving_ = false;
        if (!file)
            return;
        file_ = std::move(file);
        disk_ = std::move(disk);
        text = std::exchange(text_, nullptr);
        memory = std::move(memory_);
        // The text and its room go when this ends; the thread that moved it holds its own
        // reference to the text until it is done.
    }

    void read(std::uint64_t offset, std::size_t length, const Done& done) const
    {
        const base::SpoolFile* file = nullptr;
        {
            std::lock_guard lock(mutex_);
            file = file_.get();
        }
        std::optional<std::string> piece;
        try {
            std::string bytes(length, '\0');
            file->read(offset, bytes.data(), length);
            piece = std::move(bytes);
        } catch (const std::exception& e) {
            log().error("Cannot read the answer to {} from its spool file: {}", what_, e.what());
        }
        done(std::move(piece));
    }

    const std::shared_ptr<BodyBudgets> budgets_;
    const std::string what_;
    const std::uint64_t size_;
    const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> text_;
    BudgetLease memory_;
    std::unique_ptr<base::SpoolFile> file_;
    BudgetLease disk_;
    bool moving_ = false;
};

} // namespace

std::shared_ptr<BodySource> holdAnswer(const std::shared_ptr<BodyBudgets>& budgets,
                                       std::string& body, std::string what)
{
    const std::uint64_t size = body.size();
    BudgetLease memory(budgets, budgets->answers);
    if (memory.grow(size))
        return std::make_shared<HeldAnswer>(budgets, std::move(what),
                                            std::make_shared<const std::string>(std::move(body)),
                                            std::move(memory));
    BudgetLease disk(budgets, budgets->answerDisk);
    auto file = spool(*budgets, disk, body, what, {});
    if (!file)
        return nullptr;
    std::string().swap(body);
    return std::make_shared<HeldAnswer>(budgets, std::move(what), size, std::move(file),
                                        std::move(disk));
}

} // namespace dravo::net
