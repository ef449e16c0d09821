/*
 * Passes the child the unchanged request and a view of the segments after the first; the
 * constructor rejects a null child, so rendering can dereference it without a check.
 */
#include "web/wildcard_resource.h"

#include "base/error.h"

namespace dravo::web {

WildcardResource::WildcardResource(std::shared_ptr<const FileResource> child)
    : child_(std::move(child))
{
    if (!child_)
        throw base::ValueError("a wildcard resource needs a child");
}

net::HttpResponse WildcardResource::renderGet(const net::HttpRequest& request,
                                              std::span<const std::string> segments) const
{
    if (segments.empty())
        return plainAnswer(404);
    return child_->render(request, segments.subspan(1));
}

} // namespace dravo::web
