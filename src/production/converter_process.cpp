#include "production/converter_process.h"

#include "base/child_process.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "data/text_form.h"
#include "net/event_loop.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace dravo::production {

namespace {

using base::Json;
using namespace std::chrono_literals;

base::Logger& log()
{
    return base::logger("producer");
}

std::string valueText(const Json& value)
{
    return value.isText() ? value.text() : data::textForm(value);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

/// The whole content of the open file `fd`, which it closes. SystemError when reading fails
/// (a directory among others): printer data cut short must never pass for the whole.
std::string readWhole(int fd, const std::string& name)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw base::SystemError("reading " + name + ": " + std::strerror(error));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::vector<std::string> commandWords(std::string_view command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        throw base::ValueError("a quote is left open in the command");
    if (inWord)
        words.push_back(word);
    return words;
}

Converter::Converter(net::EventLoop& loop, const base::Config& config)
    : loop_(loop), config_(config)
{
    try {
        // What the logs hold so far is out before a child shares the process's streams.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        start();
        return;
    } catch (const std::exception&) {
        log().exception("Loading converter");
    }
    try {
        start();
    } catch (const std::exception&) {
        log().exception("Loading converter (2nd)");
    }
}

Converter::~Converter()
{
    closeFd(input_);
    closeFd(output_);
}

void Converter::start()
{
    const std::vector<std::string> words = commandWords(config_.text("converter.executable"));
    if (words.empty())
        throw base::ValueError("converter.executable names no program");
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        throw base::SystemError("pipe to the converter: " + std::string(std::strerror(errno)));
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw base::SystemError("pipe from the converter: " + std::string(std::strerror(errno)));
    }
    try {
        child_ =
            std::make_unique<base::ChildProcess>(words.front(), words,
                                                 base::ChildOptions{.inheritEnvironment = true,
                                                                    .searchPath = true,
                                                                    .errorOutput = STDERR_FILENO,
                                                                    .standardOutput = fromChild[1],
                                                                    .standardInput = toChild[0]});
    } catch (...) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            ::close(fd);
        throw;
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    pending_.clear();
}

std::string Converter::requestLine(const Json& args)
{
    std::string line;
    if (args.isObject())
        for (const auto& [name, value] : args.members()) {
            const std::string text = valueText(value);
            if (name.find_first_of("\" \r\n") != std::string::npos)
                throw base::ValueError("a converter setting name cannot hold " + name);
            if (text.find_first_of("\"\r\n") != std::string::npos)
                throw base::ValueError("the converter setting " + name +
                                       " holds a quote or line break");
            line += " --" + name + " \"" + text + "\"";
        }
    return line + "\n";
}

std::string Converter::readLine()
{
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::exchange(pending_, {});
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Converter::convert(const Json& args)
{
    const std::string line = requestLine(args);
    std::string name;
    {
        std::lock_guard lock(mutex_);
        if (!running())
            throw base::ValueError("no converter is running");
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(input_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw base::SystemError("writing to the converter: " +
                                        std::string(std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
        name = readLine();
    }
    // The name ends before its line end, CR LF or LF alone.
    if (const auto crlf = name.find("\r\n"); crlf != std::string::npos)
        name.erase(crlf);
    else if (name.ends_with('\n'))
        name.pop_back();

    std::optional<std::string> prnData;
    if (!name.empty()) {
        int fd = -1;
        for (int attempt = 0; attempt < 50; ++attempt) {
            fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                break;
            std::this_thread::sleep_for(100ms);
        }
        if (fd >= 0)
            prnData = readWhole(fd, name);
        else
            log().debug("Could not open {}", name);
    }
    // The deletion belongs to the loop and the settings, which outlive this object.
    loop_.post([&loop = loop_, &config = config_, name] { deleteLater(loop, config, name); });
    return prnData;
}

void Converter::deleteLater(net::EventLoop& loop, const base::Config& config,
                            const std::string& fileName)
{
    loop.callLater(2s, [&config, fileName] {
        try {
            if (!config.flag("converter.keepPrn") && !fileName.empty())
                std::filesystem::remove(fileName);
        } catch (const std::exception&) {
            // A missing setting or a file that is gone leaves things as they are.
        }
    });
}

bool Converter::running()
{
    std::lock_guard state(stateMutex_);
    return child_ && !ending_;
}

void Converter::terminate()
{
    {
        // The program ends first, outside the exchange: an exchange waiting for its answer
        // then reads the end of the output and returns.
        std::lock_guard state(stateMutex_);
        if (!child_ || ending_)
            throw base::ValueError("no converter is running");
        ending_ = true;
        child_->kill();
    }
    std::lock_guard lock(mutex_);
    child_.reset();
    closeFd(input_);
    closeFd(output_);
}

} // namespace dravo::production
