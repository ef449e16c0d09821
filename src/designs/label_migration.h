#pragma once

#include <optional>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::designs {

/// Brings a stored label description to the current form, the same text when nothing had to
/// change or the migration failed (the failure is logged). Older font names are looked up in
/// the font catalogue of this process, built from `config` at the first call. The design store
/// calls it on every read of a label design and never stores the result.
std::optional<std::string> updateLabelDescription(std::optional<std::string> code,
                                                  const base::Config& config);

} // namespace dravo::designs
