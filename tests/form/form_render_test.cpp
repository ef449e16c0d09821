/*
 * Checks the description that a form class renders: nested elements for tabs and field sets,
 * captions passed through an optional translation, and the extra keys of each kind of field. Most
 * results are compared as JSON text, so the order of keys counts as much as their values. The
 * tests go from a whole sample form through views, placement and single kinds to renders on
 * several threads, which must not affect each other.
 */
#include "base/json.h"
#include "form/fields.h"
#include "form/form_class.h"
#include "form/sample_forms.h"

#include <gtest/gtest.h>
#include <thread>

using namespace dravo::form;
using dravo::base::Json;
using dravo::base::JsonArray;
using dravo::base::JsonObject;
using dravo::base::parseJson;
using dravo::base::toJson;

namespace {

// Puts the text in angle brackets and leaves its case alone, so a caption that went through
// translation can be told from one that did not.
const Translate upper = [](const std::string& s) { return "<" + s + ">"; };

/// Renders the one field that `field` declares on an otherwise empty form.
template <class T, class... Args>
std::string renderOne(const Translate* translation, Args&&... args)
{
    const FormClass form("One", {}, {declare<T>("f", std::forward<Args>(args)...)});
    // The text is made while the temporary render result still exists. Returning a string means
    // that nothing refers to it or to the local form afterwards.
    return toJson(form.render(RenderOptions{.translation = translation}).at("elements")[0]);
}

} // namespace

TEST(FormRender, SampleFieldCommandGivesTheWholeDescription)
{
    const std::string expected =
        R"({"elements": [)"
        R"({"type": "text", "caption": "name", "captionOri": "name", "maxlen": 20, "id": "name", "name": "name"}, )"
        R"({"type": "text", "caption": "Description", "captionOri": "Description", "maxlen": 20, "id": "description", "name": "description"}, )"
        R"({"elements": [{"type": "div", "html": {"type": "text", "caption": "Color", "captionOri": "Color", "id": "color", "name": "color"}}, )"
        R"({"type": "div", "html": {"type": "select", "caption": "Direction", "captionOri": "Direction", "optionsOri": {"0": "0", "90": "90", "180": "180", "270": "270"}, "id": "direction", "name": "direction", "options": {"0": "0", "90": "90", "180": "180", "270": "270"}}}], "type": "fieldset", "caption": "Printer"}, )"
        R"({"type": "select", "caption": "Format", "captionOri": "Format", "optionsOri": {"text": "text", "number": "number", "1": "1", "2": "2", "3": "3", "4": "4", "5": "5"}, "id": "format", "name": "format", "options": {"text": "text", "number": "number", "1": "1", "2": "2", "3": "3", "4": "4", "5": "5"}}, )"
        R"({"type": "tabs", "entries": {)"
        R"("tab1": {"caption": "TestTab1", "elements": [{"type": "text", "caption": "Tab1data", "captionOri": "Tab1data", "id": "tab1data", "name": "tab1data"}, )"
        R"({"type": "select", "caption": "XPath1", "captionOri": "XPath1", "dynaSelect": "values", "id": "xpath", "name": "xpath"}, )"
        R"({"type": "select", "caption": "Sample", "captionOri": "Sample", "dynaSelect2": "values", "link": "xpath", "id": "sample", "name": "sample"}]}, )"
        R"("tab2": {"caption": "TestTab2", "elements": [{"type": "text", "caption": "Tab2data", "captionOri": "Tab2data", "id": "tab2data", "name": "tab2data"}]}}}]})";
    EXPECT_EQ(sample::fieldCommandJson(), expected);

    // Both sample tabs belong to the normal view, so the wizard view shows neither. The tabs
    // element itself stays in its place, fifth in the list, with no entries.
    Json wizard = sample::fieldCommand().render(RenderOptions{.isWiz = true});
    EXPECT_EQ(toJson(wizard.at("elements")[4]), R"({"type": "tabs", "entries": {}})");
}

