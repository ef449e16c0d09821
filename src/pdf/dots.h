#pragma once

#include <cmath>

namespace dravo::pdf {

/// The whole printer dots of `dot` points each that fit in `length`, rounded down. A quotient
/// that falls short of a whole number only by rounding counts as that number: 96 points at
/// 600 dpi are 800 dots, though 96 / (72.0 / 600) computes as 799.99999999999989.
inline double wholeDots(double length, double dot)
{
    return std::floor(length / dot + 1e-9);
}

/// `length` rounded down to whole dots of `dot` points.
inline double floorToDots(double length, double dot)
{
    return wholeDots(length, dot) * dot;
}

} // namespace dravo::pdf
