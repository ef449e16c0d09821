// The bit stream of GS1 DataBar Expanded: method selection, compressed fields and the
// general-purpose encodation in numeric, alphanumeric and ISO/IEC 646 modes.
#include "barcode/application_id.h"
#include "barcode/rss14_expanded.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace dravo::barcode {

namespace {

// ---- tables ----

// ISO/IEC 646 punctuation, bit values 232 to 252 in this order.
constexpr std::u32string_view ISO_PUNCTUATION = U"!\"%&'()*+,-./:;<=>?_ ";
// Alphanumeric punctuation, bit values 58 to 62 in this order.
constexpr std::u32string_view ALPHA_PUNCTUATION = U"*,-./";

/// Date AI and weight AI stem of each compressed method, in the order they are tried.
struct CompressedMethod {
    std::string_view weightOption;
    std::string_view dateOption;
    std::string_view prefix;
};
constexpr std::array<CompressedMethod, 8> COMPRESSED_METHODS{{
    {"310", "11", "0111000"},
    {"320", "11", "0111001"},
    {"310", "13", "0111010"},
    {"320", "13", "0111011"},
    {"310", "15", "0111100"},
    {"320", "15", "0111101"},
    {"310", "17", "0111110"},
    {"320", "17", "0111111"},
}};

constexpr std::string_view NUMERIC_TO_ALPHA = "0000";
constexpr std::string_view ALPHA_TO_ISO = "00100";
constexpr std::string_view ISO_TO_ALPHA = "00100";
constexpr std::string_view TO_NUMERIC = "000";
constexpr std::string_view FNC1_BITS = "01111";
constexpr std::string_view NO_DATE = "1001011000000000"; // 38400: the date field left empty
// Every stream is padded to at least three data characters: a symbol needs four characters.
constexpr std::size_t SHORTEST_STREAM = 36;

// ---- fields ----

std::string binary(std::int64_t value, int width)
{
    if (value < 0 || value >= (std::int64_t{1} << width))
        throw base::RangeError(
            base::format("value {} does not fit a field of {} bits", value, width));
    std::string s(static_cast<std::size_t>(width), '0');
    for (int i = 0; i < width; ++i)
        if (value >> (width - 1 - i) & 1)
            s[static_cast<std::size_t>(i)] = '1';
    return s;
}

/// The characters from `pos` (at most `length` of them) as a decimal number. Fields of GS1
/// data take the digits 0 to 9 only: a blank or a sign would change the field's meaning.
std::int64_t number(std::u32string_view symbol, std::size_t pos, std::size_t length)
{
    const std::u32string_view field = pos < symbol.size() ? symbol.substr(pos, length) : U"";
    if (field.empty())
        throw base::ValueError(base::format("element string ends before position {}", pos));
    std::int64_t v = 0;
    for (char32_t c : field) {
        if (c < U'0' || c > U'9')
            throw base::ValueError(base::format("\"{}\" at position {} is not a digit",
                                                base::toUtf8(std::u32string(field)), pos));
        v = v * 10 + (c - U'0');
    }
    return v;
}

bool at(std::u32string_view symbol, std::size_t pos, std::string_view text)
{
    if (pos + text.size() > symbol.size())
        return false;
    return std::equal(text.begin(), text.end(), symbol.begin() + static_cast<std::ptrdiff_t>(pos),
                      [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
}

/// The twelve GTIN digits after the indicator digit, as four 10-bit groups.
std::string gtinGroups(std::u32string_view symbol)
{
    std::string s;
    for (std::size_t pos = 3; pos <= 12; pos += 3)
        s += binary(number(symbol, pos, 3), 10);
    return s;
}

bool isDate(std::u32string_view symbol, std::size_t pos)
{
    if (pos + 6 > symbol.size())
        return false;
    for (std::size_t i = pos; i < pos + 6; ++i)
        if (symbol[i] < U'0' || symbol[i] > U'9')
            return false;
    const std::int64_t month = number(symbol, pos + 2, 2);
    const std::int64_t day = number(symbol, pos + 4, 2);
    return month >= 1 && month <= 12 && day <= 31;
}

// ---- method selection ----

/// The stream's start: the linkage flag (no composite component), the method and, for the
/// methods that have it, the variable-length symbol field, written "00" and set at the end.
Compressed lead(std::string_view method, bool lengthField, std::size_t start)
{
    std::string bits = "0" + std::string(method);
    const std::size_t vLength = lengthField ? bits.size() : 0;
    if (lengthField)
        bits += "00";
    return {bits, start, vLength};
}

Compressed operator+(Compressed head, std::string_view fields)
{
    head.bits += fields;
    return head;
}

/// GTIN and one weight in 26 characters: methods "0100", "0101" and the compressed ones
/// without a date.
std::optional<Compressed> weightOnly(std::u32string_view symbol)
{
    if (symbol.size() != 26 || !at(symbol, 0, "019"))
        return std::nullopt;
    const auto weight = [&] { return number(symbol, 20, 6); };
    const auto with = [&](std::string_view method, const std::string& fields) {
        return lead(method, false, 26) + gtinGroups(symbol) + fields;
    };
    if (at(symbol, 16, "3103") && weight() <= 32767)
        return with("0100", binary(weight(), 15));
    if (at(symbol, 16, "3202") && weight() <= 9999)
        return with("0101", binary(weight(), 15));
    if (at(symbol, 16, "3203") && weight() <= 22767)
        return with("0101", binary(weight() + 10000, 15));
    for (auto [stem, method] : {std::pair{"310", "0111000"}, std::pair{"320", "0111001"}})
        if (at(symbol, 16, stem) && weight() <= 99999)
            return with(method, binary(number(symbol, 19, 1) * 100000 + weight(), 20) +
                                    std::string(NO_DATE));
    return std::nullopt;
}

/// GTIN with a price in local currency (AI 392x) or with its ISO 4217 currency (AI 393x).
std::optional<Compressed> price(std::u32string_view symbol)
{
    if (!at(symbol, 0, "019"))
        return std::nullopt;
    if (symbol.size() >= 20 && at(symbol, 16, "392") && number(symbol, 19, 1) <= 3)
        return lead("01100", true, 20) + gtinGroups(symbol) + binary(number(symbol, 19, 1), 2);
    if (symbol.size() >= 23 && at(symbol, 16, "393") && number(symbol, 19, 1) <= 3)
        return lead("01101", true, 23) + gtinGroups(symbol) + binary(number(symbol, 19, 1), 2) +
               binary(number(symbol, 20, 3), 10);
    return std::nullopt;
}

Compressed head(std::u32string_view symbol)
{
    if (!at(symbol, 0, "01"))
        return lead("00", true, 0);
    if (auto m = weightOnly(symbol))
        return *m;
    for (const CompressedMethod& m : COMPRESSED_METHODS)
        if (Rss14Expanded::isCompressable(symbol, m.weightOption, m.dateOption))
            return Rss14Expanded::compress(symbol, m.prefix);
    if (auto m = price(symbol))
        return *m;
    return lead("1", true, 16) + binary(number(symbol, 2, 1), 4) + gtinGroups(symbol);
}

// ---- general-purpose encodation ----

enum class Mode { Numeric, Alpha, Iso };

class GeneralPurpose {
public:
    GeneralPurpose(std::u32string_view symbol, Compressed head)
        : symbol_(symbol), ret_(std::move(head.bits)), start_(head.start)
    {
    }

    /// Encodes everything from the head's end and returns the stream and the final mode.
    std::pair<std::string, Mode> run()
    {
        while (start_ < symbol_.size()) {
            switch (mode_) {
            case Mode::Numeric:
                numeric();
                break;
            case Mode::Alpha:
                alpha();
                break;
            case Mode::Iso:
                iso();
                break;
            }
        }
        return {std::move(ret_), mode_};
    }

private:
    char32_t sym() const { return symbol_[start_]; }
    bool digit(std::size_t pos) const { return numCodeable().contains(symbol_[pos]); }
    int value(std::size_t pos) const { return symbol_[pos] - U'0'; }
    bool codeable(const auto& map, std::size_t length) const
    {
        return Rss14Expanded::isCodeable(symbol_, start_, map, length);
    }
    void latch(std::string_view bits, Mode to)
    {
        ret_ += bits;
        mode_ = to;
    }

    void numeric()
    {
        if (symbol_.size() - start_ > 1) {
            if (digit(start_) && digit(start_ + 1)) {
                ret_ += binary(11 * value(start_) + value(start_ + 1) + 8, 7);
                start_ += 2;
            } else {
                latch(NUMERIC_TO_ALPHA, Mode::Alpha);
            }
            return;
        }
        if (!digit(start_)) {
            latch(NUMERIC_TO_ALPHA, Mode::Alpha);
            return;
        }
        // A last digit alone fits 4 bits where only 4 to 6 remain of the stream as it will be
        // padded; otherwise it is paired with FNC1 in 7.
        const std::size_t unused =
            ret_.size() < SHORTEST_STREAM ? SHORTEST_STREAM - ret_.size() : 12 - ret_.size() % 12;
        if (unused >= 4 && unused <= 6)
            ret_ += binary(value(start_) + 1, 4);
        else
            ret_ += binary(value(start_) * 11 + 10 + 8, 7);
        ++start_;
    }

    void alpha()
    {
        const auto it = alphaCodeable().find(sym());
        if (it == alphaCodeable().end()) {
            latch(ALPHA_TO_ISO, Mode::Iso);
        } else if (sym() == FNC1) {
            ret_ += FNC1_BITS;
            mode_ = Mode::Numeric;
            ++start_;
        } else if (codeable(numCodeable(), 6)) {
            latch(TO_NUMERIC, Mode::Numeric);
        } else {
            ret_ += it->second;
            ++start_;
        }
    }

    void iso()
    {
        if (sym() == FNC1) {
            ret_ += FNC1_BITS;
            mode_ = Mode::Numeric;
            ++start_;
        } else if (codeable(numCodeable(), 4) && codeable(alphaCodeable(), 10)) {
            latch(TO_NUMERIC, Mode::Numeric);
        } else if (codeable(alphaCodeable(), 10)) {
            latch(ISO_TO_ALPHA, Mode::Alpha);
        } else {
            const auto it = isoCodeable().find(sym());
            if (it == isoCodeable().end())
                throw base::ValueError(
                    base::format("\"{}\" cannot be encoded in GS1 DataBar Expanded",
                                 base::toUtf8(std::u32string(1, sym()))));
            ret_ += it->second;
            ++start_;
        }
    }

    std::u32string_view symbol_;
    std::string ret_;
    std::size_t start_;
    Mode mode_ = Mode::Numeric;
};

/// Pads to whole symbol characters, and to at least three: "0000" first in numeric mode (the
/// latch to alphanumeric), then "00100" as often as needed.
void pad(std::string& ret, Mode mode)
{
    const std::size_t target = std::max(SHORTEST_STREAM, (ret.size() + 11) / 12 * 12);
    std::string padding = mode == Mode::Numeric ? "0000" : "";
    while (padding.size() < target - ret.size())
        padding += "00100";
    ret += padding.substr(0, target - ret.size());
}

/// The variable-length symbol field: whether the symbol character count (the check
/// character included) is odd, and whether it exceeds 14.
void setLength(std::string& ret, std::size_t vLength)
{
    if (vLength == 0)
        return;
    const std::size_t n = ret.size() / 12 + 1;
    if (n % 2 == 1)
        ret[vLength] = '1';
    if (n > 14)
        ret[vLength + 1] = '1';
}

std::map<char32_t, std::string> buildAlpha()
{
    std::map<char32_t, std::string> m;
    for (int d = 0; d <= 9; ++d)
        m[static_cast<char32_t>(U'0' + d)] = binary(d + 5, 5);
    m[FNC1] = std::string(FNC1_BITS);
    for (int i = 0; i < 26; ++i)
        m[static_cast<char32_t>(U'A' + i)] = binary(32 + i, 6);
    for (std::size_t i = 0; i < ALPHA_PUNCTUATION.size(); ++i)
        m[ALPHA_PUNCTUATION[i]] = binary(58 + static_cast<int>(i), 6);
    return m;
}

std::map<char32_t, std::string> buildIso()
{
    std::map<char32_t, std::string> m;
    for (int d = 0; d <= 9; ++d)
        m[static_cast<char32_t>(U'0' + d)] = binary(d + 5, 5);
    m[FNC1] = std::string(FNC1_BITS);
    for (int i = 0; i < 26; ++i) {
        m[static_cast<char32_t>(U'A' + i)] = binary(64 + i, 7);
        m[static_cast<char32_t>(U'a' + i)] = binary(90 + i, 7);
    }
    for (std::size_t i = 0; i < ISO_PUNCTUATION.size(); ++i)
        m[ISO_PUNCTUATION[i]] = binary(232 + static_cast<int>(i), 8);
    return m;
}

} // namespace

const std::map<char32_t, int>& numCodeable()
{
    static const std::map<char32_t, int> m = [] {
        std::map<char32_t, int> digits;
        for (int d = 0; d <= 9; ++d)
            digits[static_cast<char32_t>(U'0' + d)] = d;
        return digits;
    }();
    return m;
}

const std::map<char32_t, std::string>& alphaCodeable()
{
    static const std::map<char32_t, std::string> m = buildAlpha();
    return m;
}

const std::map<char32_t, std::string>& isoCodeable()
{
    static const std::map<char32_t, std::string> m = buildIso();
    return m;
}

bool Rss14Expanded::isCompressable(std::u32string_view symbol, std::string_view weightOption,
                                   std::string_view dateOption)
{
    if (symbol.size() != 34 || !at(symbol, 0, "019") || !at(symbol, 16, dateOption) ||
        !at(symbol, 24, weightOption))
        return false;
    // The packed date field holds months 1 to 12 and days 0 to 31 only; any other date would
    // scan as a different one.
    if (!isDate(symbol, 18))
        return false;
    return number(symbol, 28, 6) <= 99999;
}

Compressed Rss14Expanded::compress(std::u32string_view symbol, std::string_view prefix)
{
    const std::int64_t date =
        number(symbol, 18, 2) * 384 + (number(symbol, 20, 2) - 1) * 32 + number(symbol, 22, 2);
    const std::int64_t weight = number(symbol, 27, 1) * 100000 + number(symbol, 28, 6);
    return lead(prefix, false, 34) + gtinGroups(symbol) + binary(weight, 20) + binary(date, 16);
}

std::string Rss14Expanded::toBinary(std::u32string_view symbol)
{
    Compressed h = head(symbol);
    const std::size_t vLength = h.vLength;
    auto [ret, mode] = GeneralPurpose(symbol, std::move(h)).run();
    pad(ret, mode);
    setLength(ret, vLength);
    return ret;
}

} // namespace dravo::barcode
