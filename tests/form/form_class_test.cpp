/*
 * Checks how a form class merges the fields of its bases with those of its own body, and what
 * input record each field then holds. The tests build small classes, or take the sample forms, and
 * read the outcome back by name, by order and by accessor. Order rests on a number taken when a
 * field is constructed, so the sequence in which a test builds its classes matters.
 */
#include "base/error.h"
#include "base/json.h"
#include "form/fields.h"
#include "form/form_class.h"
#include "form/sample_forms.h"

#include <gtest/gtest.h>

using namespace dravo::form;
using dravo::base::Json;
using dravo::base::JsonObject;
using dravo::base::toJson;

namespace {

std::vector<std::string> names(const FormClass& form)
{
    std::vector<std::string> out;
    for (const auto& [name, field] : form.fields())
        out.push_back(name);
    return out;
}

// Asks each field object for its own name, where names() reads the key it is listed under. The two
// can differ when one object stands under two keys.
std::vector<std::string> subFieldNames(const FormClass& form)
{
    std::vector<std::string> out;
    for (const auto& field : form.subFields())
        out.push_back(field->name());
    return out;
}

} // namespace

TEST(FormClass, SampleFormsListTheirFieldsInDeclarationOrder)
{
    const std::vector<std::string> fieldCommand{
        "name", "description", "fieldset", "color",  "direction", "format",  "tabs",
        "tab1", "tab1data",    "xpath",    "sample", "tab2",      "tab2data"};
    EXPECT_EQ(names(sample::fieldCommand()), fieldCommand);
    EXPECT_EQ(subFieldNames(sample::fieldCommand()), fieldCommand);
    EXPECT_EQ(names(sample::barCommand()),
              (std::vector<std::string>{"name", "description", "barcodeType", "xpath", "sample",
                                        "humanReadable"}));
    EXPECT_EQ(sample::fieldCommand().field("direction")->input().find("id")->text(), "direction");
    EXPECT_EQ(sample::fieldCommand().field("angels"), nullptr);
}

TEST(FormClass, InheritedFieldsComeInConstructionOrderWhateverTheOrderOfBases)
{
    // First is built before Second, so a has a lower construction number than b. The bases are
    // then passed the other way round, and the list is still a, b, c.
    static const FormClass first("First", {}, {declare<TextField>("a", "A")});
    static const FormClass second("Second", {}, {declare<TextField>("b", "B")});
    const FormClass both("Both", {&second, &first}, {declare<TextField>("c", "C")});
    EXPECT_EQ(names(both), (std::vector<std::string>{"a", "b", "c"}));

    const FormClass derived("Derived", {&sample::fieldCommand()}, {});
    EXPECT_EQ(names(derived), names(sample::fieldCommand()));
    EXPECT_NE(&derived.fields(), &sample::fieldCommand().fields());
}

TEST(FormClass, RedeclaredNameTakesItsOwnPlaceAndTheLaterBaseWins)
{
    const FormClass& base = sample::fieldCommand();
    // The new name field is constructed after the inherited ones, so name moves from first place
    // to last. It replaces the inherited entry, which keeps the count at 13.
    const FormClass renamed("Renamed", {&base}, {declare<TextField>("name", "Other name")});
    EXPECT_EQ(names(renamed).back(), "name");
    EXPECT_EQ(names(renamed).size(), 13u);
    EXPECT_EQ(renamed.field("name")->input().find("captionOri")->text(), "Other name");

    static const FormClass left("Left", {}, {declare<TextField>("x", "Left x")});
    static const FormClass right("Right", {}, {declare<TextField>("x", "Right x")});
    const FormClass joined("Joined", {&left, &right}, {});
    EXPECT_EQ(joined.field("x")->input().find("captionOri")->text(), "Right x");
    // The accessor reached under the name is the first base's, as member look-up finds it.
    EXPECT_EQ(joined.accessor("x"), left.field("x")->property());
}

TEST(FormClass, PrefixNamesOnlyTheFieldsOfItsOwnBody)
{
    static const FormClass prefixed("Prefixed", {}, {declare<TextField>("width", "Width")},
                                    "page_");
    const FieldBase& width = *prefixed.field("width");
    // The prefix goes into the id and name of the input record only. The field's own name and the
    // key to look it up by stay width.
    EXPECT_EQ(width.input().find("id")->text(), "page_width");
    EXPECT_EQ(width.input().find("name")->text(), "page_width");
    EXPECT_EQ(width.name(), "width");
    EXPECT_NE(prefixed.accessor("width"), nullptr);

    const FormClass derived("Derived", {&prefixed}, {declare<TextField>("height", "Height")});
    EXPECT_EQ(derived.field("height")->input().find("id")->text(), "height");
    EXPECT_EQ(derived.field("width")->input().find("id")->text(), "page_width");
    // The prefix is inherited here although height did not get it, so pre() does not tell how the
    // ids of a class's own fields are formed.
    EXPECT_EQ(derived.pre(), "page_");
}

TEST(FormClass, OneFieldUnderTwoNamesIsListedTwiceAndNamedLast)
{
    auto shared = std::make_shared<TextField>("Shared");
    const FormClass twice("Twice", {}, {{"first", shared}, {"second", shared}});
    EXPECT_EQ(names(twice), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(twice.subFields().size(), 2u);
    // Naming writes into the shared object itself, so the second name overwrites the first, in the
    // record's id too.
    EXPECT_EQ(shared->name(), "second");
    EXPECT_EQ(shared->input().find("id")->text(), "second");
}

TEST(FormField, CountsConstructionAndKeepsTheInputRecordInOrder)
{
    TextField a("A");
    TextField b("B");
    EXPECT_EQ(b.order(), a.order() + 1);

    const FormClass form(
        "Keys", {},
        {declare<TextField>(
            "t", "T",
            FieldOptions{.value = "x", .extra = {{"_class", "c"}, {"maxlen", 5}, {"__odd", 1}}})});
    // One leading underscore is cut from an extra key, so _class becomes class and __odd becomes
    // _odd, while maxlen stays as it is.
    EXPECT_EQ(toJson(Json(form.field("t")->input())),
              R"({"type": "text", "caption": "T", "captionOri": "T", "value": "x", )"
              R"("class": "c", "maxlen": 5, "_odd": 1, "id": "t", "name": "t"})");

    TextField typed("T", FieldOptions{.value = 0, .extra = {{"type", "email"}}});
    // The extra type replaces the default without losing its first position. A value of 0 is left
    // out of the record, yet value() still returns it.
    EXPECT_EQ(toJson(Json(typed.input())),
              R"({"type": "email", "caption": "T", "captionOri": "T"})");
    EXPECT_EQ(typed.value(), Json(0));
}

TEST(FormField, RefusesDeclarationsThatClashWithTheKindsOwnKeys)
{
    EXPECT_THROW(HiddenField("V", FieldOptions{.extra = {{"style", "x"}}}),
                 dravo::base::ValueError);
    EXPECT_THROW(HiddenField("V", FieldOptions{.extra = {{"caption", "x"}}}),
                 dravo::base::ValueError);
    EXPECT_THROW(SliderField("S", {}, FieldOptions{.extra = {{"options", 1}}}),
                 dravo::base::ValueError);
    EXPECT_THROW(SelectionField("S", Choices{.options = "abc"}), dravo::base::TypeError);
    EXPECT_THROW(Tab("No id"), dravo::base::ValueError);
}
