#pragma once

#include "push/wamp_server.h"

#include <functional>
#include <memory>
#include <mutex>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::net {
class EventLoop;
}

namespace dravo::web {
class Services;
}

namespace dravo::app {

class ApplicationServer;

/// The program's web application inside the push process, for the WAMP procedures. It is
/// loaded at the first call (database, stored services, routes), never listens, and is used
/// from the push process's worker threads.
class PushProgram final : public push::WampBackend {
public:
    PushProgram(const base::Config& config, const base::Registry& registry, net::EventLoop& loop);
    ~PushProgram() override;

    /// Through the hook "printers.registerPrinters"; Error when this build has none.
    void registerPrinters(const base::Json& printers) override;
    void updateStatus(const std::string& url) override;

    /// The name of the hook that registers printers: a `PrinterRegistration`.
    static constexpr const char* registerPrintersHook = "printers.registerPrinters";

private:
    ApplicationServer& program();

    const base::Config& config_;
    const base::Registry& registry_;
    net::EventLoop& loop_;
    std::mutex mutex_;
    std::unique_ptr<ApplicationServer> program_;
};

/// What the printers room registers under `PushProgram::registerPrintersHook`.
using PrinterRegistration = std::function<void(web::Services&, const base::Json& printers)>;

/// The push process's `main`: reads "conf/standalone.json" of the working folder, sets up
/// logging from it and runs the push process until SIGINT or SIGTERM. Takes no options.
int runPushProcess(int argc, char** argv);

} // namespace dravo::app
