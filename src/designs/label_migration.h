#pragma once

#include <optional>
#include <string>

namespace dravo::designs {

/// Brings a stored label description to the current form, the same text when nothing had to
/// change. The design store calls it on every read of a label design and never stores the
/// result. This is the one place where the label description engine's migration joins the read
/// path: for now it brings bitmap entries with a direct `mapping` to their current form
/// (`label::updateBitmapEntries`).
std::optional<std::string> updateLabelDescription(std::optional<std::string> code);

} // namespace dravo::designs