TEST(FormRender, ViewsShowWizardTabsApartAndWizardCaptionsOffTheMainTab)
{
    // Tab p is a normal tab and w, by its class, a wizard tab. The set f and its member x are on
    // both, with p named first and so their main tab, y is on p alone, and z is outside the tabs
    // and is listed beside them.
    const FormClass form(
        "Views", {},
        {
            declare<TextField>("z", "Z"),
            declare<Tabs>("tabs", "Tabs"),
            declare<Tab>("p", "P", FieldOptions{.tab = "p"}),
            declare<Tab>("w", "W", FieldOptions{.tab = "w", .extra = {{"_class", "Wizard"}}}),
            declare<Fieldset>("f", "F", FieldOptions{.tab = JsonArray{"p", "w"}, .fieldset = "f"}),
            declare<TextField>(
                "x", "X",
                FieldOptions{.tab = JsonArray{"p", "w"},
                             .fieldset = "f",
                             .extra = {{"titleOri", "Help"}, {"captionWizard", "Wiz"}}}),
            declare<TextField>("y", "Y", FieldOptions{.tab = "p"}),
        });
    const Json normal = form.render(RenderOptions{.translation = &upper});
    EXPECT_EQ(toJson(normal.at("elements")[0]),
              R"({"type": "text", "caption": "<Z>", "captionOri": "Z", "id": "z", "name": "z"})");
    // Only p is shown. The caption is replaced by its translation while captionOri keeps the
    // source text, and titleOri gives a translated title at the end of the record. captionWizard
    // is carried along but not used as the caption here.
    EXPECT_EQ(
        toJson(normal.at("elements")[1]),
        R"({"type": "tabs", "entries": {"p": {"caption": "<P>", "elements": [)"
        R"({"elements": [{"type": "div", "html": {"type": "text", "caption": "<X>", "captionOri": "X", )"
        R"("titleOri": "Help", "captionWizard": "Wiz", "id": "x", "name": "x", "title": "<Help>"}}], )"
        R"("type": "fieldset", "caption": "<F>"}, )"
        R"({"type": "text", "caption": "<Y>", "captionOri": "Y", "id": "y", "name": "y"}]}}})");

    const Json wizard = form.render(RenderOptions{.translation = &upper, .isWiz = true});
    // This refers into wizard, so the render result has to be kept in a variable for as long as
    // entries is used.
    const Json& entries = wizard.at("elements")[1].at("entries");
    EXPECT_EQ(entries.size(), 1u);
    // The field set passes the normal view on to its members, so the wizard caption shows
    // only where the field is off its main tab.
    EXPECT_EQ(entries.at("w").at("elements")[0].at("elements")[0].at("html").at("caption"),
              Json("<Wiz>"));
}

TEST(FormRender, FieldsOutsideEveryShownPlaceAreLeftOut)
{
    const FormClass form("Lost", {},
                         {
                             declare<TextField>("onNoTab", "A", FieldOptions{.tab = "nowhere"}),
                             declare<TextField>("inNoSet", "B", FieldOptions{.fieldset = "none"}),
                             declare<Fieldset>("empty", "Empty", FieldOptions{.fieldset = "e"}),
                         });
    // A field whose tab or field set does not exist is dropped without an error. A field set
    // without members is still listed, with an empty elements array.
    EXPECT_EQ(toJson(form.render()),
              R"({"elements": [{"elements": [], "type": "fieldset", "caption": "Empty"}]})");
    const FormClass nothing("Nothing", {}, {});
    EXPECT_EQ(toJson(nothing.render()), R"({"elements": []})");
}

