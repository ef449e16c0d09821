#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::barcode {

/// The GS1 function character FNC1 as it stands in element strings: "ñ" (U+00F1).
inline constexpr char32_t FNC1 = U'\u00F1';

/// The allowed data length of one application identifier (AI), or of a family of them: a key
/// ending in "X" stands for any one character there, "XX" for any two.
struct AiLength {
    std::string_view ai;
    int min;
    int max;
    /// A field of variable length (also where min equals max): another field that follows it
    /// is preceded by a separator.
    bool variable;
};

/// The AIs this system knows, with their data lengths. It binds as listed, also where it
/// differs from the GS1 General Specifications.
extern const std::array<AiLength, 92> LEN_TAB;

/// The length rule of `ai`: its own row, else the row of its family ("310X", "32XX"), else
/// nothing.
const AiLength* findAi(std::string_view ai);

/// The element string of data in AI notation, "(01)04006381333931(10)ABC": `fnc1` first, then
/// each AI with its data, and `gs` (by default `fnc1`) before each field that follows a field
/// of variable length. "[" and "]" in the data stand for "(" and ")". Text and result are
/// UTF-8; lengths count characters. Gives nothing, and never throws, for text that cannot be
/// encoded: no "(", text before the first "(", a part without ")", an AI not in `LEN_TAB`, a
/// data length outside its bounds, malformed UTF-8.
std::optional<std::string> encodeApplication(std::string_view num, char32_t fnc1 = FNC1,
                                             std::optional<char32_t> gs = std::nullopt);

} // namespace dravo::barcode
