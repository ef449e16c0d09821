#pragma once

#include "font/font.h"
#include "font/standard_font_data.h"

#include <cstdint>
#include <optional>

namespace dravo::font {

/// One of the 14 standard PDF fonts. The twelve text fonts are drawn in WinAnsiEncoding, so
/// they have "€", dashes and typographic quotes but no Greek; Symbol and ZapfDingbats have
/// their own encodings.
class StandardFont : public Font {
public:
    explicit StandardFont(const StandardFontData& data);

    /// The standard font of that name, or null. The objects live for the whole process.
    static const StandardFont* find(std::string_view name);
    static std::shared_ptr<const StandardFont> shared(std::string_view name);

    /// The code of `c` in the font's encoding, or nothing when it has none or its width is 0.
    std::optional<std::uint8_t> code(char32_t c) const;
    /// The width of code `code`.
    int width(std::uint8_t code) const { return data_.widths[code]; }
    /// Whether the font is drawn in WinAnsiEncoding.
    bool winAnsi() const { return data_.winAnsi; }
    const StandardFontData& data() const { return data_; }

    bool hasGlyph(char32_t c) const override { return code(c).has_value(); }
    double advance(char32_t c) const override;
    double ascent() const override { return data_.ascent; }
    double descent() const override { return data_.descent; }

private:
    const StandardFontData& data_;
    std::size_t index_;
};

} // namespace dravo::font
