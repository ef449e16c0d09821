// A sheet of every command of this family on one label, as a designer would lay it out. Its
// symbols are read back together from the rendered page. Set DRAVO_SHEET_DIR to a folder to
// keep the rendered sheet there and look at it.
#include "command_sheet.h"
#include "label/commands/bar_command.h"
#include "label/commands/shape_commands.h"
#include "support/pdf_tools.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

TEST(CommandSheet, EveryCommandOnOneLabel)
{
    testing::CommandSheet sheet(400, 300);
    sheet.add<BoxCommand>(R"({"type": "box", "position": {"top": 2, "left": 2, "width": 96,
        "height": 96}, "form": {"stroke": "2", "color": "333333"}})");
    sheet.add<BoxCommand>(R"({"type": "box", "position": {"top": 6, "left": 6, "width": 40,
        "height": 8}, "form": {"stroke": "0", "color": "FFCC00"}})");
    sheet.add<LineCommand>(R"({"type": "line", "position": {"top": 16, "left": 6, "width": 88,
        "height": 2}, "form": {"stroke": "1.5", "color": "0000CC"}})");
    sheet.add<LineCommand>(R"({"type": "line", "position": {"top": 20, "left": 49, "width": 2,
        "height": 76}, "form": {"stroke": "0.5"}})");
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 20, "left": 6, "width": 40,
        "height": 22}, "form": {"barcodeType": "Code-128", "align": "Z", "direction": "180",
        "data": {"type": "static", "value": "SHEET-128"}}})");
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 46, "left": 6, "width": 40,
        "height": 24}, "form": {"barcodeType": "QR-M", "direction": "90", "align": "W",
        "color": "006600", "data": {"type": "static", "value": "sheet qr"}}})");
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 74, "left": 6, "width": 40,
        "height": 22}, "form": {"barcodeType": "Datamatrix",
        "humanReadable": "NO", "align": "E", "data": {"type": "static", "value": "sheet dm"}}})");
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 20, "left": 54, "width": 40,
        "height": 36}, "form": {"barcodeType": "EAN-13", "direction": "270",
        "data": {"type": "static", "value": "4006381333931"}}})");
    sheet.add<BarCommand>(R"({"type": "bar", "position": {"top": 60, "left": 54, "width": 40,
        "height": 36}, "form": {"barcodeType": "GS1 Databar Omnidirectional",
        "data": {"type": "static", "value": "04006381333931"}}})");
    const testing::PdfFile pdf(sheet.pdf());
    const std::string png = pdf.render(1, 200);
    if (const char* dir = std::getenv("DRAVO_SHEET_DIR"))
        std::filesystem::copy_file(png, std::filesystem::path(dir) / "label-commands.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // ZXing's search of a whole page misses a Data Matrix that its pure scan reads alone (as
    // the barcode tests do); the others are all found together. Its pass over a downscaled copy
    // of the page stops on an assertion when it merges the readings of crisp bars found on
    // several lines, so it is left out.
    const auto d = testing::runProgram({"ZXingReader", "-noscale", png});
    for (const char* text : {"SHEET-128", "sheet qr", "4006381333931", "04006381333931"})
        EXPECT_NE(d.output.find(text), std::string::npos) << text << "\n" << d.output;
}

} // namespace
} // namespace dravo::label
