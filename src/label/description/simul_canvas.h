#pragma once

#include "label/description/load_target.h"

namespace dravo::label {

/// The canvas a design is loaded against when it is to be drawn inside another design (a
/// sub-label or a separator design). It offers the embedded design a room of the host's cell,
/// and its "#Label" entry records here how large the design is and how many host cells it
/// takes, without touching the real page. Fonts are loaded on the real canvas.
class SimulCanvas : public LoadTarget {
public:
    /// A room of `width` × `height` points on `realCanvas`. With `scale` the embedded design
    /// takes the real canvas's label and page size instead of its own.
    SimulCanvas(double width, double height, LoadTarget& realCanvas, bool scale = false)
        : xSize(width), ySize(height), scale(scale), realCanvas(realCanvas)
    {
    }

    double xSize, ySize;
    /// The embedded design's first cell on a page of its own size, when it keeps that size.
    double xOffset = 0, yOffset = 0;
    int xCount = 1, yCount = 1;
    /// The host cells the embedded design takes across and down.
    int xNeeded = 1, yNeeded = 1;
    double xPageSize = 1, yPageSize = 1;
    double resolution = 600.0;
    bool scale;
    LoadTarget& realCanvas;

    LabelGeometry geometry() const override { return {xSize, ySize, xPageSize, yPageSize}; }
    void setUp(const PageSetup&) override {}
    void setResolution(double dpi) override { resolution = dpi; }
    SimulCanvas* simulation() override { return this; }
    Label* canvas() override { return realCanvas.canvas(); }
};

} // namespace dravo::label
