#include "app/script_services.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "web/services.h"

namespace dravo::app {

namespace {

script::ScriptSettings settingsFrom(const base::Config& config)
{
    try {
        return script::ScriptSettings::fromConfig(config);
    } catch (const base::Error& e) {
        base::logger("script").error("restrictedScripts: {}; scripts run restricted", e.what());
        return {};
    }
}

} // namespace

ScriptServices::ScriptServices(const base::Config& config)
    : settings_(settingsFrom(config)), compiler_(settings_)
{
}

void ScriptServices::provideTo(web::Services& services)
{
    services.provide(settings_);
    services.provide(compiler_);
    services.provide(verifier_);
}

} // namespace dravo::app
