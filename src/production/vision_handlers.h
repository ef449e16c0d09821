#pragma once

#include "base/json.h"
#include "production/secured_service.h"
#include "web/json_request_handler.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}
namespace dravo::store {
class MemoryCache;
}

namespace dravo::production {

/// The memory-cache namespace of the values of the label last handed out for a master, keyed by
/// the master id and kept without expiry.
inline constexpr const char* kVisionSpace = "Vision";
/// The namespace of a notification that the camera left for a master, keyed the same way.
inline constexpr const char* kVisionNotifySpace = "VisionNotify";

/// Records the value set of the label just handed out for `master`, for the next description
/// that the camera asks for. Called by the feed of production-line devices before it advances
/// the label number.
void visionSet(store::MemoryCache& cache, std::string_view master, const base::Json& values);

/// "/visionControl": the XML description of the label now printed for `master`: where each text
/// field and barcode marked for inspection lies, what it must read there, and in which font
/// size, direction and kind. Built anew from the design and the vision values at every request;
/// a waiting notification comes first, once. 404 "No vision data found" without vision values.
/// With `security.secureVision` set, a valid token is needed (any scope).
class VisionControlHandler : public SecuredService {
protected:
    void get(const web::RouteArgs& args) override;
};

/// "/visionNotify": GET leaves `notification` for `master`, replacing a waiting one, and answers
/// {}. Every request stores: answers are never kept. A non-empty text that is no XML name is
/// refused with 400 and nothing is stored.
class VisionNotifyHandler : public web::JsonRequestHandler {
public:
    VisionNotifyHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/visionStatus": pushes {"vision": {"url": URL}} on the channel of `master` and answers an
/// empty 200. With `security.secureVision` set, a valid token is needed.
class VisionStatusHandler : public SecuredService {
protected:
    void get(const web::RouteArgs& args) override;
};

/// Registers "vform.VisionControlHandler", "vform.VisionNotifyHandler" and
/// "vform.VisionStatusHandler".
void registerVisionHandlers(base::Registry& registry);

} // namespace dravo::production
