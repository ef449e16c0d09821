#pragma once

#include <cmath>

namespace dravo::pdf {

/// A region of a page in points (1/72 inch): x to the right, y downwards from the top edge.
/// Corners are kept as given, in any order. One whose width plus height is zero, the default
/// (0, 0, 0, 0) among them, stands for the whole page.
struct Viewport {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    double width() const { return std::abs(x1 - x0); }
    double height() const { return std::abs(y1 - y0); }
    bool wholePage() const { return width() + height() == 0; }
    /// The default value exactly, as opposed to any other viewport that means the whole page.
    bool isDefault() const { return x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0; }
    bool operator==(const Viewport&) const = default;
};

/// The factor that fits dimX x dimY (points) into maxX x maxY (pixels) keeping the proportions:
/// the smaller of the two quotients, unrounded. ValueError ("division by zero") when dimX or
/// dimY is zero.
double fitScale(double maxX, double maxY, double dimX, double dimY);

/// The quarter turns of an angle in degrees, clockwise: floor(angle / 90) modulo 4, never
/// negative. 90 gives 1, -90 gives 3, 45 gives 0, 450 gives 1.
int rotateCode(int angle);

} // namespace dravo::pdf
