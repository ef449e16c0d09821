#pragma once

#include <optional>
#include <string>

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

/// What the "#Label" entry keeps on the label canvas of a job across its labels. The job label
/// offers it; on any other canvas the outline and the job type are left alone.
class JobState {
public:
    virtual ~JobState() = default;
    virtual OutlineState& outline() = 0;
    /// The target type of the job's labels ("Print", "ESL", "Email"), from the design drawn.
    /// The job label decides which designs may set it.
    virtual void setJobType(const std::string& type) = 0;
};

} // namespace dravo::label
