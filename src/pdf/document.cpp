/*
 * Builds a PDF in one growing buffer: objects are appended as they become complete, and their byte
 * offsets are noted for the cross-reference table at the end. Object numbers are given out before
 * the objects are written, so they can refer to one another in either direction. Between beginPage
 * and endPage the resource calls collect what the page uses, and endPage writes that list with the
 * content. Fonts wait for finish, because an embedded font is cut down to the glyphs drawn in the
 * whole document. Objects cannot be nested in the buffer, so nothing that writes an object may be
 * called while another is open.
 */
#include "pdf/document.h"

#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "base/work_watch.h"
#include "font/cid_font.h"
#include "font/embedded_font.h"
#include "font/standard_font.h"
#include "font/text_form.h"
#include "pdf/number.h"
#include "pdf/pdf_meta.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <set>

namespace dravo::pdf {

namespace {

// Image masks up to this size are stored uncompressed: a QR Code of up to 80 modules a side.
constexpr std::size_t kRawMaskBytes = 1024;

// The colour samples of a picture with alpha, and its alpha apart, as a PDF image and its soft
// mask take them.
void splitAlpha(const image::Raster& picture, std::string& colours, std::string& alpha)
{
    const int channels = picture.channels();
    // Alpha is the last byte of a pixel, so a picture of four channels has 3 colour bytes and one
    // of two channels has 1.
    const auto colourBytes = static_cast<std::size_t>(channels - 1);
    const auto pixels = static_cast<std::size_t>(picture.width()) * picture.height();
    colours.reserve(pixels * colourBytes);
    alpha.reserve(pixels);
    base::WorkWatch::checkCurrent(); // a drawing that may not hold them ends here
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += channels) {
            colours.append(reinterpret_cast<const char*>(p), colourBytes);
            alpha += static_cast<char>(p[colourBytes]);
        }
    }
}

// Writes the low 16 bits, highest digit first: 0x1F becomes 001F. Higher bits are lost, so callers
// split or leave out larger code points beforehand.
void appendHex4(std::string& out, unsigned v)
{
    static const char* digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xF];
}

void appendUtf16Hex(std::string& out, std::u32string_view text)
{
    for (char32_t c : text) {
        // Code points beyond U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper part 0x3D gives D83D and its lower ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            appendHex4(out, 0xD800 + (c >> 10));
            appendHex4(out, 0xDC00 + (c & 0x3FF));
        } else {
            appendHex4(out, c);
        }
    }
}

// The generation is fixed at 0 to agree with beginObject, which opens every object with it.
std::string ref(int object)
{
    return std::to_string(object) + " 0 R";
}

// The six capital letters that mark a subset, from what makes it different.
std::string subsetTag(const std::string& name, const std::map<std::uint16_t, char32_t>& glyphs)
{
    // Only the font's name and the glyph numbers enter the seed, so the same subset gets the same
    // tag in every run, and the map's order keeps the seed stable.
    std::string seed = name;
    for (const auto& [g, c] : glyphs)
        seed += base::format("{},", g);
    const std::string digest = base::sha256(seed);
    std::string tag;
    // The cast to unsigned matters: a negative char would give a negative remainder and a
    // character before 'A'.
    for (int i = 0; i < 6; ++i)
        tag += static_cast<char>('A' + static_cast<unsigned char>(digest[i]) % 26);
    return tag;
}

/// The entries of a "/W" array for `gids`: each run of consecutive glyphs as its first glyph
/// and the list of their advances, in thousandths of the em rounded to three places.
void appendGlyphWidths(std::string& out, const font::EmbeddedFont& font,
                       const std::set<std::uint16_t>& gids)
{
    // Glyphs 5, 6 and 9 give "5 [w5 w6 ] 9 [w9 ] ". The inner loop advances the outer iterator,
    // which is why the outer loop has no step of its own; it consumes at least one glyph each
    // time, as next starts at the current one.
    for (auto it = gids.begin(); it != gids.end();) {
        std::uint16_t first = *it;
        out += std::to_string(first) + " [";
        for (std::uint16_t next = first; it != gids.end() && *it == next; ++it, ++next) {
            appendNumber(out, std::round(font.glyphAdvance(*it) * 1000) / 1000);
            out += ' ';
        }
        out += "] ";
    }
}

/// The character map by which text is read back from an embedded font: each glyph to the
/// text it was drawn for, in blocks of at most 100 entries as the format allows.
std::string toUnicodeCMap(const std::map<std::uint16_t, char32_t>& glyphs)
{
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Copied from the map to a vector because the blocks below need access by index.
    std::vector<std::pair<std::uint16_t, char32_t>> entries(glyphs.begin(), glyphs.end());
    // 250 glyphs come out as blocks of 100, 100 and 50, each headed by its own number of entries.
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            cmap += '<';
            appendHex4(cmap, entries[k].first);
            cmap += "> <";
            // The target is a string of UTF-16 units and not a single code, so it can also hold a
            // character beyond U+FFFF.
            appendUtf16Hex(cmap, font::textOfGlyph(entries[k].second));
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

} // namespace

