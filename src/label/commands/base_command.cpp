#include "label/commands/base_command.h"

#include "base/error.h"
#include "base/text.h"
#include "form/form_class.h"
#include "label/commands/stored_value.h"

#include <cmath>

namespace dravo::label {

using base::Json;

double norm(const Json& cmd, std::string_view cat, std::string_view key, double ref) noexcept
{
    try {
        const Json* section = cmd.find(cat);
        if (!section || !section->isObject())
            return 0;
        const Json* value = section->find(key);
        if (!value)
            return 0;
        const std::optional<double> percent = readReal(*value);
        if (!percent || !std::isfinite(*percent))
            return 0;
        const double points = *percent * ref / 100.0;
        return std::isfinite(points) ? points : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

const Position& BaseCommand::box() const
{
    if (!pos)
        throw base::ValueError("the command has no position on the label");
    return *pos;
}

void BaseCommand::restore(const Json& entry, const LabelSize& size,
                          const form::LoadContext& context)
{
    if (const Json* stored = entry.find("form")) {
        if (!stored->isObject())
            throw base::TypeError("the stored form of a command is no object");
        load(stored->members(), context);
    }
    const Json* type = entry.find("type");
    if (!type)
        throw base::KeyError("type");
    if (!type->isText())
        throw base::TypeError("the kind of a command is no text");
    // A label-wide entry has no box, whatever it stores.
    if (type->text().starts_with('#') || !entry.contains("position"))
        return;
    const double top = norm(entry, "position", "top", size.ySize);
    const double left = norm(entry, "position", "left", size.xSize);
    const double width = norm(entry, "position", "width", size.xSize);
    const double height = norm(entry, "position", "height", size.ySize);
    pos = Position{left, size.ySize - top, left + width, size.ySize - top - height};
    // A copy: the container layout moves `pos` label by label and lays out from the box as
    // loaded each time.
    oriPos = pos;
}

void BaseCommand::restore(Label& canvas, const Json& entry)
{
    restore(entry, LabelSize{canvas.xSize, canvas.ySize}, form::LoadContext{.canvas = &canvas});
}

void BaseCommand::createVForm(form::VFormTarget& target) const
{
    for (const auto& field : formClass().subFields())
        field->createVForm(target, this);
}

void BaseCommand::save(form::SaveTarget& target) const
{
    for (const auto& field : formClass().subFields())
        field->save(target, this);
}

std::string directionText(const Json& direction)
{
    if (direction.isText())
        return direction.text();
    if (direction.isInt())
        return direction.integerText();
    if (direction.isReal())
        return base::realText(direction.asReal());
    return base::toJson(direction);
}

} // namespace dravo::label
