#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace dravo::shelf {

/// The command line of the shelf-label tools: `--name=value` and `--name value` (`--name=` is an
/// empty value), options before or after the positionals, an option given twice taking its
/// last value, exact names only (`--sender` beside `--senderArg`), the help option -h and
/// --help, and each option's default shown after its help text.
///
/// `run` ends a tool the same way for all of them: 0 after a complete run or the help, 2 after
/// a refused command line (usage and the fault on the error stream), 1 after any other
/// failure, which is described on the error stream.
class ToolOptions {
public:
    ToolOptions(const std::string& description, const std::string& epilog);
    ~ToolOptions();
    ToolOptions(const ToolOptions&) = delete;
    ToolOptions& operator=(const ToolOptions&) = delete;

    /// An option of one text value; `value` holds the default and takes what is given.
    void text(const std::string& name, std::string& value, const std::string& help);
    /// An option of one whole number.
    void integer(const std::string& name, long& value, const std::string& help);
    /// A required positional.
    void positional(const std::string& name, std::string& value, const std::string& help);
    /// One or more positionals at the end.
    void positionals(const std::string& name, std::vector<std::string>& values,
                     const std::string& help);

    /// Parses `args` (the program's name first) and runs `body`.
    int run(const std::vector<std::string>& args, const std::function<void()>& body,
            std::ostream& out, std::ostream& err);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace dravo::shelf
