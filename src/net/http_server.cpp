#include "net/http_server.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "net/address_group.h"
#include "net/body_budgets.h"
#include "net/disk_full_log.h"
#include "net/event_loop.h"
#include "net/http_exchange.h"
#include "net/send_budget.h"
#include "net/tcp_acceptor.h"
#include "net/tls_context.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("net.http");
}

using TlsStream = asio::ssl::stream<tcp::socket>;

/// Writes larger than this are cut into slices, so that the write time-out measures progress.
constexpr std::size_t writeSlice = 1 << 20;
/// A body made in pieces gets its next piece while no more than this waits to be written.
constexpr std::size_t pullAhead = 1 << 20;
/// The most a body source is asked for at a time.
constexpr std::size_t pieceSize = 1 << 20;
/// What one write of a piece over TLS sends at most: one record, from a copy.
constexpr std::size_t tlsRecord = 16 << 10;
/// Marks a queued write that is no piece of a body source.
constexpr std::uint64_t notPiece = UINT64_MAX;
/// A body made in pieces is told to rest once its client has taken nothing for this long: for
/// the store's blobs, as long as a read is kept at most, so that a client however slow makes
/// the store find its place again no more often than a fast one.
constexpr std::chrono::seconds restAfter{5};

/// What a body is read in at most, per read.
constexpr std::size_t bodyReadSize = 64 << 10;

/// An address as text. An IPv4 client that a listener on both families sees mapped into IPv6
/// is named as IPv4, as a listener on IPv4 alone names it: its connections, and a trusted
/// proxy's name, are then the same on either listener.
std::string addressText(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

/// How long a closing connection waits for the client to close its side.
constexpr std::chrono::seconds lingerTime{2};

bool isHttpParseError(const error_code& ec)
{
    return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

/// What a request's Transfer-Encoding leaves to answer: 0 when it is absent or names "chunked"
/// alone; 400 when "chunked" is not the last coding, so that the body's end cannot be told; 501
/// when a coding before it is one that the parser, which decodes chunks only, does not decode.
int transferCodingRefusal(std::string_view field)
{
    bool other = false;
    bool lastChunked = true;
    while (!field.empty()) {
        const std::size_t comma = field.find(',');
        const std::string_view coding = base::trim(field.substr(0, comma));
        if (!coding.empty()) {
            lastChunked = base::equalsIgnoreCase(coding, "chunked");
            other = other || !lastChunked;
        }
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    }
    return !lastChunked ? 400 : other ? 501 : 0;
}

/// A body at most this large is held as a string. A larger one, which only routes that take
/// data files, pictures or packages allow, goes to a temporary file as it arrives, so that a
/// large or slow upload holds no more memory than its read buffer.
constexpr std::uint64_t spoolThreshold = 4 << 20;

/// A body's bytes and the lease of the budget that they take, freed together.
template <class Bytes>
struct LeasedBytes {
    Bytes bytes;
    BudgetLease lease;
};

/// What `SpoolingBody` reports when its budgets hold no room: the server is busy, not broken.
const error_code noRoom =
    boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
/// What `SpoolingBody` reports when the disk has no room left: not the budget, the disk is full.
const error_code diskFull =
    boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
/// What `SpoolingBody` reports when the disk has no more room than the reserve that spool files
/// leave to jobs and the database: full for bodies, for now.
const error_code reserveReached =
    boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy);

/// The bytes of a body while it is read: a string that grows as bytes arrive, instead of
/// reserving a claimed length at once (a client that announces a gigabyte and sends nothing
/// must not cost a gigabyte), or a spool file once the body passes `spoolThreshold` or the
/// memory budget has no room for it. Both are charged to the server's budgets, and the charge
/// goes with the body to the application until its last reader lets go of it.
struct SpoolingBody {
    struct value_type {
        std::string text;
        std::unique_ptr<base::SpoolFile> spool;
        /// Set once the header is read; a body read before that is charged to nothing.
        std::shared_ptr<BodyBudgets> budgets;
        std::optional<std::uint64_t> announced;
        BudgetLease memory;
        BudgetLease disk;

        /// Charges what arrives from now on to `shared`.
        void bind(const std::shared_ptr<BodyBudgets>& shared)
        {
            budgets = shared;
            memory = BudgetLease(shared, shared->memory);
            disk = BudgetLease(shared, shared->disk);
        }

        HttpBody release()
        {
            if (spool) {
                auto held = std::make_shared<LeasedBytes<std::shared_ptr<const base::MappedFile>>>(
                    std::exchange(spool, nullptr)->map(), std::move(disk));
                return HttpBody(std::shared_ptr<const base::MappedFile>(held, held->bytes.get()));
            }
            auto held =
                std::make_shared<LeasedBytes<std::string>>(std::move(text), std::move(memory));
            return HttpBody(std::shared_ptr<const std::string>(held, &held->bytes));
        }
    };

    static std::uint64_t size(const value_type& body)
    {
        return body.spool ? body.spool->size() : body.text.size();
    }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body)
        {
        }

        void init(const boost::optional<std::uint64_t>& length, error_code& ec)
        {
            ec = {};
            if (length)
                body_.announced = *length;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec)
        {
            ec = {};
            const std::size_t size = beast::buffer_bytes(buffers);
            if (!body_.spool && !holdInMemory(body_.text.size() + size)) {
                spool(ec);
                if (ec)
                    return 0;
            }
            if (body_.spool && !takeDisk(size, ec))
                return 0;
            try {
                for (const auto buffer : beast::buffers_range_ref(buffers)) {
                    const std::string_view bytes(static_cast<const char*>(buffer.data()),
                                                 buffer.size());
                    if (body_.spool)
                        body_.spool->append(bytes);
                    else
                        body_.text.append(bytes);
                }
            } catch (const base::Error& e) {
                ec = failedWrite(e);
                return 0;
            }
            return size;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        /// Whether `total` bytes may stay in memory: small enough, and room in the budget. The
        /// announced length is taken at once where it fits, so that the text grows only once.
        bool holdInMemory(std::uint64_t total)
        {
            if (total > spoolThreshold)
                return false;
            if (!body_.budgets || total <= body_.memory.bytes())
                return true;
            std::uint64_t want = total;
            if (body_.announced && *body_.announced <= spoolThreshold)
                want = std::max(want, *body_.announced);
            // Grown in steps, as the text's own capacity grows, for a body of unknown length.
            else
                want = std::max(want,
                                std::min<std::uint64_t>(2 * body_.memory.bytes(), spoolThreshold));
            if (!body_.memory.grow(want - body_.memory.bytes()) &&
                !body_.memory.grow(total - body_.memory.bytes()))
                return false;
            body_.text.reserve(static_cast<std::size_t>(body_.memory.bytes()));
            return true;
        }

        /// Takes `bytes` of the spool budget and of the disk; false with `ec` telling which of
        /// them has no room.
        bool takeDisk(std::uint64_t bytes, error_code& ec)
        {
            if (!body_.budgets)
                return true;
            if (!body_.budgets->diskKeepsReserve(bytes))
                ec = reserveReached;
            else if (!body_.disk.grow(bytes))
                ec = noRoom;
            return !ec;
        }

        /// What a write of the body that failed with `e` reports: a full disk apart, since the
        /// client may send it again once there is room. The error names the system's reason.
        static error_code failedWrite(const base::Error& e)
        {
            if (saysDiskFull(e.what())) {
                DiskFullLog::process().refused(std::string("a request body (") + e.what() + ")");
                return diskFull;
            }
            log().error("Cannot keep a request body: {}", e.what());
            return boost::system::errc::make_error_code(boost::system::errc::io_error);
        }

        /// Moves what has arrived so far to a new spool file; the rest goes there too.
        void spool(error_code& ec)
        {
            if (!takeDisk(body_.text.size(), ec))
                return;
            try {
                body_.spool = std::make_unique<base::SpoolFile>();
                body_.spool->append(body_.text);
                std::string().swap(body_.text);
                body_.memory.reset();
                DiskFullLog::process().roomAgain(); // a write went through
            } catch (const base::Error& e) {
                ec = failedWrite(e);
                body_.spool.reset();
            }
        }

        value_type& body_;
    };
};

} // namespace

std::size_t connectionBound(std::uint64_t descriptorLimit)
{
    const std::uint64_t reserve = std::min<std::uint64_t>(descriptorReserve, descriptorLimit / 4);
    return static_cast<std::size_t>(std::max<std::uint64_t>((descriptorLimit - reserve) / 2, 1));
}

