#include "devices/uhlmann/uhlmann_factory.h"

#include "base/log.h"
#include "devices/uhlmann/uhlmann_protocol.h"

namespace dravo::devices::uhlmann {

namespace {

base::Logger& log()
{
    return base::logger("uhlmann");
}

} // namespace

UhlmannFactory::UhlmannFactory(DeviceSetup setup, web::Application& app)
    : ControllableFactory(setup), line_(std::make_shared<const LineSettings>(
                                      LineSettings{name(), parms(), app, setup.loop, setup.config}))
{
}

UhlmannFactory::~UhlmannFactory() = default;

std::shared_ptr<UhlmannFactory> UhlmannFactory::make(DeviceSetup setup, web::Application& app)
{
    auto device = std::make_shared<UhlmannFactory>(std::move(setup), app);
    device->begin();
    return device;
}

std::optional<net::Deferred<std::shared_ptr<net::TcpProtocol>>> UhlmannFactory::connect()
{
    return connectTo("lineServer", [weak = weak_from_this(), line = line_] {
        return std::make_shared<UhlmannProtocol>(weak, line);
    });
}

void UhlmannFactory::errorConnect(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log().warning("{}: Cannot reach the line server, trying again in {} s: {}", name(),
                      std::chrono::duration<double>(reconnectDelay()).count(), e.what());
    } catch (...) {
        log().warning("{}: Cannot reach the line server", name());
    }
    connectionLost();
}

} // namespace dravo::devices::uhlmann
