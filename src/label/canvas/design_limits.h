#pragma once

#include <cstddef>
#include <cstdint>

namespace dravo::label {

// The largest work one design may ask of the engine. No real label comes near any of them (a
// sheet holds a few hundred labels at most, sub-labels nest a few levels deep); each keeps a
// design or its data from turning one request into work without end. A design beyond one is
// refused with the limit named, as a fault of the design. docs/label-commands.md lists them.

/// Labels across or down a page (`label_count_x`, `label_count_y`).
inline constexpr int kMostLabelsAcross = 1000;
/// Labels on one page, across times down.
inline constexpr int kMostLabelsOnPage = 10000;
/// Cells across or down a picture grid (`gridSizeX`, `gridSizeY`), columns of a multi-line
/// text (`numColumns`).
inline constexpr std::int64_t kMostCells = 1000;
/// The side of the largest page in points: 200 inches, the largest page PDF describes.
inline constexpr double kLargestPage = 14400;
/// The finest printer resolution in dots per inch (`label_resolution`).
inline constexpr double kFinestResolution = 4800;
/// The magnitude of any other number of a design: font sizes, strokes, shares in per cent.
inline constexpr double kLargestNumber = 1.0e6;
/// Designs drawn inside one another below a label's own.
inline constexpr std::size_t kDeepestSubLabels = 8;
/// Sub-labels drawn for one label, all levels together.
inline constexpr int kMostSubLabels = 1000;
/// Bytes of text that one text or barcode command draws on a label.
inline constexpr std::size_t kLongestText = 100000;
/// Copies of one label (`label_count`).
inline constexpr int kMostCopies = 10000;
/// Pages of one document.
inline constexpr int kMostPages = 100000;

} // namespace dravo::label
