#pragma once

#include "designs/dependency.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_description.h"
#include "pdf/page_format.h"

namespace dravo::base {
class Config;
}
namespace dravo::label {
class CommandForms;
}
namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The label engine's tables of one server, built once the configuration is loaded: the page
/// formats (with the configured label types), the command kinds with the "#Label" form that
/// `lookup.supported` and `reference.supported` decide, and what loading a description needs:
/// the design store's read path and the migration with the process's font catalogue; and the
/// walk over a design's dependencies that design lists and packages use.
class LabelServices {
public:
    /// AttributeError when the configuration lacks either switch.
    LabelServices(const base::Config& config, const label::CommandForms& forms,
                  label::DesignSource& designs);

    /// Enters the page formats, the command kinds, the description services and the walk of
    /// a design's dependencies by type.
    void provideTo(web::Services& services);

    /// What loading a description needs: the command kinds, the design source, the migration.
    const label::DescriptionServices& description() const { return description_; }

private:
    pdf::PageFormats formats_;
    label::JsonCmdTable kinds_;
    label::DecodedDescriptions decoded_;
    label::DescriptionServices description_;
    designs::DescriptionWalk walk_{description_};
};

} // namespace dravo::app