std::string byteSize(std::uint64_t bytes)
{
    const std::pair<std::uint64_t, const char*> units[] = {
        {1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
    for (const auto& [unit, name] : units) {
        if (bytes < unit)
            continue;
        if (bytes % unit == 0)
            return std::to_string(bytes / unit) + " " + name;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / unit, name);
        return text;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

HttpResponse plainRefusal(const Refusal& refusal)
{
    HttpResponse response;
    response.status = refusal.status;
    response.headers.add("Content-Type", "text/plain; charset=utf-8");
    if (refusal.retryAfter > 0)
        response.headers.add("Retry-After", std::to_string(refusal.retryAfter));
    switch (refusal.kind) {
    case RefusalKind::TooLarge:
        response.body = "The data sent is larger than this address takes (at most " +
                        byteSize(refusal.limit) +
                        "). Send less at a time: a smaller file, or the records in several parts.";
        break;
    case RefusalKind::Busy:
        response.body = "The server is taking in too much data at the moment to take this "
                        "request. Please send it again in a few seconds.";
        break;
    case RefusalKind::Displaced:
        response.body = "The server holds as many connections as it may, and yours was closed to "
                        "make room for another address's. Please send the request again in a "
                        "moment.";
        break;
    case RefusalKind::TooManyConnections:
        response.body = "Too many connections are open from your address (at most " +
                        std::to_string(refusal.limit) +
                        "). Close some, or wait until they are done, and try again.";
        break;
    case RefusalKind::TooSlow:
        response.body = "The data arrived too slowly (less than " + byteSize(refusal.limit) +
                        " a second), so the server stopped waiting for it. Please send it "
                        "again over a faster connection.";
        break;
    case RefusalKind::DiskFull:
        response.body =
            "The server's disk is full; nothing was stored. Try again once there is room.";
        break;
    case RefusalKind::AnswersHeld:
        response.body = "The server holds as many answers as it may for clients that have not "
                        "read them yet. Please ask again in a few seconds.";
        break;
    }
    return response;
}

/// What the server and its connections share. Connections may outlive the server object
/// (an exchange holds its connection), so they hold this and not the server.
struct HttpServerCore {
    HttpServerCore(asio::io_context& context, HttpHandler handler, HttpServerOptions options)
        : context(context), handler(std::move(handler)), options(std::move(options)),
          budgets(std::make_shared<BodyBudgets>(this->options)),
          pieces(this->options.pieceBudget ? this->options.pieceBudget
                                           : SendBudget::make(this->options.pieceMemoryBytes)),
          maxClients(clientBound(this->options))
    {
    }

    asio::io_context& context;
    HttpHandler handler;
    HttpServerOptions options;
    std::shared_ptr<BodyBudgets> budgets;
    /// What the pieces of bodies made in pieces hold together.
    std::shared_ptr<SendBudget> pieces;
    std::atomic<bool> stopping{false};
    /// One connection beyond its address's budget, waiting for its header.
    struct Waiter {
        std::uint64_t ticket;
        std::function<void()> evict; ///< refuses the connection, posted to its own executor
    };

    using Counts = std::unordered_map<std::string, std::size_t>;
    using Queues = std::unordered_map<std::string, std::deque<Waiter>>;

    /// Covers `connections`, the tables of counts and queues below, `idleBySize`,
    /// `longLivedBySize`, `heldBySize` and what they are filed under, the state of the bound and
    /// `nextTicket`, which the connections (on the loop's thread) and the server (from any thread)
    /// share; taken alone, never with another lock, and nothing is logged under it. A waiting
    /// connection that must make room is refused on its own executor.
    mutable std::mutex mutex;
    std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;
    /// Connections counted for each client address group (`addressGroup`).
    Counts perAddress;
    /// Connections beyond their group's budget that may still show themselves the server's
    /// own, oldest first, by group; at most as many for a group as its budget.
    Queues waiting;
    /// Client connections in total, under the one key "", at most `maxClients`.
    Counts clients;
    const std::size_t maxClients;
    /// Connections beyond `maxClients` that may still show themselves the server's own, under
    /// the one key "": at most `overflowWaiting`, the oldest pushed out.
    Queues overflow;
    /// Client connections that wait for a request (a first one, the next on a kept-alive
    /// connection, or their TLS handshake), oldest first, by group; and the groups by how many
    /// of theirs wait, so that the group with the most is found at once.
    Queues idle;
    std::set<std::pair<std::size_t, std::string>> idleBySize;
    /// Client connections that are busy but wait on their client, not on the server: open event
    /// streams, and requests whose body is still being read; oldest first, by group. They make
    /// room at the bound only where no waiting connection can. One whose request is being
    /// answered is in neither.
    Queues streams;
    Queues bodies;
    /// The groups that hold such a connection, by how many client connections each holds in all
    /// (`held`), so that the group with the most is found at once; and what each is filed under.
    std::set<std::pair<std::size_t, std::string>> longLivedBySize;
    std::unordered_map<std::string, std::size_t> longLivedFiled;
    /// Every group that holds a client connection, by how many (`held`); what each is filed under.
    std::set<std::pair<std::size_t, std::string>> heldBySize;
    std::unordered_map<std::string, std::size_t> heldFiled;
    /// Connections that made room at the bound while their body was read, and are answered now:
    /// at most `overflowWaiting` under the one key "", the oldest closed at once, since they
    /// are counted among no clients' connections any more.
    Queues closing;
    /// Whether client connections have met their bound since it was last said that they left it,
    /// and how many were closed for it meanwhile.
    bool full = false;
    std::uint64_t closedAtBound = 0;
    std::uint64_t nextTicket = 0;

    /// How many connections beyond the bound may wait at once to show themselves the server's
    /// own: its label workers send their header as soon as they connect, so a few suffice, and
    /// they come out of the descriptors' reserve.
    static constexpr std::size_t overflowWaiting = 64;

    static std::size_t clientBound(const HttpServerOptions& options)
    {
        if (options.maxConnections)
            return options.maxConnections;
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return connectionBound(1 << 20);
        return connectionBound(limit.rlim_cur);
    }

    void track(const std::shared_ptr<HttpConnection>& c)
    {
        std::lock_guard lock(mutex);
        connections.emplace(c.get(), c);
    }
    void untrack(HttpConnection* c)
    {
        std::lock_guard lock(mutex);
        connections.erase(c);
    }

    /// The most that `counts` holds for one key: the budget of an address, or the bound.
    std::size_t limitOf(const Counts& counts) const
    {
        return &counts == &clients ? maxClients : options.maxConnectionsPerAddress;
    }

    /// Counts one connection more for `address` in `counts`; false, counting nothing, when it
    /// holds all it may already (0 bounds nothing).
    bool take(Counts& counts, const std::string& address)
    {
        std::lock_guard lock(mutex);
        std::size_t& open = counts[address];
        const std::size_t limit = limitOf(counts);
        if (limit && open >= limit) {
            if (open == 0)
                counts.erase(address);
            return false;
        }
        ++open;
        if (&counts == &perAddress)
            refile(address);
        return true;
    }
    void give(Counts& counts, const std::string& address)
    {
        bool left = false;
        std::uint64_t closed = 0;
        std::size_t open = 0;
        {
            std::lock_guard lock(mutex);
            if (auto it = counts.find(address); it != counts.end()) {
                open = --it->second;
                if (open == 0)
                    counts.erase(it);
                if (&counts == &perAddress)
                    refile(address);
            }
            // A bound left by a quarter: said once, so that a client that keeps it full does
            // not make the log say it at each connection.
            if (&counts == &clients && full && open < maxClients - maxClients / 4) {
                full = false;
                left = true;
                closed = std::exchange(closedAtBound, 0);
            }
        }
        if (left)
            log().warning("Client connections are below their bound again ({} open of {}); {} "
                          "were closed at the bound",
                          open, maxClients, closed);
    }

    /// One connection more closed at the bound of client connections; the first since the
    /// bound was last left is said.
    void closeAtBound()
    {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            ++closedAtBound;
            first = !std::exchange(full, true);
        }
        if (first)
            log().warning("Client connections are at their bound of {}: new ones close waiting "
                          "connections, else open event streams or unfinished uploads, of the "
                          "addresses that hold the most, or are closed at once unanswered, so that "
                          "the server keeps descriptors for its own work (web.maxConnections)",
                          maxClients);
    }

    /// How many a queue of `queues` may hold for one key.
    std::size_t queueLimit(const Queues& queues) const
    {
        if (&queues == &idle || &queues == &streams || &queues == &bodies)
            return 0; // every one stays in line for `makeRoom`
        return &queues == &overflow || &queues == &closing ? overflowWaiting
                                                           : options.maxConnectionsPerAddress;
    }

    /// Whether a change of `queues` changes what `makeRoom` finds.
    bool countsForRoom(const Queues& queues) const
    {
        return &queues == &waiting || &queues == &streams || &queues == &bodies;
    }

    /// Puts a connection of `address` in its queue of `queues`, `evict` refusing it should it
    /// have to make room. When the queue holds as many as it may, the oldest leaves: its `evict`
    /// is returned, for the caller to run once the lock is given up.
    std::pair<std::uint64_t, std::function<void()>> wait(Queues& queues, const std::string& address,
                                                         std::function<void()> evict)
    {
        std::lock_guard lock(mutex);
        std::deque<Waiter>& queue = queues[address];
        std::function<void()> evicted;
        if (const std::size_t limit = queueLimit(queues); limit && queue.size() >= limit) {
            evicted = std::move(queue.front().evict);
            queue.pop_front();
        }
        const std::uint64_t ticket = ++nextTicket;
        queue.push_back(Waiter{ticket, std::move(evict)});
        if (&queues == &idle)
            resized(address, queue.size() - 1, queue.size());
        else if (countsForRoom(queues))
            refile(address);
        return {ticket, std::move(evicted)};
    }
    /// The connection of `ticket` waits no more; nothing when it made room already.
    void stopWaiting(Queues& queues, const std::string& address, std::uint64_t ticket)
    {
        std::lock_guard lock(mutex);
        const auto it = queues.find(address);
        if (it == queues.end())
            return;
        std::deque<Waiter>& queue = it->second;
        const auto waiter = std::find_if(queue.begin(), queue.end(),
                                         [ticket](const Waiter& w) { return w.ticket == ticket; });
        if (waiter == queue.end())
            return;
        queue.erase(waiter);
        if (&queues == &idle)
            resized(address, queue.size() + 1, queue.size());
        if (queue.empty())
            queues.erase(it);
        if (countsForRoom(queues))
            refile(address);
    }

    /// Keeps `idleBySize` in step with the idle queue of `group`. Under the mutex.
    void resized(const std::string& group, std::size_t before, std::size_t after)
    {
        if (before)
            idleBySize.erase({before, group});
        if (after)
            idleBySize.emplace(after, group);
    }

    /// Client connections that `group` holds: counted for it, and waiting beyond its budget.
    /// Under the mutex.
    std::size_t held(const std::string& group) const
    {
        std::size_t count = 0;
        if (const auto it = perAddress.find(group); it != perAddress.end())
            count += it->second;
        if (const auto it = waiting.find(group); it != waiting.end())
            count += it->second.size();
        return count;
    }

    /// Files `group` in `heldBySize` under what it holds now, and in `longLivedBySize` while it
    /// has an open stream or a body being read. Under the mutex.
    void refile(const std::string& group)
    {
        const std::size_t count = held(group);
        if (const auto filed = heldFiled.find(group); filed != heldFiled.end()) {
            heldBySize.erase({filed->second, group});
            heldFiled.erase(filed);
        }
        if (count) {
            heldBySize.emplace(count, group);
            heldFiled[group] = count;
        }
        if (const auto filed = longLivedFiled.find(group); filed != longLivedFiled.end()) {
            longLivedBySize.erase({filed->second, group});
            longLivedFiled.erase(filed);
        }
        if (streams.count(group) || bodies.count(group)) {
            longLivedBySize.emplace(count, group);
            longLivedFiled[group] = count;
        }
    }

    /// The `evict` of the oldest connection of `group` in `queues`, out of its queue. Under the
    /// mutex.
    std::function<void()> takeOldest(Queues& queues, const std::string& group)
    {
        const auto it = queues.find(group);
        if (it == queues.end())
            return {};
        std::function<void()> evict = std::move(it->second.front().evict);
        it->second.pop_front();
        if (it->second.empty())
            queues.erase(it);
        return evict;
    }

    /// Room for a client connection of `group` at the bound: the oldest waiting connection of
    /// the group with the most of them, when that is at least two more than `group` holds
    /// (so that two groups never take turns at each other's room); without one, the oldest
    /// event stream, else the oldest body being read, of a group that holds the most client
    /// connections of all, by the same rule. A browser's event stream comes
    /// back by itself, and an upload so cut is answered; a request being answered is never
    /// cut. The `evict` of the connection, for the caller to run once the lock is given up;
    /// empty when there is no such room.
    std::function<void()> makeRoom(const std::string& group)
    {
        std::lock_guard lock(mutex);
        const std::size_t own = held(group);
        if (!idleBySize.empty()) {
            const auto [most, victim] = *idleBySize.rbegin();
            if (most >= own + 2) {
                std::function<void()> evict = takeOldest(idle, victim);
                resized(victim, most, most - 1);
                return evict;
            }
        }
        if (longLivedBySize.empty())
            return {};
        const auto [most, victim] = *longLivedBySize.rbegin();
        // Only a group that holds as many as any other gives up a stream or an upload: one that
        // holds its connections in answers being written must not make another's the ones cut.
        if (most < own + 2 || heldBySize.empty() || most < heldBySize.rbegin()->first)
            return {};
        std::function<void()> evict = takeOldest(streams, victim);
        if (!evict)
            evict = takeOldest(bodies, victim);
        refile(victim);
        return evict;
    }

    bool trustedProxy(const std::string& address) const
    {
        return std::find(options.trustedProxies.begin(), options.trustedProxies.end(), address) !=
               options.trustedProxies.end();
    }
};

namespace {

using Core = HttpServerCore;
using AddressTable = Core::Counts Core::*;
using QueueTable = Core::Queues Core::*;

/// One connection counted for one address in one of the core's tables, given back when the
/// slot is released or goes.
class AddressSlot {
public:
    AddressSlot() = default;
    AddressSlot(AddressSlot&& other) noexcept
        : core_(std::move(other.core_)), table_(other.table_), address_(std::move(other.address_))
    {
    }
    AddressSlot& operator=(AddressSlot&& other) noexcept
    {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
            table_ = other.table_;
            address_ = std::move(other.address_);
        }
        return *this;
    }
    ~AddressSlot() { release(); }

    /// A slot of `address` in `table`; an empty one when the address holds all it may there.
    static AddressSlot take(const std::shared_ptr<Core>& core, AddressTable table,
                            const std::string& address)
    {
        AddressSlot slot;
        if (core->take((*core).*table, address)) {
            slot.core_ = core;
            slot.table_ = table;
            slot.address_ = address;
        }
        return slot;
    }

    explicit operator bool() const { return core_ != nullptr; }
    const std::string& address() const { return address_; }
    void release()
    {
        if (core_)
            core_->give((*core_).*table_, address_);
        core_.reset();
    }

private:
    std::shared_ptr<Core> core_;
    AddressTable table_ = nullptr;
    std::string address_;
};

/// A place in the queue of one address in one of the core's queues (connections waiting beyond
/// a budget, or for a request), given back when it is released or goes. The connection loses
/// it early, through its `evict`, when a newer one needs the room.
class WaitingSlot {
public:
    WaitingSlot() = default;
    WaitingSlot(WaitingSlot&& other) noexcept
        : core_(std::move(other.core_)), table_(other.table_), address_(std::move(other.address_)),
          ticket_(other.ticket_)
    {
    }
    WaitingSlot& operator=(WaitingSlot&& other) noexcept
    {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
            table_ = other.table_;
            address_ = std::move(other.address_);
            ticket_ = other.ticket_;
        }
        return *this;
    }
    ~WaitingSlot() { release(); }

    /// A place for a connection of `address` in `table`, made by refusing the oldest one of
    /// the address there (through its `evict`) when there is none free.
    static WaitingSlot take(const std::shared_ptr<Core>& core, QueueTable table,
                            const std::string& address, std::function<void()> evict)
    {
        WaitingSlot slot;
        auto [ticket, evicted] = core->wait((*core).*table, address, std::move(evict));
        slot.core_ = core;
        slot.table_ = table;
        slot.address_ = address;
        slot.ticket_ = ticket;
        if (evicted)
            evicted();
        return slot;
    }

    explicit operator bool() const { return core_ != nullptr; }
    void release()
    {
        if (core_)
            core_->stopWaiting((*core_).*table_, address_, ticket_);
        core_.reset();
    }

private:
    std::shared_ptr<Core> core_;
    QueueTable table_ = nullptr;
    std::string address_;
    std::uint64_t ticket_ = 0;
};

/// The client that a trusted proxy forwards for: the last address of X-Forwarded-For that is
/// no trusted proxy itself, or nothing when the proxy names none that is an address.
std::optional<std::string> forwardedClient(const Core& core, std::string_view forwardedFor)
{
    std::vector<std::string> hops = base::split(forwardedFor, ',');
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        error_code ec;
        const auto address = asio::ip::make_address(std::string(base::trim(*hop)), ec);
        if (ec)
            return std::nullopt;
        std::string text = addressText(address);
        if (!core.trustedProxy(text))
            return text;
    }
    return std::nullopt;
}

