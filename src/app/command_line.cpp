/*
 * Turns the table of verbs into CLI11 subcommands, parses the arguments once and runs the chosen
 * verb's action. Before parsing, each verb declares its options through an adapter, which puts the
 * fallbacks into one shared `ParsedLine`. Parsing overwrites the slots of the options that were
 * given, and the action reads the same object by option name.
 */
#include "app/command_line.h"

#include "base/error.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace dravo::app {

namespace {

/// Declares options on one CLI11 subcommand. The values land in `line`, whose maps keep their
/// nodes in place while the parser writes through references to them.
class CliVerbOptions : public VerbOptions {
public:
    CliVerbOptions(CLI::App& command, ParsedLine& line) : command_(command), line_(line) {}

    void text(const std::string& name, const std::string& help, std::optional<std::string> fallback,
              bool required) override
    {
        std::optional<std::string>& slot = line_.texts[name];
        // Stored before parsing, because the callback below runs only when the option is on the
        // line; `default_str` merely changes the help text.
        slot = fallback;
        CLI::Option* option = command_.add_option_function<std::string>(
            "--" + name, [&slot](const std::string& v) { slot = v; }, help);
        if (fallback)
            option->default_str(*fallback);
        if (required)
            option->required();
    }

    void choice(const std::string& name, const std::string& help, std::vector<std::string> choices,
                std::string fallback) override
    {
        std::optional<std::string>& slot = line_.texts[name];
        slot = fallback;
        // `check` applies to a value given on the line; the fallback reaches the slot without it.
        command_
            .add_option_function<std::string>(
                "--" + name, [&slot](const std::string& v) { slot = v; }, help)
            ->default_str(fallback)
            ->check(CLI::IsMember(choices));
    }

    void flag(const std::string& name, const std::string& help) override
    {
        bool& slot = line_.flags[name];
        slot = false;
        command_.add_flag("--" + name, slot, help);
    }

private:
    CLI::App& command_;
    ParsedLine& line_;
};

} // namespace

std::optional<std::string> ParsedLine::text(const std::string& name) const
{
    auto it = texts.find(name);
    // A name that was not declared and an option left without a value both read as nothing.
    return it == texts.end() ? std::nullopt : it->second;
}

bool ParsedLine::flag(const std::string& name) const
{
    auto it = flags.find(name);
    return it != flags.end() && it->second;
}

int runCommandLine(const std::vector<std::string>& args, const std::vector<Verb>& verbs)
{
    CLI::App cli("QLX DRAVO", args.empty() ? "dravo" : args.front());
    cli.option_defaults()->always_capture_default();
    ParsedLine line;
    // Set before the option is declared, since the parser captures the default for the help at
    // that moment.
    line.configPath = "conf/standalone.json";
    cli.add_option("--config", line.configPath, "Configuration file");
    cli.add_flag("--multiprocessing-fork", line.fork, "Internal use only");
    // At most one verb is accepted, so the loop over the parsed subcommands below sets `chosen`
    // once or not at all.
    cli.require_subcommand(0, 1);

    std::vector<std::unique_ptr<CliVerbOptions>> declared;
    std::map<const CLI::App*, const Verb*> byCommand;
    for (const Verb& verb : verbs) {
        CLI::App* command = cli.add_subcommand(verb.name, verb.help);
        auto options = std::make_unique<CliVerbOptions>(*command, line);
        if (verb.options)
            verb.options(*options);
        declared.push_back(std::move(options));
        byCommand[command] = &verb;
    }

    // For "dravo --config a.json server" this ends as {"server", "a.json", "--config"}. With no
    // arguments, or just the program name, the range is empty.
    std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    std::reverse(rest.begin(), rest.end()); // CLI11 takes them last first
    // Help requests arrive as exceptions that also derive from `ParseError`, so they are caught
    // first; otherwise asking for help would return 2.
    try {
        cli.parse(rest);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        // Both streams are standard error, and the parser's own exit code is dropped in favour of
        // 2.
        cli.exit(e, std::cerr, std::cerr);
        return 2;
    }

    const Verb* chosen = nullptr;
    for (CLI::App* command : cli.get_subcommands())
        chosen = byCommand.at(command);
    if (!chosen)
        for (const Verb& verb : verbs)
            if (verb.name == "server")
                chosen = &verb;
    if (!chosen)
        throw base::ValueError("no verb given and no server verb known");
    line.verb = chosen->name;
    return chosen->run(line);
}

} // namespace dravo::app
