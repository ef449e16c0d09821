#include "barcode/rss14_data.h"

#include <algorithm>

namespace dravo::barcode {

namespace {

// ---- tables of the rules ----

/// One parity (the four odd or the four even elements) of a character group.
struct Parity {
    int modules;  // their total width
    int maxWidth; // widest element allowed
    bool narrow;  // at least one element must be one module wide
    int count;    // how many of the admissible width sequences the group uses (T)
};

/// A range of character values that share their module totals.
struct Group {
    int first; // smallest value of the group
    Parity odd;
    Parity even;
};

// Omnidirectional outside characters (16 modules): a narrow even element in every group.
constexpr std::array<Group, 5> OUTSIDE{{
    {0, {12, 8, false, 161}, {4, 1, true, 1}},
    {161, {10, 6, false, 80}, {6, 3, true, 10}},
    {961, {8, 4, false, 31}, {8, 5, true, 34}},
    {2015, {6, 3, false, 10}, {10, 6, true, 70}},
    {2715, {4, 1, false, 1}, {12, 8, true, 126}},
}};
constexpr int OUTSIDE_VALUES = 2841;

// Omnidirectional inside characters (15 modules): a narrow odd element in every group.
constexpr std::array<Group, 4> INSIDE{{
    {0, {5, 2, true, 4}, {10, 7, false, 84}},
    {336, {7, 4, true, 20}, {8, 5, false, 35}},
    {1036, {9, 6, true, 48}, {6, 3, false, 10}},
    {1516, {11, 8, true, 81}, {4, 1, false, 1}},
}};
constexpr int INSIDE_VALUES = 1597;

// Expanded symbol characters (17 modules): a narrow odd element in every group.
constexpr std::array<Group, 5> EXPANDED{{
    {0, {12, 7, true, 87}, {5, 2, false, 4}},
    {348, {10, 5, true, 52}, {7, 4, false, 20}},
    {1388, {8, 4, true, 30}, {9, 5, false, 52}},
    {2948, {6, 3, true, 10}, {11, 6, false, 104}},
    {3988, {4, 1, true, 1}, {13, 8, false, 204}},
}};
constexpr int EXPANDED_VALUES = 4192;

// The nine Omnidirectional finder patterns, in their left form.
constexpr std::array<std::string_view, 9> OMNI_FINDERS{"38211", "35511", "33711", "31911", "27411",
                                                       "25611", "23811", "15711", "13911"};
constexpr int CHECK_VALUES = 79;

// The six Expanded finder patterns A to F, in form 1; form 2 is form 1 read backwards.
constexpr std::array<std::string_view, 6> EXPANDED_FINDERS{"18411", "36411", "34611",
                                                           "32811", "26511", "22911"};

// Finder sequences by number of patterns, as form numbers 1 to 12 (A1, A2, B1, B2, ... F2).
constexpr std::array<std::array<int, 11>, 12> FINDER_SEQUENCES{{
    {},
    {},
    {1, 2},
    {1, 4, 3},
    {1, 6, 3, 8},
    {1, 10, 3, 8, 5},
    {1, 10, 3, 8, 7, 12},
    {1, 10, 3, 8, 9, 12, 11},
    {1, 2, 3, 4, 5, 6, 7, 8},
    {1, 2, 3, 4, 5, 6, 7, 10, 9},
    {1, 2, 3, 4, 5, 6, 7, 10, 11, 12},
    {1, 2, 3, 4, 5, 8, 7, 10, 9, 12, 11},
}};

constexpr int OMNI_MODULUS = 79;
constexpr int EXPANDED_MODULUS = 211;

// ---- the width rule ----

using Widths = std::array<int, 8>;
using Sequence = std::array<int, 4>;

/// The first `parity.count` admissible width sequences of a parity, in lexicographic order
/// (the first width varies slowest). Where a group uses fewer than all, the ones it keeps are
/// those whose first width is at most 4, which this order puts first.
std::vector<Sequence> sequences(const Parity& parity)
{
    std::vector<Sequence> out;
    const int w = parity.maxWidth;
    for (int a = 1; a <= w; ++a)
        for (int b = 1; b <= w; ++b)
            for (int c = 1; c <= w; ++c) {
                const int d = parity.modules - a - b - c;
                if (d < 1 || d > w)
                    continue;
                if (parity.narrow && a != 1 && b != 1 && c != 1 && d != 1)
                    continue;
                out.push_back({a, b, c, d});
            }
    if (out.size() < static_cast<std::size_t>(parity.count))
        throw base::Error("DataBar width rule yields too few sequences");
    out.resize(static_cast<std::size_t>(parity.count));
    return out;
}

/// Elements 1 to 8 of every character of a kind, by value. The odd index runs fastest for
/// Omnidirectional inside characters and the even index for every other kind.
template <std::size_t N>
std::vector<Widths> characters(const std::array<Group, N>& groups, int values, bool oddFastest)
{
    std::vector<Widths> out;
    out.reserve(static_cast<std::size_t>(values));
    for (std::size_t g = 0; g < N; ++g) {
        const Group& group = groups[g];
        const int last = g + 1 < N ? groups[g + 1].first : values;
        const auto odd = sequences(group.odd);
        const auto even = sequences(group.even);
        for (int r = 0; r < last - group.first; ++r) {
            const int oddIndex = oddFastest ? r % group.odd.count : r / group.even.count;
            const int evenIndex = oddFastest ? r / group.odd.count : r % group.even.count;
            const Sequence& o = odd.at(static_cast<std::size_t>(oddIndex));
            const Sequence& e = even.at(static_cast<std::size_t>(evenIndex));
            out.push_back({o[0], e[0], o[1], e[1], o[2], e[2], o[3], e[3]});
        }
    }
    return out;
}

std::string digits(const Widths& w, bool reversed)
{
    std::string s;
    for (int x : w)
        s.push_back(static_cast<char>('0' + x));
    if (reversed)
        std::reverse(s.begin(), s.end());
    return s;
}

/// 3 to the power `exponent`, modulo `modulus`.
int powerOfThree(int exponent, int modulus)
{
    int p = 1;
    for (int i = 0; i < exponent; ++i)
        p = p * 3 % modulus;
    return p;
}

/// Sum of width i times 3^(offset + i), modulo `modulus`, over the elements in rule order.
int weighted(const Widths& w, int offset, int modulus)
{
    int sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += powerOfThree(offset + i, modulus) * w[static_cast<std::size_t>(i)];
    return sum % modulus;
}

std::string reversed(std::string_view s)
{
    return {s.rbegin(), s.rend()};
}

// ---- the tables ----

void buildOmnidirectional(Rss14Tables& t)
{
    const auto outside = characters(OUTSIDE, OUTSIDE_VALUES, false);
    const auto inside = characters(INSIDE, INSIDE_VALUES, true);
    for (int k = 0; k < 4; ++k) {
        const auto& kind = k % 2 == 0 ? outside : inside;
        const bool backwards = k == 1 || k == 2;
        auto& widths = t.encode[static_cast<std::size_t>(k)];
        auto& check = t.check[static_cast<std::size_t>(k)];
        for (const Widths& w : kind) {
            widths.push_back(digits(w, backwards));
            check.push_back(weighted(w, 8 * k, OMNI_MODULUS));
        }
    }
    for (int c = 0; c < CHECK_VALUES; ++c) {
        // The pairs (0, 8) and (8, 0) of finder patterns are not used.
        const int wide = c < 8 ? c : c < 71 ? c + 1 : c + 2;
        t.leftChk.emplace_back(OMNI_FINDERS[static_cast<std::size_t>(wide / 9)]);
        t.rightChk.push_back(reversed(OMNI_FINDERS[static_cast<std::size_t>(wide % 9)]));
    }
}

void buildExpanded(Rss14Tables& t)
{
    for (const Widths& w : characters(EXPANDED, EXPANDED_VALUES, false)) {
        t.expEncode[1].push_back(digits(w, false));
        t.expEncode[0].push_back(digits(w, true));
        t.expCheck2.push_back(weighted(w, 0, EXPANDED_MODULUS));
    }
    for (std::size_t k = 2; k < FINDER_SEQUENCES.size(); ++k) {
        const auto& forms = FINDER_SEQUENCES[k];
        for (std::size_t q = 0; q < k; ++q) {
            const int form = forms[q];
            const std::string_view pattern =
                EXPANDED_FINDERS[static_cast<std::size_t>((form - 1) / 2)];
            t.finder[k].push_back(form % 2 == 1 ? std::string(pattern) : reversed(pattern));
        }
        // Symbol character p stands left (p even) or right (p odd) of finder p / 2 and takes the
        // weight row 2f - 3 or 2f - 2 of that finder's form f; row r starts with 3^(8r).
        for (std::size_t p = 1; p < 2 * k; ++p) {
            const int form = forms[p / 2];
            const int row = p % 2 == 0 ? 2 * form - 3 : 2 * form - 2;
            t.factors[k].push_back(powerOfThree(8 * row, EXPANDED_MODULUS));
        }
    }
}

Rss14Tables build()
{
    Rss14Tables t;
    buildOmnidirectional(t);
    buildExpanded(t);
    return t;
}

} // namespace

const Rss14Tables& rss14data()
{
    static const Rss14Tables tables = build();
    return tables;
}

} // namespace dravo::barcode
