#include "base/child_process.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "base/work_watch.h"
#include "image/svg_drawing.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravo::image {

namespace {

using Clock = std::chrono::steady_clock;

/// The exit status of a rendering that ran out of its memory where the library told it so.
constexpr int kOutOfMemory = 3;
/// The rendering process's own start (the libraries, their tables, a font catalogue) lies
/// beyond the drawing's memory, as the rest of this process lies beyond a drawing's ceiling.
constexpr std::uint64_t kRendererStart = std::uint64_t{96} << 20;
/// How often the caller's watch is looked at while the drawing is rendered.
constexpr std::chrono::milliseconds kWatchEvery{10};
/// The most of a failing renderer's words that are kept.
constexpr std::size_t kMostReason = 4096;
/// The drawing's size, before its PDF on the renderer's standard output.
constexpr std::size_t kSizeBytes = 2 * sizeof(double);

/// Where the rendering program lies: beside this program (the server, its label workers), or
/// for the test programs in the sub-folders of the build folder, at the top of that folder.
const std::string& rendererProgram()
{
    static const std::string program = [] {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const std::filesystem::path beside = self.parent_path() / "dravo-svg";
            if (std::filesystem::exists(beside, ec))
                return beside.string();
        }
        return std::string(DRAVO_BUILD_DIR) + "/dravo-svg";
    }();
    return program;
}

std::string seconds(Clock::duration d)
{
    const double s = std::chrono::duration<double>(d).count();
    std::string text = std::to_string(std::max(s, 0.0));
    return text.substr(0, text.find('.') + 2);
}

std::string mebibytes(std::uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

void makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw base::SystemError(std::string("SVG rendering pipe: ") + std::strerror(errno));
}

/// The rendering process of one drawing and the three pipes to it. Destroying it ends the
/// process, whatever state it is in.
class Renderer {
public:
    Renderer(std::string_view document, std::uint64_t memory) : document_(document)
    {
        // The document goes over a socket: a renderer that has gone makes a send fail, where a
        // write to a pipe would raise SIGPIPE.
        auto [ours, theirs] = base::makeSocketPair("SVG rendering input");
        base::Pipe out = base::makePipe("SVG rendering output");
        base::Pipe err = base::makePipe("SVG rendering errors");
        const std::string& program = rendererProgram();
        // The environment goes on as it is, so that the library finds the fonts (and their
        // cache) that it finds in this process, and the drawing comes out the same.
        child_.emplace(program,
                       std::vector<std::string>{program, "--memory=" + std::to_string(memory),
                                                "--parent=" + std::to_string(::getpid())},
                       base::ChildOptions{.inheritEnvironment = true,
                                          .errorOutput = err.write.get(),
                                          .standardOutput = out.write.get(),
                                          .standardInput = theirs.get()});
        input_ = std::move(ours);
        output_ = std::move(out.read);
        errors_ = std::move(err.read);
        for (int fd : {input_.get(), output_.get(), errors_.get()})
            makeNonBlocking(fd);
        if (document_.empty())
            input_.reset();
    }

