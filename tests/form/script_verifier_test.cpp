/*
 * Runs a ScriptVerifier over a handful of stored designs and compares both of its outputs, the
 * report file and the error log, with exact expectations. The compiler is handed to the verifier,
 * which writes the report, while a scoped log handler collects the errors raised on the way. A
 * second run on the same path shows how an earlier report is treated.
 */
#include "base/log.h"
#include "form/script_verifier.h"
#include "script/script_compiler.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace dravo::form;
namespace fs = std::filesystem;

namespace {

class Capture : public dravo::base::LogHandler {
public:
    std::vector<std::string> errors;

protected:
    void emit(const dravo::base::LogRecord& record) override
    {
        // "Validating " is 11 characters long, so the search for the colon starts at the place
        // itself and the script and reason after it are cut off. A message without a later colon
        // is kept whole.
        if (record.level == dravo::base::LogLevel::Error)
            errors.push_back(record.message.substr(0, record.message.find(':', 11)));
    }
};

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ScriptVerifier, ReportsEveryStoredScriptByItsPlace)
{
    // The process id keeps parallel runs apart. The folders data/log are not made here, so run()
    // has to cope with a missing parent.
    const fs::path dir = fs::temp_directory_path() / ("dravo-verify-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path report = dir / "data" / "log" / "scripts.txt";

    dravo::script::ScriptCompiler compiler(dravo::script::ScriptSettings{});
    ScriptVerifier verifier(compiler);
    auto capture = std::make_shared<Capture>();
    dravo::base::ScopedLogHandler scoped(capture);

    const std::vector<StoredDesign> designs{
        {"D", R"([{"type": "#Label", "labelScript": "val = ("},
                  {"form": {"K": {"dataScript": "val = 1"}, "L": {"dataScript": "val = ("},
                            "M": {"dataScript": {"dataScript": "a = 1\nb = 2\nc = 3"}},
                            "N": [{"dataScript": "val = ("}], "O": {"dataScript": ""}}}])"},
        {"broken", "not json"},
        {"empty", "[]"},
        {"emptyObject", "{}"},
        {"emptyText", "\"\""},
        {"E", R"([{"dataScript": 5}, {"form": {"dataScriptX": "val = ("}}])"},
    };
    verifier.run(designs, report);
    // The label script in D/0, the list under N, the empty text under O and the key dataScriptX
    // leave no line, although some hold a broken script. A script that is no text, the 5 in E/0,
    // is an error.
    EXPECT_EQ(readFile(report), "OK: D/1/form/K: val = 1\n"
                                "Error: D/1/form/L: val = (\n"
                                "OK: D/1/form/M/dataScript: a = 1\nb = 2\nc = 3\n"
                                "Error: E/0: 5\n");
    EXPECT_EQ(capture->errors, (std::vector<std::string>{"Validating D/1/form/L",
                                                         "Validating broken", "Validating E/0"}));

    // A run without designs still writes the file, and the four entries of the first run are gone:
    // a report is replaced, not appended to.
    verifier.run({}, report);
    EXPECT_EQ(readFile(report), "");
    fs::remove_all(dir);
}
