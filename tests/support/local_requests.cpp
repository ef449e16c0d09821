/*
 * Builds HTTP requests in memory and has a site answer them without a socket. A request starts
 * from the plain form, gets its parameters in the query or the body, and is then handed to an
 * in-process exchange whose result becomes the answer.
 */
#include "local_requests.h"

#include "base/text.h"
#include "web/application.h"
#include "web/local_exchange.h"

namespace dravo::testing {

net::HttpRequest rawRequest(const std::string& method, const std::string& target,
                            const Pairs& headers, std::string body)
{
    net::HttpRequest raw;
    raw.method = method;
    raw.target = target;
    raw.remoteAddress = "127.0.0.1";
    raw.headers.set("Host", "127.0.0.1:8080");
    for (const auto& [name, value] : headers)
        raw.headers.set(name, value);
    raw.body = std::move(body);
    return raw;
}

net::HttpRequest formRequest(const std::string& method, const std::string& target,
                             const Pairs& params, const Pairs& headers, const std::string& body)
{
    net::HttpRequest raw = rawRequest(method, target, headers, body);
    std::string form;
    for (const auto& [name, value] : params)
        form += (form.empty() ? "" : "&") + base::percentEncode(name) + "=" +
                base::percentEncode(value);
    // With target "/list?p=3" and parameters a=1, b=2, a GET asks for "/list?p=3&a=1&b=2". A given
    // body stays as it is, and its content type is left to `headers`.
    if (method == "GET" || !body.empty()) {
        if (!form.empty())
            raw.target += (raw.target.find('?') == std::string::npos ? "?" : "&") + form;
    } else {
        // Other methods without a body get here even with no parameters, and then send an empty
        // form.
        raw.headers.set("Content-Type", "application/x-www-form-urlencoded");
        raw.body = form;
    }
    return raw;
}

Pairs sessionHeaders(const std::string& user, const std::string& cookies)
{
    Pairs headers;
    if (!user.empty())
        headers.emplace_back("X-User", user);
    if (!cookies.empty())
        headers.emplace_back("Cookie", cookies);
    return headers;
}

LocalAnswer serveLocally(web::Application& site, net::HttpRequest request)
{
    // The exchange takes over the request and must outlive `serve`, since the answer is read from
    // it afterwards.
    web::LocalExchange exchange(std::move(request));
    site.serve(exchange);
    return LocalAnswer{exchange.result()};
}

} // namespace dravo::testing
