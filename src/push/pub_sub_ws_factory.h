#pragma once

#include "push/push_server.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dravo::net {
class WebSocket;
class WebSocketPeer;
} // namespace dravo::net

namespace dravo::push {

/// The sub-protocol that the WebSocket push server names for every connection.
inline constexpr const char* kPushProtocol = "DRAVOProtocol";

/// A push server for plain WebSocket clients. A client sends JSON requests
/// {"type": "subscribe" or "unsubscribe", "subscriptions": [topic, ...]} ("nop" and other types
/// do nothing) and receives every message dispatched on its topics as the text message
/// {"type": "broadcast", "topic": ..., "data": ...}. Topics match exactly. Nothing else is ever
/// sent: no answers, no errors.
///
/// `makeProtocol` is the peer factory of a `net::WebSocketServer`. The table of subscriptions
/// belongs to the factory and lives on the event loop thread, like every push server.
class PubSubWsFactory final : public PushServer {
public:
    PubSubWsFactory();
    ~PubSubWsFactory() override;

    /// The handler of one new connection.
    std::shared_ptr<net::WebSocketPeer> makeProtocol();

    /// Sends `msg` as a broadcast to every subscriber of `topic`, in the order they
    /// subscribed. A send that fails is logged and the others still get the message.
    void dispatch(const std::string& topic, const base::Json& msg) override;

    /// Subscribers of `topic` (for tests and statistics).
    std::size_t subscriberCount(const std::string& topic) const;
    bool hasTopic(const std::string& topic) const;

    /// Topic to the connections subscribed to it. An entry, once made, stays.
    using TopicMap = std::map<std::string, std::vector<std::shared_ptr<net::WebSocket>>>;

private:
    std::shared_ptr<TopicMap> topicMap_;
};

/// The text of a broadcast: one line, ", " and ": ", non-ASCII as \u escapes.
std::string broadcastText(const std::string& topic, const base::Json& msg);

} // namespace dravo::push
