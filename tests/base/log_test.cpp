/*
 * Sends records through named loggers into handlers that keep them in memory or write them to a
 * file, then checks what arrived. Loggers form a tree by the dots in their names, and a record
 * climbs from its logger to handlers attached further up. The scoped attachments keep a test's
 * handler in place for that test. Levels, formats and files can also be set up from a JSON
 * description, which one test does in full.
 */
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dravo::base;

TEST(Log, PropagatesToAncestorsAndFiltersByLevel)
{
    auto captured = std::make_shared<MemoryLogHandler>();
    ScopedLogHandler scope(captured);
    Logger& parent = logger("logtest");
    Logger& child = logger("logtest.child");
    parent.setLevel(LogLevel::Info);
    // The child has no level of its own and takes Info from its parent, so the debug record is
    // dropped before it reaches the handler.
    child.debug("hidden {}", 1);
    child.info("shown {}", 2);
    EXPECT_FALSE(captured->contains("hidden"));
    EXPECT_TRUE(captured->contains("shown 2"));
    EXPECT_EQ(child.effectiveLevel(), LogLevel::Info);
}

TEST(Log, ExceptionCarriesTypeAndMessage)
{
    auto captured = std::make_shared<MemoryLogHandler>();
    ScopedLogHandler scope(captured);
    try {
        throw ValueError("broken thing");
    } catch (...) {
        // The exception is not passed in: the logger picks up the one being handled, so this call
        // belongs inside a catch block.
        logger("logtest").exception("PUT error");
    }
    auto records = captured->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "PUT error");
    EXPECT_NE(records[0].exception.find("ValueError: broken thing"), std::string::npos);
}

TEST(Log, ConfiguresFormattersFileHandlersAndLoggers)
{
    dravo::testing::TempDir dir;
    std::string file = dir / "logs/server.log";
    // The raw string is closed and reopened around the file path, which lands between the quotes
    // of "filename".
    Json conf = parseJson(R"({
        "version": 1,
        "formatters": {"plain": {"format": "%(levelname)-7s|%(name)s|%(message)s"}},
        "handlers": {"file": {"class": "logging.FileHandler", "formatter": "plain",
                              "filename": ")" +
                          file + R"("}},
        "loggers": {"logconf": {"level": "DEBUG", "handlers": ["file"], "propagate": false}},
        "root": {"level": "WARNING", "handlers": []}
    })");
    configureLogging(conf);
    // This logger is not in the configuration; level and handler come from its parent "logconf",
    // so the stricter WARNING of the root does not hold the record back.
    logger("logconf.sub").debug("written {}", "here");
    auto* handler = dynamic_cast<FileLogHandler*>(configuredHandler("file").get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->filename(), file);
    std::ifstream in(file);
    std::string line;
    // The handler is still open at this point, so a record has to reach the file when it is
    // logged, not when the handler closes.
    std::getline(in, line);
    // The format pads the level name to seven places on the right, hence the two blanks after
    // DEBUG. The logs folder was made by the handler.
    EXPECT_EQ(line, "DEBUG  |logconf.sub|written here");

    Json unknown = parseJson(R"({"handlers": {"x": {"class": "no.Such"}}})");
    EXPECT_THROW(configureLogging(unknown), ValueError);

    // A folder that cannot be made is named as the log file's problem.
    dir.write("blocked", "");
    try {
        // An empty file named "blocked" occupies the place of the folder, so creating the folder
        // fails.
        FileLogHandler(dir / "blocked/server.log", true, 0, 0);
        FAIL() << "a file stood where the log's folder belongs";
    } catch (const SystemError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open log file"), std::string::npos)
            << e.what();
    }
}

TEST(Log, AHandlerDoesNotGetTheRecordsItsOwnWritingLogs)
{
    // Writing logs a complaint on the logger it serves; without the guard this recurses (or
    // deadlocks on the handler's lock).
    struct Complaining : LogHandler {
        int calls = 0;
        void emit(const LogRecord&) override
        {
            ++calls;
            // This record goes to the other handlers of the logger but not back into this one, so
            // calls stays at 1.
            logger("complaining").error("could not write");
        }
    };
    auto handler = std::make_shared<Complaining>();
    auto memory = std::make_shared<MemoryLogHandler>();
    ScopedLogHandler scoped(handler, "complaining");
    ScopedLogHandler seen(memory, "complaining");
    logger("complaining").error("first");
    EXPECT_EQ(handler->calls, 1);
    // The guard must hold back the record from the complaining handler alone; the second handler
    // still has to see it.
    EXPECT_TRUE(memory->contains("could not write"));
}

TEST(Log, AttachedFieldsStayApartFromTheRecordsOwn)
{
    auto captured = std::make_shared<MemoryLogHandler>();
    // A name with the prefix "fields." is looked up among the attached fields, any other in the
    // record itself. That is how "name" can be the logger and "Brot" in one line.
    captured->setFormatter(
        std::make_shared<LogFormatter>("%(name)s;%(message)s;%(fields.name)s;%(fields.message)s;%("
                                       "fields.absent)s;%(fields.n)-3s|"));
    ScopedLogHandler scope(captured, "logfields");
    logger("logfields").setLevel(LogLevel::Info);
    logger("logfields")
        .logFields(LogLevel::Info, {{"name", "Brot"}, {"message", "hi"}, {"n", "7"}}, "Labels {}",
                   "requested");
    // The absent field leaves an empty place between two semicolons instead of failing, and -3s
    // pads 7 with two blanks.
    EXPECT_EQ(captured->text(), "logfields;Labels requested;Brot;hi;;7  |");
    EXPECT_EQ(captured->records().at(0).fields.size(), 3u);
}
