#pragma once

#include "push/push_server.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::net {
class WebSocketPeer;
}

namespace dravo::push {

/// The sub-protocol of WAMP version 1.
inline constexpr const char* kWampProtocol = "wamp";

/// Who may use the WAMP server and under which URI: `wamp.baseUri` and `wamp.authKeys` (auth
/// key to secret) of the configuration. No key is built in: without keys nobody authenticates.
struct WampSettings {
    std::string baseUri;
    std::map<std::string, std::string> authKeys;

    /// Throws TypeError for a secret that is no text, ValueError for an empty base URI.
    static WampSettings fromConfig(const base::Config& config);
};

/// The work behind the two procedures. Both run on a worker thread, after the call has been
/// answered; a failure is logged there and never reaches the caller.
class WampBackend {
public:
    virtual ~WampBackend() = default;
    /// Creates the printers that are missing (printer id to "device", "description",
    /// "deviceType", optionally "deviceAddress") and queues their restartable jobs again.
    virtual void registerPrinters(const base::Json& printers) = 0;
    /// Runs `url` ("/updjob?id=...&status=...") as an internal GET request of the program.
    virtual void updateStatus(const std::string& url) = 0;
};

/// A WAMP version 1 server over WebSocket: WELCOME, PREFIX with CURIE expansion, CALL with
/// CALLRESULT and CALLERROR, SUBSCRIBE, UNSUBSCRIBE, PUBLISH with exclude and eligible lists,
/// EVENT. A session must authenticate with WAMP-CRA (the procedures
/// "http://api.wamp.ws/procedure#authreq" and "#auth") under one of the configured auth keys;
/// then it may publish and subscribe to every topic under the base URI and call base URI +
/// "registerPrinters" (one argument, answered []) and + "updateStatus" (one argument, answered
/// {}). Before that, nothing but the handshake is served.
///
/// `makeSession` is the peer factory of a `net::WebSocketServer`. Everything runs on the event
/// loop thread; `workers` takes the procedures' work off it.
class PubSubWampFactory final : public PushServer {
public:
    using Executor = std::function<void(std::function<void()>)>;

    PubSubWampFactory(WampSettings settings, WampBackend& backend, Executor workers);
    ~PubSubWampFactory() override;

    std::shared_ptr<net::WebSocketPeer> makeSession();

    /// Sends `msg` as an EVENT to every session subscribed to exactly `topic`.
    void dispatch(const std::string& topic, const base::Json& msg) override;

    /// Open sessions (for tests and statistics).
    std::size_t sessionCount() const;

    struct Hub;

private:
    std::shared_ptr<Hub> hub_;
};

/// "/updjob?" and the members of `event` form-encoded in their order: a blank as "+", other
/// reserved bytes as %XX; values that are no text are written as JSON. TypeError when `event`
/// is no object.
std::string updateStatusUrl(const base::Json& event);

/// The WAMP-CRA signature of `challenge` under `secret`: Base64 of its HMAC-SHA256.
std::string wampCraSignature(const std::string& secret, const std::string& challenge);

} // namespace dravo::push
