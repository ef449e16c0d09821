#include "devices/watchfolder/enterprise_adapter.h"

#include "base/log.h"
#include "devices/watchfolder/folder_watcher.h"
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
    if (status_ == DeviceStatus::Active)
        return;
    const DeviceStatus previous = status_.exchange(DeviceStatus::Active);
    try {
        const fs::path folder = deviceConfig_.at("ingestDir").text();
        observer_.reset(); // the ended watcher of the last run
        FolderEvents events;
        events.created = [this](const std::string& path) { handler_.on_created(path); };
        events.moved = [this](const std::string& path) { handler_.on_moved(path); };
        events.rescan = [this, folder] { scan(folder, generation_.load()); };
        observer_ = std::make_unique<FolderWatcher>(folder, std::move(events));
        // Later files reach the watcher; those already there are handled beside it, never on
        // the loop or a request thread, since each one waits for the store and "/submit".
        // The pool is stopped before the adapter goes, so its work may use the adapter.
        const std::uint64_t generation = ++generation_;
        scanner_.post([this, folder, generation] { scan(folder, generation); });
    } catch (...) {
        observer_.reset();
        status_ = previous;
        throw;
    }
}

void EnterpriseAdapter::stopDevice()
{
    std::lock_guard lock(mutex_);
    ++generation_;
    if (observer_)
        observer_->stop();
    status_ = DeviceStatus::Stopped;
}

void EnterpriseAdapter::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        if (startTimer_)
            startTimer_->cancel();
        ++generation_;
        observer_.reset();
    }
    scanner_.stop();
}

void EnterpriseAdapter::scan(const fs::path& folder, std::uint64_t generation)
{
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (generation_.load() != generation)
                return;
            handler_.handle(entry.path());
        }
    } catch (const std::exception&) {
        log().exception("Scanning {}", folder.string());
    }
}

} // namespace dravo::devices::watchfolder
