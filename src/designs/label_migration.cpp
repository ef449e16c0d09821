#include "designs/label_migration.h"

#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/description/label_migration.h"
#include "records/design.h"

namespace dravo::designs {

std::optional<std::string> updateLabelDescription(std::optional<std::string> code,
                                                  const base::Config& config,
                                                  const records::Design* design)
{
    if (!code)
        return code;
    const font::FontCatalogue* catalogue = nullptr;
    try {
        catalogue = &font::fontCatalogue(config);
    } catch (...) {
        // Without the catalogue's names the description cannot be migrated whole; it is read as
        // stored, as after any failed migration.
        base::logger("tryupdate").exception("updateLabelDescription: no font catalogue");
        return code;
    }
    std::optional<label::DescriptionOrigin> origin;
    if (design && design->id)
        origin = label::DescriptionOrigin{
            .design = *design->id,
            .version = design->timestamp ? design->timestamp->toSecondsText() : std::string()};
    return label::updateLabelDescription(std::move(*code), catalogue->fontMap, origin);
}

} // namespace dravo::designs
