/*
 * Lays out the members of a box along one axis in two phases. `record` measures the design boxes,
 * sorts `subfields` and fills `slots_`; `prepare` then turns these measures into current positions
 * for each label. It has to run after `record`, because it reads `slots_` by the index of the
 * member in `subfields`. Design geometry comes from `oriPos` and is only read here, while results
 * go to `pos`, so one label's layout does not distort the next.
 */
#include "label/description/container_command.h"

#include "base/error.h"
#include "form/fields.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"

#include <algorithm>

namespace dravo::label {

using base::Json;
using base::JsonObject;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

namespace {

const Position& designBox(const BaseCommand& command)
{
    if (!command.oriPos)
        throw base::ValueError("a member of a container has no position on the label");
    return *command.oriPos;
}

/// The axis across `axis`. KeyError for any axis but "X" and "Y".
std::string acrossOf(const std::string& axis)
{
    if (axis == "X")
        return "Y";
    if (axis == "Y")
        return "X";
    throw base::KeyError("axis: no axis \"" + axis + "\"");
}

} // namespace

std::unique_ptr<FormClass> ContainerCommand::declareForm(const CommandForms& forms)
{
    // `record` and `prepare` compare the stored text with the untranslated option keys, so a
    // renamed key needs the same change there.
    return std::make_unique<FormClass>(
        "ContainerCommand", std::vector{&forms.namedCommand()},
        std::vector{
            declare<form::SelectionField>("axis", _("Axis"),
                                          Choices{.options = JsonObject{{"X", "X"}, {"Y", "Y"}}},
                                          FieldOptions{.tab = layoutTabs(), .value = "X"}),
            declare<form::SelectionField>("strategy", _("Strategy"),
                                          Choices{.options = JsonObject{{"MAGNIFY", _("Magnify")},
                                                                        {"CENTER", _("Center")},
                                                                        {"FRONT", _("Front")},
                                                                        {"BACK", _("Back")}}},
                                          FieldOptions{.tab = layoutTabs(), .value = "MAGNIFY"}),
            declare<form::HiddenField>(
                "guid", _("Guid"),
                FieldOptions{.value = "", .extra = {{"_class", "containerGuid wizardGeneral"}}}),
        });
}

ContainerCommand::ContainerCommand(const CommandForms& forms)
    : PrepareCommand(forms.of<ContainerCommand>())
{
}

std::string ContainerCommand::guid() const
{
    return storedText(get("guid"));
}

std::string ContainerCommand::axis() const
{
    return storedText(get("axis"));
}

std::pair<double, double> ContainerCommand::axisPos(const BaseCommand& field,
                                                    const std::string& axis) const
{
    const Position& own = designBox(*this);
    const Position& box = designBox(field);
    if (axis == "X")
        return {box.x1 - own.x1, box.x2 - box.x1};
    // Vertical coordinates grow upwards and `y1` is the upper edge, so offsets count down from the
    // top. A container with `y1` 200 and a field from 190 down to 160 give offset 10 and extent
    // 30.
    return {own.y1 - box.y1, box.y1 - box.y2};
}

double ContainerCommand::getRealSpace(const std::string& axis) const
{
    const Position& current = this->box();
    return axis == "X" ? current.x2 - current.x1 : current.y1 - current.y2;
}

double ContainerCommand::setAxisPos(BaseCommand& field, double relPos, double space,
                                    const std::string& axis) const
{
    const Position& current = this->box();
    // The first placement starts from the whole design box, since each call sets one axis only and
    // the other edges need values too.
    if (!field.pos)
        field.pos = designBox(field);
    Position& p = *field.pos;
    if (axis == "X") {
        p.x1 = current.x1 + relPos;
        p.x2 = p.x1 + space;
    } else {
        p.y1 = current.y1 - relPos;
        p.y2 = p.y1 - space;
    }
    return space;
}

double ContainerCommand::midPos(const BaseCommand& field) const
{
    const auto [offset, extent] = axisPos(field, axis());
    return offset + extent / 2;
}

bool ContainerCommand::record()
{
    // `recursion` stays set after the run, so a second call returns here and the recorded geometry
    // is not measured again.
    if (subfields.empty() || recursion)
        return false;
    // Marked first: a container that names itself, or one of its members, is left out below.
    recursion = true;
    const std::string along = axis();
    otherAxis = acrossOf(along);

    std::vector<std::pair<double, BaseCommand*>> keyed;
    for (BaseCommand* member : subfields)
        if (!member->recursion)
            keyed.emplace_back(midPos(*member), member);
    // Only the centres are compared. Comparing whole pairs would order members with equal centres
    // by their addresses in memory.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The list is rebuilt from the sorted members that were kept, so that `slots_` and `subfields`
    // match index by index.
    subfields.clear();
    slots_.assign(keyed.size(), Slot{});

    double curPos = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        BaseCommand& member = *keyed[i].second;
        subfields.push_back(&member);
        const auto [offset, extent] = axisPos(member, along);
        Slot& slot = slots_[i];
        slot.contentSize = extent;
        // Take a container 100 long with members at 10 to 30 and 50 to 80. The first gets (10 - 0)
        // / 2 = 5 before it, the second (50 - 30) / 2 = 10.
        slot.paddingBefore = (offset - curPos) / 2;
        // The half before this member is also the half after the previous one. For the first
        // member the other half belongs to the container's front edge.
        if (i > 0)
            slots_[i - 1].paddingAfter = slot.paddingBefore;
        else
            containerPaddingBefore = slot.paddingBefore;
        curPos = offset + extent;
        // Depth first: a nested container records its geometry before the next member.
        member.initializePrepare();
    }
    containerSize = axisPos(*this, along).second;
    containerPaddingAfter = (containerSize - curPos) / 2;
    // All members may have been left out above, and `back()` on an empty vector is undefined.
    if (!slots_.empty())
        slots_.back().paddingAfter = containerPaddingAfter;
    return true;
}

