#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::net {
class EventLoop;
}

namespace dravo::push {

class WampBackend;

/// The WAMP push process: a program of its own beside the server, which carries push messages
/// to WAMP clients. It listens on
///
/// - `wamp.webSocketServer` ("tcp:9000"): the WAMP server (see PubSubWampFactory);
/// - `wamp.httpServer` ("tcp:8090"): the relay receiver "/WampPublish", which hands relayed
///   messages to the push servers of this process, the folders of `wamp.folders` under their
///   names ("static", "source", "js"), and an empty page at "/";
/// - `wamp.pushServer` (empty: off): the WebSocket push server of plain clients
///   (PubSubWsFactory), which receives relayed messages too.
///
/// Built and run on the loop thread; the loop, configuration, registry and backend must
/// outlive it.
class PushProcess {
public:
    /// `registry` must hold the push handlers (registerPushHandlers).
    PushProcess(const base::Config& config, const base::Registry& registry, net::EventLoop& loop,
                WampBackend& backend);
    ~PushProcess();
    PushProcess(const PushProcess&) = delete;
    PushProcess& operator=(const PushProcess&) = delete;

    /// Opens the listeners and logs each address ("Listening on http://..."). Throws what the
    /// listeners throw; nothing is left open then.
    void start();
    /// Closes the listeners and every connection, then joins the worker threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace dravo::push
