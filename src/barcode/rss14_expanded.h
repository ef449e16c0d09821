#pragma once

#include "barcode/rss14.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace dravo::barcode {

/// Digit value of each character that numeric mode encodes: "0" to "9". FNC1 is not one, so
/// it always ends a run of digits.
const std::map<char32_t, int>& numCodeable();
/// Bits of each character of alphanumeric mode: digits, FNC1, "A" to "Z", "*,-./".
const std::map<char32_t, std::string>& alphaCodeable();
/// Bits of each character of ISO/IEC 646 mode: digits, FNC1, letters and 21 punctuation marks.
const std::map<char32_t, std::string>& isoCodeable();

/// A compressed encodation of GTIN, date and weight: the bit stream of the whole element
/// string, where general-purpose encodation would go on, and the position of the
/// variable-length symbol field (0: none).
struct Compressed {
    std::string bits;
    std::size_t start;
    std::size_t vLength;
};

/// GS1 DataBar Expanded (ISO/IEC 24724), single row, as DataBar bar-font text (see `Rss14`).
///
/// The road: data in AI notation, then the element string (`encodeApplication`), then the bit
/// stream (`toBinary`), then the symbol (`encodeExpanded`). Element strings here are those of
/// `encodeApplication` without their leading FNC1, as UTF-32 so that every position counts one
/// character; FNC1 is "ñ" and follows each variable-length field that another field follows.
class Rss14Expanded : public Rss14 {
public:
    /// Whether the `length` characters from `start` (all that remain, if fewer) are keys of
    /// `map`. True when no character is left to test.
    template <class Map>
    static bool isCodeable(std::u32string_view symbol, std::size_t start, const Map& map,
                           std::size_t length);

    /// Whether `symbol` is GTIN (indicator digit 9), the date AI `dateOption` ("11", "13",
    /// "15" or "17") with a date of six digits, month 01 to 12 and day 00 to 31, then the
    /// weight AI `weightOption` ("310" or "320") and a digit, with a weight of at most 99999:
    /// 34 characters in that order. Throws ValueError for a weight that is not six digits once
    /// the rest fits.
    static bool isCompressable(std::u32string_view symbol, std::string_view weightOption,
                               std::string_view dateOption);

    /// The 84-bit stream of method `prefix` ("0111000" to "0111111") for a string that
    /// `isCompressable` accepted. Throws ValueError for a field that is not digits.
    static Compressed compress(std::u32string_view symbol, std::string_view prefix);

    /// The bit stream of an element string: linkage flag, method, compressed fields and
    /// general-purpose data, padded to whole 12-bit symbol characters and to at least three of
    /// them, with the variable-length symbol field set. Throws ValueError for a numeric field
    /// that holds anything but digits and for a character that no mode can encode.
    static std::string toBinary(std::u32string_view symbol);

    /// The bar-font text of the symbol whose bit stream is `bits` ("0" and "1"). Zero groups of
    /// 12 bits at its front are no characters. Throws ValueError for other characters and
    /// RangeError for fewer than 3 or more than 21 data characters. Keeps the element widths
    /// in `symbol`.
    std::string encodeExpanded(std::string_view bits);

    /// The bar-font text of the data `nr` in AI notation, "(01)95012345678903(3103)000123".
    /// Keeps `nr` at once and the element widths on success. Throws ValueError for data that
    /// `encodeApplication` refuses, and what `toBinary` and `encodeExpanded` throw.
    std::string encodeSymbol(std::string_view nr) override;
};

template <class Map>
bool Rss14Expanded::isCodeable(std::u32string_view symbol, std::size_t start, const Map& map,
                               std::size_t length)
{
    for (std::size_t i = start; i < symbol.size() && i - start < length; ++i)
        if (!map.contains(symbol[i]))
            return false;
    return true;
}

} // namespace dravo::barcode
