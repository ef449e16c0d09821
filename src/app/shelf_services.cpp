#include "app/shelf_services.h"

#include "base/config.h"
#include "web/services.h"

#include <filesystem>

namespace dravo::app {

namespace {

/// The key file: `esl.secretKeyFile`, or by default a file beside the database, never in it.
std::string keyFile(const base::Config& config)
{
    std::string path = config.text("esl.secretKeyFile", "");
    if (!path.empty())
        return path;
    const std::filesystem::path db = config.text("database.primaryFile");
    return (db.parent_path() / "station-secrets.key").string();
}

} // namespace

ShelfServices::ShelfServices(const base::Config& config) : box_(keyFile(config)) {}

void ShelfServices::provideTo(web::Services& services)
{
    services.provide(box_);
    services.provide(moves_);
}

} // namespace dravo::app
