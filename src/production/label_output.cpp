#include "production/label_output.h"

#include "base/error.h"
#include "form/key_access.h"
#include "label/description/json_label.h"
#include "label/description/label_description.h"
#include "label/generator/label_generator.h"
#include "web/request.h"
#include "web/request_handler.h"
#include "web/services.h"

#include <charconv>

namespace dravo::production {

std::string headerValue(std::string_view text)
{
    std::string value;
    value.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            value += c;
    return value;
}

ProducerServices producerServices(const web::Services& services)
{
    return {services.get<label::GeneratorServices>(), services.find<form::KeyAccessors>()};
}

bool designExists(const web::Services& services, const std::string& id)
{
    const auto& description = services.get<label::DescriptionServices>();
    return description.designs && description.designs->getDesignBlob(id).has_value();
}

void refuseUnknownDesign(const std::string& id)
{
    throw web::HttpError(404, "There is no label design " + id + ".");
}

label::JsonLabel& prepareRequestedLabel(LabelProducer& producer, const web::Services& services,
                                        const std::string& id,
                                        const std::optional<base::Json>& resolution)
{
    if (id.empty())
        throw web::HttpError(400, "No label design is given: name it with the parameter id.");
    try {
        return producer.prepareJsonLabel(id, resolution);
    } catch (const base::Error&) {
        // Looked up only now: a label that is drawn costs no second read of its design.
        if (!designExists(services, id))
            refuseUnknownDesign(id);
        throw;
    }
}

RequestProducer::RequestProducer(const ProducerServices& services, const web::Request& request)
    : LabelProducer(services), request_(request)
{
}

base::Json RequestProducer::parmAccess(std::string_view xpath)
{
    std::optional<std::string> value = request_.find(std::string(xpath) + suffix);
    return value ? base::Json(std::move(*value)) : base::Json();
}

int integerParameter(const web::Request& request, std::string_view name, int fallback)
{
    const std::optional<std::string> given = request.find(name);
    if (!given)
        return fallback;
    std::string_view text = *given;
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw web::HttpError(400, std::string(name) + " must be a whole number");
    return value;
}

} // namespace dravo::production
