/*
 * Turns the concrete field kinds into input records and nodes. The simpler kinds shape their
 * options or record at construction and leave the drawing to `FieldBase::render`; a number field
 * reworks the node that render returns. Containers hold no member list: `Fieldset`, `Tab` and
 * `Tabs` call back into `FormClass::render` with their own id or kind as the filter. A tab set
 * thus asks for tabs, each tab asks for its fields, and a field set among those asks for its
 * members on the same tab.
 */
#include "form/fields.h"

#include "base/error.h"
#include "form/form_class.h"

#include <algorithm>

namespace dravo::form {

using base::Json;
using base::JsonArray;
using base::JsonObject;

namespace {

/// The options of a declaration with the field's own keys put first.
FieldOptions withOwnKeys(FieldOptions options, JsonObject own, std::string_view field)
{
    // Names are compared without their leading "_", the form in which the field constructor stores
    // them, so `_style` clashes with an own "style" too. The whole list is checked before anything
    // is moved.
    for (const auto& [key, value] : options.extra) {
        const std::string bare = !key.empty() && key[0] == '_' ? key.substr(1) : key;
        if (own.contains(bare))
            throw base::ValueError(std::string(field) + " sets \"" + bare + "\" itself");
    }
    for (auto& member : options.extra)
        own.set(std::move(member.first), std::move(member.second));
    options.extra = std::move(own);
    return options;
}

/// The text form of a limit, as long as the input must be to show it.
std::size_t shownLength(const Json& limit)
{
    if (limit.isText())
        return limit.text().size();
    // A number counts as its JSON text, so -5 gives 2; a text limit is counted above without
    // quotes.
    return base::toJson(limit).size();
}

Json say(const RenderContext& context, const Json& text)
{
    if (context.translation && text.isText())
        return Json((*context.translation)(text.text()));
    return text;
}

} // namespace

Json NumberField::render(const FormClass& form, const RenderContext& context) const
{
    JsonObject node = Field::render(form, context).members();
    const Json* declared = node.find("style");
    // The two texts are joined as they are, so a declared style has to end with ";".
    node.set("style", Json((declared && declared->isText() ? declared->text() : std::string()) +
                           "text-align:right;"));
    const Json* range = input().find("range");
    if (!range)
        return Json(std::move(node));
    if (!range->isArray() || range->size() < 2)
        throw base::TypeError("number field " + name() + ": range is no list of two limits");
    // Both limits refer to the field's own record and not to `node`, so they stay valid when
    // "range" is erased from the node.
    const Json& min = (*range)[0];
    const Json& max = (*range)[1];
    node.erase("range");
    node.set("validate", Json(JsonObject{{"range", *range}}));
    node.set("min", min);
    node.set("max", max);
    // The range [0, 1000] has lengths 1 and 4, which gives "width: 5em;".
    const std::size_t width = 1 + std::max(shownLength(max), shownLength(min));
    node.set("style", Json(node.find("style")->text() + "width: " + std::to_string(width) + "em;"));
    node.set("required", Json("True"));
    return Json(std::move(node));
}

// The caption argument is dropped and " " passed on in its place, so nothing a caller gives here
// can show.
HiddenField::HiddenField(std::string, FieldOptions options)
    : Field("hidden", " ",
            withOwnKeys(std::move(options),
                        JsonObject{{"caption", " "}, {"style", "display:none;"}}, "hidden field"))
{
}

SliderField::SliderField(std::string caption, SliderRange range, FieldOptions options)
    : Field("slider", std::move(caption),
            withOwnKeys(
                std::move(options),
                JsonObject{{"options", Json(JsonObject{{"min", std::move(range.minVal)},
                                                       {"max", std::move(range.maxVal)},
                                                       {"step", std::move(range.step)},
                                                       {"values", std::move(range.values)}})}},
                "slider field"))
{
}

SelectionField::SelectionField(std::string caption, Choices choices, FieldOptions options)
    : Field("select", std::move(caption), std::move(options))
{
    // `FieldBase::render` translates the labels under "optionsOri" and writes the result to
    // "options"; labels put under "options" directly reach the node as given.
    const std::string key = choices.translateOptions ? "optionsOri" : "options";
    const Json& given = choices.options;
    if (given.isObject()) {
        if (!given.members().empty())
            inputRecord().set(key, given);
    } else if (given.isArray()) {
        // The list ["a", 5, "a"] becomes {"a": "a", "5": 5}: a key has to be text, the label keeps
        // its own type, and the first of equal values stays.
        JsonObject map;
        for (const Json& item : given.items()) {
            const std::string value = item.isText() ? item.text() : base::toJson(item);
            if (!map.contains(value))
                map.set(value, item);
        }
        if (!map.empty())
            inputRecord().set(key, Json(std::move(map)));
    } else if (!given.isNull()) {
        // Null does not come here: like an empty map or list, it leaves the record without
        // choices.
        throw base::TypeError("selection field " + input().find("captionOri")->text() +
                              ": options are neither a map nor a list");
    }
    if (choices.link.truthy())
        inputRecord().set("link", choices.link);
}

namespace {

FieldOptions checkboxOptions(FieldOptions options)
{
    // Null alone is replaced, so a declared default such as false is kept.
    if (options.value.isNull())
        options.value = "NO";
    options.extra.set("_value", Json("YES"));
    return options;
}

} // namespace

CheckboxField::CheckboxField(std::string caption, FieldOptions options)
    : Field("checkbox", std::move(caption), checkboxOptions(std::move(options)))
{
}

namespace {

/// The options without `member`, which the field keeps as its own id.
FieldOptions without(const FieldOptions& options, Json FieldOptions::*member)
{
    // Works on a copy because the constructors below still read the id from `options` after the
    // base is built.
    FieldOptions rest = options;
    rest.*member = Json();
    return rest;
}

} // namespace

// The base gets no `fieldset`: a set that lay in its own set would be met by its own walk and
// render itself without end.
Fieldset::Fieldset(std::string caption, FieldOptions options)
    : Field("fieldset", std::move(caption), without(options, &FieldOptions::fieldset)),
      myFieldset_(options.fieldset)
{
}

Json Fieldset::render(const FormClass& form, const RenderContext& context) const
{
    // The tab is handed on, so a set lying on several tabs shows on each one only the members that
    // lie there. The framed result is an object, which lets type, caption and class be set beside
    // the member list.
    Json node = form.render(RenderOptions{.tab = context.tab,
                                          .fieldset = myFieldset_,
                                          .translation = context.translation,
                                          .isWiz = false,
                                          .addDiv = true});
    node["type"] = "fieldset";
    const Json* caption = input().find("caption");
    node["caption"] = caption ? say(context, *caption) : Json("");
    if (const Json* cls = input().find("class"))
        node["class"] = *cls;
    return node;
}

// Both ids are cleared in the base because the walk in `Tabs::render` names neither a tab nor a
// field set, and a tab that kept its id would not match it.
Tab::Tab(std::string caption, FieldOptions options)
    : FieldBase("tab", std::move(caption),
                without(without(options, &FieldOptions::tab), &FieldOptions::fieldset)),
      myTab_(options.tab)
{
    if (myTab_.isNull())
        throw base::ValueError("tab " + input().find("captionOri")->text() + " has no id");
}

Json Tab::render(const FormClass& form, const RenderContext& context) const
{
    const Json* cls = input().find("class");
    // Only the exact text "Wizard" counts; a class such as "Wizard wide" makes a normal tab.
    const bool wizardTab = cls && cls->isText() && cls->text() == "Wizard";
    if (wizardTab != context.isWiz)
        return Json::object();
    Json list = form.render(RenderOptions{.tab = myTab_,
                                          .unframed = true,
                                          .translation = context.translation,
                                          .isWiz = context.isWiz});
    // An empty map makes the tab vanish from the set, since `Tabs::render` merges whatever entries
    // it receives.
    if (list.items().empty())
        return Json::object();
    JsonObject entry;
    entry.set("caption", say(context, *input().find("caption")));
    entry.set(std::string(FormClass::containerName), std::move(list));
    // The `FormClass` constructor writes "name" into the record, so a tab can be rendered only
    // after its class has been built.
    return Json(JsonObject{{input().find("name")->text(), Json(std::move(entry))}});
}

Json Tabs::render(const FormClass& form, const RenderContext& context) const
{
    Json list = form.render(RenderOptions{.typesHandled = FieldKind::Tab,
                                          .unframed = true,
                                          .translation = context.translation,
                                          .isWiz = context.isWiz});
    // Each tab returns a map of one entry or none; they are joined into one map keyed by tab name.
    // The set's own caption is not part of the node.
    JsonObject entries;
    for (const Json& tab : list.items())
        for (const auto& [name, entry] : tab.members())
            entries.set(name, entry);
    return Json(JsonObject{{"type", "tabs"}, {"entries", Json(std::move(entries))}});
}

} // namespace dravo::form
