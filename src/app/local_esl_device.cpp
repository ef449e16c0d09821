/*
 * Builds the server's own shelf-label sender from a device entry and ties its place in the server
 * to the life of the returned pointer. The factory makes the device, hands it to a holder that
 * plugs it in as job target and directory entry, and then schedules its start on the loop. Letting
 * go of the last copy of the pointer runs the holder's destructor, which takes both entries back.
 */
#include "app/local_esl_device.h"

#include "base/config.h"
#include "base/registry.h"
#include "devices/device_directory.h"
#include "jobs/job_store.h"
#include "shelf/local_esl.h"
#include "store/blob_store.h"
#include "web/application.h"

namespace dravo::app {

namespace {

// Holds the device while it is in the job store and the device list: both let go of it
// first, so that no job wakes a device that is going.
class PluggedEsl {
public:
    PluggedEsl(std::shared_ptr<shelf::LocalESL> device, web::Application& app, std::string name)
        : device_(std::move(device)), app_(app), name_(std::move(name))
    {
        app_.services().get<jobs::LocalTargets>().setShelfLabels(device_);
        // A server without a device directory gives null here, and the device then works as job
        // target alone.
        if (auto* directory = app_.services().find<devices::DeviceDirectory>())
            directory->add(name_, device_);
    }
    PluggedEsl(const PluggedEsl&) = delete;
    PluggedEsl& operator=(const PluggedEsl&) = delete;
    ~PluggedEsl()
    {
        // An exception that left a destructor would end the process, so a failed unplugging is
        // only reported.
        try {
            if (auto* directory = app_.services().find<devices::DeviceDirectory>())
                directory->remove(name_);
            auto& targets = app_.services().get<jobs::LocalTargets>();
            // Clears the target only while it is still this device: if device B has since taken
            // the place of A, destroying A leaves B plugged in.
            if (targets.shelfLabels() == device_)
                targets.setShelfLabels(nullptr);
        } catch (...) {
            warnStopFailure(name_);
        }
    }

private:
    std::shared_ptr<shelf::LocalESL> device_;
    web::Application& app_;
    std::string name_;
};

} // namespace

std::shared_ptr<void> makeLocalEsl(const DeviceContext& context)
{
    web::Services& services = context.app.services();
    const base::Json* ports = context.entry.find("ports");
    auto device = std::make_shared<shelf::LocalESL>(
        shelf::LocalESL::Services{context.app, services.get<store::BlobStore>(),
                                  context.config.runId()},
        ports ? *ports : base::Json::object(), shelf::LocalESL::Delays{});
    // Plugged in before the start is scheduled, so a failure to plug in leaves no start pending on
    // the loop.
    auto plugged = std::make_shared<PluggedEsl>(device, context.app, context.name);
    device->scheduleStart(context.loop);
    // The void pointer still remembers the holder's type, so its last release runs ~PluggedEsl.
    return plugged;
}

void registerLocalEsl(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.localesl.LocalESL", &makeLocalEsl);
}

} // namespace dravo::app
