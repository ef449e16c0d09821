/*
 * Checks how a reference stored as JSON in a form field becomes text on a label or an input of the
 * production form. For text, the reference is set on a Form, and the object from data() evaluates
 * it against a canvas, which supplies the job record, the language and the script. For inputs, the
 * field of the form class reads the reference from a container form and appends records to a
 * target. Results are compared as exact text.
 */
#include "base/error.h"
#include "base/json.h"
#include "form/data_canvas.h"
#include "form/data_field.h"
#include "form/form.h"
#include "form/form_class.h"
#include "form/resource_field.h"

#include <gtest/gtest.h>

using namespace dravo::form;
using dravo::base::Json;
using dravo::base::JsonObject;
using dravo::base::parseJson;
using dravo::base::toJson;

namespace {

/// A job-data record and a canvas around it; the "script" upper-cases text and records what
/// it was given.
class Record : public JobData {
public:
    explicit Record(const char* json) : values(parseJson(json)) {}
    // A name that is not in the record gives a null value. Evaluation depends on telling this from
    // an empty text: only the missing one falls back to the sample.
    Json jobGet(std::string_view name) override
    {
        const Json* v = values.find(name);
        return v ? *v : Json();
    }
    Json values;
};

// Keeps a plain pointer to the record, so the record must outlive the canvas. A null source means
// that there is no job data, and an unset language switches text mapping off.
class Canvas : public DataCanvas {
public:
    explicit Canvas(JobData* source, std::optional<std::string> lang = std::nullopt)
        : source_(source), language_(std::move(lang))
    {
    }
    JobData* parms() override { return source_; }
    std::optional<std::string> language() const override { return language_; }
    // Brackets make it visible in a result that the script ran: "fix" becomes "[fix]" and is
    // recorded as s("fix"). The statement "number" returns a number instead, to show that a result
    // which is no text is converted.
    Json runScript(const std::string& statements, Json value) override
    {
        scripted.push_back(statements + "(" + toJson(value) + ")");
        if (statements == "number")
            return Json(42);
        return value.isText() ? Json("[" + value.text() + "]") : value;
    }
    std::vector<std::string> scripted;

private:
    JobData* source_;
    std::optional<std::string> language_;
};

const FormClass& command()
{
    static const FormClass form(
        "Command", {},
        {declare<DataField>("data", "Data"),
         declare<ResourceField>("bitmap", "Bitmap",
                                FieldOptions{.extra = {{"fileSelect", "Graphic"}}})});
    return form;
}

class MultiLine : public Form {
public:
    MultiLine() : Form(command()) {}
    bool isMultiLineText() const override { return true; }
};

std::string evaluate(const char* reference, DataCanvas* canvas)
{
    Form cmd(command());
    cmd.set("data", parseJson(reference));
    return cmd.data("data")->evaluate(canvas);
}

class Collect : public VFormTarget {
public:
    // Keeps the record as JSON text, so the comparisons below cover the order of its members too.
    void appendForm(JsonObject record) override { records.push_back(toJson(Json(record))); }
    std::vector<std::string> records;
};

// Gives the first record made for the reference, or an empty text if the field makes no input. The
// reference is written into the container in spite of its const pointer, so a caller must pass a
// form that is not itself declared const.
std::string vform(const char* reference, const Form* container = nullptr)
{
    Form cmd(command());
    if (!container)
        container = &cmd;
    const_cast<Form*>(container)->set("data", parseJson(reference));
    Collect target;
    command().field("data")->createVForm(target, container);
    return target.records.empty() ? "" : target.records.front();
}

} // namespace

