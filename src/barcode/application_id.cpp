#include "barcode/application_id.h"

#include "base/text.h"

#include <algorithm>

namespace dravo::barcode {

namespace {

constexpr AiLength fixed(std::string_view ai, int n)
{
    return {ai, n, n, false};
}

constexpr AiLength variable(std::string_view ai, int min, int max)
{
    return {ai, min, max, true};
}

} // namespace

// One row a data length, as listed; keys ending in "X" stand for families of AIs.
// clang-format off
constexpr std::array<AiLength, 92> LEN_TAB{{
    fixed("20", 2),
    fixed("11", 6), fixed("12", 6), fixed("13", 6), fixed("14", 6), fixed("15", 6),
    fixed("16", 6), fixed("17", 6), fixed("18", 6), fixed("19", 6),
    fixed("310X", 6), fixed("311X", 6), fixed("312X", 6), fixed("313X", 6), fixed("314X", 6),
    fixed("315X", 6), fixed("316X", 6), fixed("32XX", 6),
    fixed("330X", 6), fixed("331X", 6), fixed("332X", 6), fixed("333X", 6), fixed("334X", 6),
    fixed("335X", 6), fixed("336X", 6), fixed("34XX", 6),
    fixed("350X", 6), fixed("351X", 6), fixed("352X", 6), fixed("353X", 6), fixed("354X", 6),
    fixed("355X", 6), fixed("356X", 6), fixed("357X", 6), fixed("36XX", 6),
    fixed("410", 13), fixed("411", 13), fixed("412", 13), fixed("413", 13), fixed("414", 13),
    fixed("01", 14), fixed("02", 14), fixed("03", 14), fixed("41", 14),
    fixed("04", 16),
    fixed("00", 18),
    variable("22", 0, 2),
    variable("7004", 0, 4),
    variable("242", 0, 6),
    variable("30", 0, 8), variable("37", 0, 8),
    variable("390X", 0, 15), variable("392X", 0, 15),
    variable("23X", 0, 19),
    variable("10", 0, 20), variable("21", 0, 20), variable("254", 0, 20), variable("420", 0, 20),
    variable("8002", 0, 20),
    variable("8020", 0, 25),
    variable("240", 0, 30), variable("241", 0, 30), variable("250", 0, 30),
    variable("251", 0, 30), variable("400", 0, 30), variable("401", 0, 30),
    variable("403", 0, 30), variable("7002", 0, 30), variable("8004", 0, 30),
    variable("8007", 0, 30), variable("8110", 0, 30), variable("9X", 0, 30),
    variable("8102", 2, 2),
    variable("422", 3, 3), variable("424", 3, 3), variable("425", 3, 3), variable("426", 3, 3),
    variable("421", 3, 15), variable("423", 3, 15),
    variable("391X", 3, 18), variable("393X", 3, 18),
    variable("703X", 3, 30),
    variable("8005", 6, 6), variable("8100", 6, 6),
    variable("8008", 8, 12),
    variable("7003", 10, 10), variable("8101", 10, 10),
    variable("7001", 13, 13),
    variable("253", 13, 17),
    variable("8003", 14, 30),
    variable("402", 17, 17),
    variable("8006", 18, 18),
}};
// clang-format on

namespace {

const AiLength* findKey(std::u32string_view key)
{
    auto it = std::find_if(LEN_TAB.begin(), LEN_TAB.end(), [&](const AiLength& row) {
        return std::equal(row.ai.begin(), row.ai.end(), key.begin(), key.end(),
                          [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
    });
    return it == LEN_TAB.end() ? nullptr : &*it;
}

/// `s` without its last `n` characters; empty when it has no more than that.
std::u32string_view dropLast(std::u32string_view s, std::size_t n)
{
    return s.substr(0, s.size() > n ? s.size() - n : 0);
}

const AiLength* findAi(std::u32string_view ai)
{
    if (const AiLength* row = findKey(ai))
        return row;
    if (const AiLength* row = findKey(std::u32string(dropLast(ai, 1)) + U"X"))
        return row;
    return findKey(std::u32string(dropLast(ai, 2)) + U"XX");
}

} // namespace

const AiLength* findAi(std::string_view ai)
{
    return base::isValidUtf8(ai) ? findAi(std::u32string_view(base::toUtf32(ai))) : nullptr;
}

std::optional<std::string> encodeApplication(std::string_view num, char32_t fnc1,
                                             std::optional<char32_t> gs)
{
    if (!base::isValidUtf8(num))
        return std::nullopt;
    const std::u32string text = base::toUtf32(num);
    const char32_t separator = gs.value_or(fnc1);

    std::size_t open = text.find(U'(');
    if (open == std::u32string::npos || open != 0)
        return std::nullopt;

    std::u32string ret;
    char32_t sep = fnc1;
    bool lastVariable = true;
    while (open != std::u32string::npos) {
        const std::size_t next = text.find(U'(', open + 1);
        const std::u32string_view component = std::u32string_view(text).substr(
            open + 1, next == std::u32string::npos ? std::u32string::npos : next - open - 1);
        const std::size_t close = component.find(U')');
        if (close == std::u32string_view::npos)
            return std::nullopt;
        const std::u32string_view ai = component.substr(0, close);
        const std::u32string_view value = component.substr(close + 1);

        if (lastVariable) {
            ret += sep;
            sep = separator;
        }
        ret += ai;
        const AiLength* rule = findAi(ai);
        if (!rule)
            return std::nullopt;
        const auto length = static_cast<int>(value.size());
        if (length < rule->min || length > rule->max)
            return std::nullopt;
        lastVariable = rule->variable;
        for (char32_t c : value)
            ret += c == U'[' ? U'(' : c == U']' ? U')' : c;
        open = next;
    }
    return base::toUtf8(ret);
}

} // namespace dravo::barcode
