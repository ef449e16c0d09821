#include "label/description/label_migration.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"

#include <mutex>
#include <set>

namespace dravo::label {

using base::Json;
using base::JsonObject;

const std::array<FieldTypeRow, 5> fieldTypeMap{{
    {"NO", "TEXT"},
    {"YES", "READONLY"},
    {"NUMBER", "NUMBER"},
    {"DATE", "DATE"},
    {"HIDDEN", "HIDDEN"},
}};

const std::array<PositionAxisRow, 4> positionAxis{{
    {"left", 0, 100},
    {"top", 0, 100},
    {"width", 100, 150},
    {"height", 100, 150},
}};

namespace {

base::Logger& log()
{
    return base::logger("tryupdate");
}

Json& member(JsonObject& object, std::string_view name)
{
    if (Json* value = object.find(name))
        return *value;
    throw base::KeyError(base::format("no member \"{}\"", name));
}

JsonObject& objectMember(JsonObject& object, std::string_view name)
{
    Json& value = member(object, name);
    if (!value.isObject())
        throw base::TypeError(
            base::format("'{}' is {}, not an object", name, base::kindName(value.kind())));
    return value.members();
}

bool isText(const Json& value, std::string_view text)
{
    return value.isText() && value.text() == text;
}

/// Whether a position member passes `max`. Booleans count as 0 and 1; only numbers compare.
bool exceeds(const Json& value, std::int64_t max)
{
    if (value.isBool())
        return static_cast<std::int64_t>(value.asBool()) > max;
    if (value.isBigInt())
        return value.integerText().front() != '-';
    if (value.isInt())
        return value.asInt() > max;
    if (value.isReal())
        return value.asReal() > static_cast<double>(max); // NaN passes
    throw base::TypeError(
        base::format("a position member is {}, not a number", base::kindName(value.kind())));
}

std::string_view fieldTypeFor(const Json& readOnly)
{
    if (readOnly.isText())
        for (const FieldTypeRow& row : fieldTypeMap)
            if (row.readOnly == readOnly.text())
                return row.fieldType;
    throw base::KeyError(base::format("readOnly {}", base::toJson(readOnly)));
}

// One pass over a parsed description. Every rule works on the entry as the rules before it
// left it, so an entry renamed from "text" is migrated as a "field".
class Migration {
public:
    explicit Migration(const std::map<std::string, std::string>& fontMap) : fontMap_(fontMap) {}

    /// Migrates `description` in place; true when a change needs the text written anew.
    bool run(Json& description)
    {
        if (description.isArray()) {
            std::size_t index = 0;
            for (Json& entry : description.items()) {
                try {
                    if (!entry.isObject())
                        throw base::TypeError(base::format("a command entry is {}, not an object",
                                                           base::kindName(entry.kind())));
                    migrate(entry.members());
                } catch (const base::Error& e) {
                    const Json* type = entry.isObject() ? entry.find("type") : nullptr;
                    throw base::ValueError(
                        type && type->isText()
                            ? base::format("entry {} ({}): {}", index, type->text(), e.what())
                            : base::format("entry {}: {}", index, e.what()));
                }
                ++index;
            }
            return modified_;
        }
        // An empty object or text has no entries to walk; anything else is no description.
        const bool empty =
            (description.isObject() && description.size() == 0) || isText(description, "");
        if (!empty)
            throw base::TypeError(base::format("a label description is {}, not an array",
                                               base::kindName(description.kind())));
        return false;
    }

private:
    void migrate(JsonObject& entry)
    {
        Json& type = member(entry, "type");
        if (isText(type, "text")) {
            type = "field";
            modified_ = true;
        }
        if (isText(type, "bitmap"))
            bitmap(objectMember(entry, "form"));
        else if (isText(type, "field") || isText(type, "price") || isText(type, "multi"))
            font(objectMember(entry, "form"));
        else if (isText(type, "#Label"))
            labelSettings(entry);
        position(entry);
        JsonObject& form = objectMember(entry, "form");
        if (isText(member(entry, "type"), "price") && !form.contains("printDecimalPoint")) {
            form.set("printDecimalPoint", "YES");
            modified_ = true;
        }
        dataReferences(form);
    }

    // A graphic picked by data value was once a bare table in the form; it is a dynamic data
    // reference now.
    void bitmap(JsonObject& form)
    {
        Json* mapping = form.find("mapping");
        if (!mapping)
            return;
        JsonObject reference;
        reference.set("type", "dynamic");
        reference.set("mapping", std::move(*mapping));
        form.set("bitmap", std::move(reference));
        form.erase("mapping");
        modified_ = true;
    }

