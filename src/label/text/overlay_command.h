#pragma once

#include "label/commands/base_command.h"

#include <memory>

namespace dravo::label {

class CommandForms;

/// A marker that draws nothing: it records its box, with the name of a data source, a colour
/// and a font size, in the metadata of the label being drawn, as one entry of the list
/// "overlays". Consumers of a job's metadata read the entries; no command kind names it.
class OverlayCommand : public BaseCommand {
public:
    static constexpr const char* icon = "sticky-note";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit OverlayCommand(const CommandForms& forms);

    /// Appends {"source", "pos", "color", "fontSize"} to the label's "overlays", the list made
    /// by the first marker of the label; the values as stored, `pos` in points as [left, top,
    /// right, bottom]. Nothing on a label without metadata. ValueError for a command without a
    /// box.
    void printOut(Label& canvas) override;
};

} // namespace dravo::label
