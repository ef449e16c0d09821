/*
 * Assembles a form class from its bases and its own declarations, and walks its fields to build
 * the form description. The constructor merges fields by name, writes ids, creates accessors and
 * fixes the order. `render` picks the fields that match kind, tab and field set and lets each
 * render itself; container fields call `render` again with other filters, so nesting comes from
 * ids and not from a stored tree.
 */
#include "form/form_class.h"

#include "base/error.h"

#include <algorithm>

namespace dravo::form {

using base::Json;
using base::JsonArray;
using base::JsonObject;

namespace {

void putEntry(std::vector<FormClass::Entry>& entries, const std::string& name,
              std::shared_ptr<FieldBase> field)
{
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const FormClass::Entry& e) { return e.first == name; });
    if (it != entries.end())
        it->second = std::move(field);
    else
        entries.emplace_back(name, std::move(field));
}

/// Whether `field` lies on `tab`, and whether `tab` is its main tab.
bool liesOn(const FieldBase& field, const Json& tab, bool& isMain)
{
    if (field.tab().isArray()) {
        const JsonArray& tabs = field.tab().items();
        if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end())
            return false;
        // The search has succeeded, so the list is not empty here. A field on ["a", "b"] gets true
        // when drawn for "a" and false for "b"; a field with an empty list lies nowhere.
        isMain = tabs.front() == tab;
        return true;
    }
    isMain = true;
    return field.tab() == tab;
}

} // namespace

// The bases are kept as raw pointers and asked again by `accessor` and `pre`, so they must outlive
// this class.
FormClass::FormClass(std::string name, std::vector<const FormClass*> bases,
                     std::vector<Declaration> body, std::optional<std::string> pre)
    : name_(std::move(name)), bases_(std::move(bases)), pre_(std::move(pre))
{
    std::vector<Entry> working;
    // A later base replaces an earlier one's field of the same name, and the body below replaces
    // either.
    for (const FormClass* base : bases_)
        for (const auto& [fieldName, field] : base->fields_)
            putEntry(working, fieldName, field);

    const std::string prefix = pre_.value_or("");
    for (auto& [fieldName, field] : body) {
        if (!field)
            throw base::ValueError("form " + name_ + ": no field under " + fieldName);
        // Only fields of the body are written; inherited ones are shared with their base and keep
        // the id given there.
        field->setInput("id", Json(prefix + fieldName));
        field->setInput("name", Json(prefix + fieldName));
        putEntry(working, fieldName, field);
        std::shared_ptr<PropertyBase> accessor = field->createAccessor(fieldName);
        auto own = std::find_if(ownAccessors_.begin(), ownAccessors_.end(),
                                [&name = fieldName](const auto& a) { return a.first == name; });
        if (own != ownAccessors_.end())
            own->second = accessor.get();
        else
            ownAccessors_.emplace_back(fieldName, accessor.get());
    }

    // A field that replaces an inherited one takes the place of its own number: with a (1) and b
    // (2) inherited, a new a (3) gives b, a.
    std::stable_sort(working.begin(), working.end(), [](const Entry& a, const Entry& b) {
        return a.second->order() < b.second->order();
    });
    fields_ = std::move(working);
    for (const auto& entry : fields_)
        subFields_.push_back(entry.second);
}

const FieldBase* FormClass::field(std::string_view name) const
{
    for (const auto& [fieldName, field] : fields_)
        if (fieldName == name)
            return field.get();
    return nullptr;
}

const PropertyBase* FormClass::accessor(std::string_view name) const
{
    for (const auto& [fieldName, accessor] : ownAccessors_)
        if (fieldName == name)
            return accessor;
    // Each base searches its own bases before the next one is tried, and the first accessor found
    // wins.
    for (const FormClass* base : bases_)
        if (const PropertyBase* accessor = base->accessor(name))
            return accessor;
    return nullptr;
}

const std::string& FormClass::pre() const
{
    if (pre_)
        return *pre_;
    // A base that itself declares an empty prefix ends the search too; one that declares none and
    // inherits nothing but an empty one is passed over.
    for (const FormClass* base : bases_)
        if (base->pre_ || !base->pre().empty())
            return base->pre();
    static const std::string none;
    return none;
}

Json FormClass::render(const RenderOptions& options) const
{
    JsonArray list;
    for (const auto& field : subFields_) {
        if (field->kind() != options.typesHandled)
            continue;
        bool isMain = true;
        if (!liesOn(*field, options.tab, isMain))
            continue;
        // A walk that asks for no field set leaves out the members of every set; they appear when
        // their `Fieldset` calls back with its id.
        if (!(field->fieldset() == options.fieldset))
            continue;
        // Handing over this class, and not the one that declared the field, lets an inherited
        // container also pick up the fields added here.
        Json node = field->render(*this, RenderContext{.translation = options.translation,
                                                       .isMain = isMain,
                                                       .isWiz = options.isWiz,
                                                       .tab = options.tab});
        if (options.addDiv)
            list.push_back(Json(JsonObject{{"type", "div"}, {"html", std::move(node)}}));
        else
            list.push_back(std::move(node));
    }
    if (options.unframed)
        return Json(std::move(list));
    return frame(Json(std::move(list)));
}

Json FormClass::frame(Json content)
{
    return Json(JsonObject{{std::string(containerName), std::move(content)}});
}

} // namespace dravo::form
