#include "designs/label_migration.h"

namespace dravo::designs {

std::optional<std::string> updateLabelDescription(std::optional<std::string> code)
{
    return code;
}

} // namespace dravo::designs
