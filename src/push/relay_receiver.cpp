#include "push/relay_receiver.h"

#include "base/config.h"
#include "base/json.h"
#include "base/registry.h"
#include "push/pub_sub.h"
#include "web/request.h"
#include "web/request_handler.h"
#include "web/response.h"

namespace dravo::push {

bool isRelayPeer(std::string_view address, const base::Json& peers)
{
    if (address.starts_with("::ffff:"))
        address.remove_prefix(7);
    if (address.starts_with("127.") || address == "::1")
        return true;
    if (peers.isArray())
        for (const base::Json& peer : peers.items())
            if (peer.isText() && peer.text() == address)
                return true;
    return false;
}

void RelayReceiver::get(const web::RouteArgs&)
{
    const base::Config& config = service<base::Config>();
    if (!isRelayPeer(request().remoteAddress(), config.at("pubsub.relayPeers")))
        throw web::HttpError(403);
    try {
        service<PubSub>().deliverRelayed(request().get("topic", ""), request().get("msg", ""));
    } catch (const base::ParseError& e) {
        // The sender's mistake, not the server's: it learns why, and nothing was delivered.
        throw web::HttpError(400, std::string("msg is not JSON: ") + e.what());
    }
    response().headers().set("Access-Control-Allow-Origin", "*");
    response().headers().set("Access-Control-Allow-Methods", "GET, POST");
    response().headers().set("Access-Control-Max-Age", "864000");
    response().headers().set("Access-Control-Allow-Headers", "Content-Type, Origin");
    response().write("Done");
}

void RelayReceiver::post(const web::RouteArgs& args)
{
    get(args);
}

void registerPushHandlers(base::Registry& registry)
{
    registry.addModule("standalone.qlxpubsub");
    registry.add("standalone.qlxpubsub.WampPublishHandler", web::handlerFactory<RelayReceiver>());
    registry.add("standalone.qlxpubsub.SharedRoot", web::handlerFactory<EmptyRootHandler>());
}

} // namespace dravo::push
