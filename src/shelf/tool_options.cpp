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
    return help.substr(start, end == std::string::npos ? end : end - start + 1);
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

ToolOptions::~ToolOptions() = default;

void ToolOptions::text(const std::string& name, std::string& value, const std::string& help)
{
    parser_->app.add_option("--" + name, value, help + " (" + value + ")");
}

void ToolOptions::integer(const std::string& name, long& value, const std::string& help)
{
    parser_->app.add_option("--" + name, value, help + " (" + std::to_string(value) + ")");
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
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        if (!reversed.empty())
            reversed.pop_back();
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << usageLine(app.help()) << app.get_name() << ": " << e.what() << "\n";
        return 2;
    }
    try {
        body();
    } catch (const std::exception& e) {
        err << app.get_name() << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dravo::shelf