    /// Hands the document over and reads the answer, until the renderer has closed its
    /// outputs or `deadline` has passed (false). `outputLimit` bounds the answer.
    bool exchange(Clock::time_point deadline, std::size_t outputLimit)
    {
        while (output_ || errors_) {
            base::WorkWatch::checkCurrent();
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            pollfd polled[3];
            nfds_t count = 0;
            for (const auto& [fd, events] :
                 {std::pair{input_.get(), POLLOUT}, std::pair{output_.get(), POLLIN},
                  std::pair{errors_.get(), POLLIN}})
                if (fd >= 0)
                    polled[count++] = {fd, static_cast<short>(events), 0};
            const auto wait = std::min<Clock::duration>(deadline - now, kWatchEvery);
            const int ready = ::poll(
                polled, count,
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            if (ready < 0 && errno != EINTR)
                throw base::SystemError(std::string("waiting for the SVG rendering: ") +
                                        std::strerror(errno));
            if (ready <= 0)
                continue;
            write();
            read(output_, answer_, outputLimit);
            read(errors_, reason_, kMostReason);
            if (answer_.size() > outputLimit)
                return true; // the renderer is ended; its drawing is too large
        }
        return true;
    }

    /// Waits until `deadline` for the renderer to end; its wait status, or nothing.
    std::optional<int> end(Clock::time_point deadline)
    {
        while (true) {
            base::WorkWatch::checkCurrent();
            const auto now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            const auto wait = std::min<Clock::duration>(deadline - now, kWatchEvery);
            if (auto status = child_->wait(std::chrono::ceil<std::chrono::milliseconds>(wait)))
                return status;
        }
    }

    const std::string& answer() const { return answer_; }
    const std::string& reason() const { return reason_; }

private:
    void write()
    {
        while (input_ && !document_.empty()) {
            const ssize_t n = ::send(input_.get(), document_.data(), document_.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0) {
                input_.reset(); // the renderer has gone; its outputs say why
                return;
            }
            document_.remove_prefix(static_cast<std::size_t>(n));
        }
        input_.reset();
    }

    static void read(base::UniqueFd& from, std::string& into, std::size_t limit)
    {
        char buffer[65536];
        while (from) {
            const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                from.reset();
                return;
            }
            if (into.size() <= limit)
                into.append(buffer, std::min(static_cast<std::size_t>(n), limit + 1 - into.size()));
        }
    }

    std::string_view document_;
    std::optional<base::ChildProcess> child_;
    base::UniqueFd input_;
    base::UniqueFd output_;
    base::UniqueFd errors_;
    std::string answer_;
    std::string reason_;
};

/// The memory that the renderings of this process hold at once, each its ceiling, since a
/// rendering's library may take all of it in one call before anyone could look.
class RenderingRoom {
public:
    static RenderingRoom& ofProcess()
    {
        static RenderingRoom room;
        return room;
    }

    /// The ceiling a rendering is given, taken from the room until `give`: as in `SvgLimits`.
    /// Nothing once `deadline` has passed.
    std::optional<std::uint64_t> take(const SvgLimits& limits, Clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        while (true) {
            const std::uint64_t left = limits.together > held_ ? limits.together - held_ : 0;
            const std::uint64_t share =
                held_ == 0 ? limits.memory : std::min(limits.memory, left / 2);
            if (held_ == 0 || share >= std::min(limits.memory, SvgLimits::kLeastMemory)) {
                held_ += share;
                return share;
            }
            lock.unlock();
            base::WorkWatch::checkCurrent();
            const auto now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            lock.lock();
            freed_.wait_for(lock, std::min<Clock::duration>(deadline - now, kWatchEvery));
        }
    }

    void give(std::uint64_t share)
    {
        {
            std::lock_guard lock(mutex_);
            held_ -= share;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
};

/// A rendering's share of the room, given back on every way out.
class RoomShare {
public:
    explicit RoomShare(std::uint64_t bytes) : bytes_(bytes) {}
    ~RoomShare() { RenderingRoom::ofProcess().give(bytes_); }
    RoomShare(const RoomShare&) = delete;
    RoomShare& operator=(const RoomShare&) = delete;
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_;
};

/// The renderer's words, without the line end.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool abortedForMemory(int status)
{
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGTRAP);
}

/// The renderer's side: its own limits, before anything of the document is read.
void limitSelf(std::uint64_t memory, pid_t parent)
{
    // Killed with the process that started it, and gone at once if that has gone already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        std::_Exit(2);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve their shadow memory as writable data, far beyond any limit; under
    // them the renderer is held by its time alone.
    rlimit data{};
    ::getrlimit(RLIMIT_DATA, &data);
    const rlim_t wanted = static_cast<rlim_t>(memory + kRendererStart);
    if (data.rlim_max == RLIM_INFINITY || data.rlim_max > wanted)
        data.rlim_max = wanted;
    data.rlim_cur = data.rlim_max;
    if (::setrlimit(RLIMIT_DATA, &data) != 0)
        std::_Exit(2);
#else
    (void)memory;
#endif
}

/// Whether the library's words for a failed rendering say that it ran out of memory: the
/// renderer's "NoMemory", cairo's "out of memory".
bool outOfMemory(std::string_view reason)
{
    return reason.find("NoMemory") != std::string_view::npos ||
           reason.find("out of memory") != std::string_view::npos;
}

bool argument(std::string_view arg, std::string_view name, std::uint64_t& value)
{
    if (!arg.starts_with(name))
        return false;
    arg.remove_prefix(name.size());
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    return ec == std::errc() && end == arg.data() + arg.size();
}

} // namespace

