#include "app/app_loader.h"

#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "pdf/pdf_meta.h"

namespace dravo::app {

namespace {

void append(web::RouteList& to, const web::RouteList& rows)
{
    to.insert(to.end(), rows.begin(), rows.end());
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
    return std::make_unique<web::Application>(
        std::move(routes), registry, services,
        web::Application::Options{.debug = config.flag("debug.webappDebug"),
                                  .bodyLimits = web::BodyLimits::fromConfig(config)});
}

} // namespace dravo::app
