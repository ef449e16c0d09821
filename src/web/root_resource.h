#pragma once

#include "net/exchange.h"
#include "net/http_server.h"
#include "web/application.h"
#include "web/file_resource.h"
#include "web/live_resource.h"

#include <map>
#include <memory>
#include <string>

namespace dravo::web {

/// The top of the site: a request whose first path segment names a mount goes to that
/// resource with the segments below it; every other request goes to the web application with
/// its whole path. Every segment below a mount is decoded and checked before a resource sees
/// it: "..", "/", "\", NUL or bytes that are not UTF-8 are 404 and open nothing.
///
/// Mounts are set while the server starts, before requests arrive; serving only reads them.
class RootResource {
public:
    explicit RootResource(Application& app);

    /// Mounts `resource` under `name`, replacing what was mounted there.
    void mount(std::string name, std::shared_ptr<const FileResource> resource);
    const FileResource* mounted(std::string_view name) const;
    /// Mounts a resource that is served on the event loop thread, replacing what was mounted
    /// under `name`. The root keeps it alive.
    void mountLive(std::string name, std::shared_ptr<LiveResource> resource);

    /// The pool that requests run on, file resources and the application alike.
    void setExecutor(Executor executor);
    /// Takes a request on the event loop thread: a live mount serves it there, everything else
    /// is served on the pool.
    void handle(std::shared_ptr<net::Exchange> exchange);
    net::HttpHandler httpHandler();
    /// The body limit of each request, for the HTTP server: the form limit below a mount, the
    /// application's limit for everything else. It refers to this root, which must outlive the
    /// server.
    net::BodyLimit bodyLimit() const;
    /// The route's checks before a body is read; mounted folders take none.
    net::HeaderCheck headerCheck() const;
    /// The server's own refusals in the request's words.
    net::RefusalAnswer refusalAnswer() const;

    /// Serves one request on the calling thread.
    void serve(net::Exchange& exchange);

private:
    Application& app_;
    std::map<std::string, std::shared_ptr<const FileResource>, std::less<>> mounts_;
    std::map<std::string, std::shared_ptr<LiveResource>, std::less<>> liveMounts_;
    Executor executor_;
};

} // namespace dravo::web