template <class Stream>
class ConnectionImpl final : public HttpConnection {
public:
    static constexpr bool tls = std::is_same_v<Stream, TlsStream>;

    ConnectionImpl(std::shared_ptr<Core> core, Stream stream, std::uint16_t localPort,
                   std::shared_ptr<asio::ssl::context> tlsContext)
        : core_(std::move(core)), stream_(std::move(stream)), tlsContext_(std::move(tlsContext)),
          timer_(core_->context), rateTimer_(core_->context), restTimer_(core_->context),
          localPort_(localPort)
    {
        error_code ec;
        const auto remote = socket().remote_endpoint(ec);
        if (!ec)
            remote_ = addressText(remote.address());
        const auto local = socket().local_endpoint(ec);
        if (!ec)
            local_ = addressText(local.address());
        socket().set_option(tcp::no_delay(true), ec);
    }

    ~ConnectionImpl() override
    {
        if (!closed_)
            core_->untrack(this);
    }

    /// Begins the connection. One that its address may not open any more may still show with
    /// its first request that it is one of the server's own; else it is refused in words. One
    /// beyond the bound of all clients' connections that cannot make room may show the same,
    /// and is else closed at once.
    void start()
    {
        core_->track(shared_from_this());
        group_ = addressGroup(remote_);
        if (!admit(group_)) {
            overflow_ = WaitingSlot::take(core_, &Core::overflow, "", evictor());
        } else if (!core_->trustedProxy(remote_)) {
            // A trusted proxy's connection counts for the client it names, once its header says.
            counted_ = AddressSlot::take(core_, &Core::perAddress, group_);
            if (!counted_)
                waiting_ = WaitingSlot::take(core_, &Core::waiting, group_, evictor());
        }
        if constexpr (tls) {
            arm(core_->options.handshakeTimeout);
            awaitRequest();
            stream_.async_handshake(asio::ssl::stream_base::server, [self = self()](
                                                                        const error_code& ec) {
                if (self->closed_)
                    return;
                self->idle_.release();
                self->disarm();
                if (ec) {
                    log().debug("TLS handshake with {} failed: {}", self->remote_, ec.message());
                    self->closeNow();
                    return;
                }
                self->begin();
            });
        } else {
            begin();
        }
    }