// One font of the document. Its resource name and object number are fixed at the first use, while
// the object is written by finish. The shared pointer keeps the font alive until then, and with it
// the address that serves as the key in fonts_.
struct Document::FontUse {
    std::shared_ptr<const font::Font> font;
    std::string resource;
    int object = 0;
    /// Glyphs of an embedded font and the character each one was drawn for.
    std::map<std::uint16_t, char32_t> glyphs;
};

// Writes a PDF name with its slash; bytes that would end the name or start an escape become # and
// two hex digits, so "A B" becomes /A#20B.
void appendName(std::string& out, std::string_view name)
{
    out += '/';
    for (unsigned char c : name) {
        // The range test has to come first: strchr also finds the terminating zero, so a zero byte
        // would count as one of the delimiters.
        const bool regular = c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c);
        if (regular) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "#%02X", c);
            out += buf;
        }
    }
}

// Writes a string in parentheses. Other bytes than printable ASCII become a backslash and always
// three octal digits, 0xE9 as \351, so that a digit after them is not read as part of the escape.
void appendLiteral(std::string& out, std::string_view bytes)
{
    out += '(';
    for (unsigned char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += ')';
}

// Writes text for titles and document information, where a reader expects more than raw bytes:
// plain printable ASCII as a literal, all else as UTF-16 in hex, with the byte order mark FEFF to
// say so.
void appendTextString(std::string& out, std::string_view utf8)
{
    const std::u32string text = base::toUtf32(utf8);
    // Empty text passes this test too and becomes "()".
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x20 && c < 0x7F; })) {
        appendLiteral(out, utf8);
        return;
    }
    out += "<FEFF";
    appendUtf16Hex(out, text);
    out += '>';
}

namespace {

/// The calling thread's compressor of `level` (1 or 6), made on its first use and kept for the
/// thread's life: making one costs as much as compressing a small label's streams, and a
/// compression keeps nothing in it from one call to the next.
libdeflate_compressor& threadCompressor(int level)
{
    using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
    thread_local Compressor fast(nullptr, libdeflate_free_compressor);
    thread_local Compressor normal(nullptr, libdeflate_free_compressor);
    // Every level but 1 shares the second slot, and that slot keeps the level of its first use. A
    // third level would need a slot of its own.
    Compressor& kept = level == 1 ? fast : normal;
    if (!kept) {
        kept.reset(libdeflate_alloc_compressor(level));
        if (!kept)
            throw base::SystemError("cannot allocate a compressor");
    }
    return *kept;
}

} // namespace

Document::Document(bool compress) : compress_(compress)
{
    out_.reserve(1 << 16);
    // The four bytes above 0x7F in the second line, a comment, tell other programs that the file
    // holds binary data.
    out_ += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Only the numbers are taken here. Pages refer to the page tree and the procedure set long
    // before finish writes these three objects.
    catalogObject_ = allocate();
    pagesObject_ = allocate();
    procSetObject_ = allocate();
}

Document::~Document() = default;

// Notes the current end of the buffer as the object's place, so it must be called before any byte
// of the object is appended. Numbers may arrive in any order; the table grows as needed and fills
// gaps with 0.
void Document::beginObject(int number)
{
    if (offsets_.size() <= static_cast<std::size_t>(number))
        offsets_.resize(static_cast<std::size_t>(number) + 1, 0);
    offsets_[static_cast<std::size_t>(number)] = out_.size();
    out_ += std::to_string(number);
    out_ += " 0 obj\n";
}

// Returns a view into packed_, which holds only until the next call. The caller has to copy the
// bytes out before it compresses anything else.
std::string_view Document::compressed(std::string_view data, bool fast)
{
    libdeflate_compressor* c = &threadCompressor(fast ? 1 : 6);
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    // The buffer grows but never shrinks, so later streams of similar size need no new memory.
    if (packed_.size() < bound)
        packed_.resize(bound);
    const std::size_t n =
        libdeflate_zlib_compress(c, data.data(), data.size(), packed_.data(), packed_.size());
    // libdeflate reports 0 when the output does not fit, which the bound taken above is there to
    // rule out.
    if (n == 0)
        throw base::SystemError("compression failed");
    return {packed_.data(), n};
}

// Writes a complete stream object. The dictionary text comes without its brackets and without
// /Length; when compress is false and the data is already encoded, as with a JPEG, the text must
// name the filter itself.
void Document::writeStream(int number, std::string_view dictionary, std::string_view data,
                           bool compress, bool fast)
{
    // Done before the object is opened: /Length must be that of the packed data, and a failure
    // then leaves no half-written object in the buffer.
    if (compress)
        data = compressed(data, fast);
    beginObject(number);
    out_ += "<< ";
    out_ += dictionary;
    if (compress)
        out_ += " /Filter /FlateDecode";
    out_ += " /Length ";
    out_ += std::to_string(data.size());
    out_ += " >>\nstream\n";
    out_ += data;
    // The line break before endstream is not part of the data and is not counted in /Length.
    out_ += "\nendstream\nendobj\n";
}

