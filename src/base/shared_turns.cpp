#include "base/shared_turns.h"

#include "base/busy.h"
#include "base/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

namespace dravo::base {

namespace {

std::atomic<SharedTurns*> shared{nullptr};
/// The waits of the calling thread under way: only its outermost takes a turn.
thread_local int waits = 0;

} // namespace

SharedTurns::SharedTurns(const std::filesystem::path& folder, std::size_t count)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (std::size_t i = 0; i < count; ++i) {
        const std::filesystem::path path = folder / ("turn-" + std::to_string(i));
        UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!file)
            throw SystemError("cannot open the turn file " + path.string() + ": " +
                              std::strerror(errno));
        files_.push_back(std::move(file));
    }
    held_.assign(count, false);
}

int SharedTurns::tryTake()
{
    // A lock file's lock belongs to its open file, which the threads of this process share:
    // a turn one of them holds is passed over here before the kernel would grant it again.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!held_[i] && ::flock(files_[i].get(), LOCK_EX | LOCK_NB) == 0) {
            held_[i] = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SharedTurns::giveBack(int index)
{
    std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(index);
    ::flock(files_.at(i).get(), LOCK_UN);
    held_.at(i) = false;
}

void shareWaits(SharedTurns* turns)
{
    shared = turns;
}

SharedWait::SharedWait(const char* refusal)
{
    SharedTurns* turns = shared;
    if (!turns || !RefuseWhenBusy::active())
        return;
    nested_ = waits++ > 0;
    if (nested_)
        return;
    turn_ = turns->tryTake();
    if (turn_ < 0) {
        --waits;
        RefuseWhenBusy::refuse(BusyError(refusal));
    }
}

SharedWait::~SharedWait()
{
    if (turn_ < 0 && !nested_)
        return;
    if (!nested_)
        shared.load()->giveBack(turn_);
    --waits;
}

} // namespace dravo::base