TEST(DataObject, EvaluatesEachKindOfReference)
{
    Record record(R"({"price": "1", "empty": "", "zero": 0})");
    Canvas de(&record, "de");
    Canvas none(nullptr);
    const char* mapping = R"("textmapping": {"1": {"en": "One", "de": "Eins"}})";
    struct Case {
        std::string reference;
        DataCanvas* canvas;
        const char* expected;
    };
    // A static reference takes its value and ignores xPath. A dynamic one asks the job data by
    // xPath, or by prompt without one, then maps and then scripts: "1" becomes "Eins", then
    // "[Eins]". A missing entry gives the sample, which is mapped but not scripted; an empty text
    // or a zero counts as present. With nothing to show, the result is "data". An unknown type
    // such as "Static" yields an empty text, which still goes through the script.
    const Case cases[] = {
        {R"({"type": "static", "value": "fix", "xPath": "price", "dataScript": "s"})", &de,
         "[fix]"},
        {R"({"type": "dynamic", "xPath": "price", "dataScript": "s", )" + std::string(mapping) +
             "}",
         &de, "[Eins]"},
        {R"({"type": "dynamic", "xPath": "missing", "sample": "1", "dataScript": "s", )" +
             std::string(mapping) + "}",
         &de, "Eins"},
        {R"({"type": "dynamic", "xPath": "empty", "sample": "smp", "dataScript": "s"})", &de, "[]"},
        {R"({"type": "dynamic", "xPath": "zero", "sample": "smp"})", &de, "0"},
        {R"({"type": "dynamic", "prompt": "price"})", &de, "1"},
        {R"({"type": "dynamic"})", &none, "data"},
        {R"({"type": "dynamic", "value": "v", "dataScript": "s"})", &none, "[v]"},
        {R"({"type": "dynamic", "xPath": "missing"})", &de, "data"},
        {R"({"type": "Static", "value": "fix", "dataScript": "s"})", &de, "[]"},
        {R"({"value": "fix"})", &de, ""},
        {R"("just text")", &de, ""},
        {R"({"type": "static", "value": "x", "dataScript": "number"})", &de, "42"},
        {R"({"type": "static", "value": 2.5})", &de, "2.5"},
        {R"({"type": "static", "value": 3.0})", &de, "3.0"},
        {R"({"type": "static", "value": 1e16})", &de, "1e+16"},
        {R"({"type": "static", "value": true})", &de, "True"},
    };
    // Values that are no text are written as Python's str would write them: 3.0 keeps its decimal,
    // 1e16 becomes 1e+16 and true becomes True.
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.reference.c_str(), c.canvas), c.expected) << c.reference;

    Canvas fr(&record, "fr");
    Canvas unset(&record);
    const std::string mapped =
        R"({"type": "dynamic", "xPath": "price", )" + std::string(mapping) + "}";
    // Without an entry for the language, or without a language, the job value stays as it is.
    EXPECT_EQ(evaluate(mapped.c_str(), &fr), "1");
    EXPECT_EQ(evaluate(mapped.c_str(), &unset), "1");
}

TEST(DataObject, SampleNeverReachesTheScript)
{
    Record record("{}");
    Canvas canvas(&record);
    // The returned text is ignored on purpose: the list of calls would also reveal a script that
    // ran and had its result dropped.
    evaluate(R"({"type": "dynamic", "xPath": "p", "sample": "s", "dataScript": "x"})", &canvas);
    EXPECT_TRUE(canvas.scripted.empty());
}

TEST(DataProperty, ReadsStoredReferencesOnceAndUnsetFieldsAsEmpty)
{
    Form cmd(command());
    auto first = cmd.data("data");
    // An unset field gets a new object at each call, while a stored reference, further down, gives
    // the same one again. Holding first keeps its address from being used twice.
    EXPECT_NE(first, cmd.data("data"));
    EXPECT_EQ(first->evaluate(nullptr), "");
    EXPECT_EQ(first->fieldType(), Json("TEXT"));
    cmd.set("data", parseJson(R"({"fieldType": ""})"));
    // The default "TEXT" stands in only for a missing fieldType; a stored empty text is kept.
    EXPECT_EQ(cmd.data("data")->fieldType(), Json(""));
    EXPECT_EQ(cmd.data("data"), cmd.data("data"));
    cmd.remove("data");
    EXPECT_THROW(cmd.remove("data"), dravo::base::KeyError);
    EXPECT_THROW(cmd.data("nothing"), dravo::base::TypeError);
    EXPECT_EQ(toJson(Json(command().field("data")->input())),
              R"({"type": "dataField", "fieldCaption": "Data", "captionOri": "Data", )"
              R"("class": "dataField", "id": "data", "name": "data"})");
}

