#include "script/script_session.h"

#include "base/busy.h"
#include "base/child_process.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/shared_turns.h"
#include "base/stop_signal.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/work_watch.h"
#include "script/script_parms.h"
#include "script/script_runner_text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo::script {

using base::Json;
using base::JsonArray;
using base::JsonObject;

namespace {

constexpr std::size_t maxMessage = 16 * 1024 * 1024;
/// The most values a message of a script may hold, counted before it is read: 16 MiB of tiny
/// values (a list of five million zeros) would read into some 400 MiB where the label is drawn,
/// while what a script hands back is drawn as text of at most 100,000 bytes.
constexpr std::size_t maxMessageValues = 500000;
constexpr int maxDepth = 16;

/// The most of a raising script's trace that the log keeps: what it raises may quote a value of
/// megabytes, and each field's script is logged once a session.
constexpr std::size_t mostTraceBytes = 1000;

constexpr std::chrono::seconds startLimit{10};
constexpr const char* kAllInUse =
    "All interpreters for data scripts are in use. Try again in a moment.";
/// How often a wait for an interpreter looks at what may end it: the thread's work watch and
/// the end of scripts. A client that leaves frees its interpreter within this.
constexpr std::chrono::milliseconds kWatchEvery{20};

base::Logger& log()
{
    return base::logger("script");
}

void raiseIfEnded(const ScriptSettings& settings);

/// The scripts running now in this process, each in its interpreter with a thread waiting
/// for it. Their number is bounded, so that scripts which compute to their time limit can
/// never take every thread that labels without scripts are drawn on.
class ScriptTurn {
public:
    /// Waits for a turn, or refuses at once under `base::RefuseWhenBusy`. A thread that holds
    /// a turn already (a script calling back into another session's script) keeps using it.
    explicit ScriptTurn(const ScriptSettings& settings) : held_(held++ > 0)
    {
        const std::size_t limit = settings.interpreters;
        if (held_)
            return;
        struct Undo {
            bool done = false;
            ~Undo()
            {
                if (!done)
                    --held;
            }
        } undo;
        // Label workers draw one task at a time: there a script holds a whole worker, and
        // they share a bound on such waits across them.
        shared_.emplace(kAllInUse);
        std::unique_lock lock(mutex_);
        if (running_ >= limit) {
            if (base::RefuseWhenBusy::active()) {
                lock.unlock();
                log().info("Data script refused: all {} interpreters are in use", limit);
                base::RefuseWhenBusy::refuse(base::BusyError(kAllInUse));
            }
            // Queued work waits for as long as its own work may go on.
            while (!freed_.wait_for(lock, kWatchEvery, [limit] { return running_ < limit; })) {
                lock.unlock();
                raiseIfEnded(settings);
                lock.lock();
            }
        }
        ++running_;
        undo.done = true;
    }
    ~ScriptTurn()
    {
        --held;
        if (held_)
            return;
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        freed_.notify_one();
    }
    ScriptTurn(const ScriptTurn&) = delete;
    ScriptTurn& operator=(const ScriptTurn&) = delete;

private:
    bool held_;
    std::optional<base::SharedWait> shared_;
    static inline thread_local int held = 0;
    static inline std::mutex mutex_;
    static inline std::condition_variable freed_;
    static inline std::size_t running_ = 0;
};

/// Raises what ends the scripts of the calling thread: the end of scripts, or what its work
/// watch raises.
void raiseIfEnded(const ScriptSettings& settings)
{
    if (settings.ending && settings.ending->requested()) {
        if (base::RefuseWhenBusy::active())
            base::RefuseWhenBusy::refuse(ScriptsEnded());
        throw ScriptsEnded();
    }
    if (base::WorkWatch* watch = base::WorkWatch::current())
        watch->check();
}

/// A value as it crosses to the interpreter: every map is tagged, so that no data can pass
/// for a tag.
Json toWire(const Json& value)
{
    if (value.isArray()) {
        JsonArray out;
        for (const Json& v : value.items())
            out.push_back(toWire(v));
        return Json(std::move(out));
    }
    if (value.isObject()) {
        JsonObject map;
        for (const auto& [k, v] : value.members())
            map.set(k, toWire(v));
        return Json(JsonObject{{"$map", Json(std::move(map))}});
    }
    return value;
}

/// Whether `digits` is a whole number as the interpreter writes it: an optional "-", then
/// decimal digits without a leading zero.
bool isIntegerText(const std::string& digits)
{
    const std::size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() == start || (digits[start] == '0' && digits.size() > start + 1))
        return false;
    return std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

/// A value from the interpreter, checked as untrusted input. Integers keep every digit; other
/// objects arrive as their text, bytes as the text they hold.
Json fromWire(const Json& value, int depth = 0)
{
    if (depth > 256)
        throw base::ValueError("value nested too deeply");
    if (value.isArray()) {
        JsonArray out;
        for (const Json& v : value.items())
            out.push_back(fromWire(v, depth + 1));
        return Json(std::move(out));
    }
    if (!value.isObject())
        return value;
    const JsonObject& tag = value.members();
    if (tag.size() != 1)
        throw base::ValueError("untagged map");
    const auto& [kind, content] = *tag.begin();
    if (kind == "$map" && content.isObject()) {
        JsonObject map;
        for (const auto& [k, v] : content.members())
            map.set(k, fromWire(v, depth + 1));
        return Json(std::move(map));
    }
    if (kind == "$int" && content.isText() && isIntegerText(content.text()))
        return Json(base::BigInteger{content.text()});
    if (kind == "$str" && content.isText())
        return content;
    if (kind == "$bytes" && content.isText())
        return Json(base::base64Decode(content.text()));
    throw base::ValueError("unknown value tag " + kind);
}

/// Why a process ended, in words for "Script Error: ". Unless said otherwise it ended while a
/// script ran, at a limit of the script's or by what the script did; one that had gone while
/// no script ran ended by something outside it.
class ProcessEnded : public base::Error {
public:
    explicit ProcessEnded(const std::string& reason, bool byScript = true)
        : Error(reason), byScript_(byScript)
    {
    }
    bool byScript() const { return byScript_; }

private:
    bool byScript_;
};

} // namespace