// Returns the name by which a page's content selects the font. The first use in the document fixes
// name and object number, and later uses find them by the font's address.
std::string Document::fontResource(const std::shared_ptr<const font::Font>& font)
{
    auto it = fonts_.find(font.get());
    if (it == fonts_.end()) {
        auto use = std::make_unique<FontUse>();
        use->font = font;
        use->resource = "F" + std::to_string(fontOrder_.size() + 1);
        use->object = allocate();
        fontOrder_.push_back(use.get());
        it = fonts_.emplace(font.get(), std::move(use)).first;
    }
    // Done on every call and not just for a new font, because each page lists its own resources. A
    // repeat on the same page changes nothing.
    pageUses_.fonts.emplace(it->second->object, it->second->resource);
    return it->second->resource;
}

// Appends the string operand alone, in the encoding of the font's kind; the caller adds the
// operator. Characters that cannot be encoded are dropped silently. An embedded font must have
// gone through fontResource before, since fonts_.at throws for an unknown one.
void Document::appendText(const font::Font& font, std::string_view utf8, std::string& out)
{
    switch (font.kind()) {
    case font::Font::Kind::Standard: {
        const auto& standard = static_cast<const font::StandardFont&>(font);
        out += '(';
        base::forEachCodePoint(utf8, [&](char32_t c) {
            const auto code = standard.code(c);
            if (!code)
                return;
            const unsigned char b = *code;
            if (b == '(' || b == ')' || b == '\\') {
                out += '\\';
                out += static_cast<char>(b);
            } else if (b < 0x20 || b >= 0x7F) {
                out += '\\';
                out += static_cast<char>('0' + (b >> 6));
                out += static_cast<char>('0' + ((b >> 3) & 7));
                out += static_cast<char>('0' + (b & 7));
            } else {
                out += static_cast<char>(b);
            }
        });
        out += ')';
        return;
    }
    case font::Font::Kind::Cid:
        out += '<';
        base::forEachCodePoint(utf8, [&](char32_t c) {
            // Each code takes exactly four hex digits here, so characters beyond U+FFFF are left
            // out.
            if (c < 0x10000)
                appendHex4(out, c);
        });
        out += '>';
        return;
    case font::Font::Kind::Embedded: {
        const auto& embedded = static_cast<const font::EmbeddedFont&>(font);
        FontUse& use = *fonts_.at(&font);
        out += '<';
        base::forEachCodePoint(utf8, [&](char32_t c) {
            // Index 0 stands for a glyph the font does not have.
            const std::uint16_t g = embedded.glyphIndex(c);
            if (!g)
                return;
            // When two characters share a glyph, the first one drawn decides which text is read
            // back from it.
            use.glyphs.try_emplace(g, c); // no node is made for a glyph already noted
            appendHex4(out, g);
        });
        out += '>';
        return;
    }
    }
}

// Shows text and marks the glyphs whose real text differs from what the font's own map would give.
// "ab", one such glyph and "cd" come out as three strings, the middle one inside a span that
// carries its text.
void Document::showText(const font::Font& font, std::string_view utf8, std::string& out)
{
    if (!font::mayNeedExtractedText(utf8)) {
        appendText(font, utf8, out);
        out += " Tj";
        return;
    }
    // Plain stretches are shown as they are, and the glyphs in a row that need their text
    // given share one span: text without such a glyph stays one string.
    std::size_t from = 0;
    std::u32string actual; // the open stretch's text; empty while the stretch is plain
    bool first = true;
    // Shows the bytes from the start of the open stretch up to `to` and begins the next stretch
    // there. The text gathered in `actual` decides whether the stretch is wrapped in a span, so it
    // is cleared only after that.
    const auto flush = [&](std::size_t to) {
        if (!first)
            out += '\n';
        first = false;
        if (!actual.empty()) {
            out += "/Span <</ActualText <FEFF";
            appendUtf16Hex(out, actual);
            out += ">>> BDC\n";
        }
        appendText(font, utf8.substr(from, to - from), out);
        out += actual.empty() ? " Tj" : " Tj\nEMC";
        from = to;
        actual.clear();
    };
    for (std::size_t at = 0; at < utf8.size();) {
        // At least one byte is taken, so a malformed sequence cannot stop the loop from advancing.
        const std::size_t n = std::max<std::size_t>(base::utf8SequenceLength(utf8.substr(at)), 1);
        std::optional<std::u32string> text;
        if (n > 1) {
            const char32_t c = base::decodeUtf8(utf8.substr(at, n));
            text = font::extractedText(c);
            if (text && !font.hasGlyph(c))
                text.reset(); // left out, as `appendText` leaves it
        }
        // The two sides are equal exactly when the kind changes: a glyph with a text of its own
        // meets a plain stretch, or a plain one meets an open span. The test on `at` avoids an
        // empty stretch at the very start.
        if (at > from && text.has_value() == actual.empty())
            flush(at);
        if (text)
            actual += *text;
        at += n;
    }
    // The second condition makes sure that at least one string is shown, even when there are no
    // bytes.
    if (from < utf8.size() || first)
        flush(utf8.size());
}

