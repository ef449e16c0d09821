#include "designs/label_migration.h"

#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/description/label_migration.h"

namespace dravo::designs {

std::optional<std::string> updateLabelDescription(std::optional<std::string> code,
                                                  const base::Config& config)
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
    return label::updateLabelDescription(std::move(*code), catalogue->fontMap);
}

} // namespace dravo::designs
