#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class MappedFile;
}

namespace dravo::net {

/// Header fields in the order received or set. Names compare without regard to case; a name
/// may repeat ("Set-Cookie"). Values holding CR or LF are refused with ValueError, so that no
/// caller can split a response.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    /// The first value of `name`, or nothing.
    std::optional<std::string_view> get(std::string_view name) const;
    std::string get(std::string_view name, std::string_view fallback) const;
    std::vector<std::string_view> all(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    /// Replaces every field of `name` by one.
    void set(std::string name, std::string value);
    /// Adds a field, keeping those of the same name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

/// The bytes of a request body: a string, or for a large body that arrived from a client, a
/// read-only mapping of the temporary file it was written to. Copies share the bytes, and
/// neither a copy nor a move changes where they are: a view taken from a body stays valid for
/// as long as any copy of it lives.
class HttpBody {
public:
    HttpBody() = default;
    HttpBody(std::string text);
    HttpBody(const char* text) : HttpBody(std::string(text)) {}
    explicit HttpBody(std::shared_ptr<const base::MappedFile> file);
    /// Text that some owner shares, for one that must learn when the last reader is done.
    explicit HttpBody(std::shared_ptr<const std::string> text);

    std::string_view view() const;
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    /// Whether the bytes are in a file rather than in memory.
    bool mapped() const { return file_ != nullptr; }
    /// A copy, for an interface that takes a string.
    std::string str() const { return std::string(view()); }

    friend bool operator==(const HttpBody& a, std::string_view b) { return a.view() == b; }

private:
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<const base::MappedFile> file_;
};

/// One HTTP request as it arrived, its body complete.
struct HttpRequest {
    std::string method; ///< "GET", "POST", ...
    std::string target; ///< path and query as sent, still percent-encoded
    HttpHeaders headers;
    HttpBody body;
    std::string remoteAddress;
    /// The client the request is from: on a trusted proxy's connection the one that its
    /// X-Forwarded-For names (see `HttpServerOptions::trustedProxies`), else `remoteAddress`.
    /// Empty for a request that no connection brought.
    std::string client;
    /// The address of this end of the connection: the listener's own address as the client
    /// reached it.
    std::string localAddress;
    std::uint16_t localPort = 0;
    bool secure = false; ///< arrived over TLS
    /// Made by the application itself on the calling thread, not read from a connection. No
    /// byte that a client sends can set it.
    bool inProcess = false;
};

/// A response body too large to hold whole, made a piece at a time while the connection sends
/// it: the connection asks for the next piece only once it has written most of those before
/// and the server's budget for pieces has room for it, so that a body costs a piece or two of
/// memory however large it is and however slowly the client reads, and all bodies together no
/// more than the budget. A piece may be asked for again: a connection whose client takes
/// nothing for a while lets go of what it has not written and asks for it anew later.
class BodySource {
public:
    using Done = std::function<void(std::optional<std::string>)>;

    virtual ~BodySource() = default;
    /// The body's full length, sent as its Content-Length.
    virtual std::uint64_t size() const = 0;
    /// Makes the piece that begins at `offset` (below `size`) and hands it to `done` once, from
    /// any thread: at least one byte and no more than `most` or than remain, or nothing when
    /// the rest cannot be had; the connection then closes short of its Content-Length, so that
    /// the client sees a cut body and never a wrong one. Called on the connection's thread, one
    /// piece at a time; it must not block there.
    virtual void next(std::uint64_t offset, std::size_t most, Done done) = 0;
    /// The client has taken nothing for a while: what the source keeps to make its next piece
    /// quickly (a read of the store) may be let go of until the next `next`. Called on the
    /// connection's thread, never while a piece is being made.
    virtual void rest() {}
};

/// One complete HTTP response. Its body is `body`, or when `source` is set, the source's bytes
/// (`body` is then empty and unused).
struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    std::shared_ptr<BodySource> source;
};

/// The standard reason phrase of a status ("Not Found"), or "Unknown".
std::string_view reasonPhrase(int status);

} // namespace dravo::net