// Returns the name of the image on the current page and writes its object at the first use of its
// key, so a picture used on many pages is stored once. The object goes straight into the buffer.
std::string Document::imageResource(const Image& image, bool mask)
{
    const Image::Data& d = image.data();
    const bool alpha = !d.jpeg && (d.stencil || d.pixels.hasAlpha());
    // A picture with alpha gives different objects with and without its mask, so the two need
    // separate keys. Where there is no alpha the wish for a mask changes nothing and both share
    // one object.
    const std::string key = d.key + (alpha && mask ? "m" : "");
    auto it = images_.find(key);
    if (it != images_.end())
        return useXObject(it->second.first, it->second.second);
    // images_ also holds the drawings, so the numbers can have gaps, but each new image still gets
    // a name of its own.
    const std::string name = "Im" + std::to_string(images_.size() + 1);
    const int object = allocate();
    images_.emplace(key, std::make_pair(name, object));
    useXObject(name, object);
    const std::string size = "/Type /XObject /Subtype /Image /Width " + std::to_string(d.width) +
                             " /Height " + std::to_string(d.height);
    if (d.jpeg) {
        // Indexed by the number of colour components; 0 and 2 have no colour space here.
        static const char* spaces[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
        std::string dict = size + " /ColorSpace " + spaces[d.jpegComponents] +
                           " /BitsPerComponent 8 /Filter /DCTDecode";
        // JPEGs with four components and Adobe's marker commonly store the inks inverted, and this
        // array turns them back.
        if (d.jpegComponents == 4 && d.jpegAdobe)
            dict += " /Decode [1 0 1 0 1 0 1 0]";
        // The JPEG goes in as it came, since the reader decodes it itself and a second compression
        // would gain next to nothing.
        writeStream(object, dict, d.file, false);
        return name;
    }
    if (d.stencil) {
        writeStencil(object, size, d, mask);
        return name;
    }
    const image::Raster& b = d.pixels;
    std::string colourSamples, alphaSamples;
    if (alpha)
        splitAlpha(b, colourSamples, alphaSamples);
    std::string dict =
        size +
        (image::hasColour(b.mode()) ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray") +
        " /BitsPerComponent 8";
    // The mask is an object of its own and is written in full before the picture that refers to
    // it. Without a mask the alpha samples are dropped and the colours show opaque.
    if (alpha && mask) {
        const int smask = allocate();
        writeStream(smask,
                    base::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                 d.width, d.height),
                    alphaSamples, true);
        dict += " /SMask " + ref(smask);
    }
    // Without alpha the raster's own bytes are used directly and no copy is made.
    writeStream(object, dict, alpha ? std::string_view(colourSamples) : b.bytes(), true);
    return name;
}

// Writes a picture of one colour whose pixels are single bits. As a mask it stays at one bit per
// pixel; otherwise it is expanded to three bytes for each.
void Document::writeStencil(int object, const std::string& size, const Image::Data& d, bool mask)
{
    const image::Raster& bits = d.pixels;
    if (mask) {
        // A clear sample of an image mask paints in the fill colour, which the canvas sets
        // around its use; rows of the picture are already packed as the mask takes them. A
        // symbol at a pixel a module has no runs for deflate to find: a small mask goes in as it
        // is, a large picture's long runs gain little from more than the fastest compression.
        const bool small = bits.bytes().size() <= kRawMaskBytes;
        writeStream(object, size + " /ImageMask true /BitsPerComponent 1", bits.bytes(), !small,
                    true);
        return;
    }
    // Without its mask the stencil shows what its RGBA picture would: the colour on black.
    std::string samples;
    samples.reserve(static_cast<std::size_t>(d.width) * d.height * 3);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            // A clear bit paints, just as in the mask above, so both forms show the same shape.
            const bool painted = !bits.bit(x, y);
            for (std::uint8_t c : d.colour)
                samples += static_cast<char>(painted ? c : 0);
        }
    writeStream(object, size + " /ColorSpace /DeviceRGB /BitsPerComponent 8", samples, true);
}

// Writes a drawing as a form with the objects it needs, once per key, and returns its name on the
// current page. References inside the drawing are indexes into its own list of objects and become
// numbers of this document on the way.
std::string Document::drawingResource(const Drawing& drawing)
{
    const Drawing::Data& d = drawing.data();
    auto it = images_.find(d.key);
    if (it != images_.end())
        return useXObject(it->second.first, it->second.second);
    // Drawings are counted apart from images_, and their prefix keeps them from clashing with the
    // names of images.
    const std::string name = "Fm" + std::to_string(++drawings_);
    const int form = allocate();
    images_.emplace(d.key, std::make_pair(name, form));
    useXObject(name, form);
    std::vector<int> numbers(d.objects.size());
    // All numbers are taken before the first object is written, since an object may refer to one
    // further down the list.
    for (int& number : numbers)
        number = allocate();
    // Splices the references into the text. In "<</F >>" with a reference at offset 5 to an object
    // that got number 12, the result is "<</F 12 0 R>>". The offsets have to ascend, as each piece
    // starts where the previous one ended.
    const auto resolved = [&](const Drawing::Data::Object& o) {
        std::string text;
        std::size_t at = 0;
        for (const auto& [offset, index] : o.refs) {
            text.append(o.text, at, offset - at);
            text += ref(numbers[static_cast<std::size_t>(index)]);
            at = offset;
        }
        text.append(o.text, at);
        return text;
    };
    for (std::size_t i = 0; i < d.objects.size(); ++i) {
        const Drawing::Data::Object& o = d.objects[i];
        if (o.stream) {
            // The stream goes in unchanged, so a filter that applies to it must already stand in
            // the object's own text.
            writeStream(numbers[i], resolved(o), o.streamData, false);
        } else {
            beginObject(numbers[i]);
            out_ += resolved(o);
            out_ += "\nendobj\n";
        }
    }
    std::string dict = "/Type /XObject /Subtype /Form /BBox [";
    // The box is given by two corners and not by a size: x 10 and width 50 become 10 and 60.
    for (double v : {d.x, d.y, d.x + d.width, d.y + d.height})
        appendOperand(dict, v);
    dict += "] /Resources" + resolved(d.resources);
    writeStream(form, dict, d.content, compress_);
    return name;
}