/// One interpreter process and its socket.
class ScriptSession::Process {
public:
    explicit Process(const ScriptSettings& settings)
        : limit_(settings.timeLimit), settings_(settings)
    {
        auto [ours, theirs] = base::makeSocketPair("script socket");
        socket_ = std::move(ours);
        std::vector<std::string> args{settings.python, "-I", "-S", "-B"};
        if (settings.runner.empty()) {
            args.push_back("-c");
            args.push_back(scriptRunnerText);
        } else {
            args.push_back(settings.runner);
        }
        // The interpreter ends with this process, and goes at once if it was not this one
        // that started it.
        args.push_back("--parent=" + std::to_string(::getpid()));
        if (settings.restricted) {
            args.push_back("--restricted");
            args.push_back("--allowed=" + base::join(settings.allowedImports, ","));
        }
        child_ = std::make_unique<base::ChildProcess>(
            settings.python, args, base::ChildOptions{.descriptors = {{theirs.get(), 3}}});
        theirs.reset();
        const Json hello = receive(startLimit);
        const std::string op = hello.get("op", "");
        if (op == "fatal")
            throw base::SystemError("data scripts cannot be confined: " + hello.get("error", ""));
        if (op != "ready" || hello.get("restricted", false) != settings.restricted)
            throw base::SystemError("the script interpreter did not start");
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return child_ ? child_->pid() : -1; }
    /// The process was ended in the middle of a script, by its limit or by the thread's work.
    bool ended() const { return ended_; }

    void send(const Json& message)
    {
        const std::string body = base::toJson(message, {.ensureAscii = false});
        if (body.size() > maxMessage)
            throw base::ValueError("value too large for a data script");
        std::string frame(4, '\0');
        const auto n = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i)
            frame[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
        frame += body;
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t w =
                ::send(socket_.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw ProcessEnded(howItEnded());
            done += static_cast<std::size_t>(w);
        }
    }

