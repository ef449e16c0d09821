#include "push/wamp_server.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "net/websocket.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace dravo::push {

namespace {

base::Logger& log()
{
    return base::logger("qlxpubsub");
}

// WAMP message type ids.
enum MessageType : int {
    Welcome = 0,
    Prefix = 1,
    Call = 2,
    CallResult = 3,
    CallError = 4,
    Subscribe = 5,
    Unsubscribe = 6,
    Publish = 7,
    Event = 8,
};

constexpr const char* kAuthRequest = "http://api.wamp.ws/procedure#authreq";
constexpr const char* kAuth = "http://api.wamp.ws/procedure#auth";
constexpr const char* kErrorBase = "http://api.wamp.ws/error#";
/// What one session may declare of prefixes: a client shortens a few URIs with them.
constexpr std::size_t kMaxPrefixes = 256;
constexpr std::size_t kMaxPrefixBytes = std::size_t(64) << 10;

/// A CALL answered with an error: the URI suffix and a description for the caller.
struct CallFailure {
    std::string error;
    std::string description;
};

/// application/x-www-form-urlencoded: a blank as "+", every other reserved byte as %XX.
std::string formEncode(std::string_view value)
{
    return base::replaceAll(base::percentEncode(value, " "), " ", "+");
}

class Session;

} // namespace

struct PubSubWampFactory::Hub {
    WampSettings settings;
    WampBackend& backend;
    Executor workers;
    std::map<std::string, Session*> sessions;
    /// Topic URI to the sessions subscribed to it, in the order they subscribed.
    std::map<std::string, std::vector<Session*>> topics;

    Hub(WampSettings s, WampBackend& b, Executor w)
        : settings(std::move(s)), backend(b), workers(std::move(w))
    {
    }

    void sendEvent(const std::string& topic, const base::Json& event,
                   const std::function<bool(const Session&)>& eligible);
};

