/*
 * Draws one label from a request and passes the finished PDF to a configured device, either to be
 * printed or to be turned into printer data for the answer. `post` checks the device name first,
 * then lets `produce` draw and `deliver` hand over. Errors that tell the caller something leave
 * `post` as exceptions; the others end as a bare 503. The device object is looked up only after
 * the drawing, so a configured device without the needed ability fails once the label is finished.
 */
#include "production/print_label_handler.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "label/description/design_fault.h"
#include "label/description/json_label.h"
#include "label/generator/drawing_task.h"
#include "production/label_devices.h"
#include "production/label_output.h"

namespace dravo::production {

namespace {

base::Logger& log()
{
    return base::logger("vform");
}

constexpr const char* kDefaultDisposition = "inline; filename=\"Velmora.raw\"";

/// The configuration entry of device `name`; HttpError 400 when it is not configured.
const base::Json& deviceEntry(const base::Config& config, const std::string& name)
{
    const base::Json& devices = config.at("interfaces.devices");
    const base::Json* entry = devices.isObject() ? devices.find(name) : nullptr;
    if (!entry)
        throw web::HttpError(400, "No device " + name + " is configured.");
    return *entry;
}

/// What answers 503: the failure has been logged.
struct Refused {};

} // namespace

void PrintLabelHandler::post(const web::RouteArgs&)
{
    // The caller waits for the label: it ends at the drawing limits, or when he has gone.
    const label::DrawingTask task(label::DrawingLimits::fromConfig(service<base::Config>()),
                                  [this] { return response().clientGone(); });
    // Asks for a BusyError at once instead of a wait for room, and lives to the end of the method
    // so that it covers the whole drawing.
    const base::RefuseWhenBusy refuseWhenBusy;
    // The handlers are tried in order, so the specific ones must stay above `std::exception`,
    // which would turn their errors into a logged 503.
    try {
        const std::string id = request().get("id");
        const std::string action = request().get("_action", "print");
        const std::string deviceName = request().get("_targetDevice");
        std::optional<base::Json> resolution;
        // A device without a "resolution" leaves this empty, and the label is drawn as if no
        // device were named.
        if (!deviceName.empty())
            if (const base::Json* given =
                    deviceEntry(service<base::Config>(), deviceName).find("resolution"))
                resolution = *given;

        const std::string pdf = produce(id, resolution ? &*resolution : nullptr);
        if (!deviceName.empty())
            deliver(deviceName, action, pdf);
    } catch (const web::HttpError&) {
        // A design or device that the caller names wrongly is his mistake, not a failed print,
        // and so is a design that cannot be drawn.
        throw;
    } catch (const label::DesignFault&) {
        throw;
    } catch (const base::BusyError&) {
        throw; // refused for now, answered with the time to try again
    } catch (const label::DrawingCancelled& cancelled) {
        log().info("Print Label given up: {}", cancelled.what());
        response().clear();
        response().setStatus(503);
    } catch (const Refused&) {
        // `Refused` is no `std::exception`, so the last handler would not catch it.
        response().clear();
        response().setStatus(503);
    } catch (const std::exception&) {
        log().exception("Print Label");
        response().clear();
        // `deliver` may have set these for printer data before the failure; an empty 503 must not
        // carry them.
        response().headers().remove("Content-Type");
        response().headers().remove("Content-Disposition");
        response().setStatus(503);
    }
}

std::string PrintLabelHandler::produce(const std::string& id, const base::Json* resolution)
{
    const ProducerServices producerServicesOfServer = producerServices(services());
    RequestProducer producer(producerServicesOfServer, request());
    prepareRequestedLabel(producer, services(), id,
                          resolution ? std::optional(*resolution) : std::nullopt);
    producer.suffix.clear();
    producer.run().draw(producer);
    return producer.run().finish();
}

// Each ability is a pointer that may be null and is tested before use; the AttributeError for a
// missing one becomes a 503 in `post`.
void PrintLabelHandler::deliver(const std::string& deviceName, const std::string& action,
                                const std::string& pdf)
{
    // Comes before the device lookup, so with another action a device that offers nothing is no
    // error.
    if (action != "print" && action != "raw")
        return;
    const LabelDevices* devices = services().find<LabelDevices>();
    const std::shared_ptr<LabelDevice> device = devices ? devices->find(deviceName) : nullptr;
    if (!device)
        throw base::AttributeError("device " + deviceName + " takes no labels");

    if (action == "print") {
        PdfPrinter* printer = device->printer();
        if (!printer)
            throw base::AttributeError("device " + deviceName + " cannot print a PDF");
        if (!printer->printPdf(pdf)) {
            // The failure is logged here because `post` answers `Refused` without logging it.
            log().error("Print error");
            throw Refused{};
        }
        return;
    }
    RawConverter* converter = device->rawConverter();
    if (!converter)
        throw base::AttributeError("device " + deviceName + " offers no printer data");
    // Converted before the response is touched, so a failing converter leaves no half-written
    // answer.
    std::string raw = converter->pdfToRaw(pdf, device->parms());
    response().setContentType("application/octet-stream");
    response().markAsContent();
    response().headers().set("Content-Disposition",
                             headerValue(request().get("_disposition", kDefaultDisposition)));
    response().write(raw);
}

void registerPrintLabelHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("vform.PrintLabelHandler",
                                      web::handlerFactory<PrintLabelHandler>());
}

} // namespace dravo::production
