#pragma once

#include "net/exchange.h"
#include "net/http_message.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {

struct CookieOptions {
    std::string path = "/";
    std::optional<long> maxAgeSeconds;
    bool httpOnly = true;
    bool secure = false;
    std::string sameSite = "Lax";
};

/// Whether a browser would run content of `contentType` (parameters allowed, any case) as a
/// page or a script: HTML, XML of any kind (SVG and XHTML among them), script, style sheets and
/// multipart streams, and any text that is no single well-formed type (also an empty one and a
/// range such as "*/*" or "text/*"), which a browser may read as one of those.
bool isActiveContentType(std::string_view contentType);

/// `requested`, a type that a caller named in a parameter, or "application/octet-stream" where
/// a browser would run it (`isActiveContentType`): a parameter never makes bytes a page.
std::string passiveContentType(std::string_view requested);

/// The response a handler builds. Headers may repeat; values are checked for CR and LF when
/// set. A handler that must keep the connection open (event streams, long polls) calls
/// `openStream` instead of writing a body.
class Response {
public:
    void setStatus(int status) { status_ = status; }
    int status() const { return status_; }
    net::HttpHeaders& headers() { return headers_; }
    const net::HttpHeaders& headers() const { return headers_; }
    void setContentType(std::string type) { headers_.set("Content-Type", std::move(type)); }
    /// Marks the answer as stored or produced bytes (a blob, a PDF, a picture, a download): the
    /// browser takes its Content-Type as it stands and shows it sandboxed, as a document of no
    /// origin that runs no script, so that bytes which look like a page never act on this site.
    /// Every handler that answers such bytes calls it.
    void markAsContent();

    void write(std::string_view text) { body_.append(text); }
    std::string& body() { return body_; }
    const std::string& body() const { return body_; }
    void clear()
    {
        body_.clear();
        source_.reset();
    }
    /// Sends the bytes of `source` as the body, made a piece at a time while they are sent, in
    /// place of `body`. For answers too large to hold whole; only a connection can take it,
    /// not an answer made in the process.
    void sendInPieces(std::shared_ptr<net::BodySource> source)
    {
        body_.clear();
        source_ = std::move(source);
    }

    /// A 302 to `url`, fragment and all, passed through as given.
    void redirect(std::string_view url);
    /// Sets the status and replaces the body by the plain error text of that status.
    void error(int status, std::string_view message = "");
    /// Adds a Set-Cookie header; several cookies give several headers.
    void setCookie(std::string_view name, std::string_view value,
                   const CookieOptions& options = {});
    void clearCookie(std::string_view name, std::string_view path = "/");

    /// Hands the connection to the caller; the application sends nothing itself afterwards.
    std::shared_ptr<net::ResponseStream> openStream(int status, net::HttpHeaders headers);
    bool streaming() const { return streaming_; }

    /// Set by the application before the handler runs.
    void attach(std::shared_ptr<net::Exchange> exchange) { exchange_ = std::move(exchange); }
    /// Whether the client has closed its connection: nobody reads this response any more.
    bool clientGone() const { return exchange_ && exchange_->clientGone(); }

    /// The finished response, for the application to send.
    net::HttpResponse take();

private:
    int status_ = 200;
    net::HttpHeaders headers_;
    std::string body_;
    std::shared_ptr<net::BodySource> source_;
    bool streaming_ = false;
    std::shared_ptr<net::Exchange> exchange_;
};

} // namespace dravo::web
