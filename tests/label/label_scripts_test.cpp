#include "base/json.h"
#include "data/read_csv_job.h"
#include "font/font_catalogue.h"
#include "form/data_field.h"
#include "form/data_object.h"
#include "form/form.h"
#include "form/form_class.h"
#include "label/canvas/label.h"
#include "label/canvas/value_source.h"
#include "support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using base::Json;

font::FontCatalogue& catalogue()
{
    static font::FontCatalogue c(std::vector<std::string>{});
    return c;
}

script::ScriptSettings quick()
{
    script::ScriptSettings settings;
    settings.timeLimit = std::chrono::milliseconds(1500);
    return settings;
}

const form::FormClass& command()
{
    static const form::FormClass form("Command", {},
                                      {form::declare<form::DataField>("data", "Data")});
    return form;
}

/// A command whose data field takes `sku` from the record through `script`.
std::unique_ptr<form::Form> fieldWith(const std::string& script)
{
    auto cmd = std::make_unique<form::Form>(command());
    cmd->set("data", Json(base::JsonObject{
                         {"type", "dynamic"}, {"xPath", "sku"}, {"dataScript", Json(script)}}));
    return cmd;
}

const char* const records = "sku,name\nA1,Apple\nB2,Bean\nC3,Cherry\n";

/// One production: every record of `data` drawn as one label whose field is `cmd`'s data.
struct Production {
    Production(Label& canvas, const form::Form& cmd, const std::string& data = records)
        : source(reader, quick())
    {
        reader.setLabelPath("");
        reader.setCreateLabel([&](data::JobParser&) {
            canvas.setParms(&source);
            canvas.genLabel();
            texts.push_back(cmd.data("data")->evaluate(&canvas));
        });
        reader.parse(data);
        canvas.setParms(nullptr);
    }
    data::ReadCsvJob reader;
    ReaderSource source;
    std::vector<std::string> texts;
};

std::unique_ptr<Label> canvas()
{
    auto c = Label::make<Label>(catalogue());
    c->scriptSettings = quick();
    return c;
}

/// Reaches the interpreter process's own module through a running generator's frame: past
/// the language gate, only the process confinement is left.
const std::string escape = R"(
def grab():
    yield box[0].gi_frame.f_back.f_back.f_globals
box = []
g = grab()
box.append(g)
inside = next(g)
os = inside['os']
)";

} // namespace

TEST(LabelScripts, ParmsStateLastsOneProductionOnly)
{
    auto label = canvas();
    const auto cmd = fieldWith("parms.seen = getattr(parms, 'seen', 0) + 1\n"
                               "val = '%s %d %s %s' % (val, parms.seen, "
                               "parms.labelGet('name'), parms.curParm['sku'])");
    int firstPid = -1;
    {
        Production first(*label, *cmd);
        EXPECT_EQ(first.texts,
                  (std::vector<std::string>{"A1 1 Apple A1", "B2 2 Bean B2", "C3 3 Cherry C3"}));
        firstPid = first.source.scripts().pid();
        ASSERT_GT(firstPid, 0);
    }
    EXPECT_NE(::kill(firstPid, 0), 0) << "the process ends with its production";

    Production second(*label, *cmd);
    EXPECT_EQ(second.texts.front(), "A1 1 Apple A1");
    EXPECT_FALSE(label->ownScriptsStarted());

    // A script may keep a value in the record for the fields after it.
    const auto keeper = fieldWith("parms.store('lot', val + '-7')\nval = parms.jobGet('lot')");
    EXPECT_EQ(Production(*label, *keeper).texts.back(), "C3-7");
}

