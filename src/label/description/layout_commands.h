#pragma once

#include "label/commands/base_command.h"

#include <memory>
#include <string>
#include <vector>

namespace dravo::label {

class CommandForms;
struct DescriptionServices;
class LabelDescription;

/// A command laid out before each label rather than drawn in order: a container, which places
/// its members, or a sub-label, which draws another design in the label's place. The
/// description keeps such commands apart from its drawing list and nests them by `guid`.
class PrepareCommand : public BaseCommand {
public:
    explicit PrepareCommand(const form::FormClass& formClass);

    /// The identity under which commands name this one as their container; empty for none.
    virtual std::string guid() const = 0;
    /// The container this command sits in (its stored `container`), or empty.
    std::string container() const;

    /// The commands placed inside, set by the description: nested layout commands first, then
    /// the drawn ones. Not owned; the description owns every command.
    std::vector<BaseCommand*> subfields;
};

/// Command kind "sublabel": another design drawn in the label's place.
class SubLabelCommand : public PrepareCommand {
public:
    static constexpr const char* title = "Add a sublabel";
    static constexpr const char* icon = "application_cascade";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    /// Takes a new identity of its own, which no stored value changes.
    explicit SubLabelCommand(const CommandForms& forms);
    std::string guid() const override { return guid_; }

    /// Draws the design its reference names for the current record in the label's place, on
    /// a job's canvas (`JsonLabel`; TypeError for any other), and answers true; false, drawing
    /// nothing, for an empty id and for a design already being drawn.
    ///
    /// The design is measured against the host's cell: at its own label size it takes the
    /// block of host cells that size needs and sits in the block's top-left corner; with
    /// `scale` "YES" it is laid out on the host's label and takes one cell. With `adaptPage`
    /// "YES" it gets a page of its own page size: a page already holding labels is ended
    /// first, the design takes the first cell of the new page, and the labels after it begin
    /// a page of the host's size. A design that cannot be read is logged and drawn as an
    /// empty label of one cell, on the host's page size. The loader's and the drawing's
    /// errors reach the caller.
    bool prepare(Label& canvas) override;

    /// The designs it may draw: the stored one, then every design of its mapping, in order.
    std::vector<std::string> designs() const;
    /// Hands those designs to a design export (`DesignSaveTarget`).
    void save(form::SaveTarget& target) const override;
    /// The field's own input, then those designs' forms (through a `DesignFormTarget`).
    void createVForm(form::VFormTarget& target) const override;

private:
    /// The design `id` loaded against the host cell of `canvas`, with the geometry it takes.
    std::unique_ptr<LabelDescription> load(const std::string& id, Label& canvas,
                                           const DescriptionServices& services) const;
    void drawInGrid(LabelDescription& design, Label& canvas) const;
    void drawOnOwnPage(LabelDescription& design, Label& canvas) const;

    std::string guid_;
};

/// Command kind "input": a value an operator enters on a production form; draws nothing.
class InputCommand : public BaseCommand {
public:
    static constexpr const char* title = "Input";
    static constexpr const char* icon = "pencil";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit InputCommand(const CommandForms& forms);
};

/// A stored value as text: text as it is, a number as written ("600", "2.5"), null as empty,
/// anything else as JSON.
std::string storedText(const base::Json& value);
/// The tabs on which the layout settings of containers and sub-labels show.
const base::Json& layoutTabs();

/// The stored `container` of a command, or empty: the "#Label" entry and kinds without the
/// field have none.
std::string containerOf(const BaseCommand& command);

} // namespace dravo::label
