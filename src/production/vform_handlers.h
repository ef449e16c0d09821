#pragma once

#include "web/user_request_handler.h"

#include <string>

namespace dravo::base {
class Registry;
}

namespace dravo::production {

class RequestProducer;

/// "/vform": GET answers the operator form page "vform.html" of the design `id` to a
/// signed-in user, offering the devices of `LabelDevices` that print; POST answers the labels drawn
/// from the posted values without a sign-in, because line equipment posts there too.
///
/// Label output reads `id`, `_recCount` (0: one record whose fields carry no suffix; n: the
/// records .0 to .n-1), `_targetFormat` ("pdf", "png" for a picture of page 1 within `_width`
/// × `_height`, anything else the PDF without headers), `_debug` (any value, 0 too, leaves out
/// the PDF's content type), `_disposition` and `_target` (the answer is also kept under that
/// key for "/cached/"). No `id` answers 400 and an id that names no stored design 404; a
/// design that cannot be drawn answers 422 with its cause (`web::answerDesignFault`); a count
/// or size that is no whole number answers 400, and so do a count above `producer.maxRecords`
/// and a picture box below 1 × 1 or beyond `pdf::kMaxPreviewPixels`.
class VformHandler : public web::UserRequestHandler {
public:
    VformHandler() { cacheable = false; }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;

    /// Draws every record of the request into one PDF and writes the answer.
    void produceOutput();
};

/// "/produceLabel": label output for GET and POST alike.
class ProduceLabelHandler : public VformHandler {
protected:
    void get(const web::RouteArgs& args) override { post(args); }
};

/// "/cached/KEY": the output a production left under `_target` KEY, with `_type` as its content
/// type and `_disposition` as its disposition; 404 for a key that holds none.
class CachedHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// Registers "vform.VformHandler", "vform.ProduceLabelHandler" and "vform.CachedHandler".
void registerVformHandlers(base::Registry& registry);

} // namespace dravo::production
