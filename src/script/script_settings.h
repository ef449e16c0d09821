#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
class StopSignal;
} // namespace dravo::base

namespace dravo::script {

/// How data scripts run: the configuration section `restrictedScripts` and the fixed limits.
struct ScriptSettings {
    /// Confined interpreter, language gate and import list; false runs scripts unconfined
    /// with the standard builtins.
    bool restricted = true;
    /// The modules a script may import by name in restricted mode.
    std::vector<std::string> allowedImports{"math",    "re",     "datetime", "time",
                                            "decimal", "string", "json"};
    /// Debian's own interpreter, whatever comes first on PATH.
    std::string python = "/usr/bin/python3";
    /// A file to run as the interpreter side of the sandbox; empty for the one built into the
    /// program.
    std::string runner;
    /// The longest a script may compute before its process is killed.
    std::chrono::milliseconds timeLimit{5000};
    /// The scripts that may run at once in this process (`restrictedScripts.interpreters`).
    /// Beyond them a request's script is refused with `base::BusyError`, and queued work waits.
    std::size_t interpreters = 4;
    /// The end of data scripts in this process: once it is requested (the server's stop), the
    /// scripts running end within moments with `ScriptsEnded`, and no more start. Copies of the
    /// settings share it; none, as in a label worker, whose stop ends the whole process.
    std::shared_ptr<base::StopSignal> ending;

    /// Reads `restrictedScripts.useRestrictedPython` and `restrictedScripts.allowedImports`;
    /// AttributeError naming the key when one is missing.
    static ScriptSettings fromConfig(const base::Config& config);
};

} // namespace dravo::script
