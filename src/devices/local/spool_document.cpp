/*
 * Builds, sheet by sheet, the PDF that is handed to the spooler. startSheet opens a sheet,
 * placePage and placePicture only record an object and its box in dots, and endSheet turns the
 * records into a PDF page, because the matrices need the final sheet height. Source pages are
 * copied in as form XObjects, so they stay vector content. State keeps the parsed sources and
 * copied pages for the whole job, and write serialises the result once no sheet is open.
 */
#include "devices/local/spool_document.h"

#include "base/error.h"
#include "base/format.h"
#include "image/convert.h"
#include "image/raster.h"

#include <algorithm>
#include <map>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <vector>

namespace dravo::devices {

namespace {

// Runs a call into the PDF library and turns its exceptions into ours: what it refuses of a
// source document is the document's fault.
template <class F>
auto guarded(const char* what, F&& f) -> decltype(f())
{
    // The order of the handlers matters: a base::Error raised inside f keeps its type and text,
    // and only foreign exceptions are wrapped with what.
    try {
        return f();
    } catch (const base::Error&) {
        throw;
    } catch (const std::exception& e) {
        throw base::ValueError(std::string(what) + ": " + e.what());
    }
}

// Rounds down to whole quarter turns and brings them into 0 to 3: 450 gives 5 and then 1, -90
// gives -1 and then 3, and -45 is floored to -1 and also gives 3.
int quarterTurns(int angle)
{
    int quarters = angle / 90;
    if (angle % 90 != 0 && angle < 0)
        --quarters; // floor, not truncation
    return ((quarters % 4) + 4) % 4;
}

// One source document, parsed once however many of its pages the job prints. Its streams are
// copied lazily, so it lives until the spool document is written.
struct Source {
    // Kept because QPDF reads from this memory without copying it, and because the maps use the
    // string's address as a key, which must not be reused while the entry exists.
    std::shared_ptr<const std::string> bytes;
    // On the heap, so the QPDF object stays at one address when the Source is moved into the map;
    // the page helpers refer to objects it owns.
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFPageObjectHelper> pages;
};

// A page or picture placed on a sheet: an XObject of the spool document and the matrix that
// maps its unit (pictures) or crop box (pages) into the box, to be completed once the sheet's
// height is known.
struct Placement {
    QPDFObjectHandle xobject;
    // In dots from the sheet's top-left corner, with y growing downward.
    SheetBox box;
    // The drawn object's own extent and origin, and its clockwise quarter turns.
    double extentX = 1, extentY = 1, originX = 0, originY = 0;
    // For a page, its own /Rotate plus the angle asked for, kept in 0 to 3.
    int turns = 0;
};

// A size of 0 x 0 means that endSheet derives it from the placements. These are drawn in the order
// of the vector, so later ones cover earlier ones.
struct Sheet {
    int width = 0;
    int height = 0;
    std::vector<Placement> placements;
};

std::string number(double v)
{
    // The classic locale guarantees a decimal point whatever the global locale is; a comma would
    // break the PDF's content stream.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(10);
    out << v;
    return out.str();
}

} // namespace

struct SpoolDocument::State {
    int resolutionX;
    int resolutionY;
    QPDF qpdf;
    // Keyed by address, not content: the same bytes in another string are parsed again.
    std::map<const std::string*, Source> sources;
    // One entry for each document and page, so a page placed several times shares a single
    // XObject. The stored box is unset, and turns holds only the page's own rotation.
    std::map<std::pair<const std::string*, int>, Placement> forms;
    std::optional<Sheet> sheet;
    int sheets = 0;

    // A point is 1/72 inch, so 300 dots at 300 dpi are 72 points.
    double pointsX(double dots) const { return dots * 72.0 / resolutionX; }
    double pointsY(double dots) const { return dots * 72.0 / resolutionY; }

    Source& source(const std::shared_ptr<const std::string>& pdf)
    {
        auto it = sources.find(pdf.get());
        if (it != sources.end())
            return it->second;
        Source s{pdf, std::make_shared<QPDF>(), {}};
        // Parsing comes before the entry is added, so a document that fails leaves nothing in the
        // map. References into a std::map stay valid as other sources are added.
        guarded("the document to print cannot be read", [&] {
            s.qpdf->setSuppressWarnings(true);
            s.qpdf->processMemoryFile("print", pdf->data(), pdf->size());
            s.pages = QPDFPageDocumentHelper(*s.qpdf).getAllPages();
        });
        return sources.emplace(pdf.get(), std::move(s)).first->second;
    }

