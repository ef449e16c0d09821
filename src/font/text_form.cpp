/*
 * Prepares logical-order text for drawing and maps drawn glyphs back to their letters for
 * extraction. `displayForm` scans the text, shapes it and then reorders it; shaping has to come
 * first because it picks each form from the logical neighbours. ICU works on UTF-16, so each step
 * converts the text on the way in and out. A failing shaping or reordering throws, while a failing
 * normalization leaves the glyph's character as it is.
 */
#include "font/text_form.h"

#include "base/error.h"

#include <algorithm>
#include <memory>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ushape.h>
#include <vector>

namespace dravo::font {

namespace {

icu::UnicodeString toIcu(std::u32string_view text)
{
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                         static_cast<int32_t>(text.size()));
}

// The buffer counts code points, not UTF-16 units, so a surrogate pair takes one element. It has
// no room for a terminator, which ICU reports as a warning that `U_FAILURE` lets pass.
std::u32string fromIcu(const icu::UnicodeString& s)
{
    UErrorCode status = U_ZERO_ERROR;
    std::u32string out(static_cast<std::size_t>(s.countChar32()), U'\0');
    s.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    if (U_FAILURE(status))
        throw base::ValueError(std::string("text conversion failed: ") + u_errorName(status));
    return out;
}

void check(UErrorCode status, const char* what)
{
    if (U_FAILURE(status))
        throw base::ValueError(std::string(what) + ": " + u_errorName(status));
}

// Closes the ICU object on every way out, including the throws of `check`.
struct BidiOwner {
    UBiDi* p;
    BidiOwner() : p(ubidi_open())
    {
        if (!p)
            throw base::SystemError("cannot open the bidirectional algorithm");
    }
    ~BidiOwner() { ubidi_close(p); }
};

// Starts at U+FB50, so the Latin ligatures and Hebrew forms just below it count as ordinary
// characters.
bool isPresentationForm(char32_t c)
{
    return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

} // namespace

TextDirection scanDirection(std::u32string_view text)
{
    TextDirection d;
    for (char32_t c : text) {
        switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
            d.isArabic = d.isBidi = true;
            return d;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
            d.isBidi = true;
            break;
        default:
            break;
        }
    }
    return d;
}

std::u32string shapeArabic(std::u32string_view text)
{
    const icu::UnicodeString in = toIcu(text);
    // One pass fuses the ligatures (lam-alef) and picks the contextual forms, in logical
    // order; the length may shrink.
    auto run = [](const icu::UnicodeString& src, uint32_t options) {
        UErrorCode status = U_ZERO_ERROR;
        // The extra 8 units keep the buffer from being empty for an empty text; a result that did
        // not fit would come back as an error status.
        std::vector<UChar> buf(static_cast<std::size_t>(src.length()) * 2 + 8);
        const int32_t n = u_shapeArabic(src.getBuffer(), src.length(), buf.data(),
                                        static_cast<int32_t>(buf.size()), options, &status);
        check(status, "Arabic shaping failed");
        return icu::UnicodeString(buf.data(), n);
    };
    // The grow-shrink option lets the result differ in length from the source, as when lam and
    // alef become one character.
    const uint32_t common = U_SHAPE_TEXT_DIRECTION_LOGICAL | U_SHAPE_LENGTH_GROW_SHRINK;
    return fromIcu(run(in, common | U_SHAPE_LETTERS_SHAPE));
}

std::u32string reorderBidi(std::u32string_view text)
{
    const icu::UnicodeString in = toIcu(text);
    BidiOwner bidi;
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to the text instead of copying it, so `in` must stay alive and unchanged
    // until the reordered text is written. The default level lets the first strong character
    // decide, and left to right applies when there is none.
    ubidi_setPara(bidi.p, in.getBuffer(), in.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    check(status, "bidirectional reordering failed");
    std::vector<UChar> buf(static_cast<std::size_t>(in.length()) * 2 + 8);
    const int32_t n = ubidi_writeReordered(bidi.p, buf.data(), static_cast<int32_t>(buf.size()),
                                           UBIDI_DO_MIRRORING, &status);
    check(status, "bidirectional reordering failed");
    return fromIcu(icu::UnicodeString(buf.data(), n));
}

int baseLevel(std::u32string_view text)
{
    const icu::UnicodeString in = toIcu(text);
    return ubidi_getBaseDirection(in.getBuffer(), in.length()) == UBIDI_RTL ? 1 : 0;
}

std::u32string displayForm(std::u32string_view text)
{
    const TextDirection d = scanDirection(text);
    std::u32string work(text);
    if (d.isArabic)
        work = shapeArabic(work);
    // Arabic sets this flag too, so shaped text is always reordered; Hebrew text comes here
    // unshaped.
    if (d.isBidi)
        work = reorderBidi(work);
    return work;
}

std::u32string textOfGlyph(char32_t c)
{
    if (!isPresentationForm(c))
        return std::u32string(1, c);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        return std::u32string(1, c);
    // Compatibility normalization undoes the shaping: U+FEFB becomes U+0644 U+0627, in logical
    // order.
    icu::UnicodeString out = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
    if (U_FAILURE(status) || out.isEmpty())
        return std::u32string(1, c);
    return fromIcu(out);
}

std::optional<std::u32string> extractedText(char32_t c)
{
    std::u32string letters = textOfGlyph(c);
    // A single letter reads the same in both directions, so it needs no replacement.
    if (letters.size() < 2)
        return std::nullopt;
    bool rightToLeft = false;
    for (char32_t l : letters) {
        switch (u_charDirection(static_cast<UChar32>(l))) {
        case U_LEFT_TO_RIGHT:
            return std::nullopt;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
            rightToLeft = true;
            break;
        default:
            break;
        }
    }
    // Some forms decompose without a strong letter: U+FE70 gives a space and a combining mark, and
    // nothing is returned for it.
    if (!rightToLeft)
        return std::nullopt;
    // For U+FEFB the letters U+0644 U+0627 leave as U+0627 U+0644.
    std::reverse(letters.begin(), letters.end());
    return letters;
}

// The byte 0xEF begins all of U+F000 to U+FFFF, so a fullwidth letter such as U+FF21 also gives a
// needless yes.
bool mayNeedExtractedText(std::string_view text)
{
    // Only presentation forms have letters of their own, and each of them (U+FB50 to U+FEFF)
    // begins with this byte in UTF-8.
    return text.find('\xEF') != std::string_view::npos;
}

} // namespace dravo::font
