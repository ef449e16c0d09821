#pragma once

#include "base/json.h"

#include <string>

namespace dravo::devices::markoprint {

/// Page 1 of `pdf` as one Markoprint bitmap job at `resolution` dots per inch: fixed records
/// around one bitmap record. The page is sized in dots (rounded, one dot added to each side),
/// turned so that its long side runs along the rows (a quarter turn back for a landscape page,
/// half a turn for an upright one), and written from the last bitmap row to the first, each row
/// as hex digits without trailing zeros and with runs of a digit shortened by repeat letters.
/// Equal input gives equal bytes. Throws ValueError for bytes that do not open as a PDF or have
/// no page, and what the rasteriser throws.
std::string pdfToMarko(const std::string& pdf, double resolution);
/// With the entry's `resolution` (AttributeError when it has none).
inline std::string pdfToMarko(const std::string& pdf, const base::Json& entry)
{
    return pdfToMarko(pdf, entry.at("resolution").asReal());
}

/// The digits of one bitmap row as the job carries them: trailing "0" digits dropped, then each
/// run of a digit written as the digit followed by repeat letters ("G" for 2 more copies up to
/// "Z" for 21), a single further copy as the digit again. Appended to `out`.
void codeRow(std::string_view digits, std::string& out);

} // namespace dravo::devices::markoprint