    void begin()
    {
        if (proofLate_)
            return overflow_ ? closeAtBound() : refuseCrowded(group_);
        if (counted_ || waiting_ || overflow_ || core_->trustedProxy(remote_))
            return readRequest();
        refuseCrowded(group_);
    }

    /// Counts the connection among all clients' connections, for `group`: false when they are
    /// at their bound and no connection waiting for a request could make room.
    bool admit(const std::string& group)
    {
        if (client_)
            return true;
        client_ = AddressSlot::take(core_, &Core::clients, "");
        if (client_)
            return true;
        if (auto room = core_->makeRoom(group)) {
            room();
            client_ = AddressSlot::take(core_, &Core::clients, "");
        }
        return static_cast<bool>(client_);
    }

    /// Closes, unanswered, a connection that the bound of client connections has no room for,
    /// so that its descriptor is free at once.
    void closeAtBound()
    {
        core_->closeAtBound();
        closeNow();
    }

    /// A client connection waits for a request from now until it arrives: the first that a
    /// newcomer at the bound may close.
    void awaitRequest()
    {
        if (client_)
            idle_ = WaitingSlot::take(core_, &Core::idle, counted_ ? counted_.address() : group_,
                                      [weak = std::weak_ptr<ConnectionImpl>(self())] {
                                          if (auto c = weak.lock(); c && !c->closed_)
                                              c->closeAtBound();
                                      });
    }

    /// A client connection that waits on its client from now until it is answered (a body being
    /// read) or closed (an open stream), in `table`: what a newcomer at the bound may close
    /// through `evict` when no waiting connection can make room.
    void holdLong(QueueTable table, std::function<void()> evict)
    {
        if (client_ && counted_)
            longLived_ = WaitingSlot::take(core_, table, counted_.address(), std::move(evict));
    }

    /// Makes room at the bound while its body is read: counted among no clients' connections
    /// from now on, it is answered once the read under way ends, then closed.
    void displace()
    {
        if (displaced_ || phase_ != Phase::Reading || !parser_)
            return;
        displaced_ = true;
        longLived_.release();
        client_.release();
        core_->closeAtBound();
        closing_ = WaitingSlot::take(core_, &Core::closing, "",
                                     [weak = std::weak_ptr<ConnectionImpl>(self())] {
                                         if (auto c = weak.lock())
                                             c->closeNow();
                                     });
        error_code ignored;
        socket().cancel(ignored);
    }

    /// Refuses the connection of `address`, which holds all the connections it may.
    void refuseCrowded(const std::string& address)
    {
        const std::size_t limit = core_->options.maxConnectionsPerAddress;
        log().info("Refused a connection from {}, which holds {} already", address, limit);
        refuse(Refusal{RefusalKind::TooManyConnections, 503, limit, 10});
    }

    void sendResponse(HttpResponse response) override
    {
        if (closed_ || phase_ != Phase::Handling)
            return;
        if (response.status < 100 || response.status > 999) {
            log().error("Invalid status {} for {} {}", response.status, method_, path_);
            response = HttpResponse{500, {}, "Internal Server Error"};
        }
        log().debug("{} {} {}", method_, path_, response.status);
        const bool bodyless =
            response.status < 200 || response.status == 204 || response.status == 304;
        std::optional<std::string> givenLength;
        std::string head = statusLine(response.status);
        appendFields(head, response.headers, &givenLength);
        if (bodyless)
            response.source.reset();
        if (response.source) {
            head += "Content-Length: " + std::to_string(response.source->size()) + "\r\n";
        } else if (!bodyless) {
            const bool keepGiven = head_ && response.body.empty() && givenLength;
            head += "Content-Length: " +
                    (keepGiven ? *givenLength : std::to_string(response.body.size())) + "\r\n";
        }
        closeAfter_ = closeAfter_ || core_->stopping;
        head += closeAfter_ ? "Connection: close\r\n" : http10_ ? "Connection: keep-alive\r\n" : "";
        head += "\r\n";
        phase_ = Phase::Responding;
        enqueue(std::move(head));
        if (head_ || bodyless)
            return;
        if (response.source) {
            source_ = std::move(response.source);
            pulled_ = 0;
            lastProgress_ = std::chrono::steady_clock::now();
            pull();
        } else {
            enqueue(std::move(response.body));
        }
    }

    void refuseHeld(HttpResponse whole, HttpHeaders fields) override
    {
        if (closed_ || phase_ != Phase::Handling)
            return;
        // The server's own label workers and tools never wait behind what visitors hold: their
        // answer goes out whole, as it was made.
        if (ownRequest_)
            return sendResponse(std::move(whole));
        log().warning("{} {} from {}: no room for its answer ({} in memory, {} in spool files)",
                      method_, path_.substr(0, 200), remote_,
                      byteSize(core_->budgets->answers.used()),
                      byteSize(core_->budgets->answerDisk.used()));
        HttpRequest head = headOf();
        head.headers = std::move(fields);
        refuse(Refusal{RefusalKind::AnswersHeld, 503, 0, 10}, head);
    }

    void beginStream(int status, HttpHeaders headers,
                     std::shared_ptr<HttpResponseStream> stream) override
    {
        if (closed_ || phase_ != Phase::Handling) {
            stream->gone();
            return;
        }
        if (status < 200 || status > 999) {
            log().error("Invalid status {} for the stream of {} {}", status, method_, path_);
            stream->gone();
            sendResponse(HttpResponse{500, {}, "Internal Server Error"});
            return;
        }
        log().debug("{} {} {} (stream)", method_, path_, status);
        // A stream is the last response of its connection: its end closes the connection.
        std::string head = statusLine(status);
        appendFields(head, headers, nullptr);
        // "Transfer-Encoding: identity" asks for a close-delimited body, as event streams
        // want it: no chunk framing, the end of the connection ends the body.
        closeDelimited_ = http10_ || base::equalsIgnoreCase(
                                         headers.get("Transfer-Encoding").value_or(""), "identity");
        if (!head_)
            head += closeDelimited_ && !http10_ ? "Transfer-Encoding: identity\r\n"
                    : !closeDelimited_          ? "Transfer-Encoding: chunked\r\n"
                                                : "";
        head += "Connection: close\r\n\r\n";
        phase_ = Phase::Streaming;
        closeAfter_ = true;
        responseStream_ = std::move(stream);
        enqueue(std::move(head));
        if (head_) {
            responseStream_->gone();
            streamEnd();
            return;
        }
        // Ended as at the server's stop: the client's event source connects again by itself.
        holdLong(&Core::streams, [weak = std::weak_ptr<ConnectionImpl>(self())] {
            if (auto c = weak.lock(); c && !c->closed_)
                c->closeAtBound();
        });
        watchClient();
    }

    void streamWrite(std::string data) override
    {
        if (closed_ || phase_ != Phase::Streaming || streamEnded_)
            return;
        if (outBytes_ + data.size() > core_->options.maxStreamBacklog) {
            log().warning("The client {} of {} does not read its stream; closing it", remote_,
                          path_);
            closeNow();
            return;
        }
        if (!closeDelimited_) {
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            enqueue(size);
            enqueue(std::move(data));
            enqueue("\r\n");
        } else {
            enqueue(std::move(data));
        }
    }

