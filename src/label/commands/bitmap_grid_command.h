#pragma once

#include "label/commands/bitmap_base_command.h"
#include "label/commands/data_command.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::label {

/// Command kind "bitmapGrid": the command's box divided into `gridSizeX` columns and
/// `gridSizeY` rows of equal cells, filled in reading order (left to right, top row first)
/// with the pictures whose addresses the data value lists, one a line. Each picture is fitted,
/// aligned and cut in its own cell as a single picture is in a whole box. An entry that cannot
/// be fetched leaves its cell empty without a message.
class BitmapGridCommand : public BitmapBaseCommand<DataCommandBase> {
public:
    static constexpr const char* title = "Add a bitmap grid";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit BitmapGridCommand(const CommandForms& forms);

    /// ValueError, before anything is drawn, for a count that is not a whole number of at
    /// least 1.
    void printOut(Label& canvas) override;

protected:
    std::optional<std::string> loadBitmap(const std::string& id, Label& canvas) override;
};

} // namespace dravo::label