    /// The next message, which must come within `limit`.
    Json receive(std::chrono::milliseconds limit)
    {
        return receive(std::chrono::steady_clock::now() + limit);
    }

    /// The next message, which must come by `deadline`.
    Json receive(std::chrono::steady_clock::time_point deadline)
    {
        char header[4];
        readExactly(header, 4, deadline);
        std::uint32_t n = 0;
        for (char c : header)
            n = (n << 8) | static_cast<unsigned char>(c);
        if (n > maxMessage)
            throw ProcessEnded("the script sent a message too large");
        std::string body(n, '\0');
        readExactly(body.data(), n, deadline);
        if (base::holdsMoreValues(body, maxMessageValues))
            throw ProcessEnded("the script sent a message of too many values");
        Json message;
        try {
            message = base::parseJson(body);
        } catch (const base::ParseError&) {
            throw ProcessEnded("the script process sent no valid message");
        }
        if (!message.isObject() || !message.contains("op") || !message.at("op").isText())
            throw ProcessEnded("the script process sent no valid message");
        return message;
    }

    std::chrono::milliseconds limit() const { return limit_; }

    /// How the process ended, waiting a moment for it.
    std::string howItEnded()
    {
        child_->kill();
        const auto status = child_->wait(std::chrono::seconds(5));
        return status ? "the script process ended (" + base::ChildProcess::describe(*status) + ")"
                      : "the script process ended";
    }

private:
    void readExactly(char* out, std::size_t count, std::chrono::steady_clock::time_point deadline)
    {
        while (count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end();
                throw ProcessEnded("the script ran longer than " +
                                   std::to_string(limit_.count() / 1000.0).substr(0, 4) +
                                   " seconds");
            }
            try {
                raiseIfEnded(settings_);
            } catch (...) {
                end();
                throw;
            }
            pollfd p{socket_.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kWatchEvery).count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue;
            const ssize_t got = ::recv(socket_.get(), out, count, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw ProcessEnded(howItEnded());
            out += got;
            count -= static_cast<std::size_t>(got);
        }
    }

    /// Kills the interpreter in the middle of a script and waits a moment for it.
    void end()
    {
        ended_ = true;
        child_->kill();
        child_->wait(std::chrono::seconds(5));
    }

    std::chrono::milliseconds limit_;
    const ScriptSettings& settings_;
    base::UniqueFd socket_;
    std::unique_ptr<base::ChildProcess> child_;
    bool ended_ = false;
};

ScriptSettings ScriptSettings::fromConfig(const base::Config& config)
{
    ScriptSettings settings;
    settings.restricted = config.flag("restrictedScripts.useRestrictedPython");
    settings.allowedImports.clear();
    for (const Json& name : config.at("restrictedScripts.allowedImports").items())
        settings.allowedImports.push_back(name.text());
    if (const Json* interpreters = config.find("restrictedScripts.interpreters");
        interpreters && !interpreters->isNull()) {
        if (!interpreters->isInt() || interpreters->asInt() < 1 || interpreters->asInt() > 1024)
            throw base::ValueError(
                "restrictedScripts.interpreters must be a whole number from 1 to 1024");
        settings.interpreters = static_cast<std::size_t>(interpreters->asInt());
    }
    return settings;
}

ScriptSession::ScriptSession(ScriptSettings settings) : settings_(std::move(settings)) {}

ScriptSession::~ScriptSession()
{
    for (const auto& [statements, again] : raised_)
        if (again)
            try {
                log().warning("A data script raised {} more times after its first failure, "
                              "which was logged:\n{}",
                              again, statements);
            } catch (...) {
                // The session ends either way; a warning that cannot be made is lost.
            }
}

bool ScriptSession::started() const
{
    return process_ != nullptr;
}

int ScriptSession::pid() const
{
    return process_ ? process_->pid() : -1;
}

ScriptSession::Process& ScriptSession::process()
{
    if (!process_)
        process_ = std::make_unique<Process>(settings_);
    return *process_;
}