    void font(JsonObject& form)
    {
        Json& name = member(form, "font");
        if (name.isArray() || name.isObject())
            throw base::TypeError(base::format("a font name is {}", base::kindName(name.kind())));
        if (!name.isText())
            return;
        if (auto renamed = fontMap_.find(name.text()); renamed != fontMap_.end()) {
            name = renamed->second;
            modified_ = true;
        }
    }

    void labelSettings(JsonObject& entry)
    {
        if (!entry.contains("form")) {
            JsonObject form;
            form.set("label_page_format", "pt");
            form.set("label_mirror", "NO");
            form.set("label_resolution", 600);
            entry.set("form", std::move(form));
            modified_ = true;
            return;
        }
        JsonObject& form = objectMember(entry, "form");
        if (!form.contains("label_page_format")) {
            form.set("label_page_format", "pt");
            modified_ = true;
        }
        if (!form.contains("label_resolution")) {
            form.set("label_resolution", "600");
            modified_ = true;
        }
        // Mirroring off is what a missing setting means anyway: worth writing only together
        // with a change that rewrites the text.
        if (!form.contains("label_mirror"))
            form.set("label_mirror", "NO");
    }

    void position(JsonObject& entry)
    {
        if (!entry.contains("position")) {
            JsonObject position;
            position.set("top", 0);
            position.set("left", 0);
            position.set("width", 100);
            position.set("height", 100);
            entry.set("position", std::move(position));
            modified_ = true;
            return;
        }
        JsonObject& position = objectMember(entry, "position");
        for (const PositionAxisRow& axis : positionAxis) {
            Json& value = member(position, axis.member);
            if (value.isNull()) {
                value = axis.defaultValue;
                modified_ = true;
            }
            // Too large a value is taken for a slip, not for "as large as may be".
            if (exceeds(value, axis.max)) {
                value = axis.defaultValue;
                modified_ = true;
            }
        }
    }

    // Data references directly in the form said `readOnly`; nothing deeper ever held one.
    void dataReferences(JsonObject& form)
    {
        for (auto& [name, value] : form) {
            if (!value.isObject())
                continue;
            JsonObject& reference = value.members();
            const Json* readOnly = reference.find("readOnly");
            if (!readOnly)
                continue;
            reference.set("fieldType", fieldTypeFor(*readOnly));
            reference.erase("readOnly");
            modified_ = true;
        }
    }

    const std::map<std::string, std::string>& fontMap_;
    bool modified_ = false;
};

/// Whether the failed migration of `key` is news to this process. The set is bounded: past
/// its size it starts afresh, so a long-running server warns again rather than grow.
bool firstFailure(const std::string& key)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    constexpr std::size_t kMaxReported = 4096;
    std::lock_guard lock(mutex);
    if (reported.size() >= kMaxReported)
        reported.clear();
    return reported.insert(key).second;
}

void reportFailure(const std::string& data, const std::optional<DescriptionOrigin>& origin,
                   const std::string& reason)
{
    if (origin) {
        if (firstFailure("design " + origin->design + " " + origin->version))
            log().warning("Design {} (stored {}) is read as stored, since it cannot be brought to "
                          "the current form: {}",
                          origin->design, origin->version, reason);
    } else if (firstFailure("text " + base::sha256(data))) {
        log().warning("A label description given as text is read as it stands, since it cannot "
                      "be brought to the current form: {}",
                      reason);
    }
}

} // namespace

std::string updateLabelDescription(std::string data,
                                   const std::map<std::string, std::string>& fontMap,
                                   const std::optional<DescriptionOrigin>& origin)
{
    Json description;
    try {
        description = base::parseJson(data);
    } catch (const base::ParseError& e) {
        // Whatever else ends the read (the drawing it serves ends) is no fault of the text.
        reportFailure(data, origin, e.what());
        return data;
    }
    try {
        if (!Migration(fontMap).run(description))
            return data;
        return base::toJson(description, base::JsonWriteOptions{
                                             .reals = base::JsonWriteOptions::Reals::Positional});
    } catch (const std::exception& e) {
        reportFailure(data, origin, e.what());
        return data;
    } catch (...) {
        reportFailure(data, origin, "an unknown failure");
        return data;
    }
}

} // namespace dravo::label
