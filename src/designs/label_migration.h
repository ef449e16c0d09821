#pragma once

#include <optional>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::records {
struct Design;
}

namespace dravo::designs {

/// Brings a stored label description to the current form, the same text when nothing had to
/// change or the migration failed (the failure is warned of once per design and version).
/// Older font names are looked up in the font catalogue of this process, built from `config`
/// at the first call. The design store calls it on every read of a label design, with the
/// record it read as `design`, and never stores the result; a description given as text has
/// no record.
std::optional<std::string> updateLabelDescription(std::optional<std::string> code,
                                                  const base::Config& config,
                                                  const records::Design* design = nullptr);

} // namespace dravo::designs
