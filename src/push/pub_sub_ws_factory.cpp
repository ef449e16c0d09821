#include "push/pub_sub_ws_factory.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "net/websocket.h"

#include <algorithm>

namespace dravo::push {

namespace {

base::Logger& log()
{
    return base::logger("pubsubws");
}

using TopicMap = PubSubWsFactory::TopicMap;

/// One client connection. It holds no subscriptions itself: they exist only in the table.
class PubSubWsProtocol final : public net::WebSocketPeer {
public:
    explicit PubSubWsProtocol(std::shared_ptr<TopicMap> topicMap) : topicMap_(std::move(topicMap))
    {
    }

    std::string onConnect(const net::WebSocketRequest&) override { return kPushProtocol; }

    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override { socket_ = socket; }

    void onMessage(std::string payload, bool) override
    {
        const base::Json msg = base::parseJson(payload);
        const base::Json* type = msg.find("type");
        if (!msg.isObject() || !type)
            throw base::ValueError("A push request must be an object with a \"type\"");
        if (!type->isText() || (type->text() != "subscribe" && type->text() != "unsubscribe"))
            return;
        const base::Json& topics = msg.at("subscriptions");
        if (!topics.isArray())
            throw base::TypeError("\"subscriptions\" must be an array of topics");
        const bool subscribe = type->text() == "subscribe";
        for (const base::Json& topic : topics.items()) {
            if (topic.isArray() || topic.isObject())
                throw base::TypeError("A topic must be a text, not " +
                                      std::string(base::kindName(topic.kind())));
            // Channel names are texts; another scalar can never match one.
            if (!topic.isText())
                continue;
            if (subscribe)
                doSubscribe(topic.text());
            else
                doUnsubscribe(topic.text());
        }
    }

    void onClose(bool, int, const std::string&) override
    {
        for (auto& [topic, list] : *topicMap_)
            std::erase(list, socket_);
        socket_.reset();
    }

private:
    void doSubscribe(const std::string& topic)
    {
        auto& list = (*topicMap_)[topic];
        if (std::find(list.begin(), list.end(), socket_) == list.end())
            list.push_back(socket_);
    }

    void doUnsubscribe(const std::string& topic)
    {
        if (auto it = topicMap_->find(topic); it != topicMap_->end())
            std::erase(it->second, socket_);
    }

    std::shared_ptr<TopicMap> topicMap_;
    std::shared_ptr<net::WebSocket> socket_;
};

} // namespace

std::string broadcastText(const std::string& topic, const base::Json& msg)
{
    base::JsonObject broadcast;
    broadcast.set("type", "broadcast");
    broadcast.set("topic", topic);
    broadcast.set("data", msg);
    return base::toJson(base::Json(std::move(broadcast)));
}

PubSubWsFactory::PubSubWsFactory() : topicMap_(std::make_shared<TopicMap>()) {}

PubSubWsFactory::~PubSubWsFactory() = default;

std::shared_ptr<net::WebSocketPeer> PubSubWsFactory::makeProtocol()
{
    return std::make_shared<PubSubWsProtocol>(topicMap_);
}

void PubSubWsFactory::dispatch(const std::string& topic, const base::Json& msg)
{
    const auto it = topicMap_->find(topic);
    if (it == topicMap_->end() || it->second.empty())
        return;
    const std::string text = broadcastText(topic, msg);
    // A copy: a send may fail a connection, whose close then edits the list.
    const auto subscribers = it->second;
    for (const auto& socket : subscribers) {
        try {
            if (!socket->send(text, false))
                log().error("Broadcast on {} to {} failed: the connection is closed or full", topic,
                            socket->remoteAddress());
        } catch (...) {
            log().exception("Broadcast on {} to {} failed", topic, socket->remoteAddress());
        }
    }
}

std::size_t PubSubWsFactory::subscriberCount(const std::string& topic) const
{
    const auto it = topicMap_->find(topic);
    return it == topicMap_->end() ? 0 : it->second.size();
}

bool PubSubWsFactory::hasTopic(const std::string& topic) const
{
    return topicMap_->contains(topic);
}

} // namespace dravo::push