    // The page as a form XObject of the spool document, clipped to its crop box, with what its
    // placement needs to know of it.
    Placement form(const std::shared_ptr<const std::string>& pdf, int pageNo)
    {
        const auto key = std::make_pair(pdf.get(), pageNo);
        if (auto it = forms.find(key); it != forms.end())
            return it->second;
        Source& src = source(pdf);
        if (pageNo < 1 || pageNo > static_cast<int>(src.pages.size()))
            throw base::ValueError(base::format("the document has no page {}", pageNo));
        return guarded("a page to print cannot be copied", [&] {
            QPDFPageObjectHelper& page = src.pages[static_cast<std::size_t>(pageNo - 1)];
            const QPDFObjectHandle::Rectangle crop = page.getCropBox().getArrayAsRectangle();
            // With false, the page's rotation is not built into the form; it is read from /Rotate
            // below and combined with the requested angle in placePage.
            QPDFObjectHandle xobject = page.getFormXObjectForPage(false);
            // The clip has to be the same crop box that the extents and origin come from, or the
            // visible part would not match the area scaled into the box.
            xobject.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(crop));
            xobject.getDict().removeKey("/Matrix");
            Placement p;
            p.xobject = qpdf.copyForeignObject(xobject);
            p.extentX = crop.urx - crop.llx;
            p.extentY = crop.ury - crop.lly;
            p.originX = crop.llx;
            p.originY = crop.lly;
            // Looked up through getAttribute because a page can inherit /Rotate from its parent
            // nodes. A missing or non-integer value counts as unturned.
            QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
            p.turns = rotate.isInteger() ? quarterTurns(rotate.getIntValueAsInt()) : 0;
            // matrix divides by both extents, so neither may be 0.
            if (p.extentX <= 0 || p.extentY <= 0)
                throw base::ValueError(base::format("page {} has an empty crop box", pageNo));
            forms.emplace(key, p);
            return p;
        });
    }

    // "a b c d e f cm": the object's extent, turned clockwise by `turns` quarters, fills the
    // box; y of the sheet grows upward from its bottom edge.
    std::string matrix(const Placement& p, double sheetHeight) const
    {
        const double left = pointsX(p.box.x);
        // The box is measured down from the top, PDF coordinates up from the bottom. On a sheet
        // 792 points high at 300 dpi, y = 300 and height = 1500 give 792 - 432 = 360.
        const double bottom = sheetHeight - pointsY(static_cast<double>(p.box.y) + p.box.height);
        const double boxW = pointsX(p.box.width), boxH = pointsY(p.box.height);
        // After an odd number of turns the object's height runs along the box's width, so the
        // extents change places. A 612 x 792 page turned once into a box of 792 x 612 points gets
        // a scale of 1 both ways. The two scales are independent: the box is filled even if that
        // distorts the object.
        const bool quarter = p.turns % 2 == 1;
        const double sx = boxW / (quarter ? p.extentY : p.extentX);
        const double sy = boxH / (quarter ? p.extentX : p.extentY);
        const double cw = p.extentX, ch = p.extentY;
        double a = 0, b = 0, c = 0, d = 0, e = left, f = bottom;
        // Each case turns the object and then shifts it back into the box, since turning about the
        // origin moves it out. For the 612 x 792 page turned once, with left and bottom 0, b = -1,
        // c = 1 and f = 612, so its top-left corner (0, 792) goes to (792, 612).
        switch (p.turns) {
        case 0:
            a = sx, d = sy;
            break;
        case 1: // the top-left corner goes to the top right
            b = -sy, c = sx, f = bottom + sy * cw;
            break;
        case 2:
            a = -sx, d = -sy, e = left + sx * cw, f = bottom + sy * ch;
            break;
        default:
            b = sy, c = -sx, e = left + sx * ch;
            break;
        }
        // Must follow the switch, as it uses the final a to d. It cancels a crop box that does not
        // start at 0: with scale 1, no turn and an origin of (10, 20), that point lands exactly on
        // left and bottom.
        e -= a * p.originX + c * p.originY;
        f -= b * p.originX + d * p.originY;
        return number(a) + " " + number(b) + " " + number(c) + " " + number(d) + " " + number(e) +
               " " + number(f) + " cm";
    }
};

SpoolDocument::SpoolDocument(int resolutionX, int resolutionY) : state_(std::make_unique<State>())
{
    // Both values are divisors in pointsX and pointsY.
    if (resolutionX < 1 || resolutionY < 1)
        throw base::ValueError(
            base::format("a resolution of {} x {} dots an inch", resolutionX, resolutionY));
    state_->resolutionX = resolutionX;
    state_->resolutionY = resolutionY;
    state_->qpdf.emptyPDF();
}

SpoolDocument::~SpoolDocument() = default;

void SpoolDocument::startSheet(int width, int height)
{
    if (state_->sheet)
        throw base::Error("a sheet is started while the last one is still open");
    // Zero is allowed, because 0 x 0 asks endSheet to fit the sheet to its content.
    if (width < 0 || height < 0)
        throw base::ValueError(base::format("a sheet of {} x {} dots", width, height));
    state_->sheet = Sheet{width, height, {}};
}

