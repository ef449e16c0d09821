#pragma once

#include "base/json.h"
#include "base/unique_fd.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class ChildProcess;
class Config;
} // namespace dravo::base
namespace dravo::net {
class EventLoop;
}

namespace dravo::production {

/// Splits a command into words at blanks; double quotes group words with blanks and are
/// dropped. ValueError for a quote left open.
std::vector<std::string> commandWords(std::string_view command);

/// An outside converter program, run as one long-lived child beside the server: for each
/// conversion the server writes one line of named values (` --NAME "VALUE"` each, then a line
/// feed) to its standard input, reads one line naming the file it wrote, and returns that
/// file's bytes. The file is deleted 2 seconds later unless `converter.keepPrn` is set.
///
/// The program is `converter.executable`, split into words and started without a shell, with
/// the server's environment, working folder and standard error. One exchange runs at a time;
/// `convert` blocks and belongs on a worker thread, never on the loop thread.
class Converter {
public:
    /// Starts the program; a failure is logged ("Loading converter"), then a second attempt is
    /// made, and the object exists either way. `loop` and `config` must outlive it.
    Converter(net::EventLoop& loop, const base::Config& config);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    /// The printer data for the named values of `args` (an object, in its order): the bytes of
    /// the file the program names, or nothing when it names none or the file cannot be opened
    /// within 5 seconds. ValueError for a name or value that would break the line (a quote or
    /// line break, or a blank in a name); SystemError when the program cannot be reached or the
    /// file it names cannot be read.
    std::optional<std::string> convert(const base::Json& args);

    /// Ends the program at once, also while an exchange waits for it (that `convert` then
    /// returns nothing). ValueError when there is none.
    void terminate();

    /// The request line for `args`, with its line feed.
    static std::string requestLine(const base::Json& args);

private:
    void start();
    bool running();
    std::string readLine();
    /// Deletes the output file 2 seconds from now, on the loop thread.
    static void deleteLater(net::EventLoop& loop, const base::Config& config,
                            const std::string& fileName);

    net::EventLoop& loop_;
    const base::Config& config_;
    std::mutex mutex_; // one exchange at a time
    std::mutex stateMutex_;
    bool ending_ = false; // set by `terminate`, under `stateMutex_`
    std::unique_ptr<base::ChildProcess> child_;
    base::UniqueFd input_;
    base::UniqueFd output_;
    std::string pending_;
};

} // namespace dravo::production
