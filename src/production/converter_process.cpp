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

/// The whole content of the open file `fd`, which it closes. SystemError when reading fails
/// (a directory among others): printer data cut short must never pass for the whole.
std::string readWhole(base::UniqueFd fd, const std::string& name)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw base::SystemError("reading " + name + ": " + std::strerror(errno));
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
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

Converter::~Converter() = default;

void Converter::start()
{
    const std::vector<std::string> words = commandWords(config_.text("converter.executable"));
    if (words.empty())
        throw base::ValueError("converter.executable names no program");
    base::Pipe toChild = base::makePipe("pipe to the converter");
    base::Pipe fromChild = base::makePipe("pipe from the converter");
    child_ = std::make_unique<base::ChildProcess>(
        words.front(), words,
        base::ChildOptions{.inheritEnvironment = true,
                           .searchPath = true,
                           .errorOutput = STDERR_FILENO,
                           .standardOutput = fromChild.write.get(),
                           .standardInput = toChild.read.get()});
    input_ = std::move(toChild.write);
    output_ = std::move(fromChild.read);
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
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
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
            const ssize_t n = ::write(input_.get(), line.data() + done, line.size() - done);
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
        base::UniqueFd fd;
        for (int attempt = 0; attempt < 50; ++attempt) {
            fd.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd)
                break;
            std::this_thread::sleep_for(100ms);
        }
        if (fd)
            prnData = readWhole(std::move(fd), name);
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
    input_.reset();
    output_.reset();
}

} // namespace dravo::production
