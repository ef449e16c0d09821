/*
 * Runs WebSocket connections on Boost.Beast, over plain TCP or TLS, for a server and for a client.
 * A listener's callback or connectWebSocket makes a Connection, whose accept or connect starts a
 * chain of asynchronous steps on the loop thread that leads to opened; from there a read chain and
 * a write chain run side by side until finish. send and close touch just atomics on the calling
 * thread and dispatch the rest to the loop. Pending handlers hold a shared pointer that keeps
 * their connection alive, and closed_ tells them that it ended in the meantime.
 */
#include "net/websocket.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "net/event_loop.h"
#include "net/tcp_acceptor.h"
#include "net/tls_context.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.websocket");
}

// Bounds the header of the upgrade request to 16384 bytes; a longer one fails the read in
// readUpgrade, and the connection ends before onConnect is asked.
constexpr std::size_t maxHandshakeBytes = 16 << 10;
constexpr const char* serverName = "DRAVO";

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

/// The comma-separated tokens of every field of `name`.
std::vector<std::string> headerTokens(const HttpHeaders& headers, std::string_view name)
{
    std::vector<std::string> tokens;
    // A client may put its list in one field or spread it over several: "a, b" and "c" give the
    // tokens a, b and c. Empty tokens, as in "a,,b", are skipped.
    for (std::string_view field : headers.all(name))
        for (const std::string& part : base::split(field, ','))
            if (const auto token = base::trim(part); !token.empty())
                tokens.emplace_back(token);
    return tokens;
}

// Runs a peer callback and turns an exception into a log entry, so that it neither escapes into
// the event loop nor skips the steps that follow, such as the next read. onConnect does not go
// through here, because its exception must become a 403 answer.
template <class F>
void guarded(const char* callback, F&& f)
{
    try {
        f();
    } catch (...) {
        log().exception("Error in the WebSocket callback {}", callback);
    }
}

/// What the server keeps of each connection, so that `stop` reaches them all.
class ConnectionBase : public WebSocket, public std::enable_shared_from_this<ConnectionBase> {
public:
    /// Ends the connection at once, without a closing handshake. Loop thread only.
    virtual void drop(int code, const std::string& reason) = 0;
};

} // namespace

// Shared by the server, its listener callbacks and its connections, so it can outlive the
// WebSocketServer object. It points back to the connections weakly, which avoids a cycle.
// `context` is a reference, so the loop must outlive them.
struct WebSocketCore {
    WebSocketCore(asio::io_context& context, WebSocketServer::PeerFactory makePeer,
                  WebSocketOptions options)
        : context(context), makePeer(std::move(makePeer)), options(std::move(options))
    {
    }

    asio::io_context& context;
    WebSocketServer::PeerFactory makePeer;
    WebSocketOptions options;
    // Set by stop and never cleared; listen throws from then on.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    // The raw pointer is just a key that finish can erase by `this`; stop reaches the object
    // through the weak pointer, which yields nothing once the connection is being destroyed.
    std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> connections;

    void add(const std::shared_ptr<ConnectionBase>& c)
    {
        std::lock_guard lock(mutex);
        connections.emplace(c.get(), c);
    }
    void remove(ConnectionBase* c)
    {
        std::lock_guard lock(mutex);
        connections.erase(c);
    }
};

namespace {

/// One connection over a plain or a TLS stream, server or client side. All its state but the
/// counters of `send` lives on the loop thread.
template <class Next>
class Connection final : public ConnectionBase {
public:
    static constexpr bool tls = std::is_same_v<Next, TlsStream>;

    /// `tlsContext` is what a TLS stream among `args` refers to; the connection keeps it.
    template <class... Args>
    Connection(asio::io_context& context, std::shared_ptr<asio::ssl::context> tlsContext,
               std::shared_ptr<WebSocketPeer> peer, WebSocketOptions options, Args&&... args)
        : context_(context), tlsContext_(std::move(tlsContext)), ws_(std::forward<Args>(args)...),
          peer_(std::move(peer)), options_(std::move(options))
    {
        // A message above the limit makes the read fail, which ends the connection through
        // readFailed.
        ws_.read_message_max(options_.maxMessageBytes);
    }

    // ---- WebSocket ----

