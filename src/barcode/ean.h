#pragma once

#include "barcode/modules.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::barcode {

// EAN-13 and EAN-8 (ISO/IEC 15420) as text for an EAN bar font, in which each character is
// one piece of the symbol:
//
// | characters            | piece of the symbol                                            |
// |-----------------------|----------------------------------------------------------------|
// | "0" to "9"            | EAN-13 only, first: the leading digit (no bars of its own) and |
// |                       | the start guard                                                |
// | "A" to "J"            | digit 0 to 9 in number set A                                   |
// | "K" to "T"            | digit 0 to 9 in number set B                                   |
// | "a" to "j"            | digit 0 to 9 in number set C                                   |
// | ":"                   | EAN-8 only, first: the start guard without a digit             |
// | "*"                   | the centre guard                                               |
// | "+"                   | the end guard                                                  |
//
// `eanGlyph` gives each character's modules and the digit it shows under the bars.

/// The number's first `length` - 1 characters, padded on the left with "0", followed by their
/// GS1 modulo-10 check digit. A check digit already given is dropped, never verified; further
/// characters are ignored. A kept character that is not a digit gives `length` zeros: this
/// never throws for a bad number (previews rely on the all-zero placeholder). `length` is 1 to
/// 13; anything else is a RangeError.
std::string prepareNumber(std::string_view number, int length);

/// The 15-character EAN-13 bar-font text: leading digit, six digits of sets A and B by the
/// leading digit's parity pattern, "*", six digits of set C, "+". Bad input gives the symbol of
/// thirteen zeros.
std::string Ean13(std::string_view number);

/// The 11-character EAN-8 bar-font text: ":", four digits of set A, "*", four of set C, "+".
/// Bad input gives the symbol of eight zeros.
std::string Ean8(std::string_view number);

/// The 95 modules of the EAN-13 symbol of `number` (up to 13 digits with the check digit,
/// padded with "0" on the left; the 13th is used as it stands), the first module as the most
/// significant bit, a set bit dark. Throws ValueError for a character that is not a digit.
std::bitset<95> Ean13Bitmap(std::string_view number);

/// The 67 modules of the EAN-8 symbol of `number` (up to 8 digits with the check digit).
std::bitset<67> Ean8Bitmap(std::string_view number);

/// The seven-module pattern of `digit` ("0" to "9") in number set `set` ("L" for A, "G" for
/// B, "R" for C), as its seven low bits, the first module most significant, 1 dark. Throws
/// RangeError for any other digit or set.
int map3(char digit, char set);

/// One character of EAN bar-font text as the canvas draws it.
struct EanGlyph {
    /// Its modules, quiet zones included: a leading digit is 11 light modules and the start
    /// guard, ":" 7 light modules and the start guard, a digit 7 modules, "*" the centre guard
    /// 01010, "+" the end guard and 7 light modules. An EAN-13 text so spans 113 modules, an
    /// EAN-8 text 81.
    Modules modules;
    /// The digit printed with it in "Code EAN13", or 0 for a guard. A leading digit stands left
    /// of the start guard, the others under their bars.
    char digit;
};

/// The glyph of one character of EAN bar-font text. Throws ValueError for any other character.
EanGlyph eanGlyph(char c);

/// The modules of a whole EAN bar-font text, glyph after glyph.
Modules eanModules(std::string_view barFontText);

} // namespace dravo::barcode
