#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "net/event_loop.h"
#include "production/converter_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;
using namespace std::chrono_literals;

/// A converter program: each request line goes into a file named after the request's "out"
/// value, whose name is answered with the line end the request's "end" asks for.
const char* kProgram = R"py(import sys, re
for line in sys.stdin:
    opts = dict(re.findall(r' --(\S+) "([^"]*)"', line))
    out = opts.get("out", "")
    if out and opts.get("write", "1") == "1":
        with open(out, "w") as f:
            f.write(line)
    end = {"crlf": "\r\n", "lf": "\n"}[opts.get("end", "crlf")]
    sys.stdout.write(out + end)
    sys.stdout.flush()
)py";

class ConverterProcessTest : public ::testing::Test {
protected:
    ConverterProcessTest()
    {
        const std::string script = dir.write("my conv.py", kProgram);
        config = std::make_unique<base::Config>(
            parseJson(R"({"converter": {"executable": "/usr/bin/python3 \")" + script +
                      R"(\"", "keepPrn": false}})"));
        loopThread = std::thread([this] { loop.run(); });
    }
    ~ConverterProcessTest() override
    {
        loop.stop();
        loopThread.join();
    }
    Json args(const std::string& text) { return parseJson(text); }

    testing::TempDir dir;
    std::unique_ptr<base::Config> config;
    net::EventLoop loop;
    std::thread loopThread;
};

TEST(ConverterCommand, SplitsWordsAndGroupsQuotedOnes)
{
    EXPECT_EQ(commandWords(R"( /bin/conv  -x "a b"c "")"),
              (std::vector<std::string>{"/bin/conv", "-x", "a bc", ""}));
    EXPECT_THROW(commandWords(R"(/bin/conv "open)"), base::ValueError);
    EXPECT_EQ(Converter::requestLine(parseJson(R"({"page": 2, "pdf": "a.pdf"})")),
              " --page \"2\" --pdf \"a.pdf\"\n");
    EXPECT_EQ(Converter::requestLine(Json::object()), "\n");
}

TEST_F(ConverterProcessTest, ExchangesLinesAndReadsAndDeletesTheNamedFile)
{
    Converter converter(loop, *config);
    const std::string out = (fs::path(dir.path()) / "out1.prn").string();
    for (const std::string end : {"crlf", "lf"}) {
        const auto data = converter.convert(
            parseJson(R"({"page": 2, "out": ")" + out + R"(", "end": ")" + end + R"("})"));
        ASSERT_TRUE(data) << end;
        EXPECT_EQ(*data, " --page \"2\" --out \"" + out + "\" --end \"" + end + "\"\n");
    }
    // A value that would break the line is refused, and the exchange stays in step.
    EXPECT_THROW(converter.convert(parseJson(R"({"x": "a\"b"})")), base::ValueError);
    EXPECT_THROW(converter.convert(parseJson(R"({"x y": "1"})")), base::ValueError);
    EXPECT_FALSE(converter.convert(Json::object())); // no name: nothing
    // A name that opens but cannot be read is an error, never empty printer data.
    EXPECT_THROW(
        converter.convert(parseJson(R"({"out": ")" + dir.path().string() + R"(", "write": "0"})")),
        base::SystemError);
    // The loop deletes the file 2 s after its conversion: a timer of the loop that is due a
    // little later has seen that deletion by the time it runs.
    const auto pastDeletion = [&] {
        auto passed = std::make_shared<std::promise<void>>();
        loop.callLater(2100ms, [passed] { passed->set_value(); });
        return passed->get_future().wait_for(60s) == std::future_status::ready;
    };
    EXPECT_TRUE(converter.convert(parseJson(R"({"out": ")" + out + R"("})")));
    EXPECT_TRUE(fs::exists(out));
    ASSERT_TRUE(pastDeletion());
    EXPECT_FALSE(fs::exists(out));

    // The loop's deletions read the settings; they change on the loop, between two of them.
    std::promise<void> kept;
    loop.post([&] {
        config->set("converter.keepPrn", Json(true));
        kept.set_value();
    });
    kept.get_future().wait();
    EXPECT_TRUE(converter.convert(parseJson(R"({"out": ")" + out + R"("})")));
    ASSERT_TRUE(pastDeletion());
    EXPECT_TRUE(fs::exists(out));

    converter.terminate();
    EXPECT_THROW(converter.terminate(), base::ValueError);
    EXPECT_THROW(converter.convert(Json::object()), base::ValueError);
}

TEST_F(ConverterProcessTest, AFileNeverWrittenGivesNothingAfterItsAttempts)
{
    Converter converter(loop, *config);
    auto debug = std::make_shared<base::MemoryLogHandler>();
    base::logger("producer").setLevel(base::LogLevel::Debug);
    base::ScopedLogHandler capture(debug, "producer");
    const std::string out = (fs::path(dir.path()) / "never.prn").string();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(converter.convert(parseJson(R"({"out": ")" + out + R"(", "write": "0"})")));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
    EXPECT_TRUE(debug->contains("Could not open " + out));
}

TEST_F(ConverterProcessTest, TerminateEndsAnExchangeThatWaitsForItsAnswer)
{
    // A converter that takes the line and never answers; it leaves a mark once it has read.
    const std::string script = dir.write("mute.sh", "read line\n: > \"$0.read\"\nexec sleep 300\n");
    config->set("converter.executable", Json("/bin/sh \"" + script + "\""));
    Converter converter(loop, *config);
    auto answer = std::async(std::launch::async, [&] { return converter.convert(Json::object()); });
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(script + ".read"); }));
    auto ended = std::async(std::launch::async, [&] { converter.terminate(); });
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_THROW(converter.convert(Json::object()), base::ValueError);
}

TEST_F(ConverterProcessTest, AMissingProgramIsLoggedTwiceAndConvertFails)
{
    config->set("converter.executable", Json("/nonexistent/converter --x"));
    auto errors = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(errors, "producer");
    Converter converter(loop, *config);
    EXPECT_TRUE(errors->contains("Loading converter"));
    EXPECT_TRUE(errors->contains("Loading converter (2nd)"));
    EXPECT_THROW(converter.convert(Json::object()), base::ValueError);
}

} // namespace
} // namespace dravo::production
