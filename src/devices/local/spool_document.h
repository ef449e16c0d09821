#pragma once

#include <memory>
#include <string>

namespace dravo::image {
class Raster;
}

namespace dravo::devices {

/// Where a picture or page lands on a sheet: a box in device dots, measured from the sheet's
/// top-left corner with y growing downward.
struct SheetBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// The PDF that one print job hands to the spooler, built sheet by sheet. Source pages are
/// placed as form XObjects, so that they stay vector and keep their own fonts; the result
/// is written once, at the end of the job. Used by one thread; sizes are in device dots at the
/// resolution given at construction.
class SpoolDocument {
public:
    /// ValueError for a resolution below 1.
    SpoolDocument(int resolutionX, int resolutionY);
    ~SpoolDocument();
    SpoolDocument(const SpoolDocument&) = delete;
    SpoolDocument& operator=(const SpoolDocument&) = delete;

    /// Starts a sheet of that size. A size of 0 x 0 makes the sheet as large as the right and
    /// bottom edges of what is drawn on it, so that a page placed at the corner gets a sheet of
    /// its own size. ValueError for a negative size.
    void startSheet(int width, int height);
    /// Ends the sheet begun last. A sheet that stayed without size and content is one inch
    /// square.
    void endSheet();
    /// Drops the sheet begun last, with what was drawn on it; nothing when none is open.
    void abandonSheet();
    /// Whether a sheet is begun and not yet ended.
    bool inSheet() const;
    int sheetCount() const;

    /// Places page `pageNo` (from 1) of the PDF `pdf` on the open sheet, its crop box turned by
    /// its own /Rotate and then clockwise by `angle` (whole quarter turns, floor division)
    /// and stretched to `box`. ValueError for an unreadable PDF, a page outside it or an empty
    /// box; Error when no sheet is open.
    void placePage(const std::shared_ptr<const std::string>& pdf, int pageNo, const SheetBox& box,
                   int angle);
    /// Places a picture on the open sheet, stretched to `box`.
    void placePicture(const image::Raster& picture, const SheetBox& box);

    /// The finished document. Error while a sheet is still open.
    std::string write();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace dravo::devices
