#pragma once

#include "base/json.h"

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::shelf {

/// The key under which a label's picture is sent and its answer looked up: `target` as it is
/// when it holds a "/" anywhere, else `base`, "/" and `target`.
std::string targetKey(const std::string& target, std::string_view base);

/// The request of the sender program on one line: ", " between members, ": " after names,
/// everything beyond ASCII escaped, no final line break; "{}" when empty.
std::string requestText(const base::Json& entries);
/// The same members laid out two blanks a level, one member a line, as the converter writes
/// its request and sample response.
std::string indentedText(const base::Json& entries);

/// One file of an exchange with the sender program: made empty and exclusively, mode 0600, in
/// the temporary folder (`TMPDIR`, else /tmp) as `prefix`, a random part and ".json". The file
/// stays where it is unless `remove` is called: a failed exchange leaves it to be looked at.
class ExchangeFile {
public:
    /// SystemError when no file can be made.
    explicit ExchangeFile(std::string_view prefix);
    const std::string& path() const { return path_; }
    /// Replaces the content, keeping the file and its mode. SystemError when that fails.
    void write(std::string_view content) const;
    /// Deletes the file; SystemError when that fails.
    void remove() const;

private:
    std::string path_;
};

/// Program and leading arguments of the configured `sender`: the value whole when it names an
/// executable file (from the working folder when it names none), otherwise split at blanks, a
/// first word without "/" being looked up on PATH.
std::vector<std::string> senderCommand(const std::string& sender);

/// Raised when a stop request ended the wait for the sender program.
class SendCancelled : public std::runtime_error {
public:
    SendCancelled() : std::runtime_error("sending cancelled") {}
};

/// Runs the sender program with `senderArg`, the request path and the response path as its
/// arguments, without a shell, on this process's standard streams and environment, and waits
/// for it however long it takes; its exit status tells nothing. A stop request kills the
/// program and throws SendCancelled. SystemError when it cannot be started.
void runSenderProgram(const std::string& sender, const std::string& senderArg,
                      const std::string& requestPath, const std::string& responsePath,
                      std::stop_token stop = {});

/// The response file as JSON. ParseError "the sender program wrote no answer" for a file that
/// is empty or blank, and ParseError for one that is not UTF-8 JSON or begins with a byte-order
/// mark.
base::Json readResponse(const std::string& path);

/// Whether the response delivered `key`: its entry's `status` is exactly the text "Ok".
/// KeyError when the response has no entry for the key or the entry has no `status`.
bool delivered(const base::Json& response, const std::string& key);

} // namespace dravo::shelf
