#pragma once

#include "app/route_tables.h"
#include "web/application.h"

#include <memory>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::app {

/// The route list of the server: the main table's `preMapping`; for each dotted name of
/// `apps.routes`, in order, that table's `mapping` and `backendMapping`; then the main table's
/// `mapping`, `backendMapping` and `postMapping`. Lists are joined whole, duplicates included.
/// A name that the registry cannot resolve raises its error (ValueError, ImportError, KeyError).
web::RouteList joinRoutes(const RouteTable& main, const base::Config& config,
                          const base::Registry& registry);

/// The web application over the joined routes, its debug flag from `debug.webappDebug`. Rows
/// whose handler the registry does not hold are left out, so that their paths answer 404 like
/// any path that no row takes, and one warning names them.
std::unique_ptr<web::Application> loadApp(const RouteTable& main, const base::Config& config,
                                          const base::Registry& registry, web::Services& services);

} // namespace dravo::app
