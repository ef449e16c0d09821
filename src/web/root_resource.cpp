/*
 * Sends each request to a mount named by its first path segment, or else to the application.
 * `handle` is the entry on the event loop: it serves live mounts there and passes the rest to the
 * executor, where `serve` looks for a file mount and falls back to the application. The server's
 * callbacks for body limits and header checks find the mount by the same decoded name, so that a
 * request is limited and checked by the rules of the place that will serve it. The mount tables
 * are read without a lock, so they must be complete before requests arrive.
 */
#include "web/root_resource.h"

#include "base/log.h"
#include "base/text.h"

namespace dravo::web {

RootResource::RootResource(Application& app) : app_(app) {}

// A name stands in one of the two tables at a time, since each kind of mount erases the other's
// entry. The erase comes first because the next line moves `name` away.
void RootResource::mount(std::string name, std::shared_ptr<const FileResource> resource)
{
    liveMounts_.erase(name);
    mounts_[std::move(name)] = std::move(resource);
}

void RootResource::mountLive(std::string name, std::shared_ptr<LiveResource> resource)
{
    mounts_.erase(name);
    liveMounts_[std::move(name)] = std::move(resource);
}

namespace {

/// The live mount that a target's first segment names, and the raw path below it.
std::pair<std::string_view, std::string_view> splitMount(std::string_view target)
{
    // "/files/a%20b?x=1" gives "files" and "/a%20b", and "/files" gives "files" and an empty rest.
    // Nothing is decoded here, and both views point into `target`, which must outlive them.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.front() != '/')
        return {};
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return {path, {}};
    return {path.substr(0, slash), path.substr(slash)};
}

} // namespace

const FileResource* RootResource::mounted(std::string_view name) const
{
    auto it = mounts_.find(name);
    return it == mounts_.end() ? nullptr : it->second.get();
}

void RootResource::setExecutor(Executor executor)
{
    executor_ = std::move(executor);
}

void RootResource::handle(std::shared_ptr<net::Exchange> exchange)
{
    if (!liveMounts_.empty()) {
        const auto [name, rest] = splitMount(exchange->request().target);
        // Decoded before the lookup, so "/%66iles" reaches the mount "files" just as "/files"
        // does.
        auto it = liveMounts_.find(base::percentDecode(name));
        if (it != liveMounts_.end()) {
            try {
                it->second->serve(exchange, rest);
            } catch (...) {
                base::logger("web").exception("Request failed: {}", std::string(name));
                // The resource may have answered before it threw; a second answer must not follow
                // the first.
                if (!exchange->answered())
                    exchange->respond(plainAnswer(500));
            }
            return;
        }
    }
    try {
        if (!executor_)
            throw base::Error("no pool to serve on");
        // The copied pointer keeps the exchange alive until the pool has served it.
        executor_([this, exchange] { serve(*exchange); });
    } catch (...) {
        base::logger("web").exception("Request not handed to the pool");
        if (!exchange->answered())
            exchange->respond(plainAnswer(503));
    }
}

net::HttpHandler RootResource::httpHandler()
{
    return [this](std::shared_ptr<net::Exchange> exchange) { handle(std::move(exchange)); };
}

net::BodyLimit RootResource::bodyLimit() const
{
    return [this](std::string_view method, std::string_view target) {
        const std::string name = base::percentDecode(splitMount(target).first);
        if (mounted(name) || liveMounts_.contains(name))
            return app_.bodyLimits().form;
        return app_.bodyLimit(method, target);
    };
}

net::HeaderCheck RootResource::headerCheck() const
{
    // An empty optional lets the request go on to its body. The callback holds `this`, so the root
    // must outlive the server that calls it.
    return [this](const net::HttpRequest& head) -> std::optional<net::HttpResponse> {
        const std::string name = base::percentDecode(splitMount(head.target).first);
        if (mounted(name) || liveMounts_.contains(name))
            return std::nullopt;
        return app_.checkBeforeBody(head);
    };
}

net::RefusalAnswer RootResource::refusalAnswer() const
{
    return [this](const net::HttpRequest& head, const net::Refusal& refusal) {
        return app_.refusalAnswer(head, refusal);
    };
}

void RootResource::serve(net::Exchange& exchange)
{
    const net::HttpRequest& request = exchange.request();
    std::string_view path =
        std::string_view(request.target).substr(0, request.target.find_first_of("?#"));
    // Split before decoding, so an encoded slash cannot make a new segment: "/files/a%2Fb" yields
    // the one segment "a/b", which is then refused with 404.
    std::vector<std::string> raw = base::split(path, '/');
    // raw[0] is what stands before the first "/": empty for every path of origin form.
    const FileResource* resource = nullptr;
    if (raw.size() >= 2 && raw[0].empty())
        resource = mounted(base::percentDecode(raw[1]));
    if (!resource) {
        app_.serve(exchange);
        return;
    }
    try {
        std::vector<std::string> segments;
        // Cannot wrap below zero: a resource was found only where `raw` has at least two entries.
        segments.reserve(raw.size() - 2);
        for (std::size_t i = 2; i < raw.size(); ++i) {
            std::string segment = base::percentDecode(raw[i]);
            if (isUnsafeSegment(segment)) {
                exchange.respond(plainAnswer(404));
                return;
            }
            segments.push_back(std::move(segment));
        }
        exchange.respond(resource->render(request, segments));
    } catch (...) {
        base::logger("web").exception("File request failed: {}", std::string(path));
        if (!exchange.answered())
            exchange.respond(plainAnswer(500));
    }
}

} // namespace dravo::web
