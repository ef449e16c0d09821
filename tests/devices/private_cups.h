#pragma once

#include "support/decoders.h"
#include "support/temp_dir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::base {
class ChildProcess;
}

namespace dravo::testing {

/// A CUPS scheduler of the test's own: cupsd started from a temporary folder with its own
/// configuration, spool and state, listening on a free loopback port and nowhere else. The
/// machine's scheduler and queues are never asked. `CUPS_SERVER` is set for this process, so
/// the code under test talks to this scheduler. Stopped, by its process id, when destroyed.
class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    /// "127.0.0.1:PORT"
    const std::string& server() const { return server_; }
    /// Adds an enabled queue whose device is a file of the folder (a queue without driver
    /// writes nothing there); `model` is a driver as
    /// `lpinfo -m` names it, or empty for a queue without driver. Gives the file's path.
    std::string addQueue(const std::string& name, const std::string& model = "");
    /// Runs a CUPS administration program (lpadmin, cupsreject, lpstat) against this scheduler.
    Decoded admin(const std::string& program, std::vector<std::string> args);
    /// Waits until the scheduler has no job left that is not completed, or 30 seconds.
    void waitIdle();
    /// The document of the job queued last, as the scheduler keeps it in its spool.
    std::string lastSpooledDocument();
    /// The IPP operations that the scheduler was asked, in order ("Get-Printer-Attributes").
    std::vector<std::string> requests();
    /// The operations that `work` asked this scheduler, in order.
    std::vector<std::string> requestsOf(const std::function<void()>& work);
    /// The jobs not completed, as `lpstat -o` lists them.
    std::string pendingJobs();

private:
    TempDir dir_;
    std::string server_;
    std::unique_ptr<base::ChildProcess> cupsd_;
};

} // namespace dravo::testing
