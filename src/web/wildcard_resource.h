#pragma once

#include "web/file_resource.h"

#include <memory>

namespace dravo::web {

/// Passes over one path segment of any value, the empty one of a trailing "/" included, and
/// hands the rest of the path to its one child: "/js/123/app.js" and "/js/abc/app.js" reach the
/// same file. Without a segment to pass over there is nothing to send (404).
class WildcardResource : public FileResource {
public:
    explicit WildcardResource(std::shared_ptr<const FileResource> child);

    const FileResource& child() const { return *child_; }

protected:
    net::HttpResponse renderGet(const net::HttpRequest& request,
                                std::span<const std::string> segments) const override;

private:
    std::shared_ptr<const FileResource> child_;
};

} // namespace dravo::web
