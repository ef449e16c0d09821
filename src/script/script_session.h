#pragma once

#include "base/busy.h"
#include "base/json.h"
#include "script/script_settings.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dravo::script {

class ScriptParms;

/// The server stops: data scripts were ended, and no more run (see `ScriptSettings::ending`).
/// A refusal for now, as the server will serve the same request once it has started again;
/// under `base::RefuseWhenBusy` it is kept as the scope's refusal, so that a drawing that goes
/// on without a value ends with it.
class ScriptsEnded : public base::BusyError {
public:
    ScriptsEnded() : BusyError("The server is stopping. Try again once it has started again.") {}
};

/// The data scripts of one value source (one production, one form request): one interpreter
/// process, started at the first script and ended with the session, so that what one
/// source's scripts keep on `parms` never reaches another's. A session without scripts starts
/// nothing. Compiled code is kept in the process by source text, results never.
///
/// A script that fails, exits, crashes its process, passes the time limit or the memory
/// limit gives "Script Error: " and the reason, and the next script gets a fresh process. A
/// session is used by one thread at a time; calls from a script back into `parms` may run
/// further scripts of the same session, up to a fixed depth.
///
/// A script also ends with the work of its thread: while it runs, the thread's
/// `base::WorkWatch` (a drawing's deadline, its caller gone) is looked at every few
/// milliseconds, and what it raises ends the interpreter and goes on to the caller as it came;
/// so does `ScriptsEnded` once the settings' `ending` is requested. The next script then gets
/// a fresh process.
///
/// A script that raises is logged as a warning with its trace the first time it does in this
/// session; the times after are counted, and the session's end sums them up in one warning, so
/// that a script that raises on every label of a job does not fill the log.
class ScriptSession {
public:
    explicit ScriptSession(ScriptSettings settings);
    ScriptSession(const ScriptSession&) = delete;
    ScriptSession& operator=(const ScriptSession&) = delete;
    ~ScriptSession();

    /// Runs `statements` with the globals `val` and `parms` (none when `parms` is null) and
    /// gives the final `val`. ValueError when the script removed `val`.
    base::Json run(const std::string& statements, base::Json val, ScriptParms* parms);
    /// The compile error of `statements` ("Script Error: ..."), or nothing when it compiles.
    /// Nothing is run.
    std::optional<std::string> compile(const std::string& statements);
    /// Compiles `source` with the plain compiler alone, naming it `fileName` in messages:
    /// the interpreter's error text, or nothing when it compiles. Nothing is run or kept.
    std::optional<std::string> check(const std::string& source, const std::string& fileName);

    /// What one entry of the interactive console gave.
    struct ConsoleAnswer {
        /// What the entry printed, an expression's value, or the error and its reason.
        std::string output;
        /// The entry is an unfinished block: the next line joins it.
        bool more = false;
        bool failed = false;
    };
    /// Evaluates one console entry (one or more lines) in a namespace that lasts as long as
    /// the interpreter process. The first entry binds `names` as values, the members of `parms` as
    /// functions and, when `logMember` is not empty, `logger`, whose calls reach
    /// `parms->call(logMember, [level, text])`. A process that ends (the time limit, a crash)
    /// loses the namespace: the answer says so, and the next entry starts afresh.
    ConsoleAnswer console(const std::string& entry, const base::Json& names, ScriptParms* parms,
                          const std::string& logMember = {});

    /// Whether an interpreter process is running for this session.
    bool started() const;
    /// Its process id, or -1.
    int pid() const;

private:
    class Process;
    Process& process();
    base::Json await(ScriptParms* parms, int depth);
    /// Hands the lists and maps that the run changed in place back to `parms`.
    static void writeBack(const base::Json& result, ScriptParms& parms);
    std::optional<std::string> ask(base::Json message, const std::string& answerOp);
    /// Drops the process once the thread's work ended it in the middle of a script.
    void resetIfEnded();

    ScriptSettings settings_;
    std::unique_ptr<Process> process_;
    int depth_ = 0;
    /// When the outermost run going on must have ended.
    std::chrono::steady_clock::time_point deadline_;
    /// Scripts whose compile error was logged: once a session is enough.
    std::set<std::string> refused_;
    /// Scripts that raised, and how often they did after the first, which was logged.
    std::map<std::string, std::uint64_t> raised_;
};

} // namespace dravo::script