TEST(FormRender, KindsAddTheirOwnKeys)
{
    // The rendered text is held as a string because renderOne() returns a temporary, while the
    // expected text is a literal and a pointer is enough.
    struct Case {
        const char* what;
        std::string rendered;
        const char* expected;
    };
    // For numbers, the expected width is one em more than the characters of the longer bound: 100
    // gives 4em, -5 with its sign gives 3em and 1000 gives 5em. Without a range there is no width,
    // and validate, min, max and required are absent too. A given style is kept and the kind's own
    // text is added behind it. For selections, the repeated option a appears once. Translated
    // options keep their source under optionsOri, whereas untranslated ones go straight into
    // options.
    const Case cases[] = {
        {"number 0..100",
         renderOne<NumberField>(nullptr, "N",
                                FieldOptions{.extra = {{"range", JsonArray{0, 100}}}}),
         R"({"type": "number", "caption": "N", "captionOri": "N", "id": "f", "name": "f", )"
         R"("style": "text-align:right;width: 4em;", "validate": {"range": [0, 100]}, "min": 0, "max": 100, "required": "True"})"},
        {"number -5..5",
         renderOne<NumberField>(nullptr, "N", FieldOptions{.extra = {{"range", JsonArray{-5, 5}}}}),
         R"({"type": "number", "caption": "N", "captionOri": "N", "id": "f", "name": "f", )"
         R"("style": "text-align:right;width: 3em;", "validate": {"range": [-5, 5]}, "min": -5, "max": 5, "required": "True"})"},
        {"number with style",
         renderOne<NumberField>(
             nullptr, "N",
             FieldOptions{.extra = {{"style", "color:red;"}, {"range", JsonArray{1, 1000}}}}),
         R"({"type": "number", "caption": "N", "captionOri": "N", "style": "color:red;text-align:right;width: 5em;", )"
         R"("id": "f", "name": "f", "validate": {"range": [1, 1000]}, "min": 1, "max": 1000, "required": "True"})"},
        {"number without range", renderOne<NumberField>(nullptr, "N"),
         R"({"type": "number", "caption": "N", "captionOri": "N", "id": "f", "name": "f", "style": "text-align:right;"})"},
        {"selection translated",
         renderOne<SelectionField>(&upper, "S", Choices{.options = JsonArray{"a", "b", "a"}}),
         R"({"type": "select", "caption": "<S>", "captionOri": "S", "optionsOri": {"a": "a", "b": "b"}, )"
         R"("id": "f", "name": "f", "options": {"a": "<a>", "b": "<b>"}})"},
        {"selection untranslated",
         renderOne<SelectionField>(
             &upper, "S",
             Choices{.options = Json(JsonObject{{"a", "A"}}), .translateOptions = false}),
         R"({"type": "select", "caption": "<S>", "captionOri": "S", "options": {"a": "A"}, "id": "f", "name": "f"})"},
        {"selection empty",
         renderOne<SelectionField>(nullptr, "S", Choices{.options = JsonArray{}, .link = ""}),
         R"({"type": "select", "caption": "S", "captionOri": "S", "id": "f", "name": "f"})"},
        {"slider", renderOne<SliderField>(nullptr, "L"),
         R"({"type": "slider", "caption": "L", "captionOri": "L", )"
         R"("options": {"min": 0, "max": 100, "step": 1, "values": [0, 25, 50, 75, 100]}, "id": "f", "name": "f"})"},
        {"hidden", renderOne<HiddenField>(nullptr, "Version"),
         R"({"type": "hidden", "caption": " ", "captionOri": " ", "style": "display:none;", "id": "f", "name": "f"})"},
        {"checkbox", renderOne<CheckboxField>(nullptr, "C"),
         R"({"type": "checkbox", "caption": "C", "captionOri": "C", "value": "YES", "id": "f", "name": "f"})"},
    };
    // A mismatch does not end the loop, so one run reports every kind that differs, each with its
    // label.
    for (const Case& c : cases)
        EXPECT_EQ(c.rendered, c.expected) << c.what;
}

TEST(FormRender, FieldsetShowsItsMembersOnTheTabBeingFilled)
{
    const FormClass form(
        "Sets", {},
        {
            declare<Tabs>("tabs", "Tabs"),
            declare<Tab>("one", "One", FieldOptions{.tab = "one"}),
            declare<Tab>("two", "Two", FieldOptions{.tab = "two"}),
            declare<Fieldset>(
                "set", "Set",
                FieldOptions{.tab = "one", .fieldset = "s", .extra = {{"_class", "x"}}}),
            declare<TextField>("a", "A", FieldOptions{.tab = "one", .fieldset = "s"}),
            declare<TextField>("b", "B", FieldOptions{.tab = "two", .fieldset = "s"}),
        });
    // Copied by value, because the render result it is taken from is a temporary that ends with
    // this statement.
    const Json entries = form.render().at("elements")[0].at("entries");
    // Both a and b belong to set s, but the set is placed on tab one only. There it shows a and
    // skips b, whose tab is two. On tab two there is no set to hold b, so b appears nowhere, and
    // the tab, left without content, gets no entry.
    EXPECT_EQ(toJson(entries),
              R"({"one": {"caption": "One", "elements": [{"elements": [{"type": "div", "html": )"
              R"({"type": "text", "caption": "A", "captionOri": "A", "id": "a", "name": "a"}}], )"
              R"("type": "fieldset", "caption": "Set", "class": "x"}]}})");
}

TEST(FormRender, ConcurrentRendersInTwoLanguagesStayApart)
{
    const Translate german = [](const std::string& s) { return s + " (de)"; };
    // Both reference texts are rendered before any thread starts, so they cannot be affected by
    // the concurrent renders they are compared with.
    const std::string plain = toJson(sample::fieldCommand().render());
    const std::string translated =
        toJson(sample::fieldCommand().render(RenderOptions{.translation = &german}));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Neighbouring threads are in opposite languages at the same i: at i = 0, threads
                // 0 and 2 translate while 1 and 3 do not. Each thread also switches language on
                // every round, so a translation kept in the shared form class would show up in the
                // wrong text.
                const bool de = (t + i) % 2 == 0;
                const std::string got = toJson(sample::fieldCommand().render(
                    RenderOptions{.translation = de ? &german : nullptr}));
                if (got != (de ? translated : plain))
                    ++wrong;
            }
        });
    // The threads use german, plain, translated and wrong by reference, so they must end before
    // the count is read and before these locals go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // If both texts were equal, a mix-up of languages could not be noticed and the count of zero
    // would prove nothing.
    EXPECT_NE(plain, translated);
}