bool ContainerCommand::prepare(Label& canvas)
{
    if (subfields.empty())
        return false;
    // With the members at 10 to 30 and 50 to 80 of 100, both shown need 5 + (5 + 20 + 10) + (10 +
    // 30 + 10) + 10 = 100. With the second one empty, 5 + 35 + 10 = 50 are needed.
    double spaceNeeded = containerPaddingBefore;
    int usedFields = 0;
    for (std::size_t i = 0; i < subfields.size(); ++i) {
        if (subfields[i]->isEmpty(canvas))
            continue;
        spaceNeeded += slots_[i].paddingBefore + slots_[i].contentSize + slots_[i].paddingAfter;
        ++usedFields;
    }
    if (usedFields == 0)
        return false;
    spaceNeeded += containerPaddingAfter;

    const std::string along = axis();
    double curPos = 0;
    double factor = 1.0;
    // The sum can be zero, for instance when negative halves cancel the extents. The factor then
    // stays 1 and nothing is divided.
    if (spaceNeeded != 0) {
        const std::string strategy = storedText(get("strategy"));
        const double realSpace = getRealSpace(along);
        // For 50 needed of 100, magnifying gives factor 2 and puts a member of 20 at 20 to 60.
        // Centring starts at 25 and puts it at 35 to 55, the back starts at 50 and puts it at 60
        // to 80. Any other strategy keeps factor 1 and start 0, which is the front.
        if (strategy == "MAGNIFY")
            factor = realSpace / spaceNeeded;
        else if (strategy == "CENTER")
            curPos = (realSpace - spaceNeeded) / 2;
        else if (strategy == "BACK")
            curPos = realSpace - spaceNeeded;
    }
    // A container without extent across its axis keeps its members' extent across as designed
    // rather than dividing by zero.
    const double designAcross = axisPos(*this, otherAxis).second;
    const double otherFactor = designAcross != 0 ? getRealSpace(otherAxis) / designAcross : 1.0;

    curPos += containerPaddingBefore * factor;
    for (std::size_t i = 0; i < subfields.size(); ++i) {
        BaseCommand& member = *subfields[i];
        // Asked again, not remembered: a member's data scripts run at each question.
        if (member.isEmpty(canvas))
            continue;
        curPos += slots_[i].paddingBefore * factor;
        // `setAxisPos` answers the length it was given, so this also moves the position past the
        // member.
        curPos += setAxisPos(member, curPos, slots_[i].contentSize * factor, along);
        curPos += slots_[i].paddingAfter * factor;
        // `axisPos` reads the design box, not the position just set, so the scaling across the
        // axis does not add up from label to label.
        const auto [otherPos, otherSize] = axisPos(member, otherAxis);
        setAxisPos(member, otherPos * otherFactor, otherSize * otherFactor, otherAxis);
        // Both axes must be set before this call, because a nested container lays its own members
        // out within the box it has just been given.
        member.prepare(canvas);
    }
    return false;
}

bool ContainerCommand::isEmpty(Label& canvas)
{
    // Stops at the first member with something to show; the members after it are not asked.
    for (BaseCommand* member : subfields)
        if (!member->isEmpty(canvas))
            return false;
    return true;
}

} // namespace dravo::label
