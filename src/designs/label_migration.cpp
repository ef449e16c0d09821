#include "designs/label_migration.h"

#include "label/commands/bitmap_command.h"

namespace dravo::designs {

std::optional<std::string> updateLabelDescription(std::optional<std::string> code)
{
    if (!code)
        return code;
    return label::updateBitmapEntries(std::move(*code));
}

} // namespace dravo::designs
