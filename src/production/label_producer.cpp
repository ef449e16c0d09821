#include "production/label_producer.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "form/data_object.h"
#include "form/key_access.h"
#include "label/description/json_label.h"
#include "label/generator/label_generator.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dravo::production {

using base::Json;

namespace {

base::Logger& log()
{
    return base::logger("vform");
}

/// Raises the look-up guard for one keyed look-up and lowers it on every way out, so that a
/// failed look-up leaves later fields their own look-ups.
class KeyLookupGuard {
public:
    explicit KeyLookupGuard(bool& prevent) : prevent_(prevent) { prevent_ = true; }
    ~KeyLookupGuard() { prevent_ = false; }
    KeyLookupGuard(const KeyLookupGuard&) = delete;
    KeyLookupGuard& operator=(const KeyLookupGuard&) = delete;

private:
    bool& prevent_;
};

std::string dataPath(const std::shared_ptr<const form::DataObject>& reference)
{
    if (!reference || !reference->xPath().isText())
        return {};
    return reference->xPath().text();
}

} // namespace

std::int64_t truncatedInteger(const Json& value)
{
    double number = 0;
    if (value.isInt() && !value.isBigInt())
        return value.asInt();
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    if (value.isReal()) {
        number = value.asReal();
    } else if (value.isText()) {
        // Parsed as the C locale reads it, whatever the process's locale says.
        std::string_view text = value.text();
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            throw base::ValueError("could not convert to a number: '" + value.text() + "'");
    } else {
        throw base::ValueError("not a number: " + base::toJson(value));
    }
    const double whole = std::trunc(number);
    if (!std::isfinite(whole) || whole < -9.2e18 || whole > 9.2e18)
        throw base::ValueError("number out of range: " + base::toJson(value));
    return static_cast<std::int64_t>(whole);
}

LabelProducer::LabelProducer(const ProducerServices& services, base::JsonObject values)
    : label::ValueSource(services.generator.scripts), values(std::move(values)),
      services_(services), run_(services.generator)
{
}

LabelProducer::~LabelProducer() = default;

label::JsonLabel& LabelProducer::prepareJsonLabel(const std::string& id,
                                                  const std::optional<Json>& resolution)
{
    if (id.empty())
        throw base::ValueError("no label design given");
    label::JsonLabel& label = run_.load({.id = id, .resolution = resolution}, this);

    const label::PageSetup& setup = label.setup();
    try {
        initKeyAccess(setup.labelData.value_or(""), setup.dataParser, setup.labelPath,
                      dataPath(setup.labelKey));
    } catch (const std::exception&) {
        log().exception("Key access of {} stays off", id);
        keyAccessor_.reset();
        preventKeyAccess_ = true;
    }
    return label;
}

void LabelProducer::initKeyAccess(const std::string& labelData, const std::string& dataParser,
                                  const std::string& labelPath, const std::string& keyPath)
{
    keyAccessor_.reset();
    preventKeyAccess_ = true;
    if (labelData.empty() || dataParser.empty() || keyPath.empty() || !services_.keys)
        return;
    keyAccessor_ = services_.keys->get(labelData, dataParser, labelPath, keyPath);
    preventKeyAccess_ = false;
}

Json LabelProducer::parmAccess(std::string_view)
{
    return Json("");
}

Json LabelProducer::evalKey()
{
    label::JsonLabel* label = canvas();
    if (!label || !label->setup().labelKey)
        return Json("");
    return Json(label->setup().labelKey->evaluate(label));
}

Json LabelProducer::jobGet(std::string_view xpath)
{
    if (const Json* stored = values.find(xpath))
        return *stored;
    Json value = parmAccess(xpath);
    if (value.isText() && value.text().empty() && !preventKeyAccess_ && keyAccessor_) {
        // The key's own field asks for its path while the key is evaluated: the raised guard
        // answers it from the value set and the hook alone.
        const KeyLookupGuard guard(preventKeyAccess_);
        const Json key = evalKey();
        value = keyAccessor_->getData(key, xpath);
    }
    return value;
}

std::int64_t LabelProducer::jobGetInt(std::string_view xpath)
{
    return truncatedInteger(jobGet(xpath));
}

void LabelProducer::store(std::string_view name, const Json& value)
{
    values.set(std::string(name), value);
}

void LabelProducer::inc(std::string_view name)
{
    Json* value = values.find(name);
    if (!value)
        throw base::KeyError(std::string(name));
    if (value->isInt() && !value->isBigInt() &&
        value->asInt() < std::numeric_limits<std::int64_t>::max())
        *value = Json(value->asInt() + 1);
    else if (value->isReal())
        *value = Json(value->asReal() + 1);
    else if (value->isBool())
        *value = Json(value->asBool() ? 2 : 1);
    else
        throw base::TypeError("cannot count up " + std::string(name) + ": " + base::toJson(*value));
}

void LabelProducer::handleResolve(const base::Config& config)
{
    const Json* id = values.find("id");
    if (!id)
        return;
    label::JsonLabel& label = prepareJsonLabel(id->isText() ? id->text() : base::toJson(*id));
    // An installation without the mapping resolves nothing.
    const Json* resolve = config.find("producer.resolve");
    if (resolve && resolve->isObject()) {
        for (const auto& [key, path] : resolve->members()) {
            if (const Json* now = values.find(key); now && now->truthy())
                continue;
            values.erase(key);
            const std::string where = path.isText() ? path.text() : base::toJson(path);
            values.erase(where);
            values.set(key, jobGet(where));
        }
    }
    if (!values.contains("labelSize"))
        values.set("labelSize", Json(label.setup().labelPageFormat));
}

Json LabelProducer::callMore(std::string_view member, const base::JsonArray& args)
{
    if (member == "jobGetInt") {
        expectArguments(member, args, 1);
        return Json(jobGetInt(textArgument(member, args, 0)));
    }
    return label::ValueSource::callMore(member, args);
}

} // namespace dravo::production
