#include "app/app_loader.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "pdf/pdf_meta.h"

#include <algorithm>

namespace dravo::app {

namespace {

void append(web::RouteList& to, const web::RouteList& rows)
{
    to.insert(to.end(), rows.begin(), rows.end());
}

bool hasHandler(const base::Registry& registry, const web::Route& row)
{
    try {
        registry.resolve<web::HandlerFactory>(row.handler);
        return true;
    } catch (const base::Error&) {
        return false;
    }
}

/// Leaves out the rows whose handler this program does not have, so that their paths are not
/// found like any other, and names them in one warning.
void leaveOutRowsWithoutHandler(web::RouteList& routes, const base::Registry& registry)
{
    std::vector<std::string> missing;
    std::erase_if(routes, [&](const web::Route& row) {
        if (hasHandler(registry, row))
            return false;
        if (std::find(missing.begin(), missing.end(), row.pattern) == missing.end())
            missing.push_back(row.pattern);
        return true;
    });
    if (!missing.empty())
        base::logger("loader").warning(
            "{} routes name a handler that this server does not have and are not found: {}",
            missing.size(), base::join(missing, ", "));
}

} // namespace

web::RouteList joinRoutes(const RouteTable& main, const base::Config& config,
                          const base::Registry& registry)
{
    base::Logger& log = base::logger("loader");
    // Its lines say which tables are in force, whatever level the configuration gives it.
    log.setLevel(base::LogLevel::Debug);

    web::RouteList routes;
    append(routes, main.preMapping);
    for (const base::Json& name : config.at("apps.routes").items()) {
        log.debug("Extending routes {}", name.text());
        const RouteTable& extra = registry.resolve<RouteTableSource>(name.text())();
        append(routes, extra.mapping);
        append(routes, extra.backendMapping);
    }
    append(routes, main.mapping);
    append(routes, main.backendMapping);
    append(routes, main.postMapping);
    return routes;
}

std::unique_ptr<web::Application> loadApp(const RouteTable& main, const base::Config& config,
                                          const base::Registry& registry, web::Services& services)
{
    // The PDF output's start-up adjustments are in place before the first request.
    pdf::RLPatch(config);
    web::RouteList routes = joinRoutes(main, config, registry);
    leaveOutRowsWithoutHandler(routes, registry);
    return std::make_unique<web::Application>(
        std::move(routes), registry, services,
        web::Application::Options{.debug = config.flag("debug.webappDebug"),
                                  .bodyLimits = web::BodyLimits::fromConfig(config)});
}

} // namespace dravo::app
