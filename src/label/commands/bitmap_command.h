#pragma once

#include "label/commands/bitmap_base_command.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::label {

/// Command kind "bitmap": one picture in the command's box, named per label by its `bitmap`
/// reference: an address beginning with "http" is fetched, a text beginning with "data:"
/// carries the picture itself, anything else is the id of a graphic in the design store (read
/// through the canvas's `designBlobs`). A picture that cannot be had is logged and left out;
/// the label goes on.
class BitmapCommand : public BitmapBaseCommand<BaseCommand> {
public:
    static constexpr const char* title = "Add an image";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit BitmapCommand(const CommandForms& forms);

    /// The reference for the current label: the `bitmap` reference evaluated, its mapping and
    /// data script applied; possibly empty.
    std::string getBitmap(Label& canvas) const;
    void printOut(Label& canvas) override;
    bool isEmpty(Label& canvas) override;
    /// Hands the stored reference's value, then each graphic of its mapping in order, to the
    /// export. A reference without a value or without a mapping counts as empty.
    void save(form::SaveTarget& target) const override;

protected:
    std::optional<std::string> loadBitmap(const std::string& id, Label& canvas) override;
};

} // namespace dravo::label