    bool send(std::string payload, bool binary) override
    {
        // accepting_ starts out true, so a client may send before the connection opens.
        if (!accepting_)
            return false;
        const std::size_t size = payload.size();
        // The bytes are reserved before the comparison, so that threads sending at the same time
        // count each other's messages. With a limit of 16777216 and 16777000 bytes queued, a
        // 300-byte message gives 16777300: it is refused and its 300 bytes are taken back. A total
        // equal to the limit still passes.
        if (queued_.fetch_add(size) + size > options_.maxQueuedBytes) {
            queued_.fetch_sub(size);
            log().warning("The WebSocket peer {} does not read its messages; dropping it",
                          remoteAddress());
            accepting_ = false;
            // On the loop thread, dispatch runs the drop inside this call, so the peer's final
            // callback can run before send returns.
            asio::dispatch(context_, [self = self()] { self->drop(1006, "write queue full"); });
            return false;
        }
        asio::dispatch(context_, [self = self(), payload = std::move(payload), binary]() mutable {
            self->enqueue(std::move(payload), binary);
        });
        return true;
    }

    // Refuses new messages at once on the calling thread and leaves the closing to the loop
    // thread. On an open connection the messages already in queue_ are written first, because the
    // close frame waits for an empty queue.
    void close(int code, std::string reason) override
    {
        accepting_ = false;
        asio::dispatch(context_, [self = self(), code, reason = std::move(reason)]() mutable {
            self->requestClose(code, std::move(reason));
        });
    }

    bool isOpen() const override { return open_; }

    std::string protocol() const override
    {
        std::lock_guard lock(infoMutex_);
        return protocol_;
    }

    std::string remoteAddress() const override
    {
        std::lock_guard lock(infoMutex_);
        return remote_;
    }

    std::size_t queuedBytes() const override { return queued_; }

    void drop(int code, const std::string& reason) override
    {
        if (closed_)
            return;
        finish(false, code, reason);
    }

    // ---- server side ----

    void accept(std::shared_ptr<WebSocketCore> core)
    {
        // Setting core_ marks this as a server connection; finish and requestClose tell the two
        // sides apart by it. shared_from_this needs an object that a shared_ptr already owns, so
        // this work cannot move into the constructor.
        core_ = std::move(core);
        core_->add(shared_from_this());
        error_code ec;
        // Errors are ignored here: the client may be gone already, in which case the address stays
        // empty and the handshake or the read fails on its own.
        const auto remote = lowest().socket().remote_endpoint(ec);
        if (!ec)
            setInfo(remote_, remote.address().to_string());
        lowest().socket().set_option(tcp::no_delay(true), ec);
        // One deadline, 30 seconds by default, covers the TLS handshake, the reading of the
        // request and the sending of a refusal. useStreamTimeouts replaces it when the request is
        // accepted.
        lowest().expires_after(options_.handshakeTimeout);
        if constexpr (tls) {
            ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                             [self = self()](const error_code& e) {
                                                 if (self->closed_)
                                                     return;
                                                 if (e)
                                                     return self->failHandshake("TLS", e);
                                                 self->readUpgrade();
                                             });
        } else {
            readUpgrade();
        }
    }

    // ---- client side ----

