#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/stop_signal.h"
#include "base/work_watch.h"
#include "script/script_parms.h"
#include "script/script_session.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>

using namespace dravo::script;
using dravo::base::Json;
using dravo::base::JsonArray;
using dravo::base::JsonObject;
using dravo::base::parseJson;
using dravo::base::toJson;

namespace {

ScriptSettings quick()
{
    ScriptSettings settings;
    settings.timeLimit = std::chrono::milliseconds(1500);
    return settings;
}

/// A record source whose "nested" member runs another script of the same session.
class Source : public ScriptParms {
public:
    explicit Source(ScriptSession* session = nullptr) : session_(session) {}
    std::vector<std::string> members() const override { return {"jobGet", "store", "nested"}; }
    Json call(std::string_view member, const JsonArray& args) override
    {
        if (member == "jobGet") {
            const Json* v = values.find(args.at(0).text());
            return v ? *v : Json();
        }
        if (member == "store") {
            values.set(args.at(0).text(), args.at(1));
            return Json();
        }
        return session_->run("val = val * 2", args.at(0), this);
    }
    JsonObject values{{"price", "1.50"}};

private:
    ScriptSession* session_;
};

std::string text(const Json& v)
{
    return v.isText() ? v.text() : toJson(v);
}

/// A session whose allowed imports include the interpreter's own modules, as an operator may
/// configure it: the language gate is passed by permission, and only the process confinement
/// is left.
ScriptSettings wide()
{
    ScriptSettings settings = quick();
    for (const char* name : {"sys", "os", "socket", "builtins", "ctypes", "resource"})
        settings.allowedImports.push_back(name);
    return settings;
}

/// Reaches the interpreter process's own module and its members (under `wide()`).
const std::string escape = R"(
import sys
inside = {}
for name in ('os', 'sys', 'socket', 'builtins', 'ctypes', 'resource', 'send', 'channel'):
    inside[name] = getattr(sys.modules['__main__'], name)
os = inside['os']
)";

/// What the thread's work watch raises: the work is over.
struct WorkOver : std::runtime_error {
    WorkOver() : std::runtime_error("the work is over") {}
};

/// A work watch of the calling thread that ends its work at `deadline`, or once `over` is set.
class Watch : public dravo::base::WorkWatch {
public:
    explicit Watch(std::chrono::milliseconds left)
        : deadline_(std::chrono::steady_clock::now() + left)
    {
        setCurrent(this);
    }
    ~Watch() override { setCurrent(nullptr); }
    std::chrono::steady_clock::time_point deadline() const override { return deadline_; }
    void check() override
    {
        if (over || std::chrono::steady_clock::now() >= deadline_)
            throw WorkOver();
    }
    std::atomic<bool> over = false;

private:
    std::chrono::steady_clock::time_point deadline_;
};