// Returns the name of a graphics state. Equal states share one object, found by a plain search,
// and a state's position in the list gives its name, so entries must never be removed or
// reordered.
std::string Document::extGStateResource(const ExtGState& state)
{
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i].first == state) {
            std::string name = "GS" + std::to_string(i + 1);
            // The state may have been written for an earlier page, but this page has to list it as
            // well.
            pageUses_.states.emplace(states_[i].second, name);
            return name;
        }
    states_.emplace_back(state, allocate());
    const int object = states_.back().second;
    pageUses_.states.emplace(object, "GS" + std::to_string(states_.size()));
    // Written at once, which is possible because page content is gathered outside the buffer until
    // endPage.
    beginObject(object);
    out_ += "<< /Type /ExtGState /ca ";
    appendOperand(out_, state.fillAlpha);
    out_ += "/CA ";
    appendOperand(out_, state.strokeAlpha);
    out_ += state.fillOverprint ? "/op true " : "/op false ";
    out_ += state.strokeOverprint ? "/OP true " : "/OP false ";
    out_ += "/OPM " + std::to_string(state.overprintMask) + " >>\nendobj\n";
    return "GS" + std::to_string(states_.size());
}

const std::string& Document::useXObject(const std::string& name, int object)
{
    pageUses_.xObjects.emplace(object, name);
    return name;
}

// The first block of pages hangs directly from the root and each later block from a node of its
// own. Were the block 10 pages, index 9 would belong to the root, 10 to the first node and 25 to
// the second, as 25 / 10 - 1 = 1.
int Document::parentOf(std::size_t index) const
{
    return index < kPagesPerNode ? pagesObject_ : pageNodes_[index / kPagesPerNode - 1];
}

// Opens a page and returns its number, counted from 1. The object number is taken now, so that
// bookmarks can point to the page before it is written.
int Document::beginPage()
{
    pageUses_ = {};
    const std::size_t index = pages_.size();
    // The first page of a block creates the block's node. The last condition matters after
    // dropOpenPage has taken such a page back: the node then exists already and is used again.
    if (index >= kPagesPerNode && index % kPagesPerNode == 0 &&
        pageNodes_.size() < index / kPagesPerNode)
        pageNodes_.push_back(allocate());
    openPage_ = allocate();
    pages_.push_back(openPage_);
    return static_cast<int>(pages_.size());
}

// Writes the open page: first its content as a separate stream, then the page object with the
// resources noted since beginPage. The page must still be the last in pages_, as its parent is
// derived from that position.
void Document::endPage(std::string_view content, double width, double height)
{
    const int contents = allocate();
    // The fastest level: a label's page holds little that more effort finds, and a job writes
    // many of them (on a reference label 7 % more bytes for 60 % of the time of level 6).
    writeStream(contents, "", content, compress_, true);
    beginObject(openPage_);
    out_ += "<< /Type /Page /Parent " + ref(parentOf(pages_.size() - 1)) + " /MediaBox [0 0 ";
    appendOperand(out_, width);
    appendNumber(out_, height);
    out_ += "] /Resources << /ProcSet " + ref(procSetObject_);
    // Writes one kind of resource and leaves the kind out when the page uses none of it.
    const auto names = [&](const char* kind, const std::map<int, std::string>& used) {
        if (used.empty())
            return;
        out_ += std::string(" /") + kind + " <<";
        for (const auto& [object, name] : used)
            out_ += " /" + name + " " + ref(object);
        out_ += " >>";
    };
    names("Font", pageUses_.fonts);
    names("XObject", pageUses_.xObjects);
    names("ExtGState", pageUses_.states);
    out_ += " >> /Contents " + ref(contents) + " >>\nendobj\n";
    pageUses_ = {};
}

// Takes back the page that beginPage opened, in place of endPage, which would write the same
// object. The number is already given out and may be referred to, so it gets a null object.
void Document::dropOpenPage()
{
    pages_.pop_back();
    beginObject(openPage_);
    out_ += "null\nendobj\n";
    // Bookmarks on the dropped page move to the page before it. With no page left they become 0,
    // which writeOutline takes as no destination.
    for (auto& [key, page] : dests_)
        if (page == openPage_)
            page = pages_.empty() ? 0 : pages_.back();
}

// Ties the key to the open page; a key used again moves to the later page.
void Document::bookmarkPage(std::string key)
{
    dests_[std::move(key)] = openPage_;
}

