/*
 * Finds the standard fonts by name and turns characters into codes and widths. A name's position
 * in the metrics table picks the shared font object, and that object remembers its position to
 * pick its reverse map, so both arrays must stay in table order. They are built together on first
 * need and only read afterwards.
 */
#include "font/standard_font.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace dravo::font {

// `data` must be an element of the table itself, not a copy: its distance from the table's start
// becomes the index, and the reference is kept.
StandardFont::StandardFont(const StandardFontData& data)
    : Font(data.name, Kind::Standard), data_(data),
      index_(static_cast<std::size_t>(&data - standardFontData().data()))
{
}

namespace {

// The shared objects of the 14 fonts, and each one's reverse map from character to code.
struct StandardFonts {
    std::array<std::shared_ptr<const StandardFont>, 14> fonts;
    std::array<std::unordered_map<char32_t, std::uint8_t>, 14> codes;

    StandardFonts()
    {
        const auto& data = standardFontData();
        for (std::size_t i = 0; i < data.size(); ++i) {
            fonts[i] = std::make_shared<StandardFont>(data[i]);
            for (int code = 255; code >= 0; --code) // the lowest code wins a duplicate
                if (data[i].chars[code] && data[i].widths[code])
                    codes[i][data[i].chars[code]] = static_cast<std::uint8_t>(code);
        }
    }
};

const StandardFonts& standardFonts()
{
    // Built once, even when several threads arrive together. The font constructor must not call
    // `code`, which could come back here during the building.
    static const StandardFonts all;
    return all;
}

std::ptrdiff_t indexOf(std::string_view name)
{
    const auto& data = standardFontData();
    auto it = std::find_if(data.begin(), data.end(),
                           [&](const StandardFontData& d) { return name == d.name; });
    return it == data.end() ? -1 : it - data.begin();
}

} // namespace

// The raw pointer outlives the temporary shared pointer because the static table holds one of its
// own.
const StandardFont* StandardFont::find(std::string_view name)
{
    return shared(name).get();
}

std::shared_ptr<const StandardFont> StandardFont::shared(std::string_view name)
{
    std::ptrdiff_t i = indexOf(name);
    return i < 0 ? nullptr : standardFonts().fonts[static_cast<std::size_t>(i)];
}

std::optional<std::uint8_t> StandardFont::code(char32_t c) const
{
    // ASCII maps to itself in every text font: no look-up on the common path.
    if (data_.winAnsi && c >= 0x20 && c < 0x7F)
        return static_cast<std::uint8_t>(c);
    const auto& codes = standardFonts().codes[index_];
    auto it = codes.find(c);
    if (it == codes.end())
        return std::nullopt;
    return it->second;
}

double StandardFont::advance(char32_t c) const
{
    auto k = code(c);
    return k ? data_.widths[*k] : 0.0;
}

} // namespace dravo::font
