#include "push/push_client.h"

#include "base/error.h"
#include "base/log.h"
#include "net/event_loop.h"
#include "net/websocket.h"
#include "push/pub_sub_ws_factory.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

namespace dravo::push {

namespace {

void writeLine(std::FILE* to, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

/// The tool's one connection. It only listens: after its subscriptions it sends nothing.
class PubSubClientProtocol final : public net::WebSocketPeer {
public:
    PubSubClientProtocol(net::EventLoop& loop, std::string url, std::vector<std::string> topics)
        : loop_(loop), url_(std::move(url)), topics_(std::move(topics))
    {
    }

    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override
    {
        for (const std::string& topic : topics_)
            socket->send(subscribeRequest(topic));
    }

    void onMessage(std::string payload, bool) override
    {
        writeLine(stdout, broadcastLine(base::parseJson(payload)));
    }

    void onClose(bool wasClean, int code, const std::string& reason) override
    {
        writeLine(stderr, wasClean
                              ? base::format("The server at {} closed the connection "
                                             "(code {}{}{})",
                                             url_, code, reason.empty() ? "" : ": ", reason)
                              : base::format("The connection to {} was lost: {}", url_, reason));
        failed(1);
    }

    void onConnectFailed(const std::string& reason) override
    {
        writeLine(stderr, base::format("Cannot connect to {}: {}", url_, reason));
        failed(1);
    }

    int exitCode() const { return exitCode_; }

private:
    void failed(int code)
    {
        exitCode_ = code;
        loop_.stop();
    }

    net::EventLoop& loop_;
    std::string url_;
    std::vector<std::string> topics_;
    int exitCode_ = 0;
};

} // namespace

std::string subscribeRequest(const std::string& topic)
{
    base::JsonObject request;
    request.set("type", "subscribe");
    request.set("subscriptions", base::JsonArray{topic});
    return base::toJson(base::Json(std::move(request)));
}

std::string broadcastLine(const base::Json& message)
{
    const base::Json* topic = message.find("topic");
    const base::Json* data = message.find("data");
    if (!message.isObject() || !topic || !data)
        throw base::ValueError("A broadcast must be an object with \"topic\" and \"data\"");
    const std::string topicText = topic->isText() ? topic->text() : base::toJson(*topic);
    return topicText + " " + (data->isText() ? data->text() : base::toJson(*data));
}

int runPushClient(int argc, char** argv)
{
    CLI::App cli("PubSub Client Test");
    std::string url;
    std::vector<std::string> topics;
    cli.add_option("url", url, "WSS URL")->required();
    cli.add_option("topic", topics, "Topic")->required()->expected(1, -1);
    CLI11_PARSE(cli, argc, argv);

    net::EventLoop loop;
    auto peer = std::make_shared<PubSubClientProtocol>(loop, url, topics);
    net::WebSocketClientOptions options;
    options.protocols = {kPushProtocol};
    std::shared_ptr<net::WebSocket> socket;
    try {
        socket = net::connectWebSocket(loop, url, peer, options);
    } catch (const base::Error& e) {
        writeLine(stderr, e.what());
        return 1;
    }
    loop.onStopSignal([&](int) {
        socket->close(1000, "");
        loop.stop();
    });
    loop.run();
    return peer->exitCode();
}

} // namespace dravo::push
