/*
 * Sizes a canvas, prints the kept commands on it between preLabel and postLabel, and hands back
 * the PDF data.
 */
#include "command_sheet.h"

namespace dravo::testing {

// The class declares catalogue_ before canvas_, so it is already built when Label receives it.
CommandSheet::CommandSheet(double width, double height, CommandSettings settings, double resolution)
    : catalogue_(std::vector<std::string>{}), forms_(settings),
      canvas_(std::make_unique<Label>(catalogue_))
{
    canvas_->pageSize = {width, height};
    canvas_->resolution = resolution;
    canvas_->initialize();
}

void CommandSheet::draw()
{
    canvas_->preLabel();
    try {
        for (const auto& command : commands_)
            command->printOut(*canvas_);
    } catch (...) {
        canvas_->postLabel();
        throw;
    }
    canvas_->postLabel();
}

std::string CommandSheet::pdf()
{
    // Prints all the commands again, even if draw() has already run.
    draw();
    return canvas_->getpdfdata();
}

} // namespace dravo::testing
