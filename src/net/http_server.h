#pragma once

#include "net/endpoint.h"
#include "net/exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::net {

class EventLoop;
struct HttpServerCore;
class SendBudget;
class TcpAcceptor;

/// The largest body that one request may carry, asked once its header has been read: from its
/// method and its target as sent. Called on the event loop thread, so it must not block.
using BodyLimit = std::function<std::uint64_t(std::string_view method, std::string_view target)>;

/// Checks a request from its request line and headers alone, once they are read and before any
/// of its body is: an answer to send instead (a missing sign-in, a wrong run id), after which
/// the connection is closed, or nothing to go on. `head` has no body. Called on the event loop
/// thread, so it must not block.
using HeaderCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

/// Why the server itself refuses a request, before the application gets it.
enum class RefusalKind {
    /// The body passes the limit of its route (413).
    TooLarge,
    /// Bodies in memory and spool files together hold all they may (503).
    Busy,
    /// The body's connection made room for another address's at the bound of client
    /// connections (503).
    Displaced,
    /// The client's address holds all the connections it may (503).
    TooManyConnections,
    /// The body arrives more slowly than the least rate (408).
    TooSlow,
    /// The working folder's disk has no room for the body (507), or only the room that spool
    /// files leave free (503).
    DiskFull,
    /// A large answer to a GET finds no room: answers that wait for their clients fill the
    /// memory and the spool files that they may take (503). Asked again, it is made again.
    AnswersHeld,
};

struct Refusal {
    RefusalKind kind;
    int status;
    /// The limit that was passed: bytes for TooLarge, bytes a second for TooSlow, connections
    /// for TooManyConnections.
    std::uint64_t limit = 0;
    /// Seconds after which the client may try again, for a 503.
    int retryAfter = 0;
};

/// Words a refusal for the client, in its language where the application knows it. `head` is
/// empty for a connection refused before its first request. Called on the event loop thread.
using RefusalAnswer = std::function<HttpResponse(const HttpRequest& head, const Refusal&)>;

/// Whether a request comes from this server's own processes (its label workers and tools),
/// told from its request line and headers alone. Called on the event loop thread, so it must
/// not block.
using OwnRequest = std::function<bool(const HttpRequest& head)>;

/// Descriptors that the bound of client connections leaves to the server's own work: its
/// store, logs, label workers' and tools' connections, child processes, spool files. A running
/// server with four label workers busy holds a few dozen; this leaves room for many times that.
constexpr std::size_t descriptorReserve = 1024;

/// The bound of client connections that a process with `descriptorLimit` open descriptors
/// keeps: what is left after the reserve (a quarter of the limit, for a limit under four times
/// `descriptorReserve`), halved, since a connection holds a second descriptor while its request
/// runs (by which the server notices a client that leaves).
std::size_t connectionBound(std::uint64_t descriptorLimit);

/// `bytes` as people read a limit: "64 KiB", "256 MiB", "1 GiB", "1.5 MiB", "700 bytes".
std::string byteSize(std::uint64_t bytes);

/// The server's own words for a refusal, in English plain text, and its Retry-After.
HttpResponse plainRefusal(const Refusal& refusal);

