#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dravo::font {

/// A font that a page can draw in, under the name it was registered with. Fonts are immutable
/// once made and shared by every document of the process; what a document uses of a font
/// belongs to that document.
///
/// Metrics are in units of 1/1000 of the font size and count plain advance widths: no kerning,
/// no ligatures, no shaping.
class Font {
public:
    enum class Kind {
        /// One of the 14 standard PDF fonts: not embedded, widths compiled in.
        Standard,
        /// A TrueType or OpenType font from a file or from memory, embedded as a subset.
        Embedded,
        /// An Asian font that PDF readers supply: not embedded, referred to by its name.
        Cid,
    };

    Font(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
    virtual ~Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    /// The name the font is registered and written under.
    const std::string& name() const { return name_; }
    Kind kind() const { return kind_; }

    /// Whether the font can draw `c`.
    virtual bool hasGlyph(char32_t c) const = 0;
    /// The advance width of `c`; 0 for a character the font cannot draw.
    virtual double advance(char32_t c) const = 0;
    /// Height above the baseline, positive.
    virtual double ascent() const = 0;
    /// Depth below the baseline, zero or negative.
    virtual double descent() const = 0;

    /// The width in points of `text` (UTF-8) at `size`. Invalid bytes count as U+FFFD.
    double stringWidth(std::string_view text, double size) const;
    double stringWidth(std::u32string_view text, double size) const;

private:
    std::string name_;
    Kind kind_;
};

/// The font registered under `name`, or null. The 14 standard fonts are always there.
std::shared_ptr<const Font> findFont(std::string_view name);

/// Registers `font` under its name unless a font is registered under that name already: the
/// first stays for the life of the process. Documents tell their fonts apart by object, so a
/// name must keep its font while labels that load it at the same time are drawn; a second
/// load is then only wasted work. Thread-safe.
void registerFont(std::shared_ptr<const Font> font);

/// The font of `data` (a TrueType or OpenType file) under `name`, from now on the one that
/// `findFont(name)` gives: a font whose file can be replaced, such as one uploaded for designs.
/// Fonts are kept under their name and content, so the content registered before gives the
/// same font again without a second load, and a replaced file is loaded once and used from the
/// next call on. A font replaced under its name lives on while documents draw with it. Throws
/// ValueError for data that is no font. Thread-safe.
std::shared_ptr<const Font> registerFontContent(const std::string& name, std::string data);

} // namespace dravo::font
