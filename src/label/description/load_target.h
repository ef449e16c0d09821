#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dravo::form {
class DataObject;
}

namespace dravo::label {

class Label;
class SimulCanvas;

/// What a design's "#Label" entry sets up on the canvas it is loaded against: the page grid
/// and the settings by which job data reaches the labels. Lengths in points.
struct PageSetup {
    /// The data path at which one label's record starts.
    std::string labelPath = "/";
    /// The copies count of each record, evaluated label by label; null when not declared.
    std::shared_ptr<const form::DataObject> counterPath;
    /// The page format or unit as stored.
    std::string labelPageFormat;
    double xPageSize = 0, yPageSize = 0;
    /// Labels per row and per column.
    std::pair<int, int> dimensions{1, 1};
    /// One label cell.
    double xSize = 0, ySize = 0;
    /// The first cell's distance from the page's left and top edge.
    double xOffset = 0, yOffset = 0;
    std::optional<std::string> dataFormat;
    /// The name of the job data reader for `dataFormat`.
    std::string dataParser;
    /// The design id of the sample data file.
    std::optional<std::string> labelData;
    /// The key of keyed look-ups; null where look-ups are not supported.
    std::shared_ptr<const form::DataObject> labelKey;
};

/// The label size a simulation canvas takes from the canvas it stands in for.
struct LabelGeometry {
    double xSize = 0, ySize = 0;
    double xPageSize = 0, yPageSize = 0;
};

/// The object a label description is loaded against: a label canvas, the description itself
/// (a design loaded for its form or its export), or a simulation canvas (a design loaded to be
/// drawn inside another). The "#Label" entry, restored first, writes the page set-up into it;
/// the positions of the entries after it are read against the label size it then reports.
///
/// While a description loads, the `form::LoadContext` handed to the commands' setters holds
/// the target's `canvas()` (a `Label*`, or null), on which commands load their fonts.
class LoadTarget {
public:
    virtual ~LoadTarget() = default;
    /// The current label and page size.
    virtual LabelGeometry geometry() const = 0;
    /// Takes the "#Label" entry's page set-up. Never called on a simulation canvas, which
    /// records only what the embedded design needs of the page.
    virtual void setUp(const PageSetup& setup) = 0;
    /// The printer resolution in dots per inch.
    virtual void setResolution(double dpi) = 0;
    /// The simulation canvas, when this is one.
    virtual SimulCanvas* simulation() { return nullptr; }
    /// The label canvas on which the commands being loaded make their fonts usable: the
    /// canvas itself, or the real one behind a simulation canvas. Null for a description
    /// loaded on its own, which draws nothing and needs no fonts.
    virtual Label* canvas() { return nullptr; }
};

} // namespace dravo::label
