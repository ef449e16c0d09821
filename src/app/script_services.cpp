#include "app/script_services.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/stop_signal.h"
#include "web/services.h"

namespace dravo::app {

namespace {

script::ScriptSettings settingsFrom(const base::Config& config)
{
    script::ScriptSettings settings;
    try {
        settings = script::ScriptSettings::fromConfig(config);
    } catch (const base::Error& e) {
        base::logger("script").error("restrictedScripts: {}; scripts run restricted", e.what());
    }
    settings.ending = std::make_shared<base::StopSignal>();
    return settings;
}

} // namespace

ScriptServices::ScriptServices(const base::Config& config)
    : settings_(settingsFrom(config)), compiler_(settings_)
{
}

void ScriptServices::endScripts()
{
    settings_.ending->request();
}

void ScriptServices::provideTo(web::Services& services)
{
    services.provide(settings_);
    services.provide(compiler_);
    services.provide(verifier_);
}

} // namespace dravo::app