// Entries are kept in the order of the calls, and writeOutline derives the tree from their levels.
// The key is only looked up then, so its bookmark may be set later.
void Document::addOutlineEntry(std::string title, std::string key, int level, bool closed)
{
    outline_.push_back({std::move(title), std::move(key), std::max(level, 0), closed});
}

void Document::writeFont(const FontUse& use)
{
    switch (use.font->kind()) {
    case font::Font::Kind::Standard:
        writeStandardFont(use);
        return;
    case font::Font::Kind::Cid:
        writeCidFont(use);
        return;
    case font::Font::Kind::Embedded:
        writeEmbeddedFont(use);
        return;
    }
}

void Document::writeStandardFont(const FontUse& use)
{
    const auto& standard = static_cast<const font::StandardFont&>(*use.font);
    beginObject(use.object);
    out_ += "<< /Type /Font /Subtype /Type1 /BaseFont ";
    appendName(out_, standard.name());
    // Fonts for which this does not hold keep their built-in encoding.
    if (standard.winAnsi())
        out_ += " /Encoding /WinAnsiEncoding";
    out_ += " >>\nendobj\n";
}

// Writes a composite font for one of Adobe's character collections. No font file goes in: the
// reader has to supply a matching face, for which the descriptor gives only general figures.
void Document::writeCidFont(const FontUse& use)
{
    const auto& cid = static_cast<const font::CidFont&>(*use.font);
    const int descendant = allocate(), descriptor = allocate();
    beginObject(use.object);
    out_ += "<< /Type /Font /Subtype /Type0 /BaseFont ";
    appendName(out_, cid.name() + "-" + cid.encoding());
    out_ += " /Encoding ";
    appendName(out_, cid.encoding());
    out_ += " /DescendantFonts [" + ref(descendant) + "] >>\nendobj\n";
    // Half-width ASCII of each collection; everything else takes the default width.
    const char* ascii = cid.ordering() == "CNS1" ? "13 107 500" : "1 95 500";
    beginObject(descendant);
    out_ += "<< /Type /Font /Subtype /CIDFontType0 /BaseFont ";
    appendName(out_, cid.name());
    out_ += base::format(" /CIDSystemInfo << /Registry (Adobe) /Ordering ({}) /Supplement {} "
                         ">> /FontDescriptor {} /DW 1000 /W [{}] >>\nendobj\n",
                         cid.ordering(), cid.supplement(), ref(descriptor), ascii);
    beginObject(descriptor);
    out_ += "<< /Type /FontDescriptor /FontName ";
    appendName(out_, cid.name());
    out_ += " /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 /Descent -120 "
            "/CapHeight 700 /StemV 80 >>\nendobj\n";
}

void Document::writeEmbeddedFont(const FontUse& use)
{
    const auto& embedded = static_cast<const font::EmbeddedFont&>(*use.font);
    std::set<std::uint16_t> gids;
    for (const auto& [g, c] : use.glyphs)
        gids.insert(g);
    // The subset has to keep the original glyph numbers. The pages already written address glyphs
    // by them, and so do the widths and the map back to text.
    const std::string program = embedded.subset(gids);
    // The PDF names the font as it was registered, not as its file calls itself.
    const std::string baseName = subsetTag(embedded.name(), use.glyphs) + "+" + embedded.name();
    const int descendant = allocate(), descriptor = allocate(), file = allocate(),
              toUnicode = allocate();

    beginObject(use.object);
    out_ += "<< /Type /Font /Subtype /Type0 /BaseFont ";
    appendName(out_, baseName);
    out_ += " /Encoding /Identity-H /DescendantFonts [" + ref(descendant) + "] /ToUnicode " +
            ref(toUnicode) + " >>\nendobj\n";
    writeEmbeddedDescendant(use, descendant, baseName, descriptor, gids);
    writeEmbeddedDescriptor(use, descriptor, baseName, file);
    // /Length1 is the size of the font program before compression, whereas /Length, added by
    // writeStream, is the packed one.
    writeStream(file,
                embedded.cff() ? std::string("/Subtype /OpenType")
                               : "/Length1 " + std::to_string(program.size()),
                program, true);
    writeStream(toUnicode, "", toUnicodeCMap(use.glyphs), compress_);
}

void Document::writeEmbeddedDescendant(const FontUse& use, int object, const std::string& baseName,
                                       int descriptor, const std::set<std::uint16_t>& gids)
{
    const auto& embedded = static_cast<const font::EmbeddedFont&>(*use.font);
    beginObject(object);
    out_ += embedded.cff() ? "<< /Type /Font /Subtype /CIDFontType0 /BaseFont "
                           : "<< /Type /Font /Subtype /CIDFontType2 /BaseFont ";
    appendName(out_, baseName);
    out_ += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
    out_ += " /FontDescriptor " + ref(descriptor);
    // Only the TrueType kind takes a map from codes to glyphs; the identity fits because the pages
    // hold glyph numbers.
    if (!embedded.cff())
        out_ += " /CIDToGIDMap /Identity";
    out_ += " /W [";
    appendGlyphWidths(out_, embedded, gids);
    out_ += "] >>\nendobj\n";
}

