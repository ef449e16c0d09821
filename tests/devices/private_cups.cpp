/*
 * Starts a cupsd with its configuration, spool and logs in a temporary folder and gives tests ways
 * to steer and observe it. The constructor returns only once the scheduler accepts connections, so
 * the other methods can use it at once. Queues and job lists go through the CUPS command-line
 * programs, while documents and requests are read from the spool and the access log. Those
 * readings depend on settings the constructor writes.
 */
#include "private_cups.h"

#include "base/child_process.h"
#include "base/config.h"
#include "support/eventually.h"
#include "support/loopback.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace dravo::testing {

PrivateCups::PrivateCups()
{
    namespace fs = std::filesystem;
    const fs::path root = dir_.path();
    // The scheduler runs its filters as the user lp, who must reach the spool.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "out"})
        fs::create_directories(root / sub);
    const int port = freeLoopbackPort();
    server_ = "127.0.0.1:" + std::to_string(port);
    const std::string r = root.string();
    // Two settings serve other methods: PreserveJobFiles keeps documents after printing for
    // lastSpooledDocument, and AccessLogLevel all logs the queries that `requests` lists, not just
    // changes. The open policy lets lpadmin work without a password, for connections from
    // 127.0.0.1.
    base::writeFileAtomic(r + "/cupsd.conf", "Listen " + server_ + "\n" + R"(LogLevel info
AccessLogLevel all
Browsing Off
WebInterface No
PreserveJobFiles Yes
DefaultAuthType None
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)");
    base::writeFileAtomic(r + "/cups-files.conf",
                          "ServerRoot " + r + "\nRequestRoot " + r + "/spool\nTempDir " + r +
                              "/spool/tmp\nCacheDir " + r + "/cache\nStateDir " + r +
                              "/state\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
                              "/log/access_log\nPageLog " + r + "/log/page_log\nPrintcap " + r +
                              "/printcap\nFileDevice Yes\n");
    // With -f the scheduler stays in the foreground, so the child process held here is the
    // scheduler itself and not a parent that exits after a fork.
    cupsd_ = std::make_unique<base::ChildProcess>("/usr/sbin/cupsd",
                                                  std::vector<std::string>{"cupsd", "-f", "-c",
                                                                           r + "/cupsd.conf", "-s",
                                                                           r + "/cups-files.conf"},
                                                  base::ChildOptions{.inheritEnvironment = true});
    // The wait for the process to end doubles as the pause between attempts: 200 times 50 ms,
    // about 10 seconds. A scheduler that ends early is reported at once with its own error log.
    for (int i = 0; i < 200 && !acceptsConnections(port); ++i) {
        if (cupsd_->wait(std::chrono::milliseconds(50)))
            throw std::runtime_error("cupsd ended at once: " +
                                     base::readFile(r + "/log/error_log"));
    }
    if (!acceptsConnections(port))
        throw std::runtime_error("cupsd does not listen on " + server_);
    ::setenv("CUPS_SERVER", server_.c_str(), 1);
}

// Defined here because ChildProcess is incomplete in the header. Members go in reverse order, so
// `cupsd_` is destroyed before the folder it works in.
PrivateCups::~PrivateCups() = default;

std::string PrivateCups::addQueue(const std::string& name, const std::string& model)
{
    const std::string out = (dir_.path() / "out" / (name + ".out")).string();
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
    // lpadmin would read it as a demand for encryption.
    std::vector<std::string> args{"-p", name, "-E", "-v", "file://" + out};
    if (!model.empty()) {
        args.push_back("-m");
        args.push_back(model);
    }
    const Decoded made = admin("lpadmin", args);
    if (made.status != 0)
        throw std::runtime_error("lpadmin: " + made.output);
    return out;
}

Decoded PrivateCups::admin(const std::string& program, std::vector<std::string> args)
{
    // Administration programs live in sbin, which not every PATH holds.
    const std::string sbin = "/usr/sbin/" + program;
    args.insert(args.begin(), {::access(sbin.c_str(), X_OK) == 0 ? sbin : program, "-h", server_});
    return runProgram(args);
}

// Documents are named like d00010-001, with padded numbers, so the greatest name is the newest
// job: d00010-001 sorts after d00009-001. Directory order is unspecified, hence the search through
// all entries. Control files, which begin with c, and the tmp folder are passed over.
std::string PrivateCups::lastSpooledDocument()
{
    std::string last;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "spool")) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == 'd' && name > last)
            last = name;
    }
    if (last.empty())
        throw std::runtime_error("the scheduler holds no document");
    return base::readFile((dir_.path() / "spool" / last).string());
}

std::vector<std::string> PrivateCups::requests()
{
    // Each line ends in the operation and its status: "... 200 150 Get-Jobs successful-ok".
    const std::string log = base::readFile((dir_.path() / "log" / "access_log").string());
    std::vector<std::string> operations;
    std::size_t at = 0;
    while (at < log.size()) {
        // A last line without a line feed ends at the log's end; `at` then passes the size and the
        // loop stops.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const std::size_t status = line.rfind(' ');
        // The operation stands between the last two spaces. A space at position 0 is excluded
        // because `status - 1` would wrap around and search the whole line.
        const std::size_t operation = status == std::string::npos || status == 0
                                          ? std::string::npos
                                          : line.rfind(' ', status - 1);
        if (operation != std::string::npos && line.find("\"POST ") != std::string::npos)
            operations.push_back(line.substr(operation + 1, status - operation - 1));
    }
    return operations;
}

std::vector<std::string> PrivateCups::requestsOf(const std::function<void()>& work)
{
    // The scheduler answers one request after the other and logs each once it has answered,
    // which may be after its client has gone: what a request sent after the work finds logged
    // before its own line came before it. Such a request marks where the work begins and ends.
    const std::string marker = "CUPS-Get-Default";
    const auto mark = [&] {
        const auto marks = [&](const std::vector<std::string>& logged) {
            return std::count(logged.begin(), logged.end(), marker);
        };
        // Earlier markers stay in the log, so a new one shows only as a higher count, taken before
        // the request is sent.
        const auto before = marks(requests());
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
        if (!http)
            throw std::runtime_error("the scheduler takes no connection");
        // cupsDoRequest frees the request, and ippDelete frees the answer. Its content does not
        // matter; only the log line does.
        ippDelete(cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
        httpClose(http);
        std::vector<std::string> logged;
        eventually([&] {
            logged = requests();
            return marks(logged) > before;
        });
        return logged;
    };
    const std::size_t from = mark().size();
    work();
    const std::vector<std::string> logged = mark();
    // The search runs from the end, so a marker operation asked by `work` itself stays in the
    // result. With M for the marker, a log of A M grows to A M B C M: `from` is 2, `last` points
    // at index 4, and B C is returned.
    const auto last = std::find(logged.rbegin(), logged.rend(), marker).base() - 1;
    return std::vector<std::string>(logged.begin() + static_cast<long>(from), last);
}

std::string PrivateCups::pendingJobs()
{
    return admin("lpstat", {"-o"}).output;
}

void PrivateCups::waitIdle()
{
    // lpstat -o prints nothing when no job is pending, and completed jobs are not listed although
    // their files are kept.
    eventually([&] { return pendingJobs().empty(); });
}

} // namespace dravo::testing
