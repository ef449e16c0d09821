#pragma once

#include "designs/design_content.h"
#include "designs/visitor_space.h"
#include "form/key_access.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}
namespace dravo::store {
class Database;
class BlobStore;
class MemoryCache;
} // namespace dravo::store

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The design services of one server that live as long as it does: the content read path for
/// services that only know the engine's interfaces (`form::DesignBlobs`, through which label
/// canvases read stored graphics), and the shared tables of keyed look-ups over stored data
/// files. Whoever changes a data file's content calls
/// `form::KeyAccessors::clear` through `web::Services`. It also keeps what visitors leave in
/// the store (`designs::VisitorSpace`), whose periodic pass the server starts.
class DesignServices : private form::DesignBlobs {
public:
    DesignServices(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                   store::MemoryCache& cache);

    /// Enters the key accessors and the content read path in `services` by their types.
    void provideTo(web::Services& services);
    /// The read path of design content as the label engine reads it.
    form::DesignBlobs& designSource() { return *this; }
    designs::VisitorSpace& visitors() { return visitors_; }

private:
    std::optional<std::string> getDesignBlob(std::string_view id) override;

    designs::DesignContent content_;
    designs::VisitorSpace visitors_;
    form::KeyAccessors keyAccessors_{*this};
};

} // namespace dravo::app
