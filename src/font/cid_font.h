#pragma once

#include "font/font.h"

#include <memory>
#include <string>
#include <string_view>

namespace dravo::font {

/// An Asian font that PDF readers supply themselves: a Type0 font that is not embedded and is
/// drawn in a UCS-2 CMap of its character collection. It draws every character of the Basic
/// Multilingual Plane; each is 1000 units wide, ASCII 500, in measuring as in the PDF.
class CidFont : public Font {
public:
    /// The built-in CID font of that name, or null: "HeiseiMin-W3", "HeiseiKakuGo-W5",
    /// "HYSMyeongJo-Medium", "HYGothic-Medium", "STSong-Light", "MSung-Light", "MHei-Medium".
    static std::shared_ptr<const CidFont> make(std::string_view name);

    /// The CMap the text is written in ("UniJIS-UCS2-H").
    const std::string& encoding() const { return encoding_; }
    /// The character collection: "Adobe", its ordering ("Japan1") and supplement.
    const std::string& ordering() const { return ordering_; }
    int supplement() const { return supplement_; }

    bool hasGlyph(char32_t c) const override { return c < 0x10000; }
    double advance(char32_t c) const override { return c < 0x80 ? 500 : hasGlyph(c) ? 1000 : 0; }
    double ascent() const override { return 880; }
    double descent() const override { return -120; }

    CidFont(std::string name, std::string encoding, std::string ordering, int supplement);

private:
    std::string encoding_;
    std::string ordering_;
    int supplement_;
};

} // namespace dravo::font