    void streamEnd() override
    {
        if (closed_ || phase_ != Phase::Streaming || streamEnded_)
            return;
        streamEnded_ = true;
        if (!closeDelimited_ && !head_)
            enqueue("0\r\n\r\n");
        if (!writing_)
            drained();
    }

    void closeNow() override
    {
        if (closed_)
            return;
        closed_ = true;
        ++timerGeneration_;
        timer_.cancel();
        ++rateGeneration_;
        rateTimer_.cancel();
        ++restGeneration_;
        restTimer_.cancel();
        error_code ec;
        // An exchange under way holds a copy of the descriptor (to tell a client gone): the
        // shutdown ends the connection for the client even while that copy lives.
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
        counted_.release();
        waiting_.release();
        idle_.release();
        overflow_.release();
        longLived_.release();
        closing_.release();
        client_.release();
        core_->untrack(this);
        source_.reset();
        if (asking_ && core_->pieces->cancel(askTicket_))
            asking_ = false;
        if (auto stream = std::move(responseStream_))
            stream->gone();
    }

private:
    enum class Phase { Reading, Handling, Responding, Streaming, Closing };

    /// One queued write: a piece of the body source keeps its share of the budget until it is
    /// written or let go of.
    struct Out {
        std::string data;
        SendLease lease;
        std::uint64_t at = notPiece; ///< where a piece begins in its body
    };

    std::shared_ptr<ConnectionImpl> self()
    {
        return std::static_pointer_cast<ConnectionImpl>(shared_from_this());
    }

    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // ---- waiting beyond the budget ----

    /// What refuses this connection when a newer one of its address needs its place among the
    /// waiting: it runs on the connection's own executor, whichever connection makes room.
    std::function<void()> evictor()
    {
        return [weak = std::weak_ptr<ConnectionImpl>(self())] {
            if (auto c = weak.lock()) {
                auto executor = c->socket().get_executor();
                asio::post(executor, [c = std::move(c)] { c->stopWaiting(); });
            }
        };
    }

    /// Ends the wait of a connection beyond its budget that has not shown itself the server's
    /// own: it is refused in words as soon as its read (or TLS handshake) is over.
    void stopWaiting()
    {
        if (closed_ || (!waiting_ && !overflow_))
            return; // closed already, or its header came first
        proofLate_ = true;
        if (phase_ == Phase::Reading && parser_) {
            error_code ignored;
            socket().cancel(ignored);
        }
    }

    // ---- time-outs: one timer, armed for whatever the connection waits for now ----

    void arm(std::chrono::steady_clock::duration timeout)
    {
        const auto generation = ++timerGeneration_;
        timer_.expires_after(timeout);
        timer_.async_wait([self = self(), generation](const error_code& ec) {
            if (ec || self->closed_ || generation != self->timerGeneration_)
                return;
            // Beyond its budget and not shown to be the server's own: the read ends with the
            // refusal that it waited for.
            if ((self->waiting_ || self->overflow_) && self->phase_ == Phase::Reading &&
                self->parser_)
                return self->stopWaiting();
            log().debug("Connection from {} timed out", self->remote_);
            self->closeNow();
        });
    }

    void disarm()
    {
        ++timerGeneration_;
        timer_.cancel();
    }

    // ---- reading a request ----