void SpoolDocument::abandonSheet()
{
    // Discards the placements without counting a sheet. Objects already copied for them are left
    // unreferenced, and QPDFWriter writes only what can be reached.
    state_->sheet.reset();
}

bool SpoolDocument::inSheet() const
{
    return state_->sheet.has_value();
}

int SpoolDocument::sheetCount() const
{
    return state_->sheets;
}

void SpoolDocument::placePage(const std::shared_ptr<const std::string>& pdf, int pageNo,
                              const SheetBox& box, int angle)
{
    if (!state_->sheet)
        throw base::Error("a page is drawn outside a sheet");
    if (!pdf)
        throw base::ValueError("there is no document to print");
    if (box.width < 1 || box.height < 1)
        throw base::ValueError(base::format("no print of {} x {} dots", box.width, box.height));
    // A copy of the cached form, so the box and angle set here do not affect other placements of
    // the same page. If form throws, the sheet is unchanged.
    Placement p = state_->form(pdf, pageNo);
    p.box = box;
    // A page with /Rotate 90 printed at angle 270 has 1 + 3 = 4 turns, which is 0: it stands as
    // its content was drawn.
    p.turns = (p.turns + quarterTurns(angle)) % 4;
    state_->sheet->placements.push_back(std::move(p));
}

void SpoolDocument::placePicture(const image::Raster& picture, const SheetBox& box)
{
    if (!state_->sheet)
        throw base::Error("a picture is drawn outside a sheet");
    if (picture.empty() || box.width < 1 || box.height < 1)
        throw base::ValueError("an empty picture or box cannot be printed");
    const image::Raster rgb = picture.mode() == image::PixelMode::RGB
                                  ? picture
                                  : image::convert(picture, image::PixelMode::RGB);
    // Rows are joined from the top down, the order in which a PDF image expects its samples.
    std::string data;
    data.reserve(rgb.stride() * static_cast<std::size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        data.append(reinterpret_cast<const char*>(rgb.row(y)), rgb.stride());
    QPDFObjectHandle image = state_->qpdf.newStream(data);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rgb.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rgb.height()));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    Placement p;
    // Extent and origin keep their defaults, because PDF draws an image in a unit square; the
    // matrix scales that square to the box.
    p.xobject = image;
    p.box = box;
    state_->sheet->placements.push_back(std::move(p));
}

void SpoolDocument::endSheet()
{
    if (!state_->sheet)
        throw base::Error("no sheet is open");
    // Taken out and closed first, so the document is ready for another sheet even if building this
    // page throws.
    Sheet sheet = std::move(*state_->sheet);
    state_->sheet.reset();
    // The sheet reaches from its top-left corner to the furthest right and bottom edges of the
    // boxes. A single box of 2550 x 3300 at (0, 0) with 300 dpi gives a page of 612 x 792 points.
    if (sheet.width == 0 && sheet.height == 0) {
        for (const Placement& p : sheet.placements) {
            sheet.width = std::max(sheet.width, p.box.x + p.box.width);
            sheet.height = std::max(sheet.height, p.box.y + p.box.height);
        }
        // With nothing placed, or everything beyond the top or left edge, there is no extent to
        // use; as many dots as the resolution make a sheet of one inch square.
        if (sheet.width < 1 || sheet.height < 1) {
            sheet.width = state_->resolutionX;
            sheet.height = state_->resolutionY;
        }
    }
    const double w = state_->pointsX(sheet.width), h = state_->pointsY(sheet.height);
    std::string content;
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    // The q and Q around each object keep its matrix from carrying over to the next. Names such as
    // /P0 start again on each sheet, as each page has its own resources.
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
        const std::string name = "/P" + std::to_string(i);
        xobjects.replaceKey(name, sheet.placements[i].xobject);
        content += "q " + state_->matrix(sheet.placements[i], h) + " " + name + " Do Q\n";
    }
    QPDF& qpdf = state_->qpdf;
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", qpdf.newStream(content));
    // The false appends the page at the end, so sheets print in the order they were finished.
    QPDFPageDocumentHelper(qpdf).addPage(QPDFPageObjectHelper(qpdf.makeIndirectObject(page)),
                                         false);
    // Counted last, so sheetCount covers only sheets whose page was really added.
    ++state_->sheets;
}

std::string SpoolDocument::write()
{
    if (state_->sheet)
        throw base::Error("the spool document is written while a sheet is open");
    return guarded("the spool document cannot be written", [&] {
        QPDFWriter writer(state_->qpdf);
        writer.setOutputMemory();
        writer.setStaticID(false);
        // Stream data copied from source documents may be fetched only now, so the sources must
        // still be alive at this point.
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // The size is passed explicitly because PDF data can contain zero bytes.
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    });
}

} // namespace dravo::devices
