/*
 * Checks how stored keys and values are loaded into a form and how the form then answers for them.
 * A value comes from the form itself if it was set or loaded there, and otherwise from the default
 * of the field in the form class. The tests that watch setters share the list of seen calls, which
 * settingForm() empties.
 */
#include "base/error.h"
#include "base/json.h"
#include "form/fields.h"
#include "form/form.h"
#include "form/form_class.h"

#include <gtest/gtest.h>

using namespace dravo::form;
using dravo::base::Json;
using dravo::base::JsonObject;
using dravo::base::parseJson;

namespace {

/// What the setter of `angle` saw: the value given and the value already set.
std::vector<std::string> seen;

/// A form whose field `angle` records its setter calls and whose `fail` setter always throws.
const FormClass& settingForm()
{
    static const FormClass form(
        "Setting", {},
        {
            declare<TextField>("fail", "Fail",
                               FieldOptions{.setter =
                                                [](Form&, const Json&, const LoadContext&) {
                                                    throw dravo::base::ValueError("refused");
                                                }}),
            declare<TextField>("angle", "Angle",
                               FieldOptions{.setter =
                                                [](Form& f, const Json& v, const LoadContext&) {
                                                    seen.push_back(v.text() + "/" +
                                                                   f.get("angle").text());
                                                }}),
            declare<NumberField>("size", "Size", FieldOptions{.value = 0}),
        });
    // Runs on every call, unlike the building of the static form, so a test must fetch the class
    // before it loads anything or it would lose its own records.
    seen.clear();
    return form;
}

} // namespace

TEST(FormLoad, SetsFieldsKeepsUnknownKeysApartAndRunsSettersTwice)
{
    const FormClass& cls = settingForm();
    Form form(cls);
    form.load(parseJson(R"({"angle": "90", "fail": "x", "pos": [1, 2]})").members());

    EXPECT_EQ(form.get("angle"), Json("90"));
    // The setter of this field throws, yet load() returns normally and the value stays set.
    EXPECT_EQ(form.get("fail"), Json("x"));
    // A stored key that names no field cannot reach the command's own members.
    EXPECT_EQ(form.get("pos"), parseJson("[1, 2]"));
    EXPECT_EQ(dravo::base::toJson(Json(form.extras())), R"({"pos": [1, 2]})");
    // The right half is already 90 on the first call, which shows that the value is stored before
    // its setter runs.
    EXPECT_EQ(seen, (std::vector<std::string>{"90/90", "90/90"}));
}

TEST(FormLoad, EmptyFormChangesNothingAndDefaultsStay)
{
    const FormClass& cls = settingForm();
    Form form(cls);
    form.load(JsonObject{});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(form.get("size"), Json(0));
    // A default of 0 is missing from the input record, so the default has to be read through the
    // form, as above.
    EXPECT_FALSE(cls.field("size")->input().contains("value"));
    EXPECT_THROW(form.get("pos"), dravo::base::AttributeError);
}

TEST(FormInstance, HoldsItsOwnValuesAndDropsThemOnRemove)
{
    const FormClass& cls = settingForm();
    Form one(cls);
    {
        Form other(cls);
        other.set("size", 7);
        one.set("size", 3);
        EXPECT_EQ(other.get("size"), Json(7));
    }
    EXPECT_EQ(one.get("size"), Json(3));
    one.remove("size");
    EXPECT_EQ(one.get("size"), Json(0));
    // The first removal dropped the form's own value and uncovered the default. A default cannot
    // be removed, so the second call finds nothing and throws.
    EXPECT_THROW(one.remove("size"), dravo::base::KeyError);
}

TEST(FormInstance, FrameHoldsTheContentUnderElements)
{
    EXPECT_EQ(dravo::base::toJson(FormClass::frame(parseJson("[1]"))), R"({"elements": [1]})");
}

TEST(FormLoad, CutsThePrefixOfStoredKeys)
{
    static const FormClass page("Page", {}, {declare<NumberField>("width", "Width")}, "page_");
    Form form(page);
    // The cut goes by length and does not compare the text: page_ has five characters, so
    // xxxxxheight loses its first five and becomes height.
    form.load(parseJson(R"({"page_width": 50, "xxxxxheight": 20})").members());
    EXPECT_EQ(form.get("width"), Json(50));
    EXPECT_EQ(form.get("height"), Json(20));
}
