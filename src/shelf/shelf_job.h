#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <vector>

namespace dravo::pdf {
class PdfFileReader;
class PDFiumDocument;
} // namespace dravo::pdf

namespace dravo::shelf {

/// One member of the job's `labels`: the page it names and its entry as written.
struct LabelEntry {
    /// 1-based, checked against the document.
    int page = 0;
    std::string target;
    base::Json entry;
};

/// The labels of a shelf-label job PDF, in the order of the attachment "esl.json.gz" (a zlib
/// stream of JSON). ValueError when the attachment is missing or no zlib stream, ParseError
/// when it is no JSON, KeyError without `labels`, ValueError for a member name that is no page
/// of the document and AttributeError or TypeError for an entry without a text `target`.
/// Everything is checked here, before anything is rendered or written.
std::vector<LabelEntry> readLabels(const pdf::PdfFileReader& reader);

/// The size of a label's tag picture: `xSize` by `ySize`, a null size being the default tag
/// of 232 by 88. AttributeError for a missing member, ValueError for a size that is not a
/// positive whole number.
std::pair<int, int> tagSize(const base::Json& entry);

/// A labelled page drawn as the tag shows it: one bit a pixel, `width` x `height`, as a PNG of
/// bit depth 1 (1 white).
std::string tagPicture(const pdf::PDFiumDocument& document, int page, int width, int height);

/// The zlib stream `data` inflated. ValueError when it is no complete zlib stream.
std::string inflateZlib(std::string_view data);

} // namespace dravo::shelf
