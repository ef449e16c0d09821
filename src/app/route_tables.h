#pragma once

#include "web/router.h"

namespace dravo::base {
class Registry;
}

namespace dravo::app {

/// The rows of one route table in four lists. The loader joins them: the main table's
/// `preMapping`; the `mapping` and `backendMapping` of each table named in `apps.routes`;
/// then the main table's `mapping`, `backendMapping` and `postMapping`.
struct RouteTable {
    web::RouteList preMapping;     ///< before all others: the page patterns
    web::RouteList mapping;        ///< pages, forms, JSON services, uploads, sign-in
    web::RouteList backendMapping; ///< internal tasks
    web::RouteList postMapping;    ///< after all others: language roots and markdown pages
};

/// How a route table is named in the registry: a function that gives it.
using RouteTableSource = const RouteTable& (*)();

/// The main table of the server.
const RouteTable& mainRoutes();
/// Local user administration and restart; in force when `apps.routes` names it.
const RouteTable& standaloneRoutes();
/// Maintenance, backup, the push relay, log and configuration views, the page converter.
const RouteTable& colocationRoutes();

/// The database download "/backup": in force only when `apps.routes` names it.
const RouteTable& backupRoutes();

/// Enters the three tables under "main.MainRoutes", "standalone.routes.StandaloneRoutes" and
/// "standalone.routes.ColocationRoutes", and `backupRoutes` under
/// "standalone.backup.BackupRoutes".
void registerRouteTables(base::Registry& registry);

} // namespace dravo::app