/// Limits and time-outs of an HttpServer. A request beyond a limit is answered with its error
/// status (413, 414, 431) and the connection closed; the server goes on.
struct HttpServerOptions {
    /// Largest request body, after chunked decoding: the ceiling of every request.
    std::uint64_t maxRequestBytes = 1073741824;
    /// The limit of each request below that ceiling; empty means the ceiling for all. A body
    /// announced larger is answered 413 before any of it is read; a chunked body is cut off
    /// with 413 at the chunk that passes the limit.
    BodyLimit bodyLimit;
    /// Largest request line plus header fields.
    std::size_t maxHeaderBytes = 64 * 1024;
    /// Longest path (the target before "?"); longer ones get 414.
    std::size_t maxPathBytes = 4096;
    /// How long a connection may take to deliver a request's header, counted from the moment
    /// the server waits for it (so also the idle time of a kept-alive connection).
    std::chrono::milliseconds requestTimeout{60'000};
    /// How long reading a body or writing a response may go without progress.
    std::chrono::milliseconds ioTimeout{60'000};
    /// An open stream whose client lets this much pile up unread is closed, so that a
    /// subscriber that stops reading counts as a failed write and costs no more memory.
    std::size_t maxStreamBacklog = 8 << 20;
    /// How long a TLS client may take for its handshake.
    std::chrono::milliseconds handshakeTimeout{30'000};
    /// What the bodies held in memory may take together: request bodies being read and those of
    /// requests that still run. A body that does not fit goes to a spool file instead.
    std::uint64_t bodyMemoryBytes = 64 << 20;
    /// What spool files may take together. A body that fits neither here nor in memory is
    /// refused with 503 and its connection closed.
    std::uint64_t spoolBytes = 2ull << 30;
    /// What the pieces of answers made a piece at a time (downloads of large blobs) may hold
    /// together: made and not yet written. A connection whose next piece does not fit waits
    /// its turn, and one whose client takes nothing for a few seconds lets go of its share.
    std::uint64_t pieceMemoryBytes = 64 << 20;
    /// A budget for pieces that several servers share, in place of one of their own.
    std::shared_ptr<SendBudget> pieceBudget;
    /// What answers made whole hold in memory together while they wait for their clients (those
    /// larger than a piece; see `holdAnswer`). One that does not fit goes to a spool file, and so
    /// does one whose client takes nothing for a few seconds. A GET whose answer fits neither is
    /// refused with 503, to be asked again; the answer of a request that may have changed
    /// something, and every answer to the server's own requests, is sent as it is.
    std::uint64_t answerMemoryBytes = 128 << 20;
    /// What the spool files of answers that wait for their clients may take together: a budget
    /// apart from `spoolBytes`, so that unread answers never take an upload's room.
    std::uint64_t answerSpoolBytes = 1ull << 30;
    /// Free space of the working folder's disk that spool files never take, so that jobs and
    /// the database always have it.
    std::uint64_t spoolReserveBytes = 256 << 20;
    /// Open connections from one client address, an IPv6 one counted with the rest of its /64
    /// (`addressGroup`); one more is answered 503 and closed. A
    /// connection whose request is one of the server's own (`ownRequest`) is not counted, and a
    /// connection from a trusted proxy counts for the client that the proxy names.
    std::size_t maxConnectionsPerAddress = 256;
    /// Open connections of clients in total, the server's own not counted; 0 takes
    /// `connectionBound` of the process's descriptor limit. At the bound a new connection makes
    /// room by closing one that waits for its next request, of the address that holds the most
    /// such while that is at least two more than the newcomer's address holds; without one, the
    /// oldest open stream, else the oldest request whose body is still being read (answered 503
    /// as `RefusalKind::Displaced`), of the address that holds the most connections in all, by the
    /// same rule. A request being answered is never closed for it. Without that room it waits, as
    /// one beyond its address's budget does, for a header that shows it one of the server's own (a
    /// few at a time, the oldest pushed out), and is else closed at once, unanswered, so that its
    /// descriptor is free again. Reaching the bound and leaving it are logged, each once, as
    /// warnings.
    std::size_t maxConnections = 0;
    /// How long a connection beyond its address's budget may take to send the header that
    /// shows it one of the server's own; then it is refused. As many such connections as the
    /// budget may wait from one address at a time; one more pushes the oldest out, which is
    /// refused, so that one that sends its header at once always has it read.
    std::chrono::milliseconds ownRequestTimeout{10'000};
    /// Tells the requests of the server's own processes; empty counts every connection.
    OwnRequest ownRequest;
    /// Addresses of the proxies in front of the server. A connection from one of them counts
    /// for the client that its request's X-Forwarded-For names last (the address that the
    /// proxy itself added), that proxy's own entries skipped; without one, for the proxy.
    std::vector<std::string> trustedProxies;
    /// The least rate of a body, in bytes a second, averaged over each `minBodyRateWindow`
    /// while it arrives; a slower body is cut off with 408. 0 takes any rate.
    std::uint64_t minBodyRate = 1024;
    std::chrono::milliseconds minBodyRateWindow{30'000};
    /// Asked once a request's header is read, before its body; empty lets every request on.
    HeaderCheck headerCheck;
    /// Words the server's own refusals; empty gives `plainRefusal`.
    RefusalAnswer refusalAnswer;

    /// The defaults with `web.maxRequestBytes`, `web.bodyMemoryBytes`, `web.spoolBytes`,
    /// `web.answerMemoryBytes`, `web.answerSpoolBytes`,
    /// `web.spoolReserveBytes`, `web.maxConnectionsPerAddress`, `web.maxConnections`,
    /// `web.trustedProxies`,
    /// `web.minBodyRate` and `web.minBodyRateWindow` of the configuration. Throws ValueError
    /// for a value out of range and for a trusted proxy that is no address.
    static HttpServerOptions fromConfig(const base::Config& config);
};

/// An HTTP/1.1 server on the event loop.
///
/// Each request is read completely, body included, on the loop thread; then `handler` gets
/// its Exchange, also on the loop thread, and must hand any real work to a thread pool. A body
/// larger than a few megabytes is written to an unnamed temporary file in the working folder
/// as it arrives and handed up as a read-only mapping of it (`HttpBody::mapped`). A client that
/// stalls therefore holds only its socket, its read buffer and its time-out. Bodies in memory and
/// spool files share budgets across all connections, connections of one address group and of
/// all clients together are counted, and a body that trickles is cut off (see
/// HttpServerOptions). The pieces of answers made a
/// piece at a time share one budget (`SendBudget`, whose header says which threads share it and
/// how it locks); the connections, their timers and their pieces are the loop thread's, and the
/// core's mutex, the budget's and the full disk's log's (`DiskFullLog`) are never held together.
/// Connections are kept alive; chunked bodies, "Expect: 100-continue", HEAD and TLS are handled
/// here.
///
/// `listen` and `stop` are called on the loop thread, or while the loop is not running. The
/// server must be destroyed before the loop; the destructor stops it.
class HttpServer {
public:
    HttpServer(EventLoop& loop, HttpHandler handler, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Opens one listener and returns the port it listens on (the chosen one for port 0).
    /// Throws SystemError, naming the endpoint's description, when the port cannot be taken or
    /// the key or certificate cannot be read, and ValueError for an interface that is no
    /// address. The caller decides what a failed listener means for the start.
    std::uint16_t listen(const Endpoint& endpoint);

    /// Closes every listener and every connection, open streams included (their `onClose`
    /// runs). Exchanges answered later are dropped. Idempotent.
    void stop();

    /// Open connections, for tests and statistics. Any thread.
    std::size_t connectionCount() const;
    /// Bytes of request bodies held in memory, and in spool files, now (the spool files of
    /// answers that wait for their clients counted in the latter too). Any thread.
    std::uint64_t bodyMemoryInUse() const;
    std::uint64_t spoolInUse() const;
    /// Bytes of pieces of answers made in pieces, made and not yet written. Any thread.
    std::uint64_t piecesInUse() const;
    /// Bytes of answers made whole that wait for their clients in memory (their spool files
    /// count in `spoolInUse`). Any thread.
    std::uint64_t answersInUse() const;

private:
    EventLoop& loop_;
    std::shared_ptr<HttpServerCore> core_;
    std::vector<std::shared_ptr<TcpAcceptor>> listeners_;
};

} // namespace dravo::net