void Document::writeEmbeddedDescriptor(const FontUse& use, int object, const std::string& baseName,
                                       int file)
{
    const auto& embedded = static_cast<const font::EmbeddedFont&>(*use.font);
    beginObject(object);
    out_ += "<< /Type /FontDescriptor /FontName ";
    appendName(out_, baseName);
    out_ += " /Flags 4 /FontBBox [";
    for (int i = 0; i < 4; ++i)
        appendOperand(out_, std::round(embedded.bbox()[i]));
    out_ += "] /ItalicAngle ";
    appendOperand(out_, embedded.italicAngle());
    out_ += "/Ascent ";
    appendOperand(out_, std::round(embedded.ascent()));
    out_ += "/Descent ";
    appendOperand(out_, std::round(embedded.descent()));
    out_ += "/CapHeight ";
    appendOperand(out_, std::round(embedded.capHeight()));
    // The key has to agree with the dictionary that writeEmbeddedFont gives the file: FontFile3
    // for the OpenType form, FontFile2 for TrueType.
    out_ += embedded.cff() ? "/StemV 80 /FontFile3 " : "/StemV 80 /FontFile2 ";
    out_ += ref(file) + " >>\nendobj\n";
}

// Turns the flat list of entries with levels into the linked tree of a PDF outline: numbers and
// parents first, then the counts, then the objects with their links.
void Document::writeOutline(int outlinesObject)
{
    const std::size_t n = outline_.size();
    std::vector<int> objects(n), parent(n, -1);
    std::vector<std::vector<std::size_t>> children(n);
    std::vector<std::size_t> top;
    std::vector<std::size_t> lastAtLevel;
    for (std::size_t i = 0; i < n; ++i) {
        objects[i] = allocate();
        // lastAtLevel holds the path of open ancestors. A level deeper than this path is pulled up
        // to a child of the previous entry: levels 0, 1, 3, 1 are treated as 0, 1, 2, 1, and the
        // last entry is again a child of the first.
        int level = std::min<int>(outline_[i].level, static_cast<int>(lastAtLevel.size()));
        lastAtLevel.resize(static_cast<std::size_t>(level));
        if (level == 0) {
            top.push_back(i);
        } else {
            parent[i] = static_cast<int>(lastAtLevel.back());
            children[lastAtLevel.back()].push_back(i);
        }
        lastAtLevel.push_back(i);
    }
    // Visible descendants of an open entry, as /Count needs them.
    std::vector<int> visible(n, 0);
    // Runs backwards because children come after their parent, so their own figures are final when
    // the parent adds them. Two children, one closed and one open with three leaves, make 1 + (1 +
    // 3) = 5.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t c : children[i])
            visible[i] += 1 + (outline_[c].closed ? 0 : visible[c]);
    auto siblings = [&](std::size_t i) -> const std::vector<std::size_t>& {
        return parent[i] < 0 ? top : children[static_cast<std::size_t>(parent[i])];
    };
    for (std::size_t i = 0; i < n; ++i) {
        const OutlineEntry& e = outline_[i];
        beginObject(objects[i]);
        out_ += "<< /Title ";
        appendTextString(out_, e.title);
        out_ += " /Parent " +
                ref(parent[i] < 0 ? outlinesObject : objects[static_cast<std::size_t>(parent[i])]);
        const auto& sib = siblings(i);
        const auto pos =
            static_cast<std::size_t>(std::find(sib.begin(), sib.end(), i) - sib.begin());
        if (pos > 0)
            out_ += " /Prev " + ref(objects[sib[pos - 1]]);
        if (pos + 1 < sib.size())
            out_ += " /Next " + ref(objects[sib[pos + 1]]);
        if (!children[i].empty()) {
            out_ += " /First " + ref(objects[children[i].front()]) + " /Last " +
                    ref(objects[children[i].back()]);
            // The sign tells the reader how the entry starts: a negative count shows it folded.
            out_ += " /Count " +
                    std::to_string(e.closed ? -static_cast<int>(children[i].size()) : visible[i]);
        }
        // An entry with an unknown key, or one whose page was dropped with none before it, stays
        // as a title that leads nowhere.
        auto dest = dests_.find(e.key);
        if (dest != dests_.end() && dest->second)
            out_ += " /Dest [" + ref(dest->second) + " /Fit]";
        out_ += " >>\nendobj\n";
    }
    int total = 0;
    for (std::size_t i : top)
        total += 1 + (outline_[i].closed ? 0 : visible[i]);
    beginObject(outlinesObject);
    out_ += "<< /Type /Outlines";
    if (!top.empty())
        out_ += " /First " + ref(objects[top.front()]) + " /Last " + ref(objects[top.back()]) +
                " /Count " + std::to_string(total);
    out_ += " >>\nendobj\n";
}

// A name given a second time replaces the earlier data.
void Document::addAttachment(std::string name, std::string data)
{
    attachments_.insert_or_assign(std::move(name), std::move(data));
}

