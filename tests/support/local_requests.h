#pragma once

#include "base/json.h"
#include "net/http_message.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::web {
class Application;
}

namespace dravo::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// An answer of a site served in process, read as the tests read it.
struct LocalAnswer {
    net::HttpResponse raw;
    int status() const { return raw.status; }
    std::string header(std::string_view name) const { return raw.headers.get(name, ""); }
    bool has(std::string_view name) const { return raw.headers.has(name); }
    const std::string& body() const { return raw.body; }
    base::Json json() const { return base::parseJson(raw.body); }
};

/// A request as a client on 127.0.0.1 sends it to the site "127.0.0.1:8080": `headers` and
/// `body` as they stand.
net::HttpRequest rawRequest(const std::string& method, const std::string& target,
                            const Pairs& headers = {}, std::string body = "");

/// A request as a browser sends it, with `headers`. `params`, percent-encoded, go into the query
/// for GET or when a `body` of its own is given, after what `target` holds already, and are the
/// form otherwise.
net::HttpRequest formRequest(const std::string& method, const std::string& target,
                             const Pairs& params = {}, const Pairs& headers = {},
                             const std::string& body = "");

/// The headers of a request signed in as `user` (the test sign-in's "X-User") and sending
/// `cookies`, each only when given.
Pairs sessionHeaders(const std::string& user, const std::string& cookies = "");

/// `request` served by `site` on the calling thread, as a connection would have it served.
LocalAnswer serveLocally(web::Application& site, net::HttpRequest request);

} // namespace dravo::testing
