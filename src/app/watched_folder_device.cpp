/*
 * Wraps a watched-folder adapter in an object whose lifetime is its entry in the device directory:
 * construction adds it, destruction removes it and shuts it down. The factory hands that object
 * out as a `shared_ptr<void>`, which still runs the right destructor when the last owner lets go.
 */
#include "app/watched_folder_device.h"

#include "base/registry.h"
#include "devices/device_directory.h"
#include "devices/watchfolder/enterprise_adapter.h"
#include "web/application.h"

namespace dravo::app {

namespace {

using devices::watchfolder::EnterpriseAdapter;

// Keeps the adapter in the device pages' directory while it lives.
class EnteredAdapter {
public:
    EnteredAdapter(std::shared_ptr<EnterpriseAdapter> adapter, std::string name,
                   web::Application& app)
        : adapter_(std::move(adapter)), name_(std::move(name)), app_(app)
    {
        if (auto* directory = app_.services().find<devices::DeviceDirectory>())
            directory->add(name_, adapter_);
    }
    // A copy would take the same name out of the directory and shut the shared adapter down a
    // second time.
    EnteredAdapter(const EnteredAdapter&) = delete;
    EnteredAdapter& operator=(const EnteredAdapter&) = delete;
    ~EnteredAdapter()
    {
        try {
            // Leaves the directory before the shutdown, so that a page cannot look up an adapter
            // that is already stopping.
            if (auto* directory = app_.services().find<devices::DeviceDirectory>())
                directory->remove(name_);
            adapter_->shutdown();
        } catch (...) {
            // An exception that left a destructor would end the process, so it becomes a warning.
            warnStopFailure(name_);
        }
    }

private:
    std::shared_ptr<EnterpriseAdapter> adapter_;
    std::string name_;
    web::Application& app_;
};

} // namespace

std::shared_ptr<void> makeEnterpriseAdapter(const DeviceContext& context)
{
    return std::make_shared<EnteredAdapter>(
        EnterpriseAdapter::make(context.loop, context.entry, &context.app), context.name,
        context.app);
}

void registerWatchedFolder(base::Registry& registry)
{
    registry.add<DeviceFactory>("standalone.enterprisead.EnterpriseAdapter",
                                &makeEnterpriseAdapter);
}

} // namespace dravo::app