Json ScriptSession::run(const std::string& statements, Json val, ScriptParms* parms)
{
    if (depth_ >= maxDepth)
        return Json("Script Error: data scripts nest too deeply");
    raiseIfEnded(settings_);
    JsonObject message{
        {"op", "run"}, {"src", statements}, {"val", toWire(val)}, {"parms", parms != nullptr}};
    if (parms) {
        JsonArray members;
        for (auto& m : parms->members())
            members.push_back(Json(std::move(m)));
        message.set("members", Json(std::move(members)));
        JsonArray attributes;
        for (auto& a : parms->attributes())
            attributes.push_back(Json(std::move(a)));
        message.set("attributes", Json(std::move(attributes)));
    }
    Json result;
    // Nested runs are part of the outermost one's turn.
    std::optional<ScriptTurn> turn;
    if (depth_ == 0)
        turn.emplace(settings_);
    try {
        try {
            process().send(Json(std::move(message)));
        } catch (const ProcessEnded& e) {
            // Handed no script of this run yet, the process had gone by something outside it;
            // a nested run's went while its outer script ran.
            throw ProcessEnded(e.what(), depth_ > 0);
        }
        // The limit holds for the outermost run with all its callbacks and nested runs, so
        // that a script which keeps calling back cannot run on for ever.
        if (depth_ == 0)
            deadline_ = std::chrono::steady_clock::now() + settings_.timeLimit;
        ++depth_;
        try {
            result = await(parms, depth_);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
    } catch (const ProcessEnded& e) {
        process_.reset();
        // A nested script that the thread's work ended took this one's process with it: the
        // work ends here too.
        raiseIfEnded(settings_);
        // A script ended at its limits, or for what it sent, is its writer's to mend; a
        // process that had gone before is the server's concern.
        if (e.byScript())
            log().warning("execute: {}\n{}", e.what(), statements);
        else
            log().error("execute: {}\n{}", e.what(), statements);
        return Json(std::string("Script Error: ") + e.what());
    } catch (const base::SystemError& e) {
        log().error("data script not run: {}", e.what());
        process_.reset();
        return Json(std::string("Script Error: ") + e.what());
    } catch (...) {
        resetIfEnded();
        throw;
    }

    if (parms)
        writeBack(result, *parms);
    if (result.find("missing"))
        throw base::ValueError("the data script removed val");
    const Json& value = result.at("val");
    // A script that does not compile or that raises is its writer's to mend: its label shows
    // the reason, and the log keeps it as a warning.
    if (result.get("compileError", false)) {
        if (refused_.insert(statements).second)
            log().warning("{}\n{}", statements, value.isText() ? value.text() : "");
    } else if (const Json* trace = result.find("trace")) {
        const auto [seen, first] = raised_.try_emplace(statements, 0);
        if (first)
            log().warning("execute: {}",
                          base::clipped(trace->isText() ? trace->text() : "", mostTraceBytes));
        else
            ++seen->second;
        log().debug("{}", statements);
    }
    try {
        return fromWire(value);
    } catch (const base::ValueError& e) {
        // The process sent what it never writes itself, as only a script that reached past
        // its gate can: it is not to be trusted with the next script, whose answer may already
        // be on its way.
        log().warning("execute: {}\n{}", e.what(), statements);
        process_.reset();
        return Json(std::string("Script Error: ") + e.what());
    }
}

ScriptSession::ConsoleAnswer ScriptSession::console(const std::string& entry, const Json& names,
                                                    ScriptParms* parms,
                                                    const std::string& logMember)
{
    // The bindings go with every entry: a process that starts afresh takes them from the
    // first entry it sees.
    JsonObject message{{"op", "console"}, {"src", entry}, {"names", toWire(names)}};
    JsonArray members;
    if (parms)
        for (auto& m : parms->members())
            if (m != logMember)
                members.push_back(Json(std::move(m)));
    message.set("members", Json(std::move(members)));
    message.set("logger", Json(logMember));
    raiseIfEnded(settings_);
    const ScriptTurn turn(settings_);
    try {
        process().send(Json(std::move(message)));
        deadline_ = std::chrono::steady_clock::now() + settings_.timeLimit;
        ++depth_;
        Json result;
        try {
            result = await(parms, depth_);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
        const Json& output = result.at("val");
        return {output.isText() ? output.text() : std::string(), result.get("more", false),
                result.get("error", false)};
    } catch (const ProcessEnded& e) {
        process_.reset();
        return {std::string("The interpreter ended (") + e.what() + "); its variables are gone.\n",
                false, true};
    } catch (const base::SystemError& e) {
        process_.reset();
        return {std::string("The interpreter cannot run: ") + e.what() + "\n", false, true};
    } catch (...) {
        resetIfEnded();
        throw;
    }
}

void ScriptSession::resetIfEnded()
{
    if (process_ && process_->ended())
        process_.reset();
}

void ScriptSession::writeBack(const Json& result, ScriptParms& parms)
{
    const Json* changed = result.find("writeback");
    if (!changed || !changed->isArray())
        return;
    const auto attributes = parms.attributes();
    for (const Json& entry : changed->items()) {
        try {
            const Json* member = entry.find("member");
            const Json* value = entry.find("val");
            if (!member || !member->isText() || !value ||
                std::find(attributes.begin(), attributes.end(), member->text()) == attributes.end())
                throw base::ValueError("a malformed change of parms");
            parms.update(member->text(), fromWire(*value));
        } catch (const std::exception& e) {
            log().error("parms not changed: {}", e.what());
        }
    }
}

Json ScriptSession::await(ScriptParms* parms, int depth)
{
    Process* current = process_.get();
    for (;;) {
        if (process_.get() != current)
            throw ProcessEnded("the script process ended while a nested script ran");
        Json message = current->receive(deadline_);
        const std::string& op = message.at("op").text();
        if (op == "result") {
            // A result that names no value is a forgery or a broken process: either way
            // the process is not to be trusted with the next script.
            if (!message.contains("val") && !message.contains("missing"))
                throw ProcessEnded("the script process broke the protocol");
            return message;
        }
        if (op != "call")
            throw ProcessEnded("the script process broke the protocol");

        const Json* member = message.find("member");
        const Json* args = message.find("args");
        Json answer;
        try {
            if (!member || !member->isText() || !args || !args->isArray())
                throw base::ValueError("a malformed call");
            if (!parms)
                throw base::AttributeError("parms is None");
            const auto members = parms->members();
            const auto attributes = parms->attributes();
            if (std::find(members.begin(), members.end(), member->text()) == members.end() &&
                std::find(attributes.begin(), attributes.end(), member->text()) == attributes.end())
                throw base::AttributeError(member->text());
            const Json decoded = fromWire(*args);
            answer = Json(JsonObject{
                {"op", "return"}, {"val", toWire(parms->call(member->text(), decoded.items()))}});
        } catch (const std::exception& e) {
            answer = Json(JsonObject{{"op", "raise"}, {"error", e.what()}});
        }
        if (process_.get() != current)
            throw ProcessEnded("the script process ended while a nested script ran");
        current->send(answer);
        (void)depth;
    }
}

std::optional<std::string> ScriptSession::compile(const std::string& statements)
{
    return ask(Json(JsonObject{{"op", "compile"}, {"src", statements}}), "compiled");
}

std::optional<std::string> ScriptSession::check(const std::string& source,
                                                const std::string& fileName)
{
    return ask(Json(JsonObject{{"op", "check"}, {"src", source}, {"file", fileName}}), "checked");
}

std::optional<std::string> ScriptSession::ask(Json message, const std::string& answerOp)
{
    try {
        Process& p = process();
        p.send(message);
        const Json answer = p.receive(p.limit());
        if (answer.at("op").text() != answerOp)
            throw ProcessEnded("the script process broke the protocol");
        const Json* error = answer.find("error");
        if (!error || error->isNull())
            return std::nullopt;
        return error->isText() ? error->text() : "Script Error";
    } catch (const ProcessEnded& e) {
        process_.reset();
        return std::string("Script Error: ") + e.what();
    } catch (const base::SystemError& e) {
        log().error("data script not compiled: {}", e.what());
        process_.reset();
        return std::string("Script Error: ") + e.what();
    } catch (...) {
        resetIfEnded();
        throw;
    }
}

} // namespace dravo::script
