#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::base {
class Json;
}

namespace dravo::pdf {

/// One page format: its size in whole points and, where the format fixes it, the printer
/// resolution in dots per inch.
struct PageFormat {
    int x = 0;
    int y = 0;
    std::optional<double> resolution;
};

/// The page formats by name: the fixed ones ("PortraitLetter", "PortraitA4",
/// "LandscapeLetter", "LandscapeA4", "ESL28") and the label types of the configuration.
class PageFormats {
public:
    /// `labelTypes`: the value of `labels.types`, an object of type name to an object with
    /// the size in millimetres (`x` and `y`, `width` and `height`, or `size` [w, h]), a
    /// `resolution` (or one in its `convert` settings) and a `displayName`; null for none. A
    /// type without a size is left out with a logged warning.
    explicit PageFormats(const base::Json& labelTypes);

    /// `formatTab`: the format of that name, or nothing.
    const PageFormat* find(const std::string& name) const;
    /// `formatTab` whole, in the order of `formatList`.
    const std::vector<std::pair<std::string, PageFormat>>& formatTab() const { return tab_; }
    /// `formatList`: the choices of the page-format setting with their display texts: the
    /// label types, the fixed formats, then the units "mm", "cm", "in" and "pt".
    const std::vector<std::pair<std::string, std::string>>& formatList() const { return list_; }

private:
    std::vector<std::pair<std::string, PageFormat>> tab_;
    std::vector<std::pair<std::string, std::string>> list_;
};

} // namespace dravo::pdf
