/*
 * Turns an article number into an EAN symbol by two separate paths, as bar-font text or directly
 * as a bit set of modules. The text path runs through prepareNumber, which computes the check
 * digit and replaces bad input with zeros, while the bitmap path takes the digits as given and
 * throws for a bad one. Both choose number sets from the same parity table. eanGlyph turns the
 * text into modules with the same map3 patterns that the bitmaps use.
 */
#include "barcode/ean.h"

#include "base/error.h"
#include "base/format.h"

#include <array>

namespace dravo::barcode {

namespace {

// Number sets of the thirteen positions by the leading digit: "N" the leading digit itself,
// "L" set A, "G" set B, "R" set C.
constexpr std::array<std::string_view, 10> map1{
    "NLLLLLLRRRRRR", "NLLGLGGRRRRRR", "NLLGGLGRRRRRR", "NLLGGGLRRRRRR", "NLGLLGGRRRRRR",
    "NLGGLLGRRRRRR", "NLGGGLLRRRRRR", "NLGLGLGRRRRRR", "NLGLGGLRRRRRR", "NLGGLGLRRRRRR"};

// The bar-font character of digit 0 in each set; digit d is that code plus d.
constexpr char map2(char set)
{
    // "R" takes the default branch. The ranges A to J, K to T and a to j do not overlap, so
    // eanGlyph can recover set and digit from one character.
    switch (set) {
    case 'N':
        return '0';
    case 'L':
        return 'A';
    case 'G':
        return 'K';
    default:
        return 'a';
    }
}

// Set A of each digit. Set C is its complement in seven bits, set B set C read backwards.
constexpr std::array<int, 10> SET_A{13, 25, 19, 61, 35, 49, 47, 59, 55, 11};

// Bit i moves to bit 6 - i: for digit 0, set C is 1110010 and set B becomes 0100111.
constexpr int reverse7(int v)
{
    int r = 0;
    for (int i = 0; i < 7; ++i)
        r |= (v >> i & 1) << (6 - i);
    return r;
}

// Placeholder for bad numbers; its size of 13 is also the upper bound of `length` in
// prepareNumber.
constexpr std::string_view ZEROS = "0000000000000";
constexpr std::string_view START_GUARD = "101";
constexpr std::string_view CENTRE_GUARD = "01010";
constexpr std::string_view END_GUARD = "101";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digitValue(char c)
{
    if (!isDigit(c))
        throw base::ValueError(base::format("\"{}\" is not a digit of an EAN number", c));
    return c - '0';
}

Modules sevenModules(int pattern)
{
    // Bit 6 becomes the first character, so the leftmost module is the most significant bit, as in
    // the bitmaps.
    Modules m(7, '0');
    for (int i = 0; i < 7; ++i)
        if (pattern >> (6 - i) & 1)
            m[static_cast<std::size_t>(i)] = '1';
    return m;
}

/// The first `length` characters of `number`, padded on the left with "0".
std::string padded(std::string_view number, std::size_t length)
{
    std::string s(number.size() < length ? length - number.size() : 0, '0');
    s += number.substr(0, length - s.size());
    return s;
}

/// Shifts the modules of `pattern` (its low `width` bits) in at the right of `bits`.
template <std::size_t N>
void append(std::bitset<N>& bits, int pattern, int width)
{
    // Shifting first frees the low bits for the new piece. A pattern with bits above `width` would
    // corrupt modules already placed.
    bits <<= static_cast<std::size_t>(width);
    bits |= std::bitset<N>(static_cast<unsigned long long>(pattern));
}

} // namespace

int map3(char digit, char set)
{
    if (!isDigit(digit))
        throw base::RangeError(base::format("EAN pattern of \"{}\": not a digit", digit));
    const int a = SET_A[static_cast<std::size_t>(digit - '0')];
    switch (set) {
    case 'L':
        return a;
    case 'R':
        return ~a & 0x7F;
    case 'G':
        return reverse7(~a & 0x7F);
    default:
        throw base::RangeError(base::format("EAN number set \"{}\" does not exist", set));
    }
}

std::string prepareNumber(std::string_view number, int length)
{
    if (length < 1 || length > static_cast<int>(ZEROS.size()))
        throw base::RangeError(base::format("EAN numbers have no length {}", length));
    const std::size_t body = static_cast<std::size_t>(length) - 1;
    std::string n = padded(number, body);
    int sum = 0;
    for (std::size_t i = 0; i < body; ++i) {
        if (!isDigit(n[i]))
            return std::string(ZEROS.substr(0, static_cast<std::size_t>(length)));
        // Weight 3 on the digit next to the check digit, then 1 and 3 alternating leftwards.
        sum += (n[i] - '0') * ((static_cast<int>(i) + length) % 2 == 1 ? 1 : 3);
    }
    // The outer modulo turns 10 into 0 when the sum is a multiple of ten. For 400638133393 the sum
    // is 20 + 3 * 23 = 89, so the digit is 1.
    n.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    return n;
}

std::string Ean13(std::string_view number)
{
    const std::string n = prepareNumber(number, 13);
    // prepareNumber returns digits only, so this index and the character sums below stay in range.
    // 4006381333931 uses row 4 and gives 4AKGDSL*dddjdb+.
    const std::string_view sets = map1[static_cast<std::size_t>(n[0] - '0')];
    std::string text(1, n[0]);
    for (std::size_t i = 1; i <= 6; ++i)
        text.push_back(static_cast<char>(map2(sets[i]) + (n[i] - '0')));
    text.push_back('*');
    for (std::size_t i = 7; i <= 12; ++i)
        text.push_back(static_cast<char>(map2('R') + (n[i] - '0')));
    text.push_back('+');
    return text;
}

std::string Ean8(std::string_view number)
{
    const std::string n = prepareNumber(number, 8);
    std::string text(1, ':');
    for (std::size_t i = 0; i < 4; ++i)
        text.push_back(static_cast<char>(map2('L') + (n[i] - '0')));
    text.push_back('*');
    for (std::size_t i = 4; i < 8; ++i)
        text.push_back(static_cast<char>(map2('R') + (n[i] - '0')));
    text.push_back('+');
    return text;
}

std::bitset<95> Ean13Bitmap(std::string_view number)
{
    const std::string n = padded(number, 13);
    // digitValue checks each character before it becomes an index or reaches map3, so a bad one
    // raises ValueError and not map3's RangeError.
    const std::string_view sets = map1[static_cast<std::size_t>(digitValue(n[0]))];
    // The start guard enters at the low end and each append pushes it further up; 3 + 42 + 5 + 42
    // + 3 = 95 modules bring it exactly to the top bits.
    std::bitset<95> bits(0b101);
    for (std::size_t i = 1; i <= 6; ++i)
        append(bits, map3(static_cast<char>('0' + digitValue(n[i])), sets[i]), 7);
    append(bits, 0b01010, 5);
    for (std::size_t i = 7; i <= 12; ++i)
        append(bits, map3(static_cast<char>('0' + digitValue(n[i])), 'R'), 7);
    append(bits, 0b101, 3);
    return bits;
}

std::bitset<67> Ean8Bitmap(std::string_view number)
{
    const std::string n = padded(number, 8);
    // Here 3 + 28 + 5 + 28 + 3 = 67 modules fill the set exactly.
    std::bitset<67> bits(0b101);
    for (std::size_t i = 0; i < 4; ++i)
        append(bits, map3(static_cast<char>('0' + digitValue(n[i])), 'L'), 7);
    append(bits, 0b01010, 5);
    for (std::size_t i = 4; i < 8; ++i)
        append(bits, map3(static_cast<char>('0' + digitValue(n[i])), 'R'), 7);
    append(bits, 0b101, 3);
    return bits;
}

EanGlyph eanGlyph(char c)
{
    // A plain digit counts as an EAN-13 leading digit wherever it stands, since a glyph is made
    // without regard to its neighbours.
    if (isDigit(c))
        return {std::string(11, '0') + std::string(START_GUARD), c};
    if (c >= 'A' && c <= 'J')
        return {sevenModules(map3(static_cast<char>('0' + (c - 'A')), 'L')),
                static_cast<char>('0' + (c - 'A'))};
    if (c >= 'K' && c <= 'T')
        return {sevenModules(map3(static_cast<char>('0' + (c - 'K')), 'G')),
                static_cast<char>('0' + (c - 'K'))};
    if (c >= 'a' && c <= 'j')
        return {sevenModules(map3(static_cast<char>('0' + (c - 'a')), 'R')),
                static_cast<char>('0' + (c - 'a'))};
    switch (c) {
    case ':':
        // The digit is the null character, not "0", so a caller can tell a guard from a printed
        // zero.
        return {std::string(7, '0') + std::string(START_GUARD), 0};
    case '*':
        return {std::string(CENTRE_GUARD), 0};
    case '+':
        return {std::string(END_GUARD) + std::string(7, '0'), 0};
    default:
        throw base::ValueError(base::format("\"{}\" is no character of EAN bar-font text", c));
    }
}

Modules eanModules(std::string_view barFontText)
{
    Modules m;
    for (char c : barFontText)
        m += eanGlyph(c).modules;
    return m;
}

} // namespace dravo::barcode