    void connect(std::string host, std::string port, std::string target,
                 std::vector<std::string> protocols)
    {
        host_ = std::move(host);
        target_ = std::move(target);
        offered_ = std::move(protocols);
        // Kept as a member, since destroying a resolver cancels its pending operation.
        resolver_.emplace(context_);
        resolver_->async_resolve(
            host_, port, [self = self()](const error_code& ec, tcp::resolver::results_type found) {
                if (self->closed_)
                    return;
                if (ec)
                    return self->failConnect("cannot resolve " + self->host_ + ": " + ec.message());
                // This deadline covers connecting and TLS; useStreamTimeouts replaces it before
                // the WebSocket handshake.
                self->lowest().expires_after(self->options_.handshakeTimeout);
                // Tries the resolved addresses in turn; `where` is the one that answered.
                self->lowest().async_connect(
                    found, [self](const error_code& e, const tcp::endpoint& where) {
                        if (self->closed_)
                            return;
                        if (e)
                            return self->failConnect("cannot connect to " + self->host_ + ": " +
                                                     e.message());
                        self->setInfo(self->remote_, where.address().to_string());
                        error_code ignored;
                        self->lowest().socket().set_option(tcp::no_delay(true), ignored);
                        self->clientTls();
                    });
            });
    }

private:
    // The asynchronous steps capture this pointer, so the connection lives while an operation is
    // pending, even when nobody else holds it. The cast is needed because enable_shared_from_this
    // sits in ConnectionBase.
    std::shared_ptr<Connection> self()
    {
        return std::static_pointer_cast<Connection>(shared_from_this());
    }

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(ws_); }

    void setInfo(std::string& field, std::string value)
    {
        std::lock_guard lock(infoMutex_);
        field = std::move(value);
    }

    /// From the handshake on, the WebSocket layer keeps the time: pings on silence.
    void useStreamTimeouts()
    {
        // The TCP stream's own timer must be off, or the deadline set in accept or connect would
        // cut off a connection that is already open.
        lowest().expires_never();
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = options_.handshakeTimeout;
        // Beast pings when half of idle_timeout has passed in silence, hence the factor two: with
        // an idleTimeout of 60 seconds the ping goes out after 60 and the connection fails after
        // 120.
        timeout.idle_timeout = 2 * options_.idleTimeout;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
    }

    // Reading the request here, and not inside async_accept, lets upgradeRead consult the peer and
    // answer with an ordinary HTTP status while the connection is still plain HTTP.
    void readUpgrade()
    {
        upgrade_.emplace();
        upgrade_->header_limit(maxHandshakeBytes);
        http::async_read(ws_.next_layer(), buffer_, *upgrade_,
                         [self = self()](const error_code& ec, std::size_t) {
                             if (self->closed_)
                                 return;
                             if (ec)
                                 return self->failHandshake("HTTP", ec);
                             self->upgradeRead();
                         });
    }

    void upgradeRead()
    {
        const auto& message = upgrade_->get();
        if (!websocket::is_upgrade(message))
            return refuse(http::status::upgrade_required,
                          "This address takes WebSocket connections.");
        WebSocketRequest request;
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        request.protocols = headerTokens(request.headers, "Sec-WebSocket-Protocol");
        request.remoteAddress = remoteAddress();
        std::string chosen;
        // onConnect runs on the loop thread, so a slow one holds up the other connections of the
        // loop.
        try {
            chosen = peer_->onConnect(request);
        } catch (...) {
            log().exception("WebSocket connection from {} refused", request.remoteAddress);
            return refuse(http::status::forbidden, "Forbidden");
        }
        // If the client offers "a, b", the choice "b" stands, while "c" is logged and cleared: the
        // answer then names no protocol and the connection still opens.
        if (!chosen.empty() && std::find(request.protocols.begin(), request.protocols.end(),
                                         chosen) == request.protocols.end()) {
            log().debug("{} did not offer the sub-protocol {}", request.remoteAddress, chosen);
            chosen.clear();
        }
        // Stored before the handshake is answered, so that onOpen already finds it through
        // protocol().
        setInfo(protocol_, chosen);
        // The decorator runs later, while the answer is being built, so it holds its own copy of
        // `chosen`.
        ws_.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& r) {
            r.set(http::field::server, serverName);
            if (!chosen.empty())
                r.set(http::field::sec_websocket_protocol, chosen);
        }));
        useStreamTimeouts();
        ws_.async_accept(upgrade_->get(), [self = self()](const error_code& ec) {
            if (self->closed_)
                return;
            if (ec)
                return self->failHandshake("WebSocket", ec);
            self->upgrade_.reset();
            self->opened();
        });
    }

    /// Answers a request that cannot become a WebSocket connection, then drops it.
    void refuse(http::status status, std::string text)
    {
        // async_write refers to the response until the write is done, so the handler shares its
        // ownership. The 11 is Beast's notation for HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, serverName);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        // An answer with status 426 has to name the protocol that the client should switch to.
        if (status == http::status::upgrade_required)
            response->set(http::field::upgrade, "websocket");
        response->keep_alive(false);
        response->body() = std::move(text);
        response->prepare_payload();
        http::async_write(ws_.next_layer(), *response,
                          [self = self(), response](const error_code&, std::size_t) {
                              // The connection never opened, so finish closes the socket and
                              // releases the peer without a callback. If a drop came first, it
                              // does nothing.
                              self->finish(false, 1006, "refused");
                          });
    }

    void clientTls()
    {
        if constexpr (tls) {
            // Both settings must precede the handshake: the first tells the server which host is
            // wanted, so that it can pick its certificate, and the second checks the certificate
            // against that name. Under verify_none the handshake goes on whatever the check says.
            SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host_.c_str());
            ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification(host_));
            ws_.next_layer().async_handshake(
                asio::ssl::stream_base::client, [self = self()](const error_code& ec) {
                    if (self->closed_)
                        return;
                    if (ec)
                        return self->failConnect("TLS with " + self->host_ +
                                                 " failed: " + ec.message());
                    self->clientHandshake();
                });
        } else {
            clientHandshake();
        }
    }

    void clientHandshake()
    {
        const std::string offer = base::join(offered_, ", ");
        // The protocols a and b go out as one field, "a, b"; with none the field is left out.
        ws_.set_option(websocket::stream_base::decorator([offer](websocket::request_type& r) {
            r.set(http::field::user_agent, serverName);
            if (!offer.empty())
                r.set(http::field::sec_websocket_protocol, offer);
        }));
        useStreamTimeouts();
        // async_handshake writes the server's answer into this object, so the handler shares its
        // ownership and can read it afterwards.
        auto response = std::make_shared<websocket::response_type>();
        ws_.async_handshake(
            *response, host_, target_, [self = self(), response](const error_code& ec) {
                if (self->closed_)
                    return;
                if (ec)
                    return self->failConnect("the WebSocket handshake with " + self->host_ +
                                             " failed: " + ec.message());
                // A missing field gives an empty string, which is accepted even if protocols were
                // offered. A name outside the offer ends the attempt with onConnectFailed,
                // although the handshake itself succeeded.
                const std::string chosen((*response)[http::field::sec_websocket_protocol]);
                const auto& offered = self->offered_;
                if (!chosen.empty() &&
                    std::find(offered.begin(), offered.end(), chosen) == offered.end())
                    return self->failConnect("the server chose the sub-protocol " + chosen +
                                             ", which was not offered");
                self->setInfo(self->protocol_, chosen);
                self->opened();
            });
    }

    // Used on the server side, where the log is the one trace of such a failure: finish makes no
    // callback for a server connection that never opened.
    void failHandshake(const char* stage, const error_code& ec)
    {
        log().debug("{} handshake with {} failed: {}", stage, remoteAddress(), ec.message());
        finish(false, 1006, ec.message());
    }

    // Ends a client's attempt before it opened. closed_ is set before the callback, so that a
    // close called from onConnectFailed finds nothing left to end.
    void failConnect(std::string reason)
    {
        if (closed_)
            return;
        closed_ = true;
        accepting_ = false;
        error_code ignored;
        lowest().socket().close(ignored);
        auto peer = std::move(peer_);
        guarded("onConnectFailed", [&] { peer->onConnectFailed(reason); });
    }

    // ---- open ----

    void opened()
    {
        // Both flags precede onOpen: a send from the callback can then be written at once, and an
        // end during the callback is reported through onClose.
        open_ = true;
        openSeen_ = true;
        guarded("onOpen", [&] { peer_->onOpen(self()); });
        // onOpen can end the connection, for instance with a send that overfills the queue; peer_
        // is then gone and no read may start.
        if (closed_)
            return;
        readMessage();
        if (!queue_.empty() && !writing_)
            writeNext();
        else if (closeCode_ && !writing_)
            startClose();
    }

    // Keeps one read pending by starting the next after each message. This must go on even for a
    // peer that only sends, because Beast answers pings and notices close frames within a read.
    void readMessage()
    {
        ws_.async_read(readBuffer_, [self = self()](const error_code& ec, std::size_t) {
            if (self->closed_)
                return;
            if (ec)
                return self->readFailed(ec);
            std::string payload = beast::buffers_to_string(self->readBuffer_.cdata());
            // async_read appends to the buffer; without this the next message would begin with the
            // bytes of this one.
            self->readBuffer_.consume(self->readBuffer_.size());
            const bool binary = self->ws_.got_binary();
            guarded("onMessage", [&] { self->peer_->onMessage(std::move(payload), binary); });
            if (!self->closed_)
                self->readMessage();
        });
    }

    void readFailed(const error_code& ec)
    {
        // After our own close frame, the close operation reports the end.
        if (closeCode_ && ec == asio::error::operation_aborted)
            return;
        // The closing handshake that we started can show up in the pending read first; the peer is
        // then told our own code and reason.
        if (closeCode_ && ec == websocket::error::closed)
            return finish(true, closeCode_, closeReason_);
        // The other side closed first, so its code and reason go to onClose.
        if (ec == websocket::error::closed) {
            const auto& why = ws_.reason();
            return finish(true, static_cast<int>(why.code),
                          std::string(why.reason.data(), why.reason.size()));
        }
        log().debug("WebSocket connection with {} lost: {}", remoteAddress(), ec.message());
        finish(false, 1006, ec.message());
    }

    // ---- writing ----

    void enqueue(std::string payload, bool binary)
    {
        if (closed_)
            return; // the counter was reset when the connection finished
        // A message that another thread sent just before the close can arrive here after it. It is
        // discarded and its bytes are given back.
        if (closeCode_) {
            queued_ -= payload.size();
            return;
        }
        // Before the opening the message just waits; while a write is running, that write's
        // handler takes it in its turn.
        queue_.push_back({std::move(payload), binary});
        if (open_ && !writing_)
            writeNext();
    }

    void writeNext()
    {
        // Beast allows one write at a time, and writing_ enforces that. The message type is a
        // setting of the stream, so it is set anew for each message.
        writing_ = true;
        ws_.binary(queue_.front().binary);
        // async_write refers to the payload without copying it, so the message stays at the front
        // until the handler runs. push_back on a deque leaves references to its elements valid, so
        // enqueue may add more meanwhile.
        ws_.async_write(asio::buffer(queue_.front().payload),
                        [self = self()](const error_code& ec, std::size_t) {
                            // finish has emptied queue_ in this case, and front() on an empty
                            // deque is undefined.
                            if (self->closed_)
                                return;
                            self->writing_ = false;
                            self->queued_ -= self->queue_.front().payload.size();
                            self->queue_.pop_front();
                            if (ec)
                                return self->finish(false, 1006, ec.message());
                            if (!self->queue_.empty())
                                self->writeNext();
                            else if (self->closeCode_)
                                self->startClose();
                        });
    }

    // The first request wins; later ones change neither code nor reason. While a write is running,
    // the closing is left to its handler, which drains the queue first. A client that is not open
    // yet ends at once and hears onConnectFailed.
    void requestClose(int code, std::string reason)
    {
        if (closed_ || closeCode_)
            return;
        closeCode_ = code;
        closeReason_ = std::move(reason);
        if (!open_) {
            // Not open yet: there is no handshake to close, so the attempt simply ends.
            if (openSeen_ || !core_)
                finish(false, code, closeReason_);
            return;
        }
        if (!writing_)
            startClose();
    }

    void startClose()
    {
        open_ = false;
        websocket::close_reason why(static_cast<std::uint16_t>(closeCode_));
        // A close frame carries at most 125 bytes, two of them the code, which leaves 123 for the
        // reason. A reason of 200 bytes is cut on the wire, while closeReason_ keeps it whole for
        // onClose.
        why.reason = closeReason_.substr(0, 123);
        ws_.async_close(why, [self = self()](const error_code& ec) {
            if (self->closed_)
                return;
            if (ec)
                return self->finish(false, 1006, ec.message());
            self->finish(true, self->closeCode_, self->closeReason_);
        });
    }

    /// The connection is over: tell the peer once and let go of it.
    void finish(bool clean, int code, const std::string& reason)
    {
        if (closed_)
            return;
        // The flags come first: closing the socket cancels the pending operations, whose handlers
        // then return at once, and calls made from the final callback find the connection ended.
        closed_ = true;
        open_ = false;
        accepting_ = false;
        error_code ignored;
        lowest().socket().close(ignored);
        queue_.clear();
        queued_ = 0;
        // Removed before the callback, so that connectionCount no longer includes it when onClose
        // runs. This locks the core's mutex, which the caller must therefore not hold.
        if (core_)
            core_->remove(this);
        auto peer = std::move(peer_);
        // An opened connection gets onClose, a client that never opened gets onConnectFailed, and
        // a server connection that never opened gets neither.
        if (openSeen_)
            guarded("onClose", [&] { peer->onClose(clean, code, reason); });
        else if (!core_)
            guarded("onConnectFailed", [&] { peer->onConnectFailed(reason); });
    }

    struct Outgoing {
        std::string payload;
        bool binary;
    };

    asio::io_context& context_;
    // Declared before ws_, so that it is destroyed after the stream that uses it; null for a plain
    // stream.
    std::shared_ptr<asio::ssl::context> tlsContext_;
    websocket::stream<Next> ws_;
    std::shared_ptr<WebSocketPeer> peer_;
    WebSocketOptions options_;
    // Set by accept, so it stays null on the client side.
    std::shared_ptr<WebSocketCore> core_;
    std::optional<tcp::resolver> resolver_;

    mutable std::mutex infoMutex_;
    std::string remote_;
    std::string protocol_;

    // Atomic, because send, isOpen and queuedBytes use them on the calling thread while the loop
    // thread changes them.
    std::atomic<bool> open_{false};
    std::atomic<bool> accepting_{true};
    std::atomic<std::size_t> queued_{0};
    // Unlike open_, this stays true after the end. It and the members down to queue_ belong to the
    // loop thread and need no lock.
    bool openSeen_ = false;
    bool closed_ = false;
    bool writing_ = false;
    // 0 means that no close was requested; enqueue, writeNext and readFailed test it as a flag.
    int closeCode_ = 0;
    std::string closeReason_;
    std::deque<Outgoing> queue_;

    beast::flat_buffer buffer_;
    beast::flat_buffer readBuffer_;
    std::optional<http::request_parser<http::empty_body>> upgrade_;

    std::string host_;
    std::string target_;
    std::vector<std::string> offered_;
};

