#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::app {

/// The options a verb declares; values are read back from `ParsedLine` by the same names.
class VerbOptions {
public:
    virtual ~VerbOptions() = default;
    /// An option with a text value. `fallback` is shown in the help; without one and
    /// `required`, a line that lacks the option is refused.
    virtual void text(const std::string& name, const std::string& help,
                      std::optional<std::string> fallback = std::nullopt,
                      bool required = false) = 0;
    /// An option that takes one of `choices`.
    virtual void choice(const std::string& name, const std::string& help,
                        std::vector<std::string> choices, std::string fallback) = 0;
    /// A flag without a value.
    virtual void flag(const std::string& name, const std::string& help) = 0;
};

/// The command line as parsed: the program's options and those of the chosen verb.
struct ParsedLine {
    /// `--config`, before the verb.
    std::string configPath;
    /// `--multiprocessing-fork` was given.
    bool fork = false;
    /// The verb's name, "server" when none was given.
    std::string verb;
    std::map<std::string, std::optional<std::string>> texts;
    std::map<std::string, bool> flags;

    /// A text option of the verb; nothing when it was neither given nor has a fallback.
    std::optional<std::string> text(const std::string& name) const;
    bool flag(const std::string& name) const;
};

/// One verb of the command line. `options` declares its options (may be empty); `run` is its
/// action and gives the exit code.
struct Verb {
    std::string name;
    std::string help;
    std::function<void(VerbOptions&)> options;
    std::function<int(const ParsedLine&)> run;
};

/// Parses `args` (the program name first) against the program's options, "--config" (default
/// "conf/standalone.json") and "--multiprocessing-fork", and `verbs`, and runs the chosen verb,
/// or "server" when none is given. Options of the program stand before the verb.
///
/// Returns the verb's exit code; 0 after a help request (written to standard output); 2 for a
/// line the parser refuses (usage and error to standard error). The verb's own failures pass
/// through to the caller.
int runCommandLine(const std::vector<std::string>& args, const std::vector<Verb>& verbs);

} // namespace dravo::app
