/*
 * Puts one read path behind both the key accessors and the label engine: they see this object as
 * `form::DesignBlobs`, and a read is forwarded to the content member.
 */
#include "app/design_services.h"

#include "web/services.h"

namespace dravo::app {

DesignServices::DesignServices(const base::Config& config, store::Database& db,
                               store::BlobStore& blobs, store::MemoryCache& cache)
    : content_(config, db, blobs, cache), visitors_(db, designs::VisitorLimits::fromConfig(config))
{
}

void DesignServices::provideTo(web::Services& services)
{
    services.provide(keyAccessors_);
    services.provide(visitors_);
    // The label canvas reads stored graphics through it.
    services.provide<form::DesignBlobs>(*this);
}

// Private, as is the base, so outside callers come through the interface.
std::optional<std::string> DesignServices::getDesignBlob(std::string_view id)
{
    return content_.getDesignBlob(id);
}

} // namespace dravo::app
