/*
 * Checks how `runCommandLine` takes a line apart into program options, a verb and the verb's
 * options, and which exit code it returns. `Recorder` supplies two verbs whose actions keep the
 * parsed line and count the call, so a test can tell a line that ran from one that was refused or
 * just asked for help.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

/// The verbs of the program as a test sees them: each records the line it ran with.
struct Recorder {
    // The actions keep `this`, so the recorder must outlive the call that uses them. "email" has
    // no default and is required; "start" falls back to "automatic".
    std::vector<app::Verb> verbs()
    {
        return {
            {"server", "Start server", {}, [this](const app::ParsedLine& l) { return take(l); }},
            {"user", "User Management",
             [](app::VerbOptions& o) {
                 o.text("email", "Email address for this account", std::nullopt, true);
                 o.text("pwd", "Password");
                 o.choice("start", "Startup type", {"automatic", "manual"}, "automatic");
                 o.flag("delete", "Delete the account");
             },
             [this](const app::ParsedLine& l) { return take(l); }},
        };
    }
    // `line` keeps the last line that ran. A refused line leaves it untouched, so `runs` is what
    // tells whether a verb was reached.
    int take(const app::ParsedLine& l)
    {
        line = l;
        ++runs;
        return 0;
    }
    // Puts the program's name in front, as in `argv`, so tests list just the arguments.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "dravo");
        return app::runCommandLine(args, verbs());
    }
    app::ParsedLine line;
    int runs = 0;
};

} // namespace

TEST(CommandLine, VerbsAndProgramOptions)
{
    Recorder r;
    EXPECT_EQ(r.run({}), 0);
    EXPECT_EQ(r.line.verb, "server");
    EXPECT_EQ(r.line.configPath, "conf/standalone.json");

    EXPECT_EQ(r.run({"--config", "conf/local.json", "--multiprocessing-fork", "server"}), 0);
    EXPECT_EQ(r.line.configPath, "conf/local.json");
    EXPECT_TRUE(r.line.fork);

    EXPECT_EQ(r.run({"--multiprocessing-fork"}), 0);
    EXPECT_EQ(r.line.verb, "server");

    EXPECT_EQ(r.run({"user", "--email", "a@b.c", "--delete"}), 0);
    EXPECT_EQ(r.line.verb, "user");
    EXPECT_EQ(r.line.text("email"), "a@b.c");
    EXPECT_EQ(r.line.text("pwd"), std::nullopt);
    EXPECT_EQ(r.line.text("start"), "automatic");
    EXPECT_TRUE(r.line.flag("delete"));
    // All four lines ran, including the two that named no verb and so fell back to "server".
    EXPECT_EQ(r.runs, 4);
}

TEST(CommandLine, RefusedLinesExitWithTwoAndRunNothing)
{
    Recorder r;
    // Each line breaks one rule: an unknown verb or option, a choice outside its list, a second
    // verb, or an option without its value.
    const std::vector<std::vector<std::string>> refused = {
        {"server", "--config", "x.json"}, // program options stand before the verb
        {"service"},
        {"install"},
        {"bogus"},
        {"--nothing"},
        {"user"}, // --email is required
        {"user", "--email", "a@b.c", "--start", "sometimes"},
        {"server", "user"},
        {"--config"},
    };
    for (const auto& args : refused) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(r.run(args), 2) << args.front();
        EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
    }
    EXPECT_EQ(r.runs, 0);
}

TEST(CommandLine, HelpShowsEveryDefaultAndExitsWithZero)
{
    Recorder r;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(r.run({"--help"}), 0);
    std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("QLX DRAVO"), std::string::npos);
    EXPECT_NE(help.find("conf/standalone.json"), std::string::npos);
    EXPECT_NE(help.find("Internal use only"), std::string::npos);
    EXPECT_NE(help.find("Start server"), std::string::npos);

    ::testing::internal::CaptureStdout();
    // Help wins over the required "--email", whose absence would otherwise give exit code 2.
    EXPECT_EQ(r.run({"user", "--help"}), 0);
    help = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("automatic"), std::string::npos);
    EXPECT_EQ(r.runs, 0);
}