/// Whether process `pid` has gone, waiting up to `limit` for it.
bool goneWithin(int pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Whether process `pid` has ended (gone, or a zombie that nobody has reaped yet), waiting up
/// to `limit` for it.
bool endedWithin(int pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// Counts the records of the "script" logger by level while it lives.
class ScriptLog {
public:
    ScriptLog() : scope_(records_) {}
    int count(dravo::base::LogLevel level) const
    {
        int n = 0;
        for (const auto& r : records_->records())
            n += r.logger == "script" && r.level == level;
        return n;
    }
    std::string text() const { return records_->text(); }

private:
    std::shared_ptr<dravo::base::MemoryLogHandler> records_ =
        std::make_shared<dravo::base::MemoryLogHandler>();
    dravo::base::ScopedLogHandler scope_;
};

} // namespace

TEST(ScriptSession, RunsScriptsWithValuesOfEveryKind)
{
    ScriptSession session(quick());
    EXPECT_FALSE(session.started());
    struct Case {
        const char* script;
        const char* val;
        const char* expected;
    };
    const Case cases[] = {
        {"", R"j("x")j", R"j("x")j"},
        {"val = val + 1", "41", "42"},
        {"val = 2 ** 70", "null", "1180591620717411303424"},
        {"val = [-2 ** 70, val + 1]", "1180591620717411303424",
         "[-1180591620717411303424, 1180591620717411303425]"},
        {"val = [val, None, True, 2.5]", "1", "[1, null, true, 2.5]"},
        {"val = {'b': val.a, 'a': val['a']}", R"j({"a": 1})j", R"j({"b": 1, "a": 1})j"},
        {"import math\nval = math.floor(val)", "2.7", "2"},
        {"from decimal import Decimal\nval = str(Decimal(val) * 2)", R"j("1.25")j", R"j("2.50")j"},
        {"import datetime\nval = datetime.datetime.strptime(val, '%Y-%m-%d').year",
         R"j("2024-03-01")j", "2024"},
        {"val = b'\\xc3\\xa9'", "null", R"j("\u00e9")j"},
        {"import os", "null",
         R"j("Script Error: Module os not safe for data scripts (ie not whitelisted)")j"},
        {"try:\n    import os.path\nexcept SyntaxError:\n    val = 'caught'", "null",
         R"j("caught")j"},
        {"val = 1\nraise ValueError('bad')", "null", R"j("Script Error: bad")j"},
        {"val = open('conf/default.json').read()", "null",
         R"j("Script Error: name 'open' is not defined")j"},
        {"val = ().__class__", "null",
         R"j("Script Error: \"__class__\" is not allowed in data scripts (line 1)")j"},
        {"val = getattr(val, '__class__')", "null",
         R"j("Script Error: \"__class__\" is not allowed in data scripts")j"},
        {"raise SystemExit(3)", "null", R"j("Script Error: the script tried to exit")j"},
        {"val = (", "null", R"j("Script Error: '(' was never closed (<userScript>, line 1)")j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toJson(session.run(c.script, parseJson(c.val), nullptr)), c.expected) << c.script;
    EXPECT_TRUE(session.started());
    EXPECT_THROW(session.run("del val", Json(), nullptr), dravo::base::ValueError);
}

TEST(ScriptSession, ParmsCallsBackAndKeepsStateForOneSessionOnly)
{
    ScriptSession first(quick());
    Source source(&first);
    EXPECT_EQ(text(first.run("val = parms.jobGet('price')", Json(), &source)), "1.50");
    EXPECT_EQ(text(first.run("parms.store('lot', val)", Json("L7"), &source)), "L7");
    EXPECT_EQ(text(*source.values.find("lot")), "L7");
    EXPECT_EQ(text(first.run("parms.count = 1", Json(), &source)), "null");
    EXPECT_EQ(text(first.run("parms.count += 1\nval = parms.count", Json(), &source)), "2");
    // A callback that runs a script of its own while the outer one waits.
    EXPECT_EQ(text(first.run("val = parms.nested(val) + 1", Json(20), &source)), "41");
    EXPECT_EQ(text(first.run("val = parms.produce", Json(), &source)), "Script Error: produce");
    EXPECT_EQ(text(first.run("val = parms", Json(), nullptr)), "null");
    // Time spent calling back counts: a script that never stops asking is ended all the same.
    EXPECT_EQ(text(first.run("while True:\n    parms.jobGet('price')", Json(), &source))
                  .rfind("Script Error: the script ran longer than", 0),
              0u);
    EXPECT_EQ(text(first.run("val = parms.jobGet('price')", Json(), &source)), "1.50");

    ScriptSession second(quick());
    Source other(&second);
    EXPECT_EQ(text(second.run("val = parms.count", Json(), &other)), "Script Error: count");
}

// An interpreter ends with the process that started it, but not with the thread: one started on
// a passing thread serves on, with its state, after that thread has gone.
TEST(ScriptSession, AnInterpreterOutlivesTheThreadThatStartedIt)
{
    ScriptSession session(quick());
    Source source(&session);
    int started = -1;
    std::thread([&] {
        EXPECT_EQ(text(session.run("parms.count = 1", Json(), &source)), "null");
        started = session.pid();
    }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GT(started, 0);
    EXPECT_EQ(::kill(started, 0), 0);
    EXPECT_EQ(text(session.run("parms.count += 1\nval = parms.count", Json(), &source)), "2");
    EXPECT_EQ(session.pid(), started);
}

TEST(ScriptSession, RunawayScriptsFailAndTheNextScriptRuns)
{
    // The endless loop waits for the time limit, and deep recursion may end either way; the
    // others end by themselves, and get a minute for it, so that a loaded machine does not end
    // them by the clock first.
    ScriptSession timed(wide());
    ScriptSettings patientSettings = wide();
    patientSettings.timeLimit = std::chrono::minutes(1);
    ScriptSession patient(patientSettings);
    const struct {
        const char* what;
        ScriptSession& session;
        std::string script;
        const char* expectedStart;
    } cases[] = {
        {"loops for ever", timed, "while True:\n    pass",
         "Script Error: the script ran longer than"},
        {"eats memory", patient, "val = bytearray(4 * 1024 ** 3)", "Script Error: MemoryError"},
        {"grows without end", patient, "x = []\nwhile True:\n    x.append('y' * 1000000)",
         "Script Error: MemoryError"},
        {"sends a huge result", patient, "val = 'x' * 20000000", "Script Error: result too large"},
        {"recurses past the stack", timed,
         escape + "inside['sys'].setrecursionlimit(10 ** 7)\ndef f(n):\n    return f(n + 1)\nf(0)",
         "Script Error: "},
        {"ends its process", patient, escape + "os.abort()",
         "Script Error: the script process ended ("},
    };
    for (const auto& c : cases) {
        // Each is its writer's to mend: never an error of the server.
        const ScriptLog log;
        const std::string answer = text(c.session.run(c.script, Json(), nullptr));
        EXPECT_EQ(answer.rfind(c.expectedStart, 0), 0u) << c.what << ": " << answer;
        EXPECT_EQ(text(c.session.run("val = val * 3", Json(3), nullptr)), "9") << c.what;
        EXPECT_EQ(log.count(dravo::base::LogLevel::Error), 0) << c.what << ": " << log.text();
    }
}

TEST(ScriptSession, AScriptThatRaisesEachTimeIsLoggedOnceAndSummedUpAtTheEnd)
{
    // One label after another: the first failure with its trace, the rest in one warning.
    const ScriptLog log;
    {
        ScriptSession session(quick());
        for (int label = 0; label < 50; ++label) {
            EXPECT_EQ(text(session.run("raise ValueError('no')", Json(), nullptr)),
                      "Script Error: no");
            EXPECT_EQ(text(session.run("raise KeyError('k')", Json(), nullptr)),
                      "Script Error: 'k'");
        }
        EXPECT_EQ(log.count(dravo::base::LogLevel::Warning), 2) << log.text();
    }
    EXPECT_EQ(log.count(dravo::base::LogLevel::Warning), 4) << log.text();
    EXPECT_NE(log.text().find("raised 49 more times"), std::string::npos) << log.text();
    EXPECT_EQ(log.count(dravo::base::LogLevel::Error), 0) << log.text();
}

TEST(ScriptSession, TheTraceOfAScriptThatRaisesIsLoggedShort)
{
    // What a script raises may quote megabytes: its label shows them, the log a kilobyte.
    const ScriptLog log;
    ScriptSession session(quick());
    const std::string shown =
        text(session.run("raise ValueError('\u00e9' * 2000000)", Json(), nullptr));
    EXPECT_EQ(shown.size(), std::string("Script Error: ").size() + 4000000);
    EXPECT_LT(log.text().size(), 2000u);
    EXPECT_NE(log.text().find("ValueError: \u00e9"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("bytes more)"), std::string::npos) << log.text().substr(0, 2000);
}

TEST(ScriptSession, AnInterpreterEndedFromOutsideIsAnErrorOfTheServer)
{
    // Killed while no script ran, by nothing a script did: the next script says so, the log
    // keeps it as an error, and the one after gets a fresh interpreter.
    const ScriptLog log;
    ScriptSession session(quick());
    EXPECT_EQ(text(session.run("val = 1", Json(), nullptr)), "1");
    const int pid = session.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(endedWithin(pid, std::chrono::seconds(30)));
    EXPECT_EQ(text(session.run("val = 2", Json(), nullptr)).rfind("Script Error: ", 0), 0u);
    EXPECT_EQ(log.count(dravo::base::LogLevel::Error), 1) << log.text();
    EXPECT_EQ(text(session.run("val = 3", Json(), nullptr)), "3");
}

TEST(ScriptSession, AScriptEndsWithTheWorkOfItsThreadOrTheEndOfScripts)
{
    // A script of ten seconds under a time limit of twenty.
    ScriptSettings settings;
    settings.timeLimit = std::chrono::seconds(20);
    settings.ending = std::make_shared<dravo::base::StopSignal>();
    ScriptSession session(settings);
    Source source(&session);
    const std::string busy = "import time\nt = time.time()\nwhile time.time() - t < 10: pass";
    const auto timed = [&](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::steady_clock::now() - start;
    };
    // Well inside the scripts' own limit of 20 s, with room for a loaded machine.
    const auto within = std::chrono::seconds(8);

    for (const bool callsBack : {false, true}) {
        // The deadline of the work, also while the script keeps calling back into parms.
        // The interpreter is started first, outside the work's deadline: on a loaded machine
        // its start alone may take longer.
        EXPECT_EQ(text(session.run("val = 1", Json(), &source)), "1");
        const int pid = session.pid();
        const auto took = timed([&] {
            const Watch watch(std::chrono::milliseconds(300));
            EXPECT_THROW(session.run(callsBack ? "while True: parms.jobGet('price')" : busy, Json(),
                                     &source),
                         WorkOver);
        });
        EXPECT_LT(took, within) << callsBack;
        EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(60))) << callsBack; // killed, and reaped
        EXPECT_FALSE(session.started()) << callsBack;
    }
    // Its caller gone, told from another thread.
    {
        Watch watch(std::chrono::seconds(60));
        std::thread leaving([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            watch.over = true;
        });
        EXPECT_LT(timed([&] { EXPECT_THROW(session.run(busy, Json(), &source), WorkOver); }),
                  within);
        leaving.join();
    }
    EXPECT_EQ(text(session.run("val = val * 3", Json(3), &source)), "9") << "a fresh process";

    // The end of scripts: the one running ends, and no other starts.
    std::thread stopping([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        settings.ending->request();
    });
    EXPECT_LT(timed([&] { EXPECT_THROW(session.run(busy, Json(), &source), ScriptsEnded); }),
              within);
    stopping.join();
    EXPECT_THROW(session.run("val = 1", Json(), &source), ScriptsEnded);
    EXPECT_FALSE(session.started());
}

TEST(ScriptSession, ConfinementHoldsAfterTheLanguageGateIsPassed)
{
    ScriptSession session(wide());
    const auto attempt = [&](const std::string& action) {
        return text(session.run(escape + "try:\n" + action +
                                    "\n    val = 'done'\nexcept Exception as e:\n"
                                    "    val = 'refused: ' + str(e)",
                                Json(), nullptr));
    };
    EXPECT_EQ(text(session.run(escape + "val = 'escaped'", Json(), nullptr)), "escaped");
    const struct {
        const char* what;
        const char* action;
    } attacks[] = {
        {"reads the configuration", "    os.open('conf/default.json', os.O_RDONLY)"},
        {"lists the server's folder", "    os.listdir('.')"},
        {"reads other files", "    os.open('/etc/passwd', os.O_RDONLY)"},
        {"writes a file", "    os.open('/tmp/dravo-script-probe', os.O_WRONLY | os.O_CREAT)"},
        {"opens a socket", "    inside['socket'].socket()"},
        {"connects", "    inside['socket'].create_connection(('127.0.0.1', 9))"},
        {"starts a program",
         "    if os.system('true') != 0:\n        raise OSError('no program started')"},
        {"replaces itself", "    os.execv('/bin/true', ['true'])"},
        {"forks", "    os.fork()"},
        {"signals the server", "    os.kill(os.getppid(), 18)"},
        {"imports freely",
         "    inside['builtins'].getattr(inside['builtins'], '__import__')('subprocess').run("
         "['/bin/true'])"},
        {"lowers the server's priority", "    os.setpriority(os.PRIO_PROCESS, os.getppid(), 19)"},
        {"pins the server to one processor", "    os.sched_setaffinity(os.getppid(), {0})"},
        {"has the server signalled on each message",
         "    fcntl = inside['builtins'].getattr(inside['builtins'], '_' + '_import_' + '_')("
         "'fcntl')\n    fcntl.fcntl(3, fcntl.F_SETOWN, os.getppid())"},
        {"traces the server",
         "    if inside['ctypes'].CDLL(None).ptrace(0x4206, os.getppid(), 0, 0) != 0:\n"
         "        raise OSError('not traced')"},
        {"reads the server's environment",
         "    os.open('/proc/%d/environ' % os.getppid(), os.O_RDONLY)"},
        {"raises its limits",
         "    inside['resource'].setrlimit(inside['resource'].RLIMIT_AS, (-1, -1))"},
    };
    for (const auto& a : attacks)
        EXPECT_EQ(attempt(a.action).rfind("refused: ", 0), 0u)
            << a.what << ": " << attempt(a.action);
}

TEST(ScriptSession, GateRefusesTheWaysOutOfAScriptsNamespace)
{
    ScriptSession session(quick());
    const std::string generator = "def g():\n    yield 1\ngen = g()\n";
    const struct {
        const char* what;
        std::string script;
        const char* expected;
    } cases[] = {
        {"walks a generator's frames",
         "def grab():\n    yield box[0].gi_frame.f_back.f_back.f_globals\nbox = []\n"
         "g = grab()\nbox.append(g)\nval = next(g)['os']",
         R"(Script Error: "gi_frame" is not allowed in data scripts (line 2))"},
        {"names the frame by a string", generator + "val = getattr(gen, 'gi_' + 'frame')",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"reaches a frame's globals by strings", "val = getattr(val, 'f_' + 'globals')",
         R"(Script Error: "f_globals" is not allowed in data scripts)"},
        {"asks whether the frame is there", generator + "val = hasattr(gen, 'gi_' + 'frame')",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"walks a coroutine's frames",
         "async def c():\n    pass\nco = c()\nval = co.cr_frame.f_builtins",
         R"(Script Error: "cr_frame" is not allowed in data scripts (line 4))"},
        {"walks an async generator's frames",
         "async def a():\n    yield 1\nval = a().ag_frame.f_locals",
         R"(Script Error: "ag_frame" is not allowed in data scripts (line 3))"},
        {"reads a caught exception's traceback",
         "try:\n    1 / 0\nexcept Exception as e:\n    val = getattr(e, '_' + '_traceback_' + "
         "'_')",
         R"(Script Error: "__traceback__" is not allowed in data scripts)"},
        {"reads a traceback's frame", "val = val.tb_frame.f_back",
         R"(Script Error: "tb_frame" is not allowed in data scripts (line 1))"},
        {"reads code", generator + "val = getattr(gen, 'gi_' + 'code')",
         R"(Script Error: "gi_code" is not allowed in data scripts)"},
        {"reads a code object's members", "val = getattr(val, 'co_' + 'consts')",
         R"(Script Error: "co_consts" is not allowed in data scripts)"},
        {"matches a frame out of a generator",
         generator + "match gen:\n    case object(gi_frame=frame):\n        val = frame",
         R"(Script Error: "gi_frame" is not allowed in data scripts (line 5))"},
        {"resolves a frame through a format field",
         generator + "import string\nval = string.Formatter().get_field('0.gi_frame', (gen,), {})",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"resolves a frame through a text's format", generator + "val = '{0.gi_frame}'.format(gen)",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"resolves builtins through a text's format map",
         generator + "val = '{g.gi_frame.f_builtins}'.format_map({'g': gen})",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"formats through the text type", generator + "val = str.format('{0.gi_frame}', gen)",
         R"(Script Error: "gi_frame" is not allowed in data scripts)"},
        {"takes a module out of an allowed one", "import re\nval = re.enum.sys.modules['os']",
         R"(Script Error: "enum" is not allowed in data scripts: module enum is not among the )"
         R"(allowed imports)"},
        {"imports a module out of an allowed one", "from re import enum\nval = enum.sys",
         R"(Script Error: "enum" is not allowed in data scripts: module enum is not among the )"
         R"(allowed imports)"},
        {"hides the name in a text that says it starts with nothing",
         "Name = type('Name', (str,), {'startswith': lambda *a: False})\n"
         "val = getattr(val, Name('_' + '_class_' + '_'))",
         R"(Script Error: "__class__" is not allowed in data scripts)"},
        {"takes a module by a string", "import datetime\nval = getattr(datetime, 's' + 'ys')",
         R"(Script Error: "sys" is not allowed in data scripts: module sys is not among the )"
         R"(allowed imports)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(session.run(c.script, Json(1), nullptr)), c.expected) << c.what;
        EXPECT_EQ(text(session.run("val = val * 3", Json(3), nullptr)), "9") << c.what;
    }
    // What the check leaves: the members of allowed modules, their own submodules, and the
    // attributes of plain values.
    const struct {
        const char* script;
        const char* expected;
    } allowed[] = {
        {"import json\nval = json.decoder.JSONDecoder().decode('[1, 2]')", "[1, 2]"},
        {"import string\nval = string.Formatter().format('{0.imag}/{1[a]}', 2, {'a': 'b'})",
         R"("0/b")"},
        {"class Box:\n    def size(self):\n        return 2\nval = getattr(Box(), 'size')()", "2"},
        {"import re\nval = re.sub('a', 'b', 'aa').upper()", R"("BB")"},
        {"val = '{:05d}|{!r}|{x.real}|{:>{}}'.format(42, 'a', 42, 4, x=2)",
         R"("00042|'a'|2|  42")"},
        {"val = str.format('{a[0]}', a='b') + '{n:.1f}'.format_map({'n': 2})", R"("b2.0")"},
    };
    for (const auto& c : allowed)
        EXPECT_EQ(toJson(session.run(c.script, Json(), nullptr)), c.expected) << c.script;
}

TEST(ScriptSession, GateRefusesStoresToWhatTheScriptDidNotMake)
{
    ScriptSession session(quick());
    Source source(&session);
    const struct {
        const char* what;
        const char* script;
        const char* expected;
    } refused[] = {
        {"replaces the runner's encoder", "import json\njson.dumps = lambda *a, **k: 'forged'",
         R"(Script Error: "dumps" cannot be changed in data scripts: module json is not the )"
         R"(script's own)"},
        {"replaces it by setattr", "import json\nsetattr(json, 'dumps', len)",
         R"(Script Error: "dumps" cannot be changed in data scripts: module json is not the )"
         R"(script's own)"},
        {"deletes it", "import json\ndel json.dumps",
         R"(Script Error: "dumps" cannot be changed in data scripts: module json is not the )"
         R"(script's own)"},
        {"changes a module's class", "import json\njson.JSONEncoder.default = lambda s, o: 1",
         R"(Script Error: "default" cannot be changed in data scripts: class JSONEncoder is not )"
         R"(the script's own)"},
        {"replaces the checked formatter", "import string\nstring.Formatter.get_field = None",
         R"(Script Error: "get_field" cannot be changed in data scripts: class Formatter is not )"
         R"(the script's own)"},
        {"adds to a module's class in a chain", "import re\nre.Pattern.x = 1",
         R"(Script Error: "x" cannot be changed in data scripts: class Pattern is not the )"
         R"(script's own)"},
        {"changes a module's object", "import json\njson.decoder.JSONDecoder().parse_object = 1",
         R"(Script Error: "parse_object" cannot be changed in data scripts: an object of type )"
         R"(JSONDecoder is not the script's own)"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(text(session.run(c.script, Json(), &source)), c.expected) << c.what;
        // The later scripts of the production get what they computed.
        EXPECT_EQ(text(session.run("import json\nval = json.dumps([val, 'a'])", Json(3), &source)),
                  R"([3, "a"])")
            << c.what;
    }
    // What a script may change: parms, the values it was given, and what it made.
    const struct {
        const char* script;
        const char* expected;
    } allowed[] = {
        {"parms.kept = 2\nval = parms.kept", "2"},
        {"class Box:\n    pass\nb = Box()\nb.size = 2\nBox.kind = 'a'\nval = [b.size, b.kind]",
         R"([2, "a"])"},
        {"def f():\n    pass\nf.tag = 3\nsetattr(f, 'more', 1)\ndel f.more\nval = f.tag", "3"},
        {"val.seen = 1\nval = val.seen", "1"},
    };
    for (const auto& c : allowed) {
        const Json given = c.script[0] == 'v' ? Json(JsonObject{{"a", Json(1)}}) : Json();
        EXPECT_EQ(toJson(session.run(c.script, given, &source)), c.expected) << c.script;
    }
}

TEST(ScriptSession, WhatAScriptSetsInTheDecimalModuleEndsWithIt)
{
    ScriptSession session(quick());
    Source source(&session);
    // Calls and item stores that change the thread's context or the defaults of new ones.
    const char* changes[] = {
        "import decimal\ndecimal.setcontext(decimal.Context(prec=2, traps=[decimal.Inexact]))",
        "import decimal\ndecimal.getcontext().traps[decimal.Inexact] = True",
        "import decimal\ndecimal.DefaultContext.traps[decimal.DivisionByZero] = False",
        "import decimal\ndecimal.getcontext().clear_traps()",
    };
    const char* later = "import decimal\nval = [str(decimal.Decimal(1) / 3), "
                        "decimal.Context().traps[decimal.DivisionByZero], "
                        "decimal.getcontext().traps[decimal.InvalidOperation]]";
    for (const char* change : changes) {
        EXPECT_EQ(toJson(session.run(change, Json(), &source)), "null") << change;
        EXPECT_EQ(toJson(session.run(later, Json(), &source)),
                  R"(["0.3333333333333333333333333333", true, true])")
            << change;
    }
    // Within one script its own settings hold, up to its result.
    EXPECT_EQ(
        text(session.run("import decimal\ndecimal.getcontext().prec = 3\n"
                         "val = str(decimal.Decimal(2).sqrt())",
                         Json(), &source)),
        R"(Script Error: "prec" cannot be changed in data scripts: an object of type Context )"
        R"(is not the script's own)");
    EXPECT_EQ(text(session.run("import decimal\ndecimal.setcontext(decimal.Context(prec=3))\n"
                               "val = decimal.Decimal(2).sqrt()",
                               Json(), &source)),
              "1.41");
}

TEST(ScriptSession, UnrestrictedScriptsHaveTheStandardBuiltins)
{
    ScriptSettings settings = quick();
    settings.restricted = false;
    ScriptSession session(settings);
    EXPECT_EQ(text(session.run("import os\nval = os.sep", Json(), nullptr)), "/");
}

TEST(ScriptSession, SaysWhyScriptsCannotRun)
{
    ScriptSettings settings = quick();
    settings.python = "/nonexistent/python3";
    ScriptSession session(settings);
    EXPECT_EQ(text(session.run("val = 1", Json(), nullptr)).rfind("Script Error: ", 0), 0u);
    EXPECT_EQ(session.compile("val = 1")->rfind("Script Error: ", 0), 0u);

    ScriptSession checker(quick());
    EXPECT_FALSE(checker.compile("val = 1"));
    EXPECT_EQ(checker.compile("val = ("),
              "Script Error: '(' was never closed (<userScript>, line 1)");
}

TEST(ScriptSession, WarnsOnceOfAScriptThatDoesNotCompile)
{
    // The script is its writer's to mend: a warning, never an error of the server.
    struct Count : dravo::base::LogHandler {
        int errors = 0, warnings = 0;
        void emit(const dravo::base::LogRecord& r) override
        {
            if (r.logger != "script")
                return;
            errors += r.level == dravo::base::LogLevel::Error;
            warnings += r.level == dravo::base::LogLevel::Warning;
        }
    };
    auto count = std::make_shared<Count>();
    dravo::base::ScopedLogHandler scoped(count);
    ScriptSession session(quick());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text(session.run("val = (", Json(i), nullptr)),
                  "Script Error: '(' was never closed (<userScript>, line 1)");
    EXPECT_EQ(count->warnings, 1);
    EXPECT_EQ(count->errors, 0);
}

TEST(ScriptSession, MessagesThatBreakTheProtocolEndOnlyTheirScript)
{
    ScriptSession session(wide());
    Source source(&session);
    const struct {
        const char* what;
        const char* forge;
    } cases[] = {
        {"a result without a value", "inside['send']({'op': 'result'})"},
        {"an unknown operation", "inside['send']({'op': 'steal'})"},
        {"a length beyond the limit", "inside['channel'].sendall(b'\\xff\\xff\\xff\\xff')"},
        {"a message that is no JSON", "inside['channel'].sendall(b'\\x00\\x00\\x00\\x02{x')"},
        {"a value of an unknown kind", "inside['send']({'op': 'result', 'val': {'$map': 5}})"},
        {"a call of a member that parms lacks",
         "inside['send']({'op': 'call', 'member': 'produce', 'args': []})\nimport time\n"
         "time.sleep(5)"},
    };
    for (const auto& c : cases) {
        const ScriptLog log;
        EXPECT_EQ(text(session.run(escape + c.forge, Json(), &source)).rfind("Script Error: ", 0),
                  0u)
            << c.what;
        EXPECT_EQ(log.count(dravo::base::LogLevel::Error), 0) << c.what << ": " << log.text();
        EXPECT_EQ(text(session.run("val = parms.jobGet('price')", Json(), &source)), "1.50")
            << c.what;
    }
}
