/*
 * Puts a small option interface on top of CLI11 and turns each way a tool can end into an exit
 * code. The option methods register variables of the caller by reference, and run then fills them
 * while parsing and calls the body. Those variables must therefore stay alive until run returns,
 * and all options must be registered before it.
 */
#include "shelf/tool_options.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace dravo::shelf {

namespace {

// The usage line of the help, without the rest of it.
std::string usageLine(const std::string& help)
{
    const std::size_t start = help.find("Usage:");
    if (start == std::string::npos)
        return "";
    const std::size_t end = help.find('\n', start);
    // Keeps the line break. For "Usage: t [OPTIONS]" followed by a break, start is 0 and end is
    // 18, so 19 characters are returned. Without a break the rest of the text is taken.
    return help.substr(start, end == std::string::npos ? end : end - start + 1);
}

// The parser's own arguments, last first. "--name=" stands for an empty value, which the parser
// takes only as a word of its own ("--base=" makes the base empty).
std::vector<std::string> parserArguments(const std::vector<std::string>& args)
{
    std::vector<std::string> words;
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            options = false;
        // Matches a long option whose one "=" is its last character: "--base=" becomes "--base"
        // and an empty word. "--base=a=" and "--=" pass unchanged, as does everything after a bare
        // "--".
        if (options && arg.starts_with("--") && arg.size() > 3 && arg.back() == '=' &&
            arg.find('=') == arg.size() - 1) {
            words.push_back(arg.substr(0, arg.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(arg);
        }
    }
    // CLI11 takes the words of a vector from its back, hence the reversal.
    return {words.rbegin(), words.rend()};
}

} // namespace

struct ToolOptions::Parser {
    CLI::App app;
};

ToolOptions::ToolOptions(const std::string& description, const std::string& epilog)
    : parser_(std::make_unique<Parser>())
{
    parser_->app.description(description);
    parser_->app.footer(epilog);
}

// Defined here because unique_ptr needs the complete Parser to delete it, and the header just
// declares that type.
ToolOptions::~ToolOptions() = default;

void ToolOptions::text(const std::string& name, std::string& value, const std::string& help)
{
    // An option without a default shows none.
    parser_->app.add_option("--" + name, value, value.empty() ? help : help + " (" + value + ")")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void ToolOptions::integer(const std::string& name, long& value, const std::string& help)
{
    parser_->app.add_option("--" + name, value, help + " (" + std::to_string(value) + ")")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void ToolOptions::positional(const std::string& name, std::string& value, const std::string& help)
{
    parser_->app.add_option(name, value, help)->required();
}

void ToolOptions::positionals(const std::string& name, std::vector<std::string>& values,
                              const std::string& help)
{
    parser_->app.add_option(name, values, help)
        ->required()
        ->expected(1, CLI::detail::expected_max_vector_size);
}

int ToolOptions::run(const std::vector<std::string>& args, const std::function<void()>& body,
                     std::ostream& out, std::ostream& err)
{
    CLI::App& app = parser_->app;
    if (!args.empty())
        app.name(args[0]);
    try {
        std::vector<std::string> reversed = parserArguments(args);
        // The help request is caught first, since CLI11 derives it from ParseError; the other way
        // round, help would end with 2.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << usageLine(app.help()) << app.get_name() << ": " << e.what() << "\n";
        return 2;
    }
    // A block of its own, so that a failure of the body gives 1 and is not taken for a refused
    // command line.
    try {
        body();
    } catch (const std::exception& e) {
        err << app.get_name() << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dravo::shelf
