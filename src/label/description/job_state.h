#pragma once

#include "base/json.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::label {

/// The outline (table of contents) of a job's PDF as the "#Label" entry builds it label by
/// label: runs of consecutive labels with the same text form a group, one entry for the group
/// and, under it, one for each page it reaches.
struct OutlineState {
    /// The text of the current group; none before the first.
    std::optional<std::string> toc;
    /// The current page within the group, from 1.
    int bookmarkPageNo = 0;
    /// The document page of the group's last page entry.
    int bookmarkCurPage = 0;
    /// The last bookmark key issued; keys are "1", "2", ... and each is used once.
    int bookmarkId = 0;
};

/// What a job's PDF says of its labels: the target type of the job ("Error" until a design's
/// "#Label" entry is drawn, then "Print", "ESL" or "Email") and, for each page that holds a
/// label with a target, the metadata of the last such label, in the order the pages first got
/// one. The metadata objects are shared with the job label, which may still add to them while
/// further labels are drawn: each entry shows its object as it is when the job ends.
struct JobMeta {
    std::string type = "Error";
    std::vector<std::pair<int, std::shared_ptr<base::JsonObject>>> labels;

    /// Files `meta` for `page`, replacing what an earlier label of that page left.
    void file(int page, std::shared_ptr<base::JsonObject> meta);
    /// {"type": ..., "labels": {"1": {...}, ...}}, page numbers as keys.
    base::Json toJson() const;
};

/// `bytes` as a zlib stream (RFC 1950, not gzip) at zlib's default level: the form in which a
/// job's metadata travels inside its PDF. SystemError when zlib fails.
std::string zlibStream(std::string_view bytes);

/// What the "#Label" entry keeps on the label canvas of a job across its labels. The job label
/// offers it; on any other canvas the outline and the job type are left alone.
class JobState {
public:
    virtual ~JobState() = default;
    virtual OutlineState& outline() = 0;
    /// The target type of the job's labels ("Print", "ESL", "Email"), from the design drawn.
    /// The job label decides which designs may set it.
    virtual void setJobType(const std::string& type) = 0;
    /// Files the metadata of a label just drawn on page `page`. A canvas that keeps no job
    /// metadata ignores it.
    virtual void fileLabelMeta(int /*page*/, std::shared_ptr<base::JsonObject> /*meta*/) {}

    /// The ids of the designs being drawn for the current label, outermost first: a design is
    /// never drawn inside itself. The job label empties it at the start of every label.
    std::vector<std::string> callstack;
    /// The sub-labels drawn so far for the current label, at every level; the job label
    /// starts it afresh with every label.
    int subLabels = 0;
};

} // namespace dravo::label
