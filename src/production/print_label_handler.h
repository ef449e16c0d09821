#pragma once

#include "production/vform_handlers.h"

#include <string>

namespace dravo::production {

/// "/printLabel": draws one label from the request's values, as "/produceLabel" does, and
/// hands it to the configured device `_targetDevice` (a name of `interfaces.devices`) instead
/// of answering it: `_action` "print" (the default) prints it, "raw" answers the printer data
/// the device would receive as a download (`_disposition`). GET and POST alike, no sign-in.
///
/// Without `_targetDevice`, or with any other action, the label is drawn and nothing is sent:
/// an empty 200. A device that is not configured answers 400, checked before drawing; no `id`
/// answers 400 and an id that names no stored design 404, each with its reason. Every other
/// failure (a design that cannot be drawn; a device without the ability asked for; a device
/// that fails or refuses) answers an empty 503. The device is called once the PDF is
/// finished, on the request's thread.
///
/// It uses the service `LabelDevices` when provided; without it no device has an ability.
class PrintLabelHandler : public ProduceLabelHandler {
protected:
    void post(const web::RouteArgs& args) override;

private:
    /// The drawn label's PDF for the device's resolution, if any.
    std::string produce(const std::string& id, const base::Json* resolution);
    void deliver(const std::string& deviceName, const std::string& action, const std::string& pdf);
};

/// Registers "vform.PrintLabelHandler".
void registerPrintLabelHandler(base::Registry& registry);

} // namespace dravo::production