SvgDrawing renderSvg(std::string_view data, const SvgLimits& limits)
{
    if (!isSvg(data))
        throw base::ValueError("Not an SVG file");
    const auto started = Clock::now();
    Clock::time_point deadline = started + SvgLimits::kDefaultTime;
    if (limits.deadline)
        deadline = *limits.deadline;
    else if (const base::WorkWatch* watch = base::WorkWatch::current())
        deadline = watch->deadline();

    const auto overTime = [&] {
        // The caller's watch gives its own words where its deadline is the one passed.
        base::WorkWatch::checkCurrent();
        return SvgOverLimit(SvgOverLimit::Limit::Time,
                            "rendering the SVG drawing took longer than " +
                                seconds(deadline - started) + " s");
    };
    const std::optional<std::uint64_t> given = RenderingRoom::ofProcess().take(limits, deadline);
    if (!given)
        throw overTime();
    const RoomShare share(*given);
    const auto overMemory = [&] {
        if (share.bytes() < limits.memory)
            return SvgOverLimit(SvgOverLimit::Limit::Room,
                                "rendering the SVG drawing needed more than the " +
                                    mebibytes(share.bytes()) +
                                    " left beside the other drawings rendered now");
        return SvgOverLimit(SvgOverLimit::Limit::Memory,
                            "rendering the SVG drawing needed more than " +
                                mebibytes(limits.memory));
    };
    Renderer renderer(data, share.bytes());
    const std::size_t outputLimit = static_cast<std::size_t>(share.bytes()) + kSizeBytes;
    if (!renderer.exchange(deadline, outputLimit))
        throw overTime();
    if (renderer.answer().size() > outputLimit)
        throw overMemory();
    const std::optional<int> status = renderer.end(deadline);
    if (!status)
        throw overTime();
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && renderer.answer().size() >= kSizeBytes) {
        SvgDrawing drawing;
        std::memcpy(&drawing.width, renderer.answer().data(), sizeof(double));
        std::memcpy(&drawing.height, renderer.answer().data() + sizeof(double), sizeof(double));
        drawing.pdf = renderer.answer().substr(kSizeBytes);
        return drawing;
    }
    if ((WIFEXITED(*status) && WEXITSTATUS(*status) == kOutOfMemory) || abortedForMemory(*status))
        throw overMemory();
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 1 && !renderer.reason().empty())
        throw base::ValueError(trimmed(renderer.reason()));
    throw base::ValueError("cannot render the SVG drawing: the rendering process ended (" +
                           base::ChildProcess::describe(*status) + ")");
}

int runSvgRenderer(int argc, char** argv)
{
    std::uint64_t memory = 0;
    std::uint64_t parent = 0;
    for (int i = 1; i < argc; ++i)
        if (!argument(argv[i], "--memory=", memory) && !argument(argv[i], "--parent=", parent)) {
            std::cerr << "usage: dravo-svg --memory=BYTES --parent=PID < DRAWING.svg\n";
            return 2;
        }
    if (memory == 0 || parent == 0) {
        std::cerr << "usage: dravo-svg --memory=BYTES --parent=PID < DRAWING.svg\n";
        return 2;
    }
    limitSelf(memory, static_cast<pid_t>(parent));
    try {
        std::string document{std::istreambuf_iterator<char>(std::cin),
                             std::istreambuf_iterator<char>()};
        const SvgDrawing drawing = renderSvgHere(document);
        char size[kSizeBytes];
        std::memcpy(size, &drawing.width, sizeof(double));
        std::memcpy(size + sizeof(double), &drawing.height, sizeof(double));
        std::cout.write(size, sizeof size);
        std::cout.write(drawing.pdf.data(), static_cast<std::streamsize>(drawing.pdf.size()));
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const base::ValueError& e) {
        if (outOfMemory(e.what()))
            return kOutOfMemory;
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

} // namespace dravo::image