TEST(LabelScripts, ARecordChangedInPlaceIsWrittenBack)
{
    auto label = canvas();
    const auto changer = fieldWith("record = parms.curParm\nrecord['name'] = val + ' ' + "
                                   "record['name']\nraise ValueError('after the change')");
    const auto reader = fieldWith("val = parms.jobGet('name')");
    data::ReadCsvJob csv;
    csv.setLabelPath("");
    ReaderSource source(csv, quick());
    std::vector<std::string> texts;
    csv.setCreateLabel([&](data::JobParser&) {
        label->setParms(&source);
        texts.push_back(changer->data("data")->evaluate(label.get()));
        texts.push_back(reader->data("data")->evaluate(label.get()));
    });
    csv.parse("sku,name\nA1,Apple\n");
    EXPECT_EQ(texts, (std::vector<std::string>{"Script Error: after the change", "A1 Apple"}));
}

TEST(LabelScripts, ADesignWithoutScriptsStartsNoProcess)
{
    auto label = canvas();
    form::Form plain(command());
    plain.set("data", base::parseJson(R"({"type": "dynamic", "xPath": "name"})"));
    Production production(*label, plain);
    EXPECT_EQ(production.texts, (std::vector<std::string>{"Apple", "Bean", "Cherry"}));
    EXPECT_FALSE(production.source.scripts().started());
    EXPECT_FALSE(label->ownScriptsStarted());

    // Without a source the canvas runs the script itself, with parms None.
    form::Form fixed(command());
    fixed.set("data", base::parseJson(R"j({"type": "static", "value": "x",
                                           "dataScript": "val = str(parms)"})j"));
    EXPECT_EQ(fixed.data("data")->evaluate(label.get()), "None");
    EXPECT_TRUE(label->ownScriptsStarted());
}

TEST(LabelScripts, AFailingScriptGivesItsErrorAndTheNextLabelIsMade)
{
    testing::TempDir dir;
    const std::string database = dir.write("data/db/dravo.db", "SQLite format 3");
    const struct {
        const char* what;
        std::string script;
    } attacks[] = {
        {"loops for ever", "while True:\n    pass"},
        {"eats memory", "x = []\nwhile True:\n    x.append('y' * 1000000)"},
        {"exits", "raise SystemExit(0)"},
        {"reads the configuration", "val = open('conf/default.json').read()"},
        {"imports os", "import os\nval = os.getcwd()"},
        {"reads the configuration past the gate",
         escape + "val = os.read(os.open('conf/default.json', os.O_RDONLY), 9)"},
        {"reads the database past the gate",
         escape + "val = os.read(os.open('" + database + "', os.O_RDONLY), 9)"},
        {"writes a file past the gate",
         escape + "val = os.open('" + dir / "probe" + "', os.O_WRONLY | os.O_CREAT)"},
        {"opens a socket past the gate", escape + "val = str(inside['socket'].socket())"},
        {"connects past the gate",
         escape + "val = str(inside['socket'].create_connection(('127.0.0.1', 9)))"},
        {"starts a program past the gate",
         escape + "val = os.posix_spawn('/bin/true', ['true'], {})"},
        {"forks past the gate", escape + "val = os.fork()"},
        // Should the confinement fail, the server (this test) is ended: a failure as well.
        {"signals the server past the gate",
         escape + "os.kill(os.getppid(), " + std::to_string(SIGTERM) + ")\nval = 'sent'"},
        {"exits past the gate", escape + "inside['builtins'].getattr(os, '_exit')(0)"},
        {"ends its process past the gate", escape + "os.abort()"},
    };
    auto label = canvas();
    data::ReadCsvJob reader;
    reader.setLabelPath("");
    ReaderSource source(reader, quick());
    reader.setCreateLabel([&](data::JobParser&) {
        label->setParms(&source);
        for (const auto& a : attacks) {
            const std::string text = fieldWith(a.script)->data("data")->evaluate(label.get());
            EXPECT_EQ(text.rfind("Script Error: ", 0), 0u) << a.what << ": " << text;
            EXPECT_EQ(fieldWith("val = val.lower()")->data("data")->evaluate(label.get()), "a1")
                << "after the script that " << a.what;
        }
    });
    reader.parse("sku\nA1\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "probe"));
}

} // namespace dravo::label
