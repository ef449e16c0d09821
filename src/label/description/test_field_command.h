#pragma once

#include "label/commands/base_command.h"

#include <memory>
#include <string_view>

namespace dravo::label {

class CommandForms;

/// A command for trying resource references out: it prints, as one fitted line in its font,
/// size range, colour, direction and alignment, the resource id that its `bitmap1` reference
/// gives for the current record. No stored kind names it, so designs cannot hold it; it is
/// made in code.
class NewFieldCommand : public BaseCommand {
public:
    static constexpr const char* title = "Test only";
    static constexpr const char* icon = "textCommand";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit NewFieldCommand(const CommandForms& forms);

    /// ValueError for a minimum size that is no number; the reference's own errors as they
    /// come.
    void printOut(Label& canvas) override;
    /// Whether the reference gives no id for the current record.
    bool isEmpty(Label& canvas) override;
    /// Names the command's uploaded font to the export; the graphic it names is not exported.
    void save(form::SaveTarget& target) const override;

    void useFont(Label& canvas) override;
    void useColor(Label& canvas) override;
    bool underlined() const override;
};

/// Logs, at debug level on "trylabel", `title`, the command's name and its current and design
/// box, the corners with six decimals: "moved price pos(10.000000 20.000000 110.000000
/// 0.000000) oriPos(...)". ValueError for a command without a box.
void logPos(std::string_view title, const BaseCommand& command);

} // namespace dravo::label