struct ParsedUrl {
    bool secure = false;
    std::string host;
    std::string port;
    std::string target;
};

// Splits the URL by hand. After the scheme, "host:8443/a?b=1#c" gives the authority "host:8443",
// from which come host and port, and the target "/a?b=1". The scheme is matched in lower case
// only.
ParsedUrl parseWebSocketUrl(const std::string& url)
{
    ParsedUrl parsed;
    std::string_view rest = url;
    if (rest.starts_with("wss://")) {
        parsed.secure = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else {
        throw base::ValueError("\"" + url + "\" is no ws:// or wss:// URL");
    }
    const std::size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // A query may follow the host directly: "host?x=1" gives the target "/?x=1".
    if (target.front() != '/')
        target.insert(0, "/");
    // A fragment has no meaning for the server and is not sent.
    if (const auto hash = target.find('#'); hash != std::string::npos)
        target.erase(hash);
    if (authority.find('@') != std::string_view::npos)
        throw base::ValueError("\"" + url + "\": user names in WebSocket URLs are not supported");
    std::string_view port;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw base::ValueError("\"" + url + "\" has a broken IPv6 address");
        // "[::1]:9000" gives the host "::1" and the port "9000"; the brackets just keep the colons
        // of the address apart from the one before the port.
        parsed.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                throw base::ValueError("\"" + url + "\" has a broken port");
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    if (parsed.host.empty())
        throw base::ValueError("\"" + url + "\" names no host");
    // Also taken for "host:", where nothing follows the colon.
    if (port.empty()) {
        parsed.port = parsed.secure ? "443" : "80";
    } else {
        // The number serves just as a check for 1 to 65535; the port goes on as text, which is
        // what the resolver takes.
        const auto number = base::parseInt(port);
        if (!number || *number < 1 || *number > 65535)
            throw base::ValueError("\"" + url + "\" has a broken port");
        parsed.port = std::string(port);
    }
    parsed.target = std::move(target);
    return parsed;
}

std::shared_ptr<asio::ssl::context> clientTlsContext(const WebSocketClientOptions& options)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    error_code ec;
    // A caFile replaces the system's certificates and does not add to them. It is loaded even when
    // verifyTls is off, so an unreadable file throws in either case.
    if (options.caFile.empty())
        context->set_default_verify_paths(ec);
    else
        context->load_verify_file(options.caFile, ec);
    if (ec)
        throw base::SystemError("Cannot read the trusted certificates: " + ec.message());
    context->set_verify_mode(options.verifyTls ? asio::ssl::verify_peer : asio::ssl::verify_none);
    return context;
}

} // namespace

