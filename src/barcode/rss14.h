#pragma once

#include "barcode/modules.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::barcode {

struct Rss14Tables;

/// Divides the encoded value into the left pair and the right pair of data characters.
inline constexpr std::int64_t BIG_SPLIT = 4537077;
/// Divides a pair into its outside character and its inside character.
inline constexpr std::int64_t SMALL_SPLIT = 1597;
/// Modulus of the Omnidirectional checksum.
inline constexpr int MODULO = 79;
/// Element widths of the guards: one light module, then one dark module.
inline constexpr std::string_view LEFT_GUARD = "11";
inline constexpr std::string_view RIGHT_GUARD = "11";
/// The largest GTIN body a symbol carries: a value of 14 digits would reach the bits of the
/// linkage flag and scan as another GTIN.
inline constexpr std::int64_t LARGEST_GTIN_BODY = 9999999999999;

/// GS1 DataBar Omnidirectional (ISO/IEC 24724) of a GTIN, as DataBar bar-font text.
///
/// DataBar bar-font text, the result of both DataBar encoders: ASCII characters, each standing
/// for six modules of the symbol, left to right. A character of the standard base64 alphabet
/// stands for its six-bit value, most significant bit leftmost, a 1 bit dark; a blank stands
/// for six light modules (it replaces "A" and the pad "="). Modules after the symbol's right
/// edge up to the end of the last character are light. `dataBarModules` reads it back.
///
/// An encoder is meant for one barcode and one thread; the tables behind it are shared and
/// read-only. Constructing the first encoder of the process computes them.
class Rss14 {
public:
    Rss14();
    virtual ~Rss14() = default;
    Rss14(const Rss14&) = delete;
    Rss14& operator=(const Rss14&) = delete;

    /// The bar-font text of the GTIN in `nr`: every character but the last (the check digit,
    /// dropped unread) is the number, with blanks around it and a leading "+" allowed. Throws
    /// ValueError when that is no decimal integer (fewer than two characters, letters, inner
    /// blanks), RangeError when it is negative or above `LARGEST_GTIN_BODY`. On success the
    /// element widths are kept in `symbol` and the argument in `nr`.
    virtual std::string encodeSymbol(std::string_view nr);

    /// The bar-font text of an element-width string (first element light). Throws ValueError
    /// for a character that is not a digit.
    static std::string stringify(std::string_view symbol);

    /// Element widths of the last symbol encoded, from the left guard to the right guard;
    /// empty before the first.
    const std::string& symbol() const { return symbol_; }
    /// The argument of the last `encodeSymbol`.
    const std::string& nr() const { return nr_; }
    /// The modules of the last symbol, without the light fill of the bar-font text.
    Modules modules() const { return modulesFromWidths(symbol_); }

protected:
    const Rss14Tables& tables_;
    std::string symbol_;
    std::string nr_;
};

/// The six modules that one character of DataBar bar-font text stands for. Throws ValueError
/// for a character that is neither a blank nor of the base64 alphabet.
Modules dataBarGlyph(char c);

/// The modules of a whole DataBar bar-font text, six for each character, fill included.
Modules dataBarModules(std::string_view barFontText);

} // namespace dravo::barcode
