#pragma once

#include "base/json.h"
#include "devices/terminator_protocol.h"
#include "devices/uhlmann/uhlmann_handler.h"

#include <functional>
#include <memory>
#include <string>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class EventLoop;
}
namespace dravo::web {
class Application;
}

namespace dravo::devices::uhlmann {

/// What the dialogue reads of its device. It is fixed while the device exists and shared by
/// every connection and every request in work, so that work still running when the device
/// goes finds it intact. The application, loop and configuration outlive every device.
struct LineSettings {
    std::string name;
    base::Json parms;
    web::Application& app;
    net::EventLoop& loop;
    const base::Config& config;
};

/// The dialogue with the line server on one connection: a login once connected, then one
/// provisioning call per request line ("XMLSET " and an `MSG` document), answered with the
/// call's status and body.
///
/// The lines arrive on the loop thread; reading a request, the provisioning call (a whole
/// request through the application, on the caller's thread) and the writing of the answer run
/// on the application's worker pool, so a slow call holds up neither the loop nor the
/// connection's other requests. Answers go out in the order their calls finish, each written
/// whole on the loop thread and only ever on the connection whose request it answers: one
/// that finishes after its connection has gone is dropped.
///
/// A request that fails anywhere (bad XML, a missing setting, a call that throws) is logged
/// with its cause and not answered; the connection stays.
class UhlmannProtocol : public TerminatorProtocol {
public:
    UhlmannProtocol(std::weak_ptr<ControllableFactory> device,
                    std::shared_ptr<const LineSettings> line);

    void connectionMade(std::shared_ptr<net::TcpConnection> connection) override;
    /// Aborts the connection, dropping what is not yet written, and has the device reconnect.
    void connectionLost(const std::string& reason) override;

protected:
    void terminatorFound() override;

private:
    void login();
    /// Carries out one request line (with its "XMLSET " prefix) on a worker thread.
    void processRequest(const std::string& line);
    /// Hands `frame` to the loop thread, to be written there on this connection.
    void sendFrame(std::string frame);
    /// Runs `work` on the worker pool, logging a failure as `what`.
    void onWorker(std::string what, std::function<void(UhlmannProtocol&)> work);

    std::shared_ptr<const LineSettings> line_;
};

/// The form fields of the provisioning call for the element texts `attrs` of one request:
/// `runId` first, then every element under the field names that the entry's `map` gives it
/// (a name, or a list of names) or else under its own name, then each of the entry's
/// `defaults` that is still missing. A later setting of a field replaces the earlier one in
/// place, `runId` included; a default replaces nothing. A default that is not text is posted
/// in its text form. KeyError without `defaults`, or without `map` when `attrs` is not empty;
/// TypeError for a field name in `map` that is not text.
FieldTable requestFields(const base::Json& parms, const std::string& runId,
                         const FieldTable& attrs);

/// The fields for the log, "name=value" separated by ", ", with the value of `runId` (which
/// authorises requests inside the server) masked.
std::string maskedFields(const FieldTable& fields);

} // namespace dravo::devices::uhlmann
