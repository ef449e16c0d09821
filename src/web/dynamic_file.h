#pragma once

#include "web/packaged_file_resource.h"

namespace dravo::web {

/// A packaged file whose answers no client or proxy may keep: single pages that change with
/// every build or installation. The suffix table's type wins over `defaultType`.
class DynamicFile : public PackagedFileResource {
public:
    using PackagedFileResource::PackagedFileResource;

protected:
    net::HttpResponse renderGet(const net::HttpRequest& request,
                                std::span<const std::string> segments) const override;
};

} // namespace dravo::web
