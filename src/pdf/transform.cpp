#include "pdf/transform.h"

#include "base/error.h"

#include <cmath>
#include <numbers>

namespace dravo::pdf {

Transform Transform::rotation(double degrees)
{
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0)
        turn += 360.0;
    double cosine, sine;
    if (turn == 0) {
        cosine = 1, sine = 0;
    } else if (turn == 90) {
        cosine = 0, sine = 1;
    } else if (turn == 180) {
        cosine = -1, sine = 0;
    } else if (turn == 270) {
        cosine = 0, sine = -1;
    } else {
        const double r = degrees * std::numbers::pi / 180.0;
        cosine = std::cos(r), sine = std::sin(r);
    }
    return {cosine, sine, -sine, cosine, 0, 0};
}

Transform Transform::concat(const Transform& m) const
{
    // Row-vector convention of PDF: [m] x [this].
    return {m.a * a + m.b * c, m.a * b + m.b * d,     m.c * a + m.d * c,
            m.c * b + m.d * d, m.e * a + m.f * c + e, m.e * b + m.f * d + f};
}

Transform Transform::inverse() const
{
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        throw base::ValueError("a transform without inverse");
    return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

} // namespace dravo::pdf
