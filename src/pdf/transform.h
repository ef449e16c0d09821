#pragma once

#include <utility>

namespace dravo::pdf {

/// An affine transform in the PDF order: a point (x, y) maps to
/// (a x + c y + e, b x + d y + f). Composition follows the PDF "cm" operator: `then` applies
/// this transform first and `outer` after it.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static Transform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    /// Counter-clockwise by `degrees`; quarter turns use exact 0 and ±1.
    static Transform rotation(double degrees);
    static Transform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    /// The transform that applies `inner` first and then this one: what "inner cm" makes of a
    /// current transform equal to this one.
    Transform concat(const Transform& inner) const;
    /// The inverse. Throws ValueError for a transform that maps onto a line or a point.
    Transform inverse() const;
    std::pair<double, double> apply(double x, double y) const
    {
        return {a * x + c * y + e, b * x + d * y + f};
    }
    bool isIdentity() const { return *this == Transform{}; }

    bool operator==(const Transform&) const = default;
};

} // namespace dravo::pdf
