#pragma once

#include <string>

namespace dravo::pdf {

/// A path built in user space and painted or used as a clip by the canvas that made it.
class Path {
public:
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    /// A cubic Bézier curve from the current point through two control points to (x3, y3).
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void rect(double x, double y, double width, double height);
    void close();

    bool empty() const { return ops_.empty(); }
    /// The path operators, for the canvas.
    const std::string& operators() const { return ops_; }

private:
    std::string ops_;
};

/// How the inside of a path is decided.
enum class FillRule { NonZero, EvenOdd };

} // namespace dravo::pdf