namespace {

using Hub = PubSubWampFactory::Hub;

/// One WAMP session on one WebSocket connection.
class Session final : public net::WebSocketPeer, public std::enable_shared_from_this<Session> {
public:
    explicit Session(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

    const std::string& id() const { return id_; }

    std::string onConnect(const net::WebSocketRequest&) override { return kWampProtocol; }

    void onOpen(const std::shared_ptr<net::WebSocket>& socket) override
    {
        socket_ = socket;
        do
            id_ = base::randomToken(16);
        while (hub_->sessions.contains(id_));
        hub_->sessions.emplace(id_, this);
        send(base::JsonArray{int(Welcome), id_, 1, std::string("DRAVO/") + base::kBuildVersion});
    }

    void onMessage(std::string payload, bool) override
    {
        // A message that is no WAMP message a client sends is the peer's fault, which anybody
        // who reaches the port can commit: said once a session, and the session goes on. Any
        // other failure is the server's own, for the connection's guard to log as an error.
        try {
            handle(payload);
        } catch (const base::ValueError& e) { // no JSON, or a value a client never sends
            refused(e);
        } catch (const base::TypeError& e) { // a member of the wrong kind
            refused(e);
        } catch (const std::out_of_range& e) { // a member missing
            refused(e);
        }
    }

    void refused(const std::exception& e)
    {
        if (!toldMisuse_) {
            toldMisuse_ = true;
            log().warning("WAMP session {} from {} sent a message that is refused: {}", id_,
                          socket_ ? socket_->remoteAddress() : std::string("?"), e.what());
        } else {
            log().debug("WAMP session {} sent a message that is refused: {}", id_, e.what());
        }
    }

    void handle(const std::string& payload)
    {
        const base::Json message = base::parseJson(payload);
        // A type beyond 64 bits is none either, and is said so before it is read as a number.
        if (!message.isArray() || message.size() == 0 || !message[0].isInt() ||
            message[0].isBigInt())
            throw base::ValueError("A WAMP message must be an array that starts with its type");
        const base::JsonArray& items = message.items();
        switch (message[0].asInt()) {
        case Prefix:
            declarePrefix(items.at(1).text(), items.at(2).text());
            break;
        case Call:
            call(items);
            break;
        case Subscribe:
            subscribe(expand(items.at(1).text()));
            break;
        case Unsubscribe:
            unsubscribe(expand(items.at(1).text()));
            break;
        case Publish:
            publish(items);
            break;
        default:
            throw base::ValueError("WAMP message type " + message[0].integerText() +
                                   " is not one a client sends");
        }
    }

    void onClose(bool, int, const std::string&) override
    {
        for (auto& [topic, list] : hub_->topics)
            std::erase(list, this);
        hub_->sessions.erase(id_);
        socket_.reset();
    }

    void send(base::Json message)
    {
        // A send that finds the queue full closes the connection at once, and the connection
        // lets go of its session then: this one must last until the send is over.
        const auto keep = shared_from_this();
        const auto socket = socket_;
        // It fails only when the connection has ended, or when the peer does not read what it
        // is sent, which ends the connection with a warning of its own: neither is the server's
        // fault, and anybody who reaches the port can cause the second.
        if (socket && !socket->send(base::toJson(message)))
            log().debug("A WAMP message to session {} could not be sent", id_);
    }

private:
    /// Keeps a prefix of this session's, which anybody may declare before signing in: more than
    /// `kMaxPrefixes`, or more than `kMaxPrefixBytes` of them together, end the session (1008),
    /// since a peer that keeps declaring new ones would otherwise fill the server's memory.
    void declarePrefix(const std::string& prefix, const std::string& uri)
    {
        const auto it = prefixes_.find(prefix);
        std::size_t bytes = prefixBytes_ + prefix.size() + uri.size();
        if (it != prefixes_.end())
            bytes -= it->first.size() + it->second.size();
        if ((it == prefixes_.end() && prefixes_.size() >= kMaxPrefixes) ||
            bytes > kMaxPrefixBytes) {
            log().warning("WAMP session {} from {} declared more prefixes than a session may; it "
                          "is closed",
                          id_, socket_ ? socket_->remoteAddress() : std::string("?"));
            if (socket_)
                socket_->close(1008, "Too many prefixes");
            return;
        }
        prefixes_[prefix] = uri;
        prefixBytes_ = bytes;
    }

    /// A CURIE "prefix:rest" with a prefix that this session declared becomes a full URI.
    std::string expand(const std::string& uri) const
    {
        const std::size_t colon = uri.find(':');
        if (colon != std::string::npos)
            if (auto it = prefixes_.find(uri.substr(0, colon)); it != prefixes_.end())
                return it->second + uri.substr(colon + 1);
        return uri;
    }

    bool mayUseTopic(const std::string& topic) const
    {
        return authenticated_ && topic.starts_with(hub_->settings.baseUri);
    }

    void subscribe(const std::string& topic)
    {
        if (!mayUseTopic(topic))
            return;
        auto& list = hub_->topics[topic];
        if (std::find(list.begin(), list.end(), this) == list.end())
            list.push_back(this);
    }

    void unsubscribe(const std::string& topic)
    {
        if (auto it = hub_->topics.find(topic); it != hub_->topics.end())
            std::erase(it->second, this);
    }

    /// [7, topic, event], [7, topic, event, excludeMe], [7, topic, event, exclude, eligible].
    void publish(const base::JsonArray& items)
    {
        const std::string topic = expand(items.at(1).text());
        if (!mayUseTopic(topic))
            return;
        const base::Json& event = items.at(2);
        std::set<std::string> exclude;
        std::optional<std::set<std::string>> eligible;
        const auto ids = [](const base::Json& list) {
            std::set<std::string> out;
            for (const base::Json& id : list.items())
                out.insert(id.text());
            return out;
        };
        if (items.size() >= 4) {
            if (items[3].isBool()) {
                if (items[3].asBool())
                    exclude.insert(id_);
            } else {
                exclude = ids(items[3]);
            }
        }
        if (items.size() >= 5)
            eligible = ids(items[4]);
        hub_->sendEvent(topic, event, [&](const Session& s) {
            return !exclude.contains(s.id()) && (!eligible || eligible->contains(s.id()));
        });
    }

    void call(const base::JsonArray& items)
    {
        const std::string& callId = items.at(1).text();
        const std::string procedure = expand(items.at(2).text());
        const base::JsonArray args(items.begin() + 3, items.end());
        try {
            send(base::JsonArray{int(CallResult), callId, invoke(procedure, args)});
        } catch (const CallFailure& failure) {
            send(base::JsonArray{int(CallError), callId, kErrorBase + failure.error,
                                 failure.description});
        }
    }

    base::Json invoke(const std::string& procedure, const base::JsonArray& args)
    {
        if (procedure == kAuthRequest)
            return authRequest(args);
        if (procedure == kAuth)
            return authenticate(args);
        const std::string& base = hub_->settings.baseUri;
        if (authenticated_ && procedure == base + "registerPrinters")
            return onRegisterPrinters(oneArgument(args));
        if (authenticated_ && procedure == base + "updateStatus")
            return onUpdateStatus(oneArgument(args));
        throw CallFailure{"no-such-procedure", "No procedure " + procedure};
    }

    static const base::Json& oneArgument(const base::JsonArray& args)
    {
        if (args.size() != 1)
            throw CallFailure{"invalid-argument", "The procedure takes one argument, not " +
                                                      std::to_string(args.size())};
        return args[0];
    }

    // ---- WAMP-CRA ----

    base::Json authRequest(const base::JsonArray& args)
    {
        if (authenticated_)
            throw CallFailure{"already-authenticated", "The session is authenticated"};
        if (args.empty() || args[0].isNull())
            throw CallFailure{"anonymous-auth-forbidden", "Anonymous sessions are not served"};
        if (!args[0].isText())
            throw CallFailure{"invalid-argument", "The auth key must be a text"};
        const std::string& key = args[0].text();
        const auto secret = hub_->settings.authKeys.find(key);
        if (secret == hub_->settings.authKeys.end())
            throw CallFailure{"no-such-authkey", "The auth key is not accepted"};
        // A fresh challenge every time: a signature seen once never authenticates again.
        base::JsonObject challenge;
        challenge.set("authid", base::randomToken(16));
        challenge.set("authkey", key);
        challenge.set("timestamp", base::DateTime::now().toIso());
        challenge.set("sessionid", id_);
        challenge.set("extra",
                      args.size() > 1 && !args[1].isNull() ? args[1] : base::Json::object());
        challenge.set("permissions", permissions());
        pendingChallenge_ = base::toJson(base::Json(std::move(challenge)));
        pendingSecret_ = secret->second;
        return *pendingChallenge_;
    }

    base::Json authenticate(const base::JsonArray& args)
    {
        if (authenticated_)
            throw CallFailure{"already-authenticated", "The session is authenticated"};
        if (!pendingChallenge_)
            throw CallFailure{"no-authentication-requested", "Ask for a challenge first"};
        const std::string expected = wampCraSignature(pendingSecret_, *pendingChallenge_);
        pendingChallenge_.reset();
        pendingSecret_.clear();
        if (args.size() != 1 || !args[0].isText() ||
            !base::constantTimeEqual(args[0].text(), expected)) {
            log().warning("WAMP session {} from {} sent a wrong signature", id_,
                          socket_ ? socket_->remoteAddress() : "?");
            throw CallFailure{"invalid-signature", "The signature is wrong"};
        }
        onAuthenticated();
        return permissions();
    }

    /// From now on the session may use the topics under the base URI and the procedures.
    void onAuthenticated() { authenticated_ = true; }

    base::Json permissions() const
    {
        const std::string& base = hub_->settings.baseUri;
        base::JsonObject topic{{"uri", base}, {"prefix", true}, {"pub", true}, {"sub", true}};
        base::JsonObject registerPrinters{{"uri", base + "registerPrinters"}, {"call", true}};
        base::JsonObject updateStatus{{"uri", base + "updateStatus"}, {"call", true}};
        return base::JsonObject{
            {"pubsub", base::JsonArray{std::move(topic)}},
            {"rpc", base::JsonArray{std::move(registerPrinters), std::move(updateStatus)}}};
    }

    // ---- the procedures ----

    base::Json onRegisterPrinters(const base::Json& printers)
    {
        hub_->workers([hub = hub_, printers] {
            try {
                std::printf("RegisterPrinters %s\n", base::toJson(printers).c_str());
                std::fflush(stdout);
                hub->backend.registerPrinters(printers);
            } catch (...) {
                log().exception("Registering printers failed");
            }
        });
        return base::Json::array();
    }

    base::Json onUpdateStatus(const base::Json& event)
    {
        hub_->workers([hub = hub_, event] {
            try {
                hub->backend.updateStatus(updateStatusUrl(event));
            } catch (...) {
                log().exception("Updating a job status failed");
            }
        });
        return base::Json::object();
    }

    std::shared_ptr<Hub> hub_;
    std::shared_ptr<net::WebSocket> socket_;
    std::string id_;
    std::map<std::string, std::string> prefixes_;
    std::size_t prefixBytes_ = 0; // the names and URIs of `prefixes_` together
    bool toldMisuse_ = false;     // the log has said that this session sent a refused message
    bool authenticated_ = false;
    std::optional<std::string> pendingChallenge_;
    std::string pendingSecret_;
};

} // namespace

void Hub::sendEvent(const std::string& topic, const base::Json& event,
                    const std::function<bool(const Session&)>& eligible)
{
    const auto it = topics.find(topic);
    if (it == topics.end())
        return;
    const base::Json message = base::JsonArray{int(Event), topic, event};
    const auto subscribers = it->second;
    for (Session* session : subscribers)
        if (eligible(*session))
            session->send(message);
}

WampSettings WampSettings::fromConfig(const base::Config& config)
{
    WampSettings settings;
    settings.baseUri = config.text("wamp.baseUri");
    if (settings.baseUri.empty())
        throw base::ValueError("wamp.baseUri must name the URI of the push topics");
    for (const auto& [key, secret] : config.at("wamp.authKeys").members()) {
        if (!secret.isText())
            throw base::TypeError("The secret of WAMP auth key \"" + key + "\" must be a text");
        settings.authKeys.emplace(key, secret.text());
    }
    return settings;
}

PubSubWampFactory::PubSubWampFactory(WampSettings settings, WampBackend& backend, Executor workers)
    : hub_(std::make_shared<Hub>(std::move(settings), backend, std::move(workers)))
{
}

PubSubWampFactory::~PubSubWampFactory() = default;

std::shared_ptr<net::WebSocketPeer> PubSubWampFactory::makeSession()
{
    return std::make_shared<Session>(hub_);
}

void PubSubWampFactory::dispatch(const std::string& topic, const base::Json& msg)
{
    hub_->sendEvent(topic, msg, [](const Session&) { return true; });
}

std::size_t PubSubWampFactory::sessionCount() const
{
    return hub_->sessions.size();
}

std::string updateStatusUrl(const base::Json& event)
{
    if (!event.isObject())
        throw base::TypeError("A status event must be an object, not " +
                              std::string(base::kindName(event.kind())));
    std::string url = "/updjob?";
    bool first = true;
    for (const auto& [name, value] : event.members()) {
        if (!first)
            url += '&';
        first = false;
        url += formEncode(name) + "=" +
               formEncode(value.isText() ? value.text() : base::toJson(value));
    }
    return url;
}

std::string wampCraSignature(const std::string& secret, const std::string& challenge)
{
    return base::base64Encode(base::hmacSha256(secret, challenge));
}

} // namespace dravo::push
