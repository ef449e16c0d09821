#pragma once

#include "label/description/layout_commands.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::label {

class CommandForms;

/// Command kind "container": a box whose members (the commands that name its `guid` as their
/// container) are stacked along its `axis`, "X" or "Y". It draws nothing. Before each label it
/// lays the members out again: members with nothing to show drop out, the gaps close, and the
/// rest are magnified to fill the container, centred, or pushed to its front or back, as its
/// `strategy` says ("MAGNIFY", "CENTER", "FRONT", "BACK"; anything else is "FRONT"). Across
/// the axis each member keeps its design proportion of the container's current box. Nested
/// containers are placed like any member and then lay out their own.
///
/// The design geometry is recorded once by `initializePrepare`: each design gap is split in two
/// halves, one for each neighbour, so that the halves and the members' extents add up to the
/// container's extent. Overlapping members give negative halves, used as they are.
class ContainerCommand : public PrepareCommand {
public:
    static constexpr const char* title = "Add a container that may contain other fields";
    static constexpr const char* icon = "application_form";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit ContainerCommand(const CommandForms& forms);
    /// The stored `guid` as text.
    std::string guid() const override;

    /// Records the design geometry and sorts the members by their centre along the axis (equal
    /// centres keep their order), then records nested containers, depth first. False for a
    /// container without members or one recorded before. KeyError for an axis other than "X"
    /// and "Y"; ValueError for a member without a box.
    bool record();
    void initializePrepare() override { record(); }
    /// Lays the members out for the current label; always false, so the label is drawn.
    bool prepare(Label& canvas) override;
    /// True when every member is empty for the current label, also without members.
    bool isEmpty(Label& canvas) override;

    /// (offset, extent) of `field`'s design box along `axis`, relative to this container's.
    std::pair<double, double> axisPos(const BaseCommand& field, const std::string& axis) const;
    /// The extent of the container's current box along `axis`.
    double getRealSpace(const std::string& axis) const;
    /// Sets `field`'s current box along `axis`: `space` long, `relPos` from the container's
    /// front edge. Answers `space`.
    double setAxisPos(BaseCommand& field, double relPos, double space,
                      const std::string& axis) const;
    /// The centre of `field`'s design box along the container's axis: the sort key.
    double midPos(const BaseCommand& field) const;

    /// What `record` found, in the order of `subfields`.
    struct Slot {
        double contentSize = 0;
        double paddingBefore = 0;
        double paddingAfter = 0;
    };
    const std::vector<Slot>& slots() const { return slots_; }
    std::string otherAxis;
    double containerSize = 0;
    double containerPaddingBefore = 0;
    double containerPaddingAfter = 0;

private:
    std::string axis() const;
    std::vector<Slot> slots_;
};

} // namespace dravo::label