    void readRequest()
    {
        phase_ = Phase::Reading;
        method_.clear();
        path_.clear();
        target_.clear();
        bodyStarted_ = false;
        cutOff_ = false;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_->options.maxHeaderBytes));
        parser_->body_limit(core_->options.maxRequestBytes);
        arm(waiting_ || overflow_
                ? std::min(core_->options.requestTimeout, core_->options.ownRequestTimeout)
                : core_->options.requestTimeout);
        awaitRequest();
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = self()](const error_code& ec, std::size_t) {
                                    if (self->closed_)
                                        return;
                                    self->idle_.release();
                                    self->disarm();
                                    if (self->proofLate_ && self->overflow_)
                                        self->closeAtBound();
                                    else if (self->proofLate_)
                                        self->refuseCrowded(self->group_);
                                    else if (ec)
                                        self->readFailed(ec);
                                    else
                                        self->headerRead();
                                });
    }

    void headerRead()
    {
        const auto& request = parser_->get();
        method_ = std::string(request.method_string());
        target_ = std::string(request.target());
        path_ = std::string(targetPath(request.target()));
        http10_ = request.version() < 11;
        const std::optional<std::string> holder = budgetHolder();
        ownRequest_ = !holder;
        if (!countClient(holder))
            return closeAtBound();
        if (!countFor(holder))
            return refuseCrowded(crowded_);
        if (path_.size() > core_->options.maxPathBytes)
            return refuse(414);
        // A body under a coding that is not decoded would reach the application still coded.
        if (const int refusal = transferCodingRefusal(request[http::field::transfer_encoding]))
            return refuse(refusal);
        // Refused from its announced length, a body costs nothing: none of it is read. A chunked
        // one is cut off by the parser as soon as a chunk would pass the limit.
        std::uint64_t limit = 0;
        try {
            limit = bodyLimitOf(request.target());
        } catch (...) {
            log().exception("No body limit for {} {}", method_, path_);
            return refuse(500);
        }
        limit_ = limit;
        if (const auto length = parser_->content_length(); length && *length > limit)
            return refuse(tooLarge());
        parser_->body_limit(limit);
        parser_->get().body().bind(core_->budgets);
        // The route's own checks that need no body (a run id, a sign-in) come before it.
        if (core_->options.headerCheck && !parser_->is_done()) {
            std::optional<HttpResponse> answer;
            try {
                answer = core_->options.headerCheck(headOf());
            } catch (...) {
                log().exception("Cannot check the header of {} {}", method_, path_);
                return refuse(500);
            }
            if (answer)
                return answerNow(std::move(*answer));
        }
        const auto expect = request[http::field::expect];
        if (!expect.empty()) {
            if (!base::equalsIgnoreCase(expect, "100-continue"))
                return refuse(417);
            if (!http10_ && !parser_->is_done())
                enqueue("HTTP/1.1 100 Continue\r\n\r\n");
        }
        readBody();
    }

    /// Whose budget the request just read counts against: nobody's for one of the server's
    /// own, the forwarded client's on a trusted proxy's connection, else its address's.
    std::optional<std::string> budgetHolder() const
    {
        const auto& options = core_->options;
        if (options.ownRequest) {
            try {
                if (options.ownRequest(headOf()))
                    return std::nullopt;
            } catch (...) {
                log().exception("Cannot tell whether {} {} is the server's own", method_, path_);
            }
        }
        return client();
    }

    /// The client of the request just read: the forwarded client on a trusted proxy's
    /// connection, else the connection's address.
    std::string client() const
    {
        if (!core_->trustedProxy(remote_))
            return remote_;
        std::string forwardedFor;
        const auto [first, last] = parser_->get().equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) {
            if (!forwardedFor.empty())
                forwardedFor += ',';
            forwardedFor += field->value();
        }
        return forwardedClient(*core_, forwardedFor).value_or(remote_);
    }

    /// Counts the connection among all clients' connections from now on while it has a
    /// `holder`, and among none for one of the server's own. False when a client's connection
    /// finds no room there.
    bool countClient(const std::optional<std::string>& holder)
    {
        overflow_.release();
        if (!holder) {
            client_.release();
            return true;
        }
        return admit(addressGroup(*holder));
    }

    /// Counts the connection for the group of `holder` from now on, and for nobody with none.
    /// False, with the connection counted for nobody, when that group holds all it may.
    bool countFor(const std::optional<std::string>& holder)
    {
        waiting_.release();
        const std::string group = holder ? addressGroup(*holder) : std::string();
        if (holder && counted_ && counted_.address() == group)
            return true;
        counted_.release();
        if (!holder)
            return true;
        counted_ = AddressSlot::take(core_, &Core::perAddress, group);
        crowded_ = counted_ ? std::string() : group;
        return static_cast<bool>(counted_);
    }

    std::uint64_t bodyLimitOf(std::string_view target) const
    {
        const std::uint64_t ceiling = core_->options.maxRequestBytes;
        if (!core_->options.bodyLimit)
            return ceiling;
        return std::min(core_->options.bodyLimit(method_, target), ceiling);
    }

    void readBody()
    {
        if (parser_->is_done())
            return dispatch();
        if (!bodyStarted_) {
            bodyStarted_ = true;
            windowBytes_ = 0;
            armRate();
            holdLong(&Core::bodies, [weak = std::weak_ptr<ConnectionImpl>(self())] {
                if (auto c = weak.lock(); c && !c->closed_)
                    c->displace();
            });
        }
        // Beast reads no more than the buffer's free room at a time: give it a full slice.
        buffer_.reserve(bodyReadSize);
        arm(core_->options.ioTimeout);
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = self()](const error_code& ec, std::size_t read) {
                                  if (self->closed_)
                                      return;
                                  self->disarm();
                                  self->windowBytes_ += read;
                                  if (self->displaced_)
                                      self->refuse(Refusal{RefusalKind::Displaced, 503, 0, 10});
                                  else if (self->cutOff_)
                                      self->refuse(self->tooSlow());
                                  else if (ec)
                                      self->readFailed(ec);
                                  else
                                      self->readBody();
                              });
    }

    /// Checks at the end of each window that the body came at least at the least rate, and
    /// cuts it off otherwise: a trickle must not hold its connection and spool file for ever.
    void armRate()
    {
        const auto window = core_->options.minBodyRateWindow;
        if (core_->options.minBodyRate == 0 || window.count() <= 0)
            return;
        const auto generation = ++rateGeneration_;
        rateTimer_.expires_after(window);
        rateTimer_.async_wait([self = self(), generation](const error_code& ec) {
            if (ec || self->closed_ || generation != self->rateGeneration_ ||
                self->phase_ != Phase::Reading)
                return;
            const auto& options = self->core_->options;
            const std::uint64_t least =
                options.minBodyRate * options.minBodyRateWindow.count() / 1000;
            if (self->windowBytes_ >= least) {
                self->windowBytes_ = 0;
                self->armRate();
                return;
            }
            log().info("{} {} from {}: the body came at {} bytes in {} ms; cut off", self->method_,
                       self->path_.substr(0, 200), self->remote_, self->windowBytes_,
                       options.minBodyRateWindow.count());
            self->cutOff_ = true;
            error_code ignored;
            self->socket().cancel(ignored);
        });
    }

    void stopRate()
    {
        ++rateGeneration_;
        rateTimer_.cancel();
    }

    Refusal tooLarge() const { return Refusal{RefusalKind::TooLarge, 413, limit_}; }
    Refusal tooSlow() const
    {
        return Refusal{RefusalKind::TooSlow, 408, core_->options.minBodyRate};
    }

    /// The request as far as it is known, without a body: for checks and refusals.
    HttpRequest headOf() const
    {
        HttpRequest head;
        head.method = method_;
        head.target = target_;
        if (parser_)
            for (const auto& field : parser_->get())
                head.headers.add(std::string(field.name_string()), std::string(field.value()));
        head.remoteAddress = remote_;
        head.localAddress = local_;
        head.localPort = localPort_;
        head.secure = tls;
        return head;
    }

    void readFailed(const error_code& ec)
    {
        if (ec == http::error::header_limit) {
            // Without a line end in what was read, the request line itself is too long.
            const auto data = buffer_.cdata();
            const std::string_view seen(static_cast<const char*>(data.data()), data.size());
            return refuse(seen.find('\n') == std::string_view::npos ? 414 : 431);
        }
        if (ec == http::error::body_limit)
            return refuse(tooLarge());
        // Memory and spool files hold all they may: the client may try again soon.
        if (ec == noRoom) {
            log().warning("{} {} from {}: no room for its body ({} in memory, {} in spool files)",
                          method_, path_.substr(0, 200), remote_,
                          byteSize(core_->budgets->memory.used()),
                          byteSize(core_->budgets->disk.used()));
            return refuse(Refusal{RefusalKind::Busy, 503, 0, 10});
        }
        // The disk has no room: the client may send the body again once there is.
        if (ec == diskFull)
            return refuse(Refusal{RefusalKind::DiskFull, 507});
        if (ec == reserveReached) {
            DiskFullLog::process().refused(method_ + " " + path_.substr(0, 200) + " from " +
                                           remote_ + " (only the reserve of spool files is left)");
            return refuse(Refusal{RefusalKind::DiskFull, 503, 0, 10});
        }
        // The body could not be kept: the server's fault, logged where it happened.
        if (ec == boost::system::errc::io_error)
            return refuse(500);
        if (isHttpParseError(ec) && ec != http::error::end_of_stream &&
            ec != http::error::partial_message) {
            log().info("Bad request from {}: {}", remote_, ec.message());
            return refuse(400);
        }
        // The client closed, reset, or stalled: nobody is left to answer.
        closeNow();
    }

    /// Answers an unusable request with its error status and closes the connection.
    void refuse(int status)
    {
        HttpResponse response;
        response.status = status;
        response.headers.add("Content-Type", "text/plain; charset=utf-8");
        response.body = std::string(reasonPhrase(status));
        answerNow(std::move(response));
    }

    /// Refuses in words that say why and what to do, in the client's language where the
    /// application words it.
    void refuse(const Refusal& refusal) { refuse(refusal, headOf()); }

    /// Refuses the request of `head` so: a request being handled has its fields in its exchange
    /// only.
    void refuse(const Refusal& refusal, const HttpRequest& head)
    {
        HttpResponse response;
        bool worded = false;
        if (core_->options.refusalAnswer) {
            try {
                response = core_->options.refusalAnswer(head, refusal);
                worded = true;
            } catch (...) {
                log().exception("Cannot word the refusal of {} {}", method_, path_);
            }
        }
        if (!worded)
            response = plainRefusal(refusal);
        response.status = refusal.status;
        if (refusal.retryAfter > 0 && !response.headers.get("Retry-After"))
            response.headers.set("Retry-After", std::to_string(refusal.retryAfter));
        answerNow(std::move(response));
    }

    /// Sends `response` in place of reading on, and closes the connection after it. What was
    /// kept of the body (a spool file) goes at once.
    void answerNow(HttpResponse response)
    {
        log().info("{} {} from {}: {}", method_.empty() ? "-" : method_,
                   path_.empty() ? "-" : path_.substr(0, 200), remote_, response.status);
        stopRate();
        longLived_.release();
        parser_.reset();
        head_ = false;
        closeAfter_ = true;
        phase_ = Phase::Handling;
        sendResponse(std::move(response));
    }

    void dispatch()
    {
        stopRate();
        longLived_.release();
        std::string client = this->client();
        auto message = parser_->release();
        parser_.reset();
        head_ = message.method() == http::verb::head;
        closeAfter_ = !message.keep_alive();
        HttpRequest request;
        request.method = method_;
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        try {
            request.body = message.body().release();
        } catch (const base::Error& e) {
            log().error("Cannot keep the body of {} {}: {}", method_, path_, e.what());
            return refuse(500);
        }
        request.remoteAddress = remote_;
        request.client = std::move(client);
        request.localPort = localPort_;
        request.localAddress = local_;
        request.secure = tls;
        phase_ = Phase::Handling;
        // A copy of the descriptor lets the handler notice, from its own thread, a client
        // that closed while it waits for the answer.
        base::UniqueFd watch(::fcntl(socket().native_handle(), F_DUPFD_CLOEXEC, 0));
        auto exchange =
            std::make_shared<HttpExchange>(core_->context, shared_from_this(), std::move(request),
                                           std::move(watch), core_->budgets);
        try {
            core_->handler(exchange);
        } catch (...) {
            log().exception("Error in the handler of {} {}", method_, path_);
            if (!exchange->answered())
                exchange->respond(HttpResponse{500, {}, "Internal Server Error"});
        }
    }

    // ---- writing ----

    std::string statusLine(int status) const
    {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) +
               "\r\n";
    }

    /// The application's fields, without those that framing decides, and a Date.
    void appendFields(std::string& head, const HttpHeaders& headers,
                      std::optional<std::string>* givenLength)
    {
        bool hasDate = false;
        for (const auto& [name, value] : headers) {
            if (base::equalsIgnoreCase(name, "Content-Length")) {
                if (givenLength)
                    *givenLength = value;
                continue;
            }
            if (base::equalsIgnoreCase(name, "Transfer-Encoding"))
                continue;
            if (base::equalsIgnoreCase(name, "Connection")) {
                if (base::toLower(value).find("close") != std::string::npos)
                    closeAfter_ = true;
                continue;
            }
            hasDate = hasDate || base::equalsIgnoreCase(name, "Date");
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
        if (!hasDate)
            head += "Date: " + base::DateTime::now().toHttpDate() + "\r\n";
    }

    // ---- a body made in pieces ----

    /// Asks the body source for its next piece while no more than `pullAhead` bytes wait to
    /// be written, so that the writing never waits for the store and no more than two pieces
    /// are held, however slowly the client reads. Each piece takes its size from the server's
    /// budget first: with none held the connection waits in line for it; with one held it
    /// makes the next ahead only where the budget has room to spare and nobody waits, so that
    /// under load every download holds one piece.
    void pull()
    {
        if (!source_ || closed_)
            return;
        if (piecesHeld_ > 0 || pulled_ < source_->size())
            restLater();
        if (pulling_ || asking_ || shedding_ || awaitingRoom_ || pulled_ >= source_->size() ||
            outBytes_ > pullAhead)
            return;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, source_->size() - pulled_));
        if (piecesHeld_ > 0) {
            if (SendLease lease = core_->pieces->tryTake(want))
                makePiece(std::move(lease));
            return; // asked again once the piece is written
        }
        // The ask keeps the connection while it waits, as a pending read or write does; closing
        // the connection withdraws it.
        asking_ = true;
        auto executor = socket().get_executor();
        askTicket_ = core_->pieces->take(want, [self = self(), executor](SendLease lease) {
            asio::post(executor, [self, lease = std::move(lease)]() mutable {
                self->granted(std::move(lease));
            });
        });
    }

    /// The budget has taken the next piece's size for this connection.
    void granted(SendLease lease)
    {
        asking_ = false;
        if (closed_ || !source_)
            return; // the lease goes back
        // The wait was the budget's, not the client's: its rest is counted from here.
        lastProgress_ = std::chrono::steady_clock::now();
        makePiece(std::move(lease));
    }

    void makePiece(SendLease lease)
    {
        pulling_ = true;
        // With nothing being written, the timer keeps the connection while the piece is made.
        if (!writing_)
            arm(core_->options.ioTimeout);
        pieceLease_ = std::move(lease);
        auto executor = socket().get_executor();
        auto done = [weak = std::weak_ptr<ConnectionImpl>(self()),
                     executor](std::optional<std::string> piece) {
            asio::post(executor, [weak, piece = std::move(piece)]() mutable {
                if (auto c = weak.lock())
                    c->pieceMade(std::move(piece));
            });
        };
        try {
            source_->next(pulled_, static_cast<std::size_t>(pieceLease_.bytes()), std::move(done));
        } catch (...) {
            log().exception("Cannot read on the answer to {} {}", method_, path_);
            closeNow();
        }
    }

    /// Once the client has taken nothing for `restAfter` (or the connection has waited that
    /// long for the budget), tells the source to rest and lets go of the pieces not yet
    /// written: a client however slow holds no share of the budget for long.
    void restLater()
    {
        if (restArmed_)
            return;
        restArmed_ = true;
        const auto generation = ++restGeneration_;
        restTimer_.expires_at(lastProgress_ + restAfter);
        restTimer_.async_wait([self = self(), generation](const error_code& ec) {
            if (ec || generation != self->restGeneration_)
                return;
            self->restArmed_ = false;
            if (self->closed_ || !self->source_)
                return;
            // Still making a piece: its arrival sets the timer again.
            if (self->pulling_)
                return;
            // Taken on since the timer was set: look again once that is as long ago.
            if (std::chrono::steady_clock::now() - self->lastProgress_ < restAfter)
                return self->restLater();
            self->source_->rest();
            self->shed();
        });
    }

    /// Lets go of every piece not yet written, to be made again from where the client stopped
    /// once it takes more. Over TLS the write under way sends a copy (see `writeNext`) and
    /// ends by itself; over TCP it is cancelled, and ends with what it wrote.
    void shed()
    {
        if (piecesHeld_ == 0 || shedding_)
            return;
        if constexpr (tls) {
            dropPieces(writing_ && out_.front().at != notPiece ? inFlight_ : 0);
        } else {
            shedding_ = true;
            error_code ignored;
            socket().cancel(ignored);
        }
    }

    /// Drops the pieces at the end of `out_`, the one being written included: what of it is
    /// written, and `sending` bytes more that a write under way sends from a copy, stay sent.
    void dropPieces(std::size_t sending)
    {
        std::uint64_t resume = pulled_;
        while (!out_.empty() && out_.back().at != notPiece) {
            Out& last = out_.back();
            resume = last.at;
            if (out_.size() == 1) {
                resume += outOffset_ + sending;
                outOffset_ = 0;
                detached_ = sending > 0;
            }
            outBytes_ -= last.data.size();
            out_.pop_back();
            --piecesHeld_;
        }
        pulled_ = resume;
        if (piecesHeld_ == 0)
            tlsCopy_.reset();
    }

    /// After a shed over TCP: pulls again once the client has taken some of what the socket
    /// holds, and closes the connection when it takes nothing for the write time-out.
    void awaitRoom()
    {
        awaitingRoom_ = true;
        arm(core_->options.ioTimeout);
        socket().async_wait(tcp::socket::wait_write, [self = self()](const error_code& ec) {
            if (self->closed_)
                return;
            self->awaitingRoom_ = false;
            self->disarm();
            if (ec)
                return self->closeNow();
            self->lastProgress_ = std::chrono::steady_clock::now();
            self->pull();
        });
    }

    void pieceMade(std::optional<std::string> piece)
    {
        pulling_ = false;
        SendLease lease = std::move(pieceLease_);
        if (closed_ || !source_)
            return;
        const std::uint64_t left = source_->size() - pulled_;
        if (!piece || piece->empty() || piece->size() > left || piece->size() > lease.bytes()) {
            if (piece)
                log().error("The answer to {} {} got a piece of {} bytes where {} were asked for",
                            method_, path_, piece->size(), std::min(left, lease.bytes()));
            // Cut short: the client gets what was made, then the end of the connection, and so
            // fewer bytes than announced, never wrong ones.
            source_.reset();
            cutShort_ = true;
            if (!writing_)
                closeNow();
            return;
        }
        const std::uint64_t at = pulled_;
        pulled_ += piece->size();
        if (piecesHeld_++ == 0)
            lastProgress_ = std::chrono::steady_clock::now(); // the client had taken all before

        enqueue(Out{std::move(*piece), std::move(lease), at});
        pull();
    }

    void enqueue(std::string data) { enqueue(Out{std::move(data), {}, notPiece}); }

    void enqueue(Out out)
    {
        if (closed_ || out.data.empty())
            return;
        outBytes_ += out.data.size();
        out_.push_back(std::move(out));
        if (!writing_)
            writeNext();
    }

    void writeNext()
    {
        if (out_.empty()) {
            writing_ = false;
            drained();
            return;
        }
        writing_ = true;
        const Out& front = out_.front();
        std::size_t size = std::min(front.data.size() - outOffset_, writeSlice);
        const char* bytes = front.data.data() + outOffset_;
        if constexpr (tls) {
            // A piece goes out through a copy of one record, so that it can be let go of while
            // the client keeps the write waiting.
            if (front.at != notPiece) {
                if (!tlsCopy_)
                    tlsCopy_ = std::make_unique<char[]>(tlsRecord);
                size = std::min(size, tlsRecord);
                std::memcpy(tlsCopy_.get(), bytes, size);
                bytes = tlsCopy_.get();
            }
        }
        inFlight_ = size;
        // While a request is still being read (a 100 Continue), the read owns the timer.
        const bool timed = phase_ != Phase::Reading;
        if (timed)
            arm(core_->options.ioTimeout);
        asio::async_write(stream_, asio::buffer(bytes, size),
                          [self = self(), timed](const error_code& ec, std::size_t written) {
                              if (self->closed_)
                                  return;
                              if (timed)
                                  self->disarm();
                              self->written(ec, written);
                          });
    }

    void written(const error_code& ec, std::size_t written)
    {
        if (written > 0)
            lastProgress_ = std::chrono::steady_clock::now();
        if (std::exchange(detached_, false)) {
            // The write of a piece let go of meanwhile: it was sent from a copy, whole.
            if (ec)
                return closeNow();
            if (!out_.empty())
                return writeNext();
            writing_ = false;
            return pull();
        }
        if (ec == asio::error::operation_aborted && shedding_) {
            shedding_ = false;
            outOffset_ += written;
            dropPieces(0);
            if (!out_.empty())
                return writeNext();
            writing_ = false;
            return awaitRoom();
        }
        if (ec)
            return closeNow();
        // A shed asked for as this write ended finds no write to cancel: the client took it.
        shedding_ = false;
        outOffset_ += written;
        if (outOffset_ == out_.front().data.size()) {
            outBytes_ -= out_.front().data.size();
            if (out_.front().at != notPiece && --piecesHeld_ == 0)
                tlsCopy_.reset();
            out_.pop_front();
            outOffset_ = 0;
            pull();
        }
        writeNext();
    }

    /// Everything queued has been written.
    void drained()
    {
        if (cutShort_) {
            closeNow();
            return;
        }
        if (source_ && pulled_ < source_->size()) {
            // The next piece is on its way; a source that does not deliver it ends the
            // connection as a client that stops reading does. One waiting for its turn in the
            // budget waits no longer than those before it take to write or rest.
            if (pulling_)
                arm(core_->options.ioTimeout);
            return;
        }
        source_.reset();
        if (phase_ == Phase::Responding) {
            if (closeAfter_)
                closeGracefully();
            else
                readRequest();
        } else if (phase_ == Phase::Streaming && streamEnded_) {
            closeGracefully();
        }
    }

    /// Ends the connection after a complete response: half-closes, then waits briefly for
    /// the client to close, so that unread request bytes do not reset the connection before
    /// the client has read the response.
    void closeGracefully()
    {
        phase_ = Phase::Closing;
        error_code ec;
        socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            closeNow();
            return;
        }
        arm(lingerTime);
        if (!watching_)
            drain();
    }

    void drain()
    {
        socket().async_read_some(asio::buffer(scratch_),
                                 [self = self()](const error_code& ec, std::size_t) {
                                     if (self->closed_)
                                         return;
                                     if (ec)
                                         self->closeNow();
                                     else
                                         self->drain();
                                 });
    }

    /// While a stream is open, a read that only notices the client going away.
    void watchClient()
    {
        watching_ = true;
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = self()](const error_code& ec, std::size_t) {
                                    if (self->closed_)
                                        return;
                                    if (ec)
                                        self->closeNow();
                                    else
                                        self->watchClient();
                                });
    }

    std::shared_ptr<Core> core_;
    Stream stream_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    asio::steady_timer timer_;
    unsigned timerGeneration_ = 0;
    asio::steady_timer rateTimer_;
    unsigned rateGeneration_ = 0;
    asio::steady_timer restTimer_;  ///< tells a body source to rest while the client waits
    std::uint64_t windowBytes_ = 0; ///< body bytes read since the rate was last checked
    bool bodyStarted_ = false;
    bool cutOff_ = false;
    std::string group_;       ///< the group of `remote_` (`addressGroup`)
    AddressSlot client_;      ///< among all clients' connections; not while it is the server's own
    AddressSlot counted_;     ///< among the connections of the group it counts for
    WaitingSlot waiting_;     ///< beyond its group's budget, until its header shows whose it is
    WaitingSlot overflow_;    ///< beyond the bound of all clients, until its header shows whose
    WaitingSlot idle_;        ///< a client's, waiting for its next request or its handshake
    WaitingSlot longLived_;   ///< a client's open stream, or its body being read
    WaitingSlot closing_;     ///< answered after it made room at the bound while its body was read
    bool displaced_ = false;  ///< made room at the bound while its body was read
    bool proofLate_ = false;  ///< waited beyond its budget longer than it may
    std::string crowded_;     ///< the address that had no room for it
    std::uint64_t limit_ = 0; ///< the body limit of the request being read
    std::uint16_t localPort_;
    std::string local_;
    std::string remote_;

    Phase phase_ = Phase::Reading;
    bool closed_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<SpoolingBody>> parser_;
    std::string method_;
    std::string target_;
    std::string path_;
    bool http10_ = false;
    bool ownRequest_ = false; ///< the request being answered is one of the server's own
    bool closeDelimited_ = false;
    bool head_ = false;
    bool closeAfter_ = false;

    std::deque<Out> out_;
    std::size_t outBytes_ = 0; ///< queued in `out_`, counted whole until a piece is done
    std::size_t outOffset_ = 0;
    std::size_t inFlight_ = 0; ///< bytes of the write under way
    bool writing_ = false;

    std::shared_ptr<BodySource> source_; ///< the body, until it is written whole
    std::uint64_t pulled_ = 0;           ///< where the next piece begins
    bool pulling_ = false;               ///< a piece has been asked for and is not here yet
    SendLease pieceLease_;               ///< the budget's share of the piece being made
    bool asking_ = false;                ///< waiting in line for the budget
    std::uint64_t askTicket_ = 0;
    std::size_t piecesHeld_ = 0;      ///< pieces in `out_`
    bool shedding_ = false;           ///< the write is cancelled to let go of its pieces
    bool detached_ = false;           ///< the write under way is of a piece let go of
    bool awaitingRoom_ = false;       ///< after a shed, waiting for the client to take more
    std::unique_ptr<char[]> tlsCopy_; ///< what a write of a piece over TLS sends
    std::chrono::steady_clock::time_point lastProgress_; ///< the client last took bytes
    bool cutShort_ = false; ///< the source failed: close once the rest is written
    std::uint64_t restGeneration_ = 0;
    bool restArmed_ = false;

    std::shared_ptr<HttpResponseStream> responseStream_;
    bool streamEnded_ = false;
    bool watching_ = false;
    std::array<char, 4096> scratch_{};
};

} // namespace

