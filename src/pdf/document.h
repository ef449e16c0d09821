#pragma once

#include "font/font.h"
#include "pdf/drawing.h"
#include "pdf/image.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dravo::pdf {

/// Transparency and overprint settings of one graphics-state resource.
struct ExtGState {
    double fillAlpha = 1;
    double strokeAlpha = 1;
    bool fillOverprint = false;
    bool strokeOverprint = false;
    int overprintMask = 0;
    bool operator==(const ExtGState&) const = default;
};

/// The file being written: pages as they end, then fonts, outline and trailer. Each page names
/// in its own resource dictionary only the fonts, images, drawings and graphics states that it
/// uses, so that a reader pays for a page what the page holds. Each font is written once with
/// the glyphs all pages used, each image once however often it is drawn. Streams are compressed
/// with the compressors of the thread that writes them, which each thread makes once.
///
/// A document is used by one thread; it is not copyable.
class Document {
public:
    explicit Document(bool compress);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// The resource name ("F1") of `font`, which the document keeps alive.
    std::string fontResource(const std::shared_ptr<const font::Font>& font);
    /// Appends the operators that show `utf8` in `font` from the current text position ("<...>
    /// Tj"), and notes its glyphs. Characters that the font cannot draw are left out. A glyph
    /// that text extractors would read wrongly from the font's character map (a right-to-left
    /// ligature, see `font::extractedText`) is shown inside a marked-content span whose
    /// /ActualText they read instead; the glyphs and their places stay as they are.
    void showText(const font::Font& font, std::string_view utf8, std::string& out);
    /// The resource name ("Im1") of the image; with `mask` its alpha becomes a soft mask.
    std::string imageResource(const Image& image, bool mask);
    /// The resource name ("Fm1") of the drawing as a form XObject, written once.
    std::string drawingResource(const Drawing& drawing);
    /// The resource name ("GS1") of these settings.
    std::string extGStateResource(const ExtGState& state);

    /// Starts a page: from now on bookmarks point to it. Returns its number from 1.
    int beginPage();
    /// Writes the open page with its content stream and its size in points.
    void endPage(std::string_view content, double width, double height);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    /// Leaves the open page out of the document (an empty page after the last one ended).
    void dropOpenPage();

    void setTitle(std::string title) { title_ = std::move(title); }
    /// The Keywords entry of this document's information, in place of the process default.
    void setKeywords(std::string keywords) { keywords_ = std::move(keywords); }
    /// Makes the open page the destination of `key`.
    void bookmarkPage(std::string key);
    /// An outline entry; `level` 0 is the top, an entry nests under the last one of the level
    /// above. `closed` shows it collapsed.
    void addOutlineEntry(std::string title, std::string key, int level, bool closed);

    /// Embeds a file of that name with `data` as its content, found by readers through the
    /// document's name tree of embedded files. A second file of the same name replaces the
    /// first.
    void addAttachment(std::string name, std::string data);

    /// Writes fonts, resources, outline, attachments, catalogue, information and trailer.
    /// Call once.
    std::string finish();

private:
    struct FontUse;
    struct OutlineEntry {
        std::string title, key;
        int level;
        bool closed;
    };

    int allocate() { return nextObject_++; }
    /// Appends `utf8` as one string operand in `font`'s encoding and notes its glyphs.
    void appendText(const font::Font& font, std::string_view utf8, std::string& out);
    void beginObject(int number);
    /// `fast` takes the fastest compression, for data of long runs and for page contents.
    void writeStream(int number, std::string_view dictionary, std::string_view data, bool compress,
                     bool fast = false);
    /// The zlib stream of `data`, in a buffer that the next call reuses.
    std::string_view compressed(std::string_view data, bool fast = false);
    /// A stencil image: an image mask with `mask`, else its colour on black.
    void writeStencil(int object, const std::string& size, const Image::Data& d, bool mask);
    /// A font's objects, `use.object` first; the other objects are numbered as they come.
    void writeFont(const FontUse& use);
    void writeStandardFont(const FontUse& use);
    void writeCidFont(const FontUse& use);
    /// A subset of the font's own program, with its widths and the map back to text.
    void writeEmbeddedFont(const FontUse& use);
    void writeEmbeddedDescendant(const FontUse& use, int object, const std::string& baseName,
                                 int descriptor, const std::set<std::uint16_t>& gids);
    void writeEmbeddedDescriptor(const FontUse& use, int object, const std::string& baseName,
                                 int file);
    void writeOutline(int outlinesObject);
    /// Writes the embedded files and their name tree; the tree's object.
    int writeAttachments();

    bool compress_;
    std::string out_;
    std::vector<std::size_t> offsets_{0};
    int nextObject_ = 1;
    /// What the open page uses, each kind by object number to resource name.
    struct PageResources {
        std::map<int, std::string> fonts, xObjects, states;
    };
    /// Notes that the open page uses the XObject `name`, object `object`; returns the name.
    const std::string& useXObject(const std::string& name, int object);

    /// The procedure sets, one array that every page's resources refer to.
    int catalogObject_, pagesObject_, procSetObject_;
    PageResources pageUses_;
    /// Pages hang from the root in nodes of this many, the first ones from the root itself,
    /// so that a reader looking for a page of a long job walks a short list.
    static constexpr std::size_t kPagesPerNode = 128;
    /// The intermediate page-tree nodes: node i holds the pages from (i + 1) × kPagesPerNode.
    std::vector<int> pageNodes_;
    /// The page-tree node that page `index` (from 0) hangs from.
    int parentOf(std::size_t index) const;
    std::string packed_;
    std::vector<int> pages_;
    int openPage_ = 0;
    std::unordered_map<const font::Font*, std::unique_ptr<FontUse>> fonts_;
    std::vector<FontUse*> fontOrder_;
    /// Images and drawings, the XObjects of the pages: key -> name, object.
    std::map<std::string, std::pair<std::string, int>> images_;
    int drawings_ = 0;
    std::vector<std::pair<ExtGState, int>> states_;
    std::map<std::string, int> dests_;
    std::vector<OutlineEntry> outline_;
    std::string title_;
    std::optional<std::string> keywords_;
    /// By name, the order of the name tree.
    std::map<std::string, std::string> attachments_;
};

/// Appends `name` as a PDF name ("/Name"), #-escaping every byte outside the regular
/// characters.
void appendName(std::string& out, std::string_view name);
/// Appends a literal string "(...)" with the necessary escapes.
void appendLiteral(std::string& out, std::string_view bytes);
/// Appends a text string: literal for ASCII, UTF-16BE with byte order mark otherwise.
void appendTextString(std::string& out, std::string_view utf8);

} // namespace dravo::pdf
