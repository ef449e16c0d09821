#pragma once

#include <string>
#include <vector>

namespace dravo::testing {

/// One page of a hand-made PDF: its size in points, its content stream, and any further
/// entries of its page dictionary ("/Rotate 90", "/CropBox [0 0 100 50]"), and its resources.
struct SamplePage {
    double width = 200;
    double height = 100;
    std::string content;
    std::string extra;
    /// The page's resource dictionary.
    std::string resources = "<< >>";
};

/// A small, valid PDF of these pages, with a correct cross-reference table.
std::string samplePdf(const std::vector<SamplePage>& pages);

/// A 200 x 100 point page with two black marks that tell every turn and mirror apart: a
/// 40 x 20 block at the top-left corner and a 20 x 10 block at the top-right corner.
SamplePage markedPage();

} // namespace dravo::testing
