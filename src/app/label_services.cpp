/*
 * Builds the label tables in the order they feed each other: the formats go into the command
 * kinds, and the kinds, with the design source and a migration callback, into the description
 * services.
 */
#include "app/label_services.h"

#include "base/config.h"
#include "designs/label_migration.h"
#include "web/services.h"

namespace dravo::app {

namespace {

base::Json labelTypes(const base::Config& config)
{
    const base::Json* types = config.find("labels.types");
    // An absent `labels.types` is passed on as a default `base::Json` and raises no error here.
    return types ? *types : base::Json();
}

} // namespace

LabelServices::LabelServices(const base::Config& config, const label::CommandForms& forms,
                             label::DesignSource& designs)
    : formats_(labelTypes(config)),
      kinds_(forms, label::LabelCommandSettings::fromConfig(config), formats_),
      description_{kinds_, &designs,
                   [&config](std::string code) {
                       // The callback holds `config` by reference, so the configuration must
                       // outlive these services. An update without a result becomes an empty
                       // string.
                       return designs::updateLabelDescription(std::move(code), config)
                           .value_or(std::string());
                   },
                   &decoded_}
{
}

void LabelServices::provideTo(web::Services& services)
{
    services.provide(formats_);
    services.provide(kinds_);
    services.provide(description_);
    services.provide<designs::DependencyWalk>(walk_);
}

} // namespace dravo::app