WebSocketServer::WebSocketServer(EventLoop& loop, PeerFactory makePeer, WebSocketOptions options)
    : loop_(loop), core_(std::make_shared<WebSocketCore>(loop.context(), std::move(makePeer),
                                                         std::move(options)))
{
}

WebSocketServer::~WebSocketServer()
{
    stop();
}

std::uint16_t WebSocketServer::listen(const Endpoint& endpoint)
{
    if (core_->stopping)
        throw base::Error("The server has been stopped");
    // Made before the port is taken, so that an unreadable key or certificate throws without
    // leaving a listener behind. The connections of this listener share the one context.
    std::shared_ptr<asio::ssl::context> tls =
        endpoint.secure() ? makeServerTlsContext(endpoint) : nullptr;
    // The callback holds the core and the TLS context but not the server object, so it does not
    // depend on that object's lifetime.
    auto listener = TcpAcceptor::open(
        core_->context, endpoint, log(),
        [core = core_, tls, description = endpoint.description](tcp::socket socket, std::uint16_t) {
            std::shared_ptr<WebSocketPeer> peer;
            try {
                peer = core->makePeer();
            } catch (...) {
                log().exception("Cannot make a handler for a WebSocket connection on {}",
                                description);
                // Returning destroys the socket, which closes this one connection; the exception
                // does not reach the acceptor.
                return;
            }
            if (tls) {
                // The socket and `*tls` are passed on to the stream's constructor. Once this
                // callback returns, the handlers that accept started keep the connection alive.
                auto c = std::make_shared<Connection<TlsStream>>(
                    core->context, tls, std::move(peer), core->options, std::move(socket), *tls);
                c->accept(core);
            } else {
                auto c = std::make_shared<Connection<PlainStream>>(
                    core->context, nullptr, std::move(peer), core->options, std::move(socket));
                c->accept(core);
            }
        });
    log().debug("WebSocket server listening on {} (port {})", endpoint.description,
                listener->port());
    listeners_.push_back(listener);
    return listener->port();
}