// Writes each attachment as a stream and a file specification that points to it, then a name tree
// of a single leaf over all of them. Returns the tree's number, which the catalog links to.
int Document::writeAttachments()
{
    std::string names;
    for (const auto& [name, data] : attachments_) {
        // The content goes in as it is: a reader extracts exactly these bytes.
        const int file = allocate();
        writeStream(file,
                    "/Type /EmbeddedFile /Params << /Size " + std::to_string(data.size()) + " >>",
                    data, false);
        const int entry = allocate();
        beginObject(entry);
        out_ += "<< /Type /Filespec /F ";
        appendTextString(out_, name);
        out_ += " /UF ";
        appendTextString(out_, name);
        out_ += " /EF << /F " + ref(file) + " >> >>\nendobj\n";
        if (!names.empty())
            names += " ";
        appendTextString(names, name);
        names += " " + ref(entry);
    }
    const int tree = allocate();
    beginObject(tree);
    out_ += "<< /Names [" + names + "] >>\nendobj\n";
    return tree;
}

// Writes all that had to wait for the last page and returns the file. It moves the buffer out, so
// it can be called only once and nothing can be added afterwards.
std::string Document::finish()
{
    // fontOrder_ gives the order of first use. fonts_ is searched by address, and addresses can
    // differ between runs.
    for (FontUse* use : fontOrder_)
        writeFont(*use);

    beginObject(procSetObject_);
    out_ += "[/PDF /Text /ImageB /ImageC /ImageI]\nendobj\n";

    beginObject(pagesObject_);
    out_ += "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < pages_.size() && i < kPagesPerNode; ++i)
        out_ += ref(pages_[i]) + " ";
    // Index of the first page under a node, cut off at the number of pages, so the next node's
    // value is this one's end. With blocks of 10 and 23 pages the second node runs from 20 to
    // min(30, 23) = 23.
    const auto firstOf = [&](std::size_t node) {
        return std::min((node + 1) * kPagesPerNode, pages_.size());
    };
    for (std::size_t node = 0; node < pageNodes_.size(); ++node)
        if (firstOf(node) < firstOf(node + 1))
            out_ += ref(pageNodes_[node]) + " ";
    // /Count is the number of all pages below the root, including those under the nodes, and not
    // the number of its direct kids.
    out_ += "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n";
    for (std::size_t node = 0; node < pageNodes_.size(); ++node) {
        beginObject(pageNodes_[node]);
        // A node whose only page was left out stays an empty object.
        if (firstOf(node) == firstOf(node + 1)) {
            out_ += "null\nendobj\n";
            continue;
        }
        out_ += "<< /Type /Pages /Parent " + ref(pagesObject_) + " /Kids [";
        for (std::size_t i = firstOf(node); i < firstOf(node + 1); ++i)
            out_ += ref(pages_[i]) + " ";
        out_ += "] /Count " + std::to_string(firstOf(node + 1) - firstOf(node)) + " >>\nendobj\n";
    }

    // 0 means that there is no such object, and the catalog then leaves the entry out.
    int outlines = 0;
    if (!outline_.empty()) {
        outlines = allocate();
        writeOutline(outlines);
    }
    const int files = attachments_.empty() ? 0 : writeAttachments();
    beginObject(catalogObject_);
    out_ += "<< /Type /Catalog /Pages " + ref(pagesObject_);
    if (outlines)
        out_ += " /Outlines " + ref(outlines) + " /PageMode /UseOutlines";
    if (files)
        out_ += " /Names << /EmbeddedFiles " + ref(files) + " >>";
    out_ += " >>\nendobj\n";

    const PdfMeta meta = pdfMeta();
    const int info = allocate();
    beginObject(info);
    out_ += "<< /Producer ";
    appendTextString(out_, meta.producer);
    // Leaves out a key whose value is empty, so the file names no blank author or title.
    const auto field = [&](const char* key, const std::string& value) {
        if (value.empty())
            return;
        out_ += std::string(" /") + key + " ";
        appendTextString(out_, value);
    };
    field("Creator", meta.creator);
    field("Author", meta.author);
    field("Subject", meta.subject);
    // Keywords that were set to an empty text still win over the default and thereby suppress the
    // key.
    field("Keywords", keywords_.value_or(meta.keywords));
    field("Title", title_);
    // The suffix declares the time as UTC, so the clock's fields have to be UTC too.
    const std::string date = base::DateTime::now().strftime("D:%Y%m%d%H%M%S+00'00'");
    out_ += " /CreationDate (" + date + ") /ModDate (" + date + ") >>\nendobj\n";

    // Taken before the table is written, since startxref must name the byte where the word xref
    // begins.
    const std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(nextObject_) + "\n0000000000 65535 f \n";
    // Makes sure that every number given out has an entry, so the loop below stays within the
    // vector.
    offsets_.resize(static_cast<std::size_t>(nextObject_), 0);
    for (int i = 1; i < nextObject_; ++i) {
        // Every line of the table is exactly 20 bytes long, with a space before the line break,
        // because readers find an entry by multiplying its number.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n",
                      offsets_[static_cast<std::size_t>(i)]);
        out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(nextObject_) + " /Root " + ref(catalogObject_) +
            " /Info " + ref(info) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // out_ is a member, so without the move the whole file would be copied.
    return std::move(out_);
}

} // namespace dravo::pdf
