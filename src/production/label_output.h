#pragma once

#include "base/json.h"
#include "production/label_producer.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {
class Request;
class Services;
} // namespace dravo::web

namespace dravo::production {

/// The memory-cache namespace of label outputs kept under a caller's `_target` key: their own,
/// so that no caller reaches masters, pages or answers kept in other namespaces.
inline constexpr const char* kOutputSpace = "vformOutput";

/// `text` as a header value may carry it: without CR, LF and NUL, so that a request parameter
/// never adds a header or ends the head.
std::string headerValue(std::string_view text);

/// The producer services of a server: its label generator services and key accessors.
ProducerServices producerServices(const web::Services& services);

/// Whether the design source holds a design of that id.
bool designExists(const web::Services& services, const std::string& id);

/// Answers a caller whose id names no stored design: HttpError 404 naming the id.
[[noreturn]] void refuseUnknownDesign(const std::string& id);

/// `prepareJsonLabel` of `producer` for the design a caller named in the parameter `id`. An
/// empty id is refused with HttpError 400 and one that names no stored design with 404, so
/// that the caller's mistake is not logged as a fault of the server; any other failure
/// passes unchanged.
label::JsonLabel& prepareRequestedLabel(LabelProducer& producer, const web::Services& services,
                                        const std::string& id,
                                        const std::optional<base::Json>& resolution = {});

/// The producer of one label request: a field's value is the request parameter named by the
/// field's key followed by `suffix`; a parameter the request lacks gives null, so the field
/// uses its own fallback, and an empty one leads to the keyed data file.
class RequestProducer : public LabelProducer {
public:
    /// `request` must outlive the producer.
    RequestProducer(const ProducerServices& services, const web::Request& request);

    /// The record suffix of the record being drawn: "" or "." and the record number.
    std::string suffix;

protected:
    base::Json parmAccess(std::string_view xpath) override;

private:
    const web::Request& request_;
};

/// A request parameter that must be a decimal integer, or `fallback` when absent. HttpError
/// 400 naming the parameter for anything else.
int integerParameter(const web::Request& request, std::string_view name, int fallback);

} // namespace dravo::production
