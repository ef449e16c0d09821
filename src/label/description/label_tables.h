#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace dravo::label {

/// The version of the label description that new designs record as `label_version_created`.
inline constexpr std::string_view VERSION = "1.00.0000";

/// Points per unit of the page measures, in the order the designer lists the units. The
/// millimetre and centimetre factors are these exact values, each one unit in the last place
/// below 72/25.4 and 720/25.4; stored designs were laid out with them.
inline constexpr std::array<std::pair<std::string_view, double>, 4> conversion{{
    {"pt", 1.0},
    {"mm", 2.8346456692913384},
    {"cm", 28.346456692913385},
    {"in", 72.0},
}};

/// Data format of a design's data file to the name of its job data reader.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> dataParser{{
    {"json", "jparser.ReadJsonJob"},
    {"csv", "jparser.ReadCsvJob"},
    {"xml", "jparser.ReadXmlJob"},
    {"xls", "jparser.ReadXlsJob"},
    {"ods", "jparser.ReadOdsJob"},
}};

/// The reader of data whose format is unknown or not given.
inline constexpr std::string_view defaultDataParser = "jparser.ReadJsonJob";

/// The targets a design's labels go to: printed, shown on shelf labels, or mailed.
inline constexpr std::array<std::string_view, 3> referenceTypes{"Print", "ESL", "Email"};
/// The colour kinds of a shelf label.
inline constexpr std::array<std::string_view, 2> eslColors{"Mono", "Color"};

/// Points per unit of `format` when it is one of the units, else 1: a named page format's
/// measures are points.
double conversionFactor(std::string_view format);
/// The reader name for a data format: its `dataParser` entry, else `defaultDataParser`.
std::string_view readerFor(std::string_view format);

} // namespace dravo::label
