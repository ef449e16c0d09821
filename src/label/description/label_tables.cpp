/*
 * Both look-ups scan a small constant table for an exact, case-sensitive match: "mm" gives
 * 2.8346456692913384, "MM" falls through to the default.
 */
#include "label/description/label_tables.h"

namespace dravo::label {

double conversionFactor(std::string_view format)
{
    for (const auto& [unit, factor] : conversion)
        if (unit == format)
            return factor;
    return 1.0;
}

std::string_view readerFor(std::string_view format)
{
    for (const auto& [key, reader] : dataParser)
        if (key == format)
            return reader;
    return defaultDataParser;
}

} // namespace dravo::label
