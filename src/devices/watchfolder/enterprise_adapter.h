#pragma once

#include "base/json.h"
#include "devices/device.h"
#include "devices/watchfolder/event_handler.h"
#include "devices/watchfolder/folder_watcher.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net
namespace dravo::web {
class Application;
}

namespace dravo::devices::watchfolder {

/// The watched-folder device: XML change requests dropped into `ingestDir` become jobs (see
/// `EventHandler`), and the files then go to `doneDir` or `errorDir`, or are deleted when the
/// folder named is empty or null. Files that lie in the folder when the device starts are
/// handled too, on the watcher's thread, once the watch is in place.
///
/// The entry's `ingestMask`, `doneDir`, `errorDir`, `description` and `routeSelectors` are
/// read at construction, which fails with an error naming one that is missing; `ingestDir` is
/// read at every start. No folder is ever created.
///
/// Status: "Init" until the first start, "Active" while watching, "Stopped" after a stop. Made
/// through `make`, which schedules the first start a second later; `startDevice` and
/// `stopDevice` may be called from any thread. `shutdown` (also run by the destructor) ends
/// everything. The loop and the application must outlive the adapter.
class EnterpriseAdapter : public Device, public std::enable_shared_from_this<EnterpriseAdapter> {
public:
    EnterpriseAdapter(net::EventLoop& loop, base::Json deviceConfig, web::Application* app);
    ~EnterpriseAdapter() override;
    EnterpriseAdapter(const EnterpriseAdapter&) = delete;
    EnterpriseAdapter& operator=(const EnterpriseAdapter&) = delete;

    /// An adapter whose start is due one second later on `loop`.
    static std::shared_ptr<EnterpriseAdapter> make(net::EventLoop& loop, base::Json deviceConfig,
                                                   web::Application* app);

    DeviceStatus deviceStatus() const override { return status_.load(); }
    /// Watches the ingest folder and scans what lies there already; nothing when "Active".
    /// When the watch cannot begin, the status stays as it was and the error is thrown.
    void startDevice() override;
    /// Ends the watch, and with it a start scan, waiting for the file being handled; "Stopped".
    void stopDevice() override;
    /// Cancels the pending start and stops for good. Idempotent.
    void shutdown();

    EventHandler& eventHandler() { return handler_; }

private:
    void scheduleStart();
    /// Hands the entries of `folder` to the handler, but those that `passOver` names.
    void scan(const std::filesystem::path& folder, const PassOver& passOver);

    net::EventLoop& loop_;
    base::Json deviceConfig_;
    EventHandler handler_;
    std::atomic<DeviceStatus> status_{DeviceStatus::Init};
    std::mutex mutex_; // start, stop and the watcher
    std::unique_ptr<FolderWatcher> observer_;
    std::shared_ptr<net::TimerHandle> startTimer_;
};

/// The settings of the handler from a device entry, read in the order `ingestMask`, `doneDir`,
/// `errorDir`, `description`, `routeSelectors`; KeyError for a missing one.
HandlerSettings handlerSettings(const base::Json& deviceConfig);

} // namespace dravo::devices::watchfolder
