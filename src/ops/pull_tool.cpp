#include "ops/pull_tool.h"

#include "base/child_process.h"
#include "base/error.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace dravo::ops {

namespace fs = std::filesystem;

namespace {

/// Runs a script of the working folder with its arguments as given, no shell between, and
/// waits for it. True when it ended with status 0.
bool runScript(const std::string& name, std::vector<std::string> arguments)
{
    base::ChildOptions options;
    options.inheritEnvironment = true;
    options.inheritStreams = true;
    arguments.insert(arguments.begin(), "./" + name);
    try {
        base::ChildProcess child(fs::absolute(name).string(), arguments, options);
        std::optional<int> status;
        while (!(status = child.wait(std::chrono::hours(1))))
            ;
        return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    } catch (const base::SystemError& e) {
        // What a shell would have said of a script that is not there.
        std::cerr << "./" << name << ": " << e.what() << std::endl;
        return false;
    }
}

} // namespace

int pullMain(int argc, char** argv)
{
    CLI::App parser("Pull from AppEngine");
    std::string application = "dravo";
    std::string target = "../data/db/dravo.db";
    parser.add_option("--application", application, "Source AppEngine instance")
        ->capture_default_str();
    parser.add_option("--target", target, "Target database")->capture_default_str();
    CLI11_PARSE(parser, argc, argv);

    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", (application + ".json").c_str(), 1);
    bool ok =
        runScript("importdb", {"--target", target, "--application", application, "--loadAlias"});
    ok = runScript("importblob", {"--target", target, "--application", application, "--ignore",
                                  "../data/db/alias2.json"}) &&
         ok;
    std::error_code ec;
    fs::copy_file("alias.json", "../data/db/alias3.json", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::cerr << "cannot copy alias.json to ../data/db/alias3.json: " << ec.message()
                  << std::endl;
        ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace dravo::ops
