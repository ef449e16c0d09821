#pragma once

#include "base/json.h"
#include "label/description/design_fault.h"
#include "pdf/preview_pdf.h"
#include "pdf/viewport.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dravo::label {

/// The job has no data: the labels are drawn `count` times from the design alone.
struct NoJobData {
    bool operator==(const NoJobData&) const = default;
};
/// The job reads the data file that the design's "#Label" entry names; a design that names
/// none is drawn as without data.
struct DesignDataFile {
    bool operator==(const DesignDataFile&) const = default;
};
/// The job data of a production. Bytes are read by the design's reader even when empty: a
/// file without records is a job without labels, not a job without data.
using JobDataArg = std::variant<NoJobData, DesignDataFile, std::string>;

/// One production: which design, with what data, and what to hand back besides the PDF.
struct ProduceArgs {
    /// The label description as text; used when `id` is not given.
    std::optional<std::string> code;
    /// The stored design to read.
    std::optional<std::string> id;
    JobDataArg data = NoJobData{};
    /// Values that the job's reader answers for names its records lack; only used with data.
    std::optional<base::JsonObject> jobParms;
    /// The pictures of page 1 wanted, one for each size; none: no preview.
    std::vector<pdf::PreviewSize> previewSize;
    /// The area of page 1 to preview; nothing: the first label (`labelPos`). The default,
    /// (0, 0, 0, 0), reaches the preview maker as it is and shows the whole page.
    std::optional<pdf::Viewport> previewViewport = pdf::Viewport{};
    /// The records drawn without job data; -1: one full page of the design's grid; 0 or
    /// less: none.
    int count = 1;
    /// With job data, only the record of this number (counted from 1) is drawn, as the
    /// designer shows one record at a time; 0 draws every record.
    int record = 0;
    /// The user the job is made for; decides whose shelf-label tags a label finds.
    std::optional<std::string> userId;

    bool operator==(const ProduceArgs&) const = default;
};

/// What a production gives. Success shows in `pageCount`: above 0, `pdf` holds the document;
/// 0 means failure, and `pdf` then holds the report text (the failure's type and message).
struct ProduceResult {
    std::optional<std::string> pdf;
    /// The pages of the finished PDF.
    int pageCount = 0;
    /// Set when the production failed because of the design or its values, not the engine.
    std::optional<DesignFaultReport> designFault;
    /// Set when the production was refused for now, since what it needed was all in use
    /// (see `base::BusyError`): why, in words.
    std::optional<std::string> refusal;
    /// One entry for each preview size asked, each a PNG data URL or nothing where that size
    /// failed; nothing when no size was asked or the preview could not be made.
    std::optional<pdf::PreviewList> preview;
    /// The first label's rectangle on the page, in points from the top-left corner.
    std::optional<pdf::Viewport> labelPos;
    /// The job's type and the targets of its labels by page ("type", "labels").
    base::JsonObject jobMeta;
    /// The records the job data held, drawn or not; 0 without job data.
    int records = 0;

    bool operator==(const ProduceResult&) const = default;
};

} // namespace dravo::label
