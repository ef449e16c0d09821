#include "push/pub_sub.h"

#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "net/event_loop.h"
#include "net/http_client.h"
#include "push/push_server.h"

#include <chrono>

namespace dravo::push {

namespace {

base::Logger& log()
{
    return base::logger("pubsub");
}

/// application/x-www-form-urlencoded: a blank as "+", every other reserved byte as %XX.
std::string formEncode(std::string_view value)
{
    return base::replaceAll(base::percentEncode(value, " "), " ", "+");
}

constexpr std::chrono::seconds kRelayTimeout{10};

} // namespace

std::string relayForm(const std::string& channel, const base::Json& msg)
{
    return "topic=" + formEncode(channel) + "&msg=" + formEncode(base::toJson(msg));
}

PubSub::PubSub(const base::Config& config) : config_(config) {}

PubSub::~PubSub() = default;

void PubSub::addServer(std::shared_ptr<PushServer> server)
{
    std::lock_guard lock(mutex_);
    servers_.push_back(std::move(server));
}

void PubSub::setLoop(net::EventLoop& loop)
{
    loop_ = &loop;
}

void PubSub::publish(const std::string& channel, const base::Json& msg) noexcept
{
    try {
        const base::Json& relay = config_.at("pubsub.relay");
        if (relay.truthy())
            publishRelay(relay.text(), channel, msg);
        else
            publishLocal(channel, msg);
    } catch (...) {
        try {
            log().exception("publish");
        } catch (...) {
            // Logging itself failed; the publisher must still go on.
        }
    }
}

void PubSub::dispatch(const std::string& channel, const base::Json& msg) noexcept
{
    try {
        publishLocal(channel, msg);
    } catch (...) {
        try {
            log().exception("dispatch");
        } catch (...) {
            // Logging itself failed; the device must still go on.
        }
    }
}

void PubSub::publishLocal(const std::string& channel, const base::Json& msg)
{
    net::EventLoop* loop = loop_;
    if (!loop)
        return;
    // One copy for all servers: each dispatch only reads it, and all run on the loop thread.
    auto shared = std::make_shared<const base::Json>(msg);
    for (auto& server : servers())
        loop->post([server, channel, shared] { server->dispatch(channel, *shared); });
}

void PubSub::deliverRelayed(const std::string& channel, std::string_view msgText)
{
    net::EventLoop* loop = loop_;
    if (!loop)
        return;
    auto list = servers();
    if (list.empty())
        return;
    auto shared = std::make_shared<const base::Json>(base::parseJson(msgText));
    for (auto& server : list)
        loop->post([server, channel, shared] { server->dispatch(channel, *shared); });
}

std::vector<std::shared_ptr<PushServer>> PubSub::servers()
{
    std::lock_guard lock(mutex_);
    return servers_;
}

void PubSub::publishRelay(const std::string& url, const std::string& channel, const base::Json& msg)
{
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = relayForm(channel, msg);
    request.timeout = kRelayTimeout;
    const net::HttpClientResponse response = net::HttpClient::fetch(request);
    if (response.status != 200)
        base::logger("").error("Error on PubSubRelay.publish: {}", response.status);
}

} // namespace dravo::push
