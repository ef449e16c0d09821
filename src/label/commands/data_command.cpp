#include "label/commands/data_command.h"

#include "form/data_object.h"

namespace dravo::label {

std::string DataCommandBase::getValue(Label& canvas) const
{
    return data("data")->evaluate(&canvas);
}

bool DataCommandBase::isEmpty(Label& canvas)
{
    return getValue(canvas).empty();
}

} // namespace dravo::label
