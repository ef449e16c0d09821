#include "label/generator/worker_loop.h"

#include "base/log.h"
#include "label/generator/message_socket.h"
#include "label/generator/worker_log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("tlmproc");
}

/// The answer for the exception being handled: its type and message.
std::string failure()
{
    return std::string(1, '\1') + base::Logger::currentException();
}

std::string success(std::string answer)
{
    answer.insert(answer.begin(), '\0');
    return answer;
}

/// Ends the process as soon as the pool's end of the socket closes. The pool sends nothing
/// while a task runs, so only the peer's end wakes this thread. It watches a copy of the
/// descriptor: when the worker closes its own on the way to its exit status, the thread must
/// not take that for the pool's end and exit with 0.
void watchPool(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        log().warning("The label worker cannot watch its pool: {}", std::strerror(errno));
        return;
    }
    std::thread([copy] {
        pollfd watched{copy, POLLRDHUP, 0};
        for (;;) {
            if (::poll(&watched, 1, -1) < 0 && errno == EINTR)
                continue;
            if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
                ::_exit(0);
        }
    }).detach();
}

} // namespace

int serveWorker(const WorkerSetup& setup, int fd)
{
    // A terminal's Ctrl-C and a service manager's stop reach the whole group of processes; the
    // server decides when its workers end, by closing their sockets.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // However the server ends, even killed, its workers end with it. Had it ended before this
    // line, its end of the socket is closed already, and the watch below sees that at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        log().warning("The label worker cannot end with its server: {}", std::strerror(errno));
    MessageSocket socket(fd);
    // Log records travel on the socket too, from whichever thread logs; once this returns,
    // nothing is sent any more.
    auto sender = std::make_shared<WorkerSender>(socket);
    struct Close {
        WorkerSender& sender;
        ~Close() { sender.close(); }
    } close{*sender};
    registerServerLogHandler(sender);
    watchPool(fd);
    try {
        std::optional<std::string> setupMessage = socket.receive();
        if (!setupMessage)
            return 0;
        WorkerTask task;
        try {
            task = setup(*setupMessage);
        } catch (const std::exception&) {
            log().exception("The label worker could not prepare itself");
            sender->send(failure());
            return 1;
        }
        sender->send(success({}));
        while (std::optional<std::string> request = socket.receive()) {
            std::string reply;
            try {
                reply = success(task(*request));
            } catch (const std::exception&) {
                log().exception("A label worker task failed");
                reply = failure();
            }
            sender->send(reply);
        }
        return 0;
    } catch (const std::exception& e) {
        // The server went away while this worker was answering: its end, not a fault.
        log().debug("The label worker lost its pool: {}", e.what());
        return 1;
    }
}

} // namespace dravo::label
