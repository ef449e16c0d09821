/*
 * Ties the folder watcher and the event handler to the life of a device. A timer on the event loop
 * triggers the first start; from then on the watcher's thread delivers both the initial scan and
 * later arrivals to the one handler. `mutex_` serializes start, stop and shutdown, whereas the
 * scan and the event callbacks do not take it, so a stop can hold it while it waits for them.
 */
#include "devices/watchfolder/enterprise_adapter.h"

#include "base/log.h"
#include "net/event_loop.h"

namespace dravo::devices::watchfolder {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("enterprisead");
}

/// A folder setting: empty text and null name no folder.
std::optional<fs::path> folderOf(const base::Json& value)
{
    if (value.isNull() || (value.isText() && value.text().empty()))
        return std::nullopt;
    return fs::path(value.text());
}

} // namespace

HandlerSettings handlerSettings(const base::Json& deviceConfig)
{
    HandlerSettings settings;
    settings.filter = deviceConfig.at("ingestMask").text();
    settings.donePath = folderOf(deviceConfig.at("doneDir"));
    settings.errorPath = folderOf(deviceConfig.at("errorDir"));
    settings.descriptionSource = deviceConfig.at("description");
    settings.routeSelectors = deviceConfig.at("routeSelectors");
    return settings;
}

// The handler settings are read from the member `deviceConfig_`, because the parameter has been
// moved from by then. This relies on `deviceConfig_` being declared before `handler_`.
EnterpriseAdapter::EnterpriseAdapter(net::EventLoop& loop, base::Json deviceConfig,
                                     web::Application* app)
    : loop_(loop), deviceConfig_(std::move(deviceConfig)),
      handler_(handlerSettings(deviceConfig_), app)
{
}

EnterpriseAdapter::~EnterpriseAdapter()
{
    shutdown();
}

std::shared_ptr<EnterpriseAdapter>
EnterpriseAdapter::make(net::EventLoop& loop, base::Json deviceConfig, web::Application* app)
{
    auto adapter = std::make_shared<EnterpriseAdapter>(loop, std::move(deviceConfig), app);
    adapter->scheduleStart();
    return adapter;
}

void EnterpriseAdapter::scheduleStart()
{
    // The timer holds only a weak pointer, so a pending start does not keep the adapter alive.
    // `weak_from_this` needs an existing shared owner, which is why `make` calls this after
    // construction and the constructor does not.
    std::weak_ptr<EnterpriseAdapter> weak = weak_from_this();
    std::lock_guard lock(mutex_);
    startTimer_ = loop_.callLater(std::chrono::seconds(1), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        try {
            self->startDevice();
        } catch (const std::exception&) {
            log().exception("The watched folder could not be started");
        }
    });
}

void EnterpriseAdapter::startDevice()
{
    std::lock_guard lock(mutex_);
    // This also makes the delayed start do nothing when the device was already started by hand.
    if (status_ == DeviceStatus::Active)
        return;
    const DeviceStatus previous = status_.exchange(DeviceStatus::Active);
    try {
        const fs::path folder = deviceConfig_.at("ingestDir").text();
        observer_.reset(); // the ended watcher of the last run
        FolderEvents events;
        events.created = [this](const std::string& path) { handler_.on_created(path); };
        events.moved = [this](const std::string& path) { handler_.on_moved(path); };
        // What lies there already is handled on the watcher's thread, never on the loop or a
        // request thread, since each file waits for the store and "/submit".
        events.scan = [this, folder](const PassOver& passOver) { scan(folder, passOver); };
        observer_ = std::make_unique<FolderWatcher>(folder, std::move(events));
    } catch (...) {
        // A failed start restores the earlier status, "Init" or "Stopped", so that a later call
        // tries again instead of returning early as "Active".
        observer_.reset();
        status_ = previous;
        throw;
    }
}

void EnterpriseAdapter::stopDevice()
{
    std::lock_guard lock(mutex_);
    // The ended watcher object is kept until the next start or `shutdown` releases it.
    if (observer_)
        observer_->stop();
    status_ = DeviceStatus::Stopped;
}

void EnterpriseAdapter::shutdown()
{
    std::lock_guard lock(mutex_);
    if (startTimer_)
        startTimer_->cancel();
    observer_.reset();
}

void EnterpriseAdapter::scan(const fs::path& folder, const PassOver& passOver)
{
    // Only the folder's direct entries are listed, in no particular order. An entry that
    // disappears after being listed does no harm, since the handler ignores a path that no longer
    // exists.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (!passOver(entry.path()))
            handler_.handle(entry.path());
}

} // namespace dravo::devices::watchfolder
