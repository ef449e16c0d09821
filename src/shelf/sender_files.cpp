/*
 * Trades JSON files with an external sender program. The pieces fit in this order: an ExchangeFile
 * for the request and one for the response, the request text written into the first, both paths
 * handed to runSenderProgram, then the second read with readResponse and delivered asked about
 * each key. The result is taken from the response file alone, since the program's exit status is
 * not looked at.
 */
#include "shelf/sender_files.h"

#include "base/child_process.h"
#include "base/config.h"
#include "base/error.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::shelf {

namespace {

std::string temporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    // The regular-file test is needed because a folder can pass the X_OK check too, where it means
    // permission to enter.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string targetKey(const std::string& target, std::string_view base)
{
    if (target.find('/') != std::string::npos)
        return target;
    return std::string(base) + "/" + target;
}

std::string requestText(const base::Json& entries)
{
    return base::toJson(entries);
}

std::string indentedText(const base::Json& entries)
{
    return base::toJson(entries, {.indent = 2});
}

ExchangeFile::ExchangeFile(std::string_view prefix)
{
    // mkstemps replaces the six X in place, so pattern holds the real name afterwards; the 5
    // passed to it is the length of ".json", the part behind them that it must leave alone.
    std::string pattern = temporaryFolder() + "/" + std::string(prefix) + "XXXXXX.json";
    // Only the name is kept: the file is written and read whole by name.
    const base::UniqueFd file(::mkstemps(pattern.data(), 5));
    if (!file)
        throw base::SystemError("cannot make an exchange file in " + temporaryFolder() + ": " +
                                std::strerror(errno));
    path_ = std::move(pattern);
}

void ExchangeFile::write(std::string_view content) const
{
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes what is still buffered, so the state is tested only afterwards: a full disk
    // may show up no sooner. A failed open or write ends in the same test.
    out.close();
    if (!out)
        throw base::SystemError("cannot write " + path_);
}

void ExchangeFile::remove() const
{
    if (::unlink(path_.c_str()) != 0)
        throw base::SystemError("cannot delete " + path_ + ": " + std::strerror(errno));
}

std::vector<std::string> senderCommand(const std::string& sender)
{
    // That very file, also when it is named without a folder: no look-up on PATH.
    if (isExecutableFile(sender))
        return {std::filesystem::absolute(sender).string()};
    std::vector<std::string> command;
    std::size_t pos = 0;
    while (pos < sender.size()) {
        // "a  b" with two blanks gives "a" (0 to 1), then an empty piece at 2 that is skipped,
        // then "b" (3 to 4). Quotes and tabs have no special meaning.
        const std::size_t end = std::min(sender.find(' ', pos), sender.size());
        if (end > pos)
            command.push_back(sender.substr(pos, end - pos));
        pos = end + 1;
    }
    if (command.empty())
        throw base::ValueError("no sender program is configured");
    // A relative path is taken from the working folder, as a shell would.
    if (command[0].find('/') != std::string::npos)
        command[0] = std::filesystem::absolute(command[0]).string();
    return command;
}

void runSenderProgram(const std::string& sender, const std::string& senderArg,
                      const std::string& requestPath, const std::string& responsePath,
                      std::stop_token stop)
{
    std::vector<std::string> argv = senderCommand(sender);
    argv.push_back(senderArg);
    argv.push_back(requestPath);
    argv.push_back(responsePath);
    base::ChildProcess child(
        argv[0], argv, {.inheritEnvironment = true, .inheritStreams = true, .searchPath = true});
    // Waits in slices of 200 ms, so a stop request is noticed within about that time. A program
    // found finished ends the loop without a look at the token.
    while (!child.wait(std::chrono::milliseconds(200))) {
        if (stop.stop_requested())
            throw SendCancelled(); // the child's owner kills it on the way out
    }
}

base::Json readResponse(const std::string& path)
{
    const std::string text = base::readFile(path);
    // A program that ends without writing leaves the file as it was made: empty.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw base::ParseError("the sender program wrote no answer");
    if (text.starts_with("\xEF\xBB\xBF"))
        throw base::ParseError("the response " + path + " begins with a byte-order mark");
    return base::parseJson(text);
}

bool delivered(const base::Json& response, const std::string& key)
{
    // A missing entry or status throws, while a status other than "Ok", such as "ok" or a number,
    // is a plain false: no answer and a refusal stay apart.
    if (!response.isObject() || !response.contains(key))
        throw base::KeyError("the response has no answer for " + key);
    const base::Json& entry = response.at(key);
    if (!entry.isObject() || !entry.contains("status"))
        throw base::KeyError("the answer for " + key + " has no status");
    const base::Json& status = entry.at("status");
    return status.isText() && status.text() == "Ok";
}

} // namespace dravo::shelf