namespace {

/// A setting that may not be negative, the default where it is missing.
std::uint64_t notNegative(const base::Config& config, const char* key, std::uint64_t fallback,
                          bool zero = true)
{
    const std::int64_t value = config.integer(key, static_cast<std::int64_t>(fallback));
    if (value < 0 || (!zero && value == 0))
        throw base::ValueError(std::string(key) +
                               (zero ? " must not be negative" : " must be a positive number"));
    return static_cast<std::uint64_t>(value);
}

} // namespace

HttpServerOptions HttpServerOptions::fromConfig(const base::Config& config)
{
    HttpServerOptions options;
    const auto limit = config.integer("web.maxRequestBytes");
    if (limit <= 0)
        throw base::ValueError("web.maxRequestBytes must be a positive number of bytes");
    options.maxRequestBytes = static_cast<std::uint64_t>(limit);
    options.bodyMemoryBytes =
        notNegative(config, "web.bodyMemoryBytes", options.bodyMemoryBytes, false);
    options.spoolBytes = notNegative(config, "web.spoolBytes", options.spoolBytes);
    options.answerMemoryBytes =
        notNegative(config, "web.answerMemoryBytes", options.answerMemoryBytes);
    options.answerSpoolBytes =
        notNegative(config, "web.answerSpoolBytes", options.answerSpoolBytes);
    options.spoolReserveBytes =
        notNegative(config, "web.spoolReserveBytes", options.spoolReserveBytes);
    options.maxConnectionsPerAddress = static_cast<std::size_t>(
        notNegative(config, "web.maxConnectionsPerAddress", options.maxConnectionsPerAddress));
    // Left out or null: from the descriptor limit, once the server runs.
    if (const base::Json* bound = config.find("web.maxConnections"); bound && !bound->isNull())
        options.maxConnections =
            static_cast<std::size_t>(notNegative(config, "web.maxConnections", 0));
    if (const base::Json* proxies = config.find("web.trustedProxies");
        proxies && !proxies->isNull()) {
        if (!proxies->isArray())
            throw base::ValueError("web.trustedProxies must be a list of addresses");
        for (const base::Json& entry : proxies->items()) {
            error_code ec;
            const auto address =
                asio::ip::make_address(entry.isText() ? entry.text() : std::string(), ec);
            if (ec)
                throw base::ValueError("web.trustedProxies: " + base::toJson(entry) +
                                       " is no address");
            options.trustedProxies.push_back(addressText(address));
        }
    }
    options.minBodyRate = notNegative(config, "web.minBodyRate", options.minBodyRate);
    const double window = config.has("web.minBodyRateWindow")
                              ? config.real("web.minBodyRateWindow")
                              : options.minBodyRateWindow.count() / 1000.0;
    if (!(window > 0) || window > 86400)
        throw base::ValueError("web.minBodyRateWindow must be a number of seconds above 0");
    options.minBodyRateWindow = std::chrono::milliseconds(static_cast<std::int64_t>(window * 1000));
    return options;
}

