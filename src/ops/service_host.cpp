#include "ops/service_host.h"

#include "base/format.h"
#include "base/log.h"
#include "base/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("service");
}

/// SIGTERM and SIGINT, blocked in the calling thread and every thread it starts afterwards,
/// so that only `sigtimedwait` on this thread takes them. The old mask comes back at the end.
class BlockedStopSignals {
public:
    BlockedStopSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    /// The signal that came within `timeout`, or 0.
    int wait(std::chrono::milliseconds timeout) const
    {
        timespec ts{static_cast<time_t>(timeout.count() / 1000),
                    static_cast<long>(timeout.count() % 1000) * 1000000L};
        int signal = ::sigtimedwait(&set_, nullptr, &ts);
        return signal > 0 ? signal : 0;
    }

private:
    sigset_t set_;
    sigset_t old_;
};

/// The service's own run, on its thread: directory, configuration, server.
int serviceRun(const ServiceIdentity& identity, const ServiceBody& body,
               const ServiceManager& manager, const std::function<void()>& ready)
{
    if (auto directory = manager.option(identity.shortName, "directory");
        directory && !directory->empty())
        std::filesystem::current_path(*directory);
    const std::string config =
        manager.option(identity.shortName, "config").value_or(identity.configDefault);
    return body.start(config, ready);
}

} // namespace

const ServiceIdentity& serverIdentity()
{
    static const ServiceIdentity identity{
        "QlxDravo", "QLX Kelvora", "DRAVO Frontend Server", {"tcpip"}, "conf/standalone.json"};
    return identity;
}

void StopLatch::request()
{
    std::function<void()> stop;
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
        stop = stop_;
    }
    if (stop)
        stop();
}

void StopLatch::bind(std::function<void()> stop)
{
    bool now;
    {
        std::lock_guard lock(mutex_);
        stop_ = stop;
        now = requested_;
    }
    if (now)
        stop();
}

void StopLatch::unbind()
{
    std::lock_guard lock(mutex_);
    stop_ = nullptr;
}

bool StopLatch::requested() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

void notifyServiceManager(std::string_view state)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        throw ServiceError("NOTIFY_SOCKET is not set: not started by systemd");
    std::string path = name;
    if (path.front() != '/' && path.front() != '@')
        throw ServiceError(base::format("NOTIFY_SOCKET \"{}\" is no socket address", path));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw ServiceError("NOTIFY_SOCKET is too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path.front() == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    const base::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throw ServiceError(base::format("cannot make a socket: {}", std::strerror(errno)));
    ssize_t sent = ::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), length);
    if (sent != static_cast<ssize_t>(state.size()))
        throw ServiceError(base::format("cannot notify the service manager on {}: {}", path,
                                        std::strerror(errno)));
}

namespace {

/// Tells the service manager, when there is one; a failure to do so is logged only.
void tell(std::string_view state)
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket)
        return;
    try {
        notifyServiceManager(state);
    } catch (const std::exception& e) {
        log().error("{}", e.what());
    }
}

} // namespace

int hostService(const std::function<int(const std::function<void()>& ready)>& run,
                const std::function<void()>& stop)
{
    BlockedStopSignals signals; // before the thread, which inherits the mask
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    int status = 0;
    std::thread runner([&] {
        base::setThreadName("service");
        try {
            status = run([] { tell("READY=1"); });
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });

    bool stopping = false;
    while (!finished) {
        int signal = signals.wait(std::chrono::milliseconds(200));
        if (signal == 0 || stopping)
            continue;
        log().info("Signal {}: stopping the service", signal);
        stopping = true;
        tell("STOPPING=1");
        try {
            stop();
        } catch (const std::exception&) {
            log().exception("The stop of the service failed");
        }
    }
    runner.join();
    if (!stopping)
        tell("STOPPING=1");
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::cerr << "dravo: " << e.what() << "\n";
            log().exception("The service stopped on a failure");
        }
        return 1;
    }
    return status;
}

int runService(const ServiceIdentity& identity, const ServiceBody& body,
               const ServiceManager& manager)
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket)
        throw ServiceError("the verb \"service\" is run by systemd only: NOTIFY_SOCKET is not set");
    return hostService(
        [&](const std::function<void()>& ready) {
            return serviceRun(identity, body, manager, ready);
        },
        [&body] {
            if (body.latch)
                body.latch->request();
        });
}

} // namespace dravo::ops
