// The job label's separator hooks: the job counters they keep in the record, and the
// separator designs of the job's own "#Label" entry, drawn around its labels.

#include "label/description/json_label.h"

namespace dravo::label {

void JsonLabel::asSeparator(const std::function<void()>& draw)
{
    // A separator's own "#Label" entry must not turn an "ESL" or "Email" job into "Print".
    ++separatorDepth_;
    try {
        draw();
    } catch (...) {
        --separatorDepth_;
        throw;
    }
    --separatorDepth_;
}

void JsonLabel::jobHeader()
{
    store("$pageNo", 0);
    store("$recordNo", 0);
    store("$labelNo", 0);
    asSeparator([this] { description().jobHeader(*this); });
}

void JsonLabel::jobTrailer()
{
    asSeparator([this] { description().jobTrailer(*this); });
}

void JsonLabel::itemHeader()
{
    inc("$recordNo");
    store("$labelItemNo", 0);
    asSeparator([this] { description().itemHeader(*this); });
}

void JsonLabel::itemTrailer()
{
    asSeparator([this] { description().itemTrailer(*this); });
}

void JsonLabel::pageHeader()
{
    asSeparator([this] { description().pageHeader(*this); });
}

void JsonLabel::pageTrailer()
{
    asSeparator([this] { description().pageTrailer(*this); });
    inc("$pageNo");
}

} // namespace dravo::label