void WebSocketServer::stop()
{
    core_->stopping = true;
    for (auto& listener : listeners_)
        listener->close();
    // Strong pointers are collected under the lock and used after it is released: drop leads to
    // finish, which locks the same mutex to erase the connection and would otherwise deadlock.
    std::vector<std::shared_ptr<ConnectionBase>> open;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& [raw, weak] : core_->connections)
            if (auto c = weak.lock())
                open.push_back(std::move(c));
    }
    // Opened connections report onClose with wasClean false and code 1001; those still in the
    // handshake end without a callback.
    for (auto& c : open)
        c->drop(1001, "server stopped");
}

std::size_t WebSocketServer::connectionCount() const
{
    // Connections count from accept until finish, so handshakes in progress are included.
    std::lock_guard lock(core_->mutex);
    return core_->connections.size();
}

std::shared_ptr<WebSocket> connectWebSocket(EventLoop& loop, const std::string& url,
                                            std::shared_ptr<WebSocketPeer> peer,
                                            WebSocketClientOptions options)
{
    // A malformed URL, like an unreadable certificate file below, throws on the calling thread
    // before a connection exists, and the peer hears nothing of it.
    const ParsedUrl parsed = parseWebSocketUrl(url);
    std::string host = parsed.host;
    std::vector<std::string> protocols = options.protocols;
    // Copies just the base part: the connection needs the limits, while the protocols go to
    // connect and the TLS settings into the context.
    const WebSocketOptions limits = options;
    if (parsed.secure) {
        auto context = clientTlsContext(options);
        auto c = std::make_shared<Connection<TlsStream>>(loop.context(), context, std::move(peer),
                                                         limits, loop.context(), *context);
        // On the loop thread this starts connect at once. The outcome still reaches the peer
        // later, since the resolver reports through the loop.
        asio::dispatch(loop.context(), [c, host, parsed, protocols] {
            c->connect(host, parsed.port, parsed.target, protocols);
        });
        return c;
    }
    auto c = std::make_shared<Connection<PlainStream>>(loop.context(), nullptr, std::move(peer),
                                                       limits, loop.context());
    asio::dispatch(loop.context(), [c, host, parsed, protocols] {
        c->connect(host, parsed.port, parsed.target, protocols);
    });
    return c;
}

} // namespace dravo::net
