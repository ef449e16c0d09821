#pragma once

#include "label/description/load_target.h"

namespace dravo::label {

/// A label canvas as the target of a description's load: the page set-up goes into the
/// canvas's grid settings, ready for its `initialize`, and the data settings are kept here for
/// whoever feeds the canvas its records. The canvas must outlive the target.
class LabelTarget : public LoadTarget {
public:
    explicit LabelTarget(Label& canvas) : canvas_(canvas) {}

    /// The set-up last taken; the defaults before a "#Label" entry was restored.
    const PageSetup& setup() const { return setup_; }

    LabelGeometry geometry() const override;
    void setUp(const PageSetup& setup) override;
    void setResolution(double dpi) override;
    Label* canvas() override { return &canvas_; }

private:
    Label& canvas_;
    PageSetup setup_;
};

} // namespace dravo::label
