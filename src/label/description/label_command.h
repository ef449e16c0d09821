#pragma once

#include "label/commands/base_command.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::base {
class Config;
}
namespace dravo::pdf {
class PageFormats;
}

namespace dravo::label {

class CommandForms;
class LoadTarget;
class SimulCanvas;
struct OutlineState;

/// What the configuration decides about the "#Label" form.
struct LabelCommandSettings {
    /// `label_key`, the key of keyed look-ups in data files, is declared.
    bool lookupSupported = false;
    /// The target settings (type, address, indirect reference, shelf-label size) are declared,
    /// and labels have target addresses.
    bool referenceSupported = false;

    /// Reads `lookup.supported` and `reference.supported` as truth values; AttributeError when
    /// either key is missing.
    static LabelCommandSettings fromConfig(const base::Config& config);
};

/// Command kind "#Label": the first entry of every label description, holding what concerns
/// the label as a whole: the paper and the grid of labels on it, the resolution, the sample
/// data and how job data reaches the labels, copies, separator designs, language, target,
/// label script and outline text.
///
/// Its `restore` writes the page set-up onto the object the description is loaded against
/// (`LoadTarget`), before any other entry is restored, so that their positions are read
/// against the label size it sets.
class LabelCommand : public BaseCommand {
public:
    static constexpr const char* title = "#Label";

    /// The "#Label" form: its 46 settings in the order the designer shows them, of which the
    /// lookup key and the seven target settings only where `settings` declare them. The page
    /// formats give the choices of `label_page_format` and the sizes the designer fills in.
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms,
                                                        const LabelCommandSettings& settings,
                                                        const pdf::PageFormats& formats);

    LabelCommand(const form::FormClass& formClass, const LabelCommandSettings& settings);

    using BaseCommand::restore;
    /// Loads the stored form, then sets `target` up: on a label canvas or a description the
    /// page, grid, cell, offsets and data settings; on a simulation canvas the embedded design's
    /// size and the host cells it takes. ValueError for a page size, border or resolution that
    /// is no number or beyond the limits of `design_limits.h`, for more labels across, down or
    /// on the page than those allow, and for a label count below 1 on a label canvas; an
    /// unreadable count there is 1. `context` reaches the form's setters.
    void restore(LoadTarget& target, const base::Json& entry, const form::LoadContext& context);

    /// Applies the label-wide settings before the label's other commands draw: the document
    /// title, mirroring within the cell, black and Helvetica 12, the label script, the
    /// language of text mappings, and, on a job's canvas (`JobState`), the outline entry of
    /// `label_ToC` and the job's target type. Failures of the canvas or an evaluation reach
    /// the caller; a failing label script is reported by its runner and the label goes on.
    void printOut(Label& canvas) override;

    /// Names what the settings refer to, to a design export (a `DesignSaveTarget`; any other
    /// target is given nothing): the data file when its format is known (a failure there is
    /// logged "Saving label data" and the walk goes on), the background graphic and the six
    /// separator designs.
    void save(form::SaveTarget& target) const override;
    /// Adds the settings' part to a production form: the hidden input "labelData" when the
    /// design has a data file, the separator designs' forms (through a `DesignFormTarget`),
    /// then the inputs of the data references.
    void createVForm(form::VFormTarget& target) const override;

    /// The setter of `labelScript`: a non-empty script becomes the label script; an empty one
    /// leaves the script as it was.
    void scriptSetter(const base::Json& newVal);

    /// The label's target address for the current record: `label_reference` evaluated (empty
    /// when the record lacks the value or holds none), or nothing where targets are not supported.
    std::optional<std::string> getAddress(form::DataCanvas& canvas) const;

    /// A setting read as text: stored text as it is, a number in its written form; nothing for
    /// null or an absent undeclared setting.
    std::optional<std::string> setting(std::string_view name) const;

    const LabelCommandSettings& settings() const { return settings_; }
    /// Points per unit of the page measures, as `restore` found it.
    double conversionFactor = 1.0;
    /// The label script, run once per label before its commands draw; none until a non-empty
    /// script is loaded.
    std::optional<std::string> wrkLabelScript;

private:
    void setUpLabel(LoadTarget& target, double f);
    void setUpSimulation(SimulCanvas& canvas, double f);
    void addToOutline(Label& canvas, OutlineState& outline) const;

    LabelCommandSettings settings_;
};

} // namespace dravo::label