TEST(DataField, BuildsProductionFormInputsByFieldType)
{
    struct Case {
        const char* reference;
        const char* expected;
    };
    // A static reference needs no input. The id comes from xPath, then from prompt, then from the
    // field's name, and a sample never fills the value. Limits must be whole numbers: " 10 " gives
    // 10 and the number 2.5 is cut to 2, but the texts "2.5" and "abc" are dropped. For NUMBER and
    // TEXT a usable limit also makes the input required. Type names are case-sensitive, so "text"
    // gets no validation.
    const Case cases[] = {
        {R"({"type": "static", "value": "v"})", ""},
        {R"({"type": "dynamic", "sample": "s"})",
         R"({"id": "data", "name": "data", "type": "text", "value": null, "caption": "data", "class": "hasSample "})"},
        {R"({"type": "dynamic", "prompt": "Lot", "value": "v"})",
         R"({"id": "Lot", "name": "Lot", "type": "text", "value": "v", "caption": "Lot", "class": "hasPrompt "})"},
        {R"({"type": "dynamic", "xPath": "a/b", "prompt": "P", "fieldType": "HIDDEN", "value": "v"})",
         R"({"id": "a/b", "name": "a/b", "type": "hidden", "value": "v", "caption": "", "class": "hasXPath hasPrompt "})"},
        {R"({"type": "dynamic", "xPath": "d", "fieldType": "DATE", "min": "abc", "max": "30", "value": "2024-01-01"})",
         R"({"id": "d", "name": "d", "type": "text", "caption": "data", "class": "hasXPath ", "readonly": "readonly", )"
         R"("datepicker": {"dateFormat": "yy-mm-dd", "maxDate": 30, "defaultDate": "2024-01-01"}})"},
        {R"({"type": "dynamic", "xPath": "n", "fieldType": "NUMBER"})",
         R"({"id": "n", "name": "n", "type": "number", "value": null, "caption": "data", "class": "hasXPath "})"},
        {R"({"type": "dynamic", "xPath": "n", "fieldType": "NUMBER", "max": " 10 ", "min": 2.5})",
         R"({"id": "n", "name": "n", "type": "number", "value": null, "caption": "data", "class": "hasXPath ", )"
         R"("min": 2, "max": 10, "validate": {"required": true}})"},
        {R"({"type": "dynamic", "xPath": "t", "min": "2", "max": "2.5"})",
         R"({"id": "t", "name": "t", "type": "text", "value": null, "caption": "data", "class": "hasXPath ", )"
         R"("validate": {"required": true, "minlength": 2}})"},
        {R"({"type": "dynamic", "xPath": "t", "fieldType": "READONLY", "min": "x"})",
         R"({"id": "t", "name": "t", "type": "text", "value": null, "caption": "data", "class": "hasXPath ", "readonly": "readonly"})"},
        {R"({"type": "dynamic", "xPath": "t", "fieldType": "text", "min": "2"})",
         R"({"id": "t", "name": "t", "type": "text", "value": null, "caption": "data", "class": "hasXPath "})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vform(c.reference), c.expected) << c.reference;

    MultiLine block;
    EXPECT_EQ(
        vform(R"({"type": "dynamic", "xPath": "t", "fieldType": "NUMBER"})", &block),
        R"({"id": "t", "name": "t", "type": "number", "value": null, "caption": "data", "class": "hasXPath "})");
    // Only a type without an input of its own turns into a textarea in a multi-line form; NUMBER
    // above stays a number.
    EXPECT_EQ(
        vform(R"({"type": "dynamic", "xPath": "t", "fieldType": "X"})", &block),
        R"({"id": "t", "name": "t", "type": "textarea", "value": null, "caption": "data", "class": "hasXPath "})");

    Collect target;
    command().field("data")->createVForm(target, nullptr);
    EXPECT_TRUE(target.records.empty());
}

TEST(ResourceObject, MapsDataValuesToResourcesWithFallbacks)
{
    Record record(R"({"img": "A", "other": "C", "empty": "", "num": "N"})");
    Canvas canvas(&record);
    struct Case {
        const char* reference;
        const char* expected;
    };
    // The job value is looked up in the mapping: "A" gives g1. The unmapped "C" goes through
    // mappingValue "B" to g2, without that to value g0, and without either stays "C". An empty job
    // value stays empty in spite of the fallbacks. A value mapped to an empty text goes straight
    // to g0, not through mappingValue. Without a mapping the job value is not used when value is
    // set.
    const Case cases[] = {
        {R"({"type": "dynamic", "xPath": "img", "mapping": {"A": "g1", "B": "g2"}, "mappingValue": "B", "value": "g0"})",
         "g1"},
        {R"({"type": "dynamic", "xPath": "other", "mapping": {"A": "g1", "B": "g2"}, "mappingValue": "B", "value": "g0"})",
         "g2"},
        {R"({"type": "dynamic", "xPath": "other", "mapping": {"A": "g1", "B": "g2"}, "value": "g0"})",
         "g0"},
        {R"({"type": "dynamic", "xPath": "other", "mapping": {"A": "g1"}})", "C"},
        {R"({"type": "dynamic", "xPath": "img", "value": "g0"})", "g0"},
        {R"({"type": "dynamic", "xPath": "empty", "mapping": {"A": "g1"}, "mappingValue": "A", "value": "g0"})",
         ""},
        {R"({"type": "dynamic", "xPath": "img", "mapping": {"A": "", "B": "g2"}, "mappingValue": "B", "value": "g0"})",
         "g0"},
        {R"({"type": "static", "value": "g0", "dataScript": "s"})", "[g0]"},
        {R"({"type": "dynamic", "xPath": "no", "sample": "A", "mapping": {"A": "g1"}, "dataScript": "s"})",
         "g1"},
    };
    for (const Case& c : cases) {
        Form cmd(command());
        cmd.set("bitmap", parseJson(c.reference));
        EXPECT_EQ(cmd.data("bitmap")->evaluate(&canvas), c.expected) << c.reference;
    }

    Form cmd(command());
    cmd.set("bitmap", parseJson(R"({"type": "dynamic", "xPath": "num", "mapping": {"N": 7}})"));
    // A resource must be given as text: the mapped number 7 is refused, whereas a data field would
    // print a number.
    EXPECT_THROW(cmd.data("bitmap")->evaluate(&canvas), dravo::base::TypeError);

    cmd.set("bitmap",
            parseJson(R"({"type": "dynamic", "xPath": "k", "mappingValue": "B", "value": "g0"})"));
    Collect target;
    command().field("bitmap")->createVForm(target, &cmd);
    ASSERT_EQ(target.records.size(), 1u);
    // The input starts with the mapping key "B", which is what a user enters, and not with the
    // resource g0.
    EXPECT_EQ(parseJson(target.records[0]).at("value"), Json("B"));
    EXPECT_EQ(command().field("bitmap")->input().find("type")->text(), "ResourceField");
}
