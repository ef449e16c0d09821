#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dravo::devices::markoprint {

/// The "Markoprint Test" command line: converts page 1 of a PDF file into a Markoprint job file.
///
///   dravo-markoprint [--resolution DPI] PDF RAW
///
/// Needs no configuration. The job file is written only once the conversion has succeeded, so
/// a failed run leaves an existing RAW as it was. Returns 0 on success, 2 for a usage error, 1
/// when reading, converting or writing fails; what went wrong goes to `err`.
int markoprintTestMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace dravo::devices::markoprint
