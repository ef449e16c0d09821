#include "label/commands/data_command.h"

#include "base/error.h"
#include "base/format.h"
#include "form/data_object.h"
#include "label/canvas/design_limits.h"

namespace dravo::label {

std::string DataCommandBase::getValue(Label& canvas) const
{
    std::string value = data("data")->evaluate(&canvas);
    // Checked before any of it is laid out or encoded: laying out text costs a multiple of
    // its length in memory.
    if (value.size() > kLongestText)
        throw base::ValueError(base::format(
            "data: a command draws at most {} bytes of text, not {}", kLongestText, value.size()));
    return value;
}

bool DataCommandBase::isEmpty(Label& canvas)
{
    return getValue(canvas).empty();
}

} // namespace dravo::label