HttpServer::HttpServer(EventLoop& loop, HttpHandler handler, HttpServerOptions options)
    : loop_(loop),
      core_(std::make_shared<Core>(loop.context(), std::move(handler), std::move(options)))
{
}

HttpServer::~HttpServer()
{
    stop();
}

std::uint16_t HttpServer::listen(const Endpoint& endpoint)
{
    if (core_->stopping)
        throw base::Error("The server has been stopped");
    std::shared_ptr<asio::ssl::context> tls =
        endpoint.secure() ? makeServerTlsContext(endpoint) : nullptr;
    auto listener =
        TcpAcceptor::open(core_->context, endpoint, log(),
                          [core = core_, tls](tcp::socket socket, std::uint16_t port) {
                              if (tls) {
                                  auto c = std::make_shared<ConnectionImpl<TlsStream>>(
                                      core, TlsStream(std::move(socket), *tls), port, tls);
                                  c->start();
                              } else {
                                  auto c = std::make_shared<ConnectionImpl<tcp::socket>>(
                                      core, std::move(socket), port, nullptr);
                                  c->start();
                              }
                          });
    log().debug("Listening on {} (port {})", endpoint.description, listener->port());
    listeners_.push_back(listener);
    return listener->port();
}

void HttpServer::stop()
{
    core_->stopping = true;
    for (auto& listener : listeners_)
        listener->close();
    std::vector<std::shared_ptr<HttpConnection>> open;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& [raw, weak] : core_->connections)
            if (auto c = weak.lock())
                open.push_back(std::move(c));
    }
    for (auto& c : open)
        c->closeNow();
}

std::size_t HttpServer::connectionCount() const
{
    std::lock_guard lock(core_->mutex);
    return core_->connections.size();
}

std::uint64_t HttpServer::bodyMemoryInUse() const
{
    return core_->budgets->memory.used();
}

std::uint64_t HttpServer::spoolInUse() const
{
    return core_->budgets->disk.used() + core_->budgets->answerDisk.used();
}

std::uint64_t HttpServer::piecesInUse() const
{
    return core_->pieces->used();
}

std::uint64_t HttpServer::answersInUse() const
{
    return core_->budgets->answers.used();
}

} // namespace dravo::net
