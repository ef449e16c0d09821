#pragma once

#include "web/cross_domain_handler.h"

#include <string_view>

namespace dravo::base {
class Json;
class Registry;
} // namespace dravo::base

namespace dravo::push {

/// "/wampPublish": takes the push messages that another process relays (`topic`, and `msg` as
/// JSON text, from the query or a form body, GET and POST alike) and hands them to this
/// process's push servers, answering "Done". Only loopback peers and the addresses listed in
/// `pubsub.relayPeers` may relay; others get 403. A `msg` that is no JSON is a 500.
class RelayReceiver : public web::CrossDomainHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// "/" of the push process: an empty answer, whatever the method.
class EmptyRootHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs&) override {}
    void post(const web::RouteArgs&) override {}
    void put(const web::RouteArgs&) override {}
    void del(const web::RouteArgs&) override {}
    void options(const web::RouteArgs&) override {}
};

/// True for an address of the loopback range, IPv4 or IPv6 (mapped forms included), or one that
/// `peers` (a list of texts) names exactly.
bool isRelayPeer(std::string_view address, const base::Json& peers);

/// Enters the relay receiver as "standalone.qlxpubsub.WampPublishHandler" and the push
/// process's root as "standalone.qlxpubsub.SharedRoot".
void registerPushHandlers(base::Registry& registry);

} // namespace dravo::push
