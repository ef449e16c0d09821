#pragma once

#include "devices/controllable_factory.h"

#include <memory>

namespace dravo::web {
class Application;
}

namespace dravo::devices::uhlmann {

struct LineSettings;

/// The adapter of an Uhlmann packaging line: one TCP connection to the entry's `lineServer`,
/// opened at construction, over which the line server's requests become provisioning calls
/// inside the server (`UhlmannProtocol`).
///
/// A lost connection is tried again `reconnectDelay` seconds later (60 without the key), for
/// as long as the device runs, and so is an attempt that fails, with a warning each time: a
/// line server that starts after the label server is reached once it listens. The status
/// stays "Init" ("Starting" after a stop and a start) while the device connects, talks and
/// reconnects; only a stop changes it.
///
/// Made with `make`; everything but the base's thread-safe calls runs on the loop thread.
class UhlmannFactory : public ControllableFactory {
public:
    /// `app` receives the provisioning calls and must outlive the device.
    UhlmannFactory(DeviceSetup setup, web::Application& app);
    ~UhlmannFactory() override;

    /// A device that has begun its first attempt. Throws for an entry without a usable
    /// `lineServer` (KeyError, ValueError), so that no such device exists.
    static std::shared_ptr<UhlmannFactory> make(DeviceSetup setup, web::Application& app);

    void begin() override { doConnect(); }

protected:
    std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> connect() override;
    /// The status is left as it is.
    void connected(const std::shared_ptr<net::TcpProtocol>&) override {}
    void errorConnect(std::exception_ptr failure) override;

private:
    std::shared_ptr<const LineSettings> line_;
};

} // namespace dravo::devices::uhlmann
