#include "base/child_process.h"

#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dravo::base {

namespace {

std::string systemMessage(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

/// posix_spawn's file actions, freed on every way out.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

/// The one thread that starts this process's children. A child's parent-death signal (which
/// the programs of this system ask for at their start) comes when the thread that started it
/// ends, not the process: a child started on a request's thread or a passing one would be
/// killed while the server lives. This thread lives as long as the process and ends with it.
class Launcher {
public:
    static Launcher& instance()
    {
        // Never destroyed: children may be started until the very end of the process.
        static Launcher* const launcher = new Launcher;
        return *launcher;
    }

    /// Runs `start` on the launcher's thread and gives back its result.
    int run(const std::function<int()>& start)
    {
        Task task{&start};
        std::unique_lock lock(mutex_);
        pending_.push_back(&task);
        wake_.notify_all();
        wake_.wait(lock, [&task] { return task.done; });
        return task.result;
    }

private:
    struct Task {
        const std::function<int()>* start;
        int result = 0;
        bool done = false;
    };

    Launcher()
    {
        // The thread starts with every signal blocked: signals are for the threads that wait
        // for them, and each child sets its own mask.
        sigset_t all;
        sigfillset(&all);
        sigset_t before;
        pthread_sigmask(SIG_SETMASK, &all, &before);
        struct Restore {
            const sigset_t& mask;
            ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
        } restore{before};
        std::thread([this] {
            setThreadName("ChildLauncher");
            std::unique_lock lock(mutex_);
            for (;;) {
                wake_.wait(lock, [this] { return !pending_.empty(); });
                Task* task = pending_.front();
                pending_.pop_front();
                lock.unlock();
                task->result = (*task->start)();
                lock.lock();
                task->done = true;
                wake_.notify_all();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task*> pending_;
};

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options)
{
    const bool lookUp = options.searchPath && program.find('/') == std::string::npos;
    if (program.empty() || (program[0] != '/' && !lookUp))
        throw ValueError("child program is no absolute path: " + program);

    // Move every descriptor to be handed on out of the range 0..highest target first, so that
    // placing one never overwrites another before it was placed.
    int highest = 2;
    for (const auto& [from, to] : options.descriptors) {
        if (to < 3)
            throw ValueError("child descriptors start at 3");
        highest = std::max(highest, to);
    }
    struct Handed {
        int from;
        int to;
        const char* what;
        UniqueFd moved;
    };
    std::vector<Handed> handed;
    handed.push_back({options.standardInput, 0, "standard input"});
    handed.push_back({options.standardOutput, 1, "standard output"});
    handed.push_back({options.errorOutput, 2, "standard error"});
    for (const auto& [from, to] : options.descriptors)
        handed.push_back({from, to, "a descriptor"});
    for (Handed& h : handed) {
        // A standard stream not given is /dev/null or this process's own.
        if (h.from < 0 && h.to < 3)
            continue;
        h.moved.reset(::fcntl(h.from, F_DUPFD_CLOEXEC, highest + 1));
        if (!h.moved)
            throw SystemError(systemMessage(std::string("handing on ") + h.what, errno));
    }

    FileActions actions;
    // Below the highest descriptor handed on, every one that is not handed on is closed too:
    // a descriptor of this process left without close-on-exec must not reach the child.
    std::vector<bool> target(static_cast<std::size_t>(highest) + 1, false);
    for (const Handed& h : handed)
        target[static_cast<std::size_t>(h.to)] = true;
    for (int fd = 3; fd <= highest; ++fd)
        if (!target[static_cast<std::size_t>(fd)])
            posix_spawn_file_actions_addclose(actions.get(), fd);
    for (const Handed& h : handed) {
        if (h.moved)
            posix_spawn_file_actions_adddup2(actions.get(), h.moved.get(), h.to);
        else if (!options.inheritStreams)
            posix_spawn_file_actions_addopen(actions.get(), h.to, "/dev/null",
                                             h.to == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(actions.get(), highest + 1);

    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal dispositions and an empty mask, whatever this
    // process blocks or ignores.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    char** env = options.inheritEnvironment ? environ : envp.data();
    const int rc = Launcher::instance().run([&] {
        return lookUp ? posix_spawnp(&pid_, program.c_str(), actions.get(), &attributes,
                                     argv.data(), env)
                      : posix_spawn(&pid_, program.c_str(), actions.get(), &attributes, argv.data(),
                                    env);
    });
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        pid_ = -1;
        throw SystemError(systemMessage("starting " + program, rc));
    }
    ownGroup_ = options.ownGroup;
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !status_) {
        kill();
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::kill()
{
    // Until the child is reaped its id names no other process or group.
    if (pid_ > 0 && !status_)
        ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (status_ || pid_ <= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = st;
            return status_;
        }
        if (r < 0 && errno != EINTR)
            throw SystemError(systemMessage("waiting for a child", errno));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // A growing pause: most children end within milliseconds, a hung one costs little.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

std::string ChildProcess::describe(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
        return "signal " + std::to_string(WTERMSIG(waitStatus)) + " (" +
               ::strsignal(WTERMSIG(waitStatus)) + ")";
    return "wait status " + std::to_string(waitStatus);
}

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     ChildGroup group)
{
    if (argv.empty())
        throw ValueError("no program to run");
    ChildProcess child(argv[0], argv,
                       ChildOptions{.inheritEnvironment = true,
                                    .inheritStreams = true,
                                    .searchPath = true,
                                    .ownGroup = group == ChildGroup::Own});
    if (std::optional<int> status = child.wait(timeout))
        return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, false};
    child.kill();
    child.wait(std::chrono::hours(1));
    return {-1, true};
}

} // namespace dravo::base
