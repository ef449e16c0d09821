#include "push/push_process.h"

#include "base/config.h"
#include "base/log.h"
#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/thread_pool.h"
#include "net/websocket.h"
#include "push/pub_sub.h"
#include "push/pub_sub_ws_factory.h"
#include "push/wamp_server.h"
#include "web/application.h"
#include "web/packaged_file_resource.h"
#include "web/root_resource.h"

namespace dravo::push {

namespace {

base::Logger& log()
{
    return base::logger("qlxpubsub");
}

web::RouteList pushRoutes()
{
    return {{"/WampPublish", "standalone.qlxpubsub.WampPublishHandler"},
            {"/", "standalone.qlxpubsub.SharedRoot"}};
}

std::string address(const net::Endpoint& endpoint, const char* scheme, std::uint16_t port)
{
    std::string host = endpoint.interface.empty() ? "0.0.0.0" : endpoint.interface;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return std::string(scheme) + (endpoint.secure() ? "s" : "") + "://" + host + ":" +
           std::to_string(port);
}

} // namespace

struct PushProcess::Impl {
    const base::Config& config;
    net::EventLoop& loop;
    net::ThreadPool workers{4, "push"};
    web::Services services;
    PubSub pubSub;
    std::shared_ptr<PubSubWampFactory> wamp;
    std::shared_ptr<PubSubWsFactory> plain;
    web::Application app;
    web::RootResource root{app};
    std::unique_ptr<net::WebSocketServer> wampServer;
    std::unique_ptr<net::WebSocketServer> pushServer;
    std::unique_ptr<net::HttpServer> http;
    std::uint16_t wampPort = 0;
    std::uint16_t httpPort = 0;
    std::uint16_t pushPort = 0;

    Impl(const base::Config& c, const base::Registry& registry, net::EventLoop& l,
         WampBackend& backend)
        : config(c), loop(l), pubSub(c), app(pushRoutes(), registry, services)
    {
        const web::Executor executor = [this](std::function<void()> work) {
            if (!workers.post(std::move(work)))
                throw base::Error("The push process is stopping");
        };
        wamp = std::make_shared<PubSubWampFactory>(WampSettings::fromConfig(c), backend, executor);
        pubSub.addServer(wamp);
        if (!c.text("wamp.pushServer", "").empty()) {
            plain = std::make_shared<PubSubWsFactory>();
            pubSub.addServer(plain);
        }
        pubSub.setLoop(loop);
        services.provide(const_cast<base::Config&>(config));
        services.provide(loop);
        services.provide(pubSub);
        app.setExecutor(executor);
        root.setExecutor(executor);
        for (const char* name : {"static", "source", "js"})
            root.mount(name, std::make_shared<web::PackagedFileResource>(
                                 c.text(std::string("wamp.folders.") + name)));
    }
};

PushProcess::PushProcess(const base::Config& config, const base::Registry& registry,
                         net::EventLoop& loop, WampBackend& backend)
    : impl_(std::make_unique<Impl>(config, registry, loop, backend))
{
}

PushProcess::~PushProcess()
{
    stop();
}

void PushProcess::start()
{
    Impl& p = *impl_;
    try {
        const auto wampAt = net::Endpoint::parse(p.config.text("wamp.webSocketServer"));
        p.wampServer = std::make_unique<net::WebSocketServer>(
            p.loop, [wamp = p.wamp] { return wamp->makeSession(); });
        p.wampPort = p.wampServer->listen(wampAt);
        log().info("WAMP server listening on {}", address(wampAt, "ws", p.wampPort));

        const auto httpAt = net::Endpoint::parse(p.config.text("wamp.httpServer"));
        net::HttpServerOptions options = net::HttpServerOptions::fromConfig(p.config);
        options.bodyLimit = p.root.bodyLimit();
        options.refusalAnswer = p.root.refusalAnswer();
        p.http =
            std::make_unique<net::HttpServer>(p.loop, p.root.httpHandler(), std::move(options));
        p.httpPort = p.http->listen(httpAt);
        log().info("Listening on {}", address(httpAt, "http", p.httpPort));

        if (p.plain) {
            const auto pushAt = net::Endpoint::parse(p.config.text("wamp.pushServer"));
            p.pushServer = std::make_unique<net::WebSocketServer>(
                p.loop, [plain = p.plain] { return plain->makeProtocol(); });
            p.pushPort = p.pushServer->listen(pushAt);
            log().info("WebSocket push server listening on {}", address(pushAt, "ws", p.pushPort));
        }
    } catch (...) {
        stop();
        throw;
    }
}

void PushProcess::stop()
{
    Impl& p = *impl_;
    if (p.http)
        p.http->stop();
    if (p.wampServer)
        p.wampServer->stop();
    if (p.pushServer)
        p.pushServer->stop();
    p.workers.stop();
}

} // namespace dravo::push
