/*
 * Encodes text as Code 128 in two steps: code128Values picks the symbol characters and
 * code128Modules spells them out as dark and light modules. The first builds a Lookahead over the
 * whole text, chooses the start set from it, then walks forward once, switching sets as digits,
 * control characters and lower-case letters come up, and closes with the check character and the
 * stop. Its numbers are indexes into kPatterns, so the order of that table must not change.
 */
#include "label/canvas/code128.h"

#include "base/error.h"
#include "base/text.h"

#include <array>

namespace dravo::label {

namespace {

// Element widths of each symbol character, bar first; the stop character has seven.
constexpr std::array<std::string_view, 107> kPatterns{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// The switch values depend on the set in force: 99 leads from A or B to C, but inside set C it is
// the digit pair "99".
constexpr int kFnc1 = 102, kCodeA = 101, kCodeB = 100, kCodeC = 99, kStartA = 103, kStartB = 104,
              kStartC = 105, kStop = 106;

// A holds control characters and capitals, B capitals and lower case, C pairs of digits.
enum class Set { A, B, C };

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

/// What the encoder asks of every position of the data, read once from the end so that the
/// whole encoding stays linear in the length of the data.
struct Lookahead {
    /// The digits from each position on.
    std::vector<std::size_t> digitRun;
    /// Whether a control character comes before the next lower-case letter: set A serves better.
    std::vector<bool> preferA;

    // Both tables have one slot more than the text, so that position i + 1 can be read at the last
    // character, and digitRun(1) for a text of one character.
    explicit Lookahead(const std::u32string& s) : digitRun(s.size() + 1, 0), preferA(s.size() + 1)
    {
        for (std::size_t i = s.size(); i-- > 0;) {
            digitRun[i] = isDigit(s[i]) ? digitRun[i + 1] + 1 : 0;
            if (s[i] < 0x20)
                preferA[i] = true;
            else if (s[i] >= 0x60 && s[i] < 0x80)
                preferA[i] = false;
            else
                preferA[i] = preferA[i + 1];
        }
    }
};

} // namespace

std::vector<int> code128Values(std::string_view data)
{
    const std::u32string s = base::toUtf32(data);
    if (s.empty())
        throw base::ValueError("Code 128 needs data");
    for (char32_t c : s)
        if (c >= 0x80 && c != CODE128_FNC1)
            throw base::ValueError("Code 128 cannot encode " + base::toUtf8(std::u32string(1, c)));
    const Lookahead ahead(s);
    const auto digitRun = [&](std::size_t i) { return ahead.digitRun[i]; };
    const auto preferA = [&](std::size_t i) { return ahead.preferA[i]; };
    std::vector<int> v;
    Set set;
    const std::size_t lead = digitRun(0);
    // Set C at the start pays off from four digits on, or when the whole text is an even number of
    // digits: "12" starts in C, "123" in B.
    if (lead >= 4 || (lead == s.size() && lead % 2 == 0) ||
        (s[0] == CODE128_FNC1 && digitRun(1) >= 4)) {
        set = Set::C;
        v.push_back(kStartC);
    } else if (preferA(0)) {
        set = Set::A;
        v.push_back(kStartA);
    } else {
        set = Set::B;
        v.push_back(kStartB);
    }
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = s[i];
        // FNC1 has the same value in all three sets, so it needs no switch. It does end a digit
        // run, which keeps a pair from reaching across it.
        if (c == CODE128_FNC1) {
            v.push_back(kFnc1);
            ++i;
            continue;
        }
        if (set == Set::C) {
            if (digitRun(i) >= 2) {
                v.push_back((static_cast<int>(s[i]) - '0') * 10 + static_cast<int>(s[i + 1]) - '0');
                i += 2;
                continue;
            }
            // No index is advanced here: the next pass encodes the same character in the new set.
            // "12345" gives 105, 12, 34, 100, 21 before the check character.
            set = preferA(i) ? Set::A : Set::B;
            v.push_back(set == Set::A ? kCodeA : kCodeB);
            continue;
        }
        const std::size_t run = digitRun(i);
        if (run >= 4 && (run % 2 == 0 || run >= 5)) {
            // In "A12345" the 1 is written as 17 in set B, then 99 switches to C for 23 and 45.
            if (run % 2 == 1) { // one digit in the current set, the even rest in set C
                v.push_back(static_cast<int>(c) - 0x20);
                ++i;
            }
            set = Set::C;
            v.push_back(kCodeC);
            continue;
        }
        // Characters from 0x20 to 0x5F are in both sets and cause no switch.
        if (set == Set::B && c < 0x20) {
            set = Set::A;
            v.push_back(kCodeA);
        } else if (set == Set::A && c >= 0x60) {
            set = Set::B;
            v.push_back(kCodeB);
        }
        v.push_back(set == Set::A && c < 0x20 ? static_cast<int>(c) + 64
                                              : static_cast<int>(c) - 0x20);
        ++i;
    }
    // Reduced as it goes: the weighted sum of a long symbol overflows any integer.
    std::size_t sum = static_cast<std::size_t>(v[0]);
    // The start character weighs 1, like the first one after it. For "12345" the sum is 105 + 12 +
    // 68 + 300 + 84 = 569, which leaves 54.
    for (std::size_t k = 1; k < v.size(); ++k)
        sum = (sum + static_cast<std::size_t>(v[k]) * (k % 103)) % 103;
    v.push_back(static_cast<int>(sum));
    v.push_back(kStop);
    return v;
}

std::string code128Modules(const std::vector<int>& values)
{
    std::string out;
    for (int value : values) {
        if (value < 0 || value > kStop)
            throw base::RangeError("no Code 128 symbol character " + std::to_string(value));
        // Each character begins with a bar. Six elements end in a space, so neighbours stay apart;
        // the seventh of the stop closes the symbol with a bar.
        bool dark = true;
        for (char w : kPatterns[static_cast<std::size_t>(value)]) {
            out.append(static_cast<std::size_t>(w - '0'), dark ? '1' : '0');
            dark = !dark;
        }
    }
    return out;
}

} // namespace dravo::label
