#include "web/dynamic_file.h"

namespace dravo::web {

net::HttpResponse DynamicFile::renderGet(const net::HttpRequest& request,
                                         std::span<const std::string> segments) const
{
    net::HttpResponse out = PackagedFileResource::renderGet(request, segments);
    if (out.status == 200) {
        out.headers.set("Cache-Control", "no-cache");
        out.headers.set("Pragma", "no-cache");
        out.headers.set("Expires", "Sat, 26 Jul 1997 05:00:00 GMT");
    }
    return out;
}

} // namespace dravo::web
