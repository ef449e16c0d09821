#pragma once

#include "net/exchange.h"

#include <memory>
#include <string_view>

namespace dravo::web {

/// A resource mounted under the root that serves its requests on the event loop thread
/// itself: event streams and held polls, which must cost no pool thread. `serve` must not
/// block. It receives the raw path below the mount ("/abc/d", "" for the mount itself), still
/// percent-encoded and without the query; the resource decides how to read it.
class LiveResource {
public:
    virtual ~LiveResource() = default;
    virtual void serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest) = 0;
};

} // namespace dravo::web
