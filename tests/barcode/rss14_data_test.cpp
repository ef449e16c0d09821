/*
 * Checks the precomputed tables behind both DataBar encoders, which map a character value to its
 * element widths, its checksum share and the matching finder patterns. The first test proves
 * properties that hold over whole tables, such as sizes, width sums and mirror pairs. The others
 * compare chosen entries with literal values, mostly at the ends of value groups, where the width
 * patterns start afresh. All of them read the one set of tables returned by rss14data().
 */
#include "barcode/rss14_data.h"

#include <gtest/gtest.h>
#include <set>

using namespace dravo::barcode;

namespace {

// Each character is the width of one bar or space in modules, so the sum is the length of the
// whole character.
int widthSum(const std::string& widths)
{
    int sum = 0;
    for (char c : widths)
        sum += c - '0';
    return sum;
}

std::string reversed(const std::string& s)
{
    return {s.rbegin(), s.rend()};
}

} // namespace

TEST(BarcodeRss14Tables, ShapesAndInvariants)
{
    const Rss14Tables& t = rss14data();
    // Tables 0 and 2 serve the outside characters with 2841 values and 16 modules, tables 1 and 3
    // the inside ones with 1597 values and 15 modules.
    const std::size_t sizes[] = {2841, 1597, 2841, 1597};
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(t.encode[k].size(), sizes[k]);
        ASSERT_EQ(t.check[k].size(), sizes[k]);
        const std::set<std::string> distinct(t.encode[k].begin(), t.encode[k].end());
        // Two values sharing one width pattern could not be told apart by a scanner.
        EXPECT_EQ(distinct.size(), sizes[k]);
        const std::set<int> checks(t.check[k].begin(), t.check[k].end());
        EXPECT_EQ(checks.size(), 79u) << "every checksum value occurs";
        for (const auto& w : t.encode[k])
            ASSERT_EQ(widthSum(w), k % 2 == 0 ? 16 : 15) << w;
    }
    // Tables 0 and 2 mirror each other, as do 3 and 1, so a change to one table must be made to
    // its partner too.
    for (std::size_t v = 0; v < 2841; ++v)
        ASSERT_EQ(t.encode[2][v], reversed(t.encode[0][v]));
    for (std::size_t v = 0; v < 1597; ++v)
        ASSERT_EQ(t.encode[1][v], reversed(t.encode[3][v]));

    ASSERT_EQ(t.expEncode[0].size(), 4192u);
    ASSERT_EQ(t.expEncode[1].size(), 4192u);
    ASSERT_EQ(t.expCheck2.size(), 4192u);
    EXPECT_EQ(std::set<std::string>(t.expEncode[1].begin(), t.expEncode[1].end()).size(), 4192u);
    EXPECT_EQ(std::set<int>(t.expCheck2.begin(), t.expCheck2.end()).size(), 211u);
    for (std::size_t v = 0; v < 4192; ++v) {
        ASSERT_EQ(widthSum(t.expEncode[1][v]), 17);
        ASSERT_EQ(t.expEncode[0][v], reversed(t.expEncode[1][v]));
    }

    // The index is the number of finder patterns, so rows 0 and 1 stay empty. Each finder has a
    // character on both sides and the check character takes one place, which leaves 2k - 1 data
    // characters: 21 for k = 11.
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(t.finder[k].size(), k < 2 ? 0 : k);
        EXPECT_EQ(t.factors[k].size(), k < 2 ? 0 : 2 * k - 1);
        if (k >= 2) {
            EXPECT_EQ(t.finder[k][0], "18411");
        }
    }
    EXPECT_EQ(t.leftChk.size(), 79u);
    EXPECT_EQ(t.rightChk.size(), 79u);
}

TEST(BarcodeRss14Tables, OmnidirectionalEntries)
{
    const Rss14Tables& t = rss14data();
    const char* first0[] = {"11112181", "11113171", "11114161", "11115151", "11116141",
                            "11117131", "11118121", "11211181", "11212171"};
    for (std::size_t v = 0; v < 9; ++v)
        EXPECT_EQ(t.encode[0][v], first0[v]);
    const char* first3[] = {"11111127", "11112117", "11211117", "21111117", "11111226"};
    for (std::size_t v = 0; v < 5; ++v)
        EXPECT_EQ(t.encode[3][v], first3[v]);

    // Neighbouring rows straddle a group boundary. In encode[0], value 160 (81211111) has 12
    // modules in its odd elements and 4 in its even ones; value 161 (11112163) starts the next
    // group with 10 and 6.
    const struct {
        int v;
        const char* a0;
        const char* a2;
    } outside[] = {{0, "11112181", "18121111"},    {160, "81211111", "11111218"},
                   {161, "11112163", "36121111"},  {960, "63211111", "11111236"},
                   {961, "11112145", "54121111"},  {2014, "45211111", "11111254"},
                   {2015, "11111236", "63211111"}, {2714, "36121111", "11112163"},
                   {2715, "11111218", "81211111"}, {2840, "18121111", "11112181"}};
    for (const auto& e : outside) {
        EXPECT_EQ(t.encode[0][e.v], e.a0) << e.v;
        EXPECT_EQ(t.encode[2][e.v], e.a2) << e.v;
    }
    const struct {
        int v;
        const char* a1;
        const char* a3;
    } inside[] = {{0, "72111111", "11111127"},    {335, "11111172", "27111111"},
                  {336, "54111111", "11111145"},  {1035, "11111154", "45111111"},
                  {1036, "36111111", "11111163"}, {1515, "11111334", "43311111"},
                  {1516, "18111111", "11111181"}, {1596, "11111514", "41511111"}};
    for (const auto& e : inside) {
        EXPECT_EQ(t.encode[1][e.v], e.a1) << e.v;
        EXPECT_EQ(t.encode[3][e.v], e.a3) << e.v;
    }

    // Nine left and nine right patterns give 81 pairs, of which two are skipped to leave 79. Value
    // 8 moves to the next left pattern instead of using the ninth right one with 38211, and 71
    // starts 13911 at the second right pattern.
    const struct {
        int c;
        const char* left;
        const char* right;
    } finders[] = {{0, "38211", "11283"},  {7, "38211", "11751"},  {8, "35511", "11283"},
                   {16, "35511", "11931"}, {17, "33711", "11283"}, {70, "15711", "11931"},
                   {71, "13911", "11553"}, {78, "13911", "11931"}};
    for (const auto& f : finders) {
        EXPECT_EQ(t.leftChk[f.c], f.left) << f.c;
        EXPECT_EQ(t.rightChk[f.c], f.right) << f.c;
    }

    // An entry is the sum of widths times powers of 3, modulo 79. For 11112181 the weights 1, 3,
    // 9, 27, 2, 6, 18, 54 give 248, which leaves 11.
    const std::vector<int> firstChecks[] = {
        {11, 74, 58, 42, 26}, {31, 46, 74, 42, 76}, {18, 78, 59, 40, 21}, {22, 25, 78, 40, 31}};
    const int lastChecks[] = {10, 4, 2, 64};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(std::vector<int>(t.check[k].begin(), t.check[k].begin() + 5), firstChecks[k]);
        EXPECT_EQ(t.check[k].back(), lastChecks[k]);
    }
    // The shares of a symbol's four characters add up, modulo 79, to the check value that picks
    // its finders.
    EXPECT_EQ((t.check[0][276] + t.check[1][312] + t.check[2][1563] + t.check[3][311]) % 79, 35);
}

TEST(BarcodeRss14Tables, ExpandedEntries)
{
    const Rss14Tables& t = rss14data();
    // Here too the pairs straddle groups: 347 (42611111) splits its 17 modules 12 to 5, 348
    // (11113154) splits them 10 to 7.
    const struct {
        int v;
        const char* a1;
        const char* a0;
    } widths[] = {{0, "11113172", "27131111"},    {1, "11113271", "17231111"},
                  {4, "11114162", "26141111"},    {347, "42611111", "11111624"},
                  {348, "11113154", "45131111"},  {1387, "44411111", "11111444"},
                  {1388, "11112245", "54221111"}, {1412, "12122243", "34222121"},
                  {2947, "45221111", "11112254"}, {2948, "11111336", "63311111"},
                  {3987, "36131111", "11113163"}, {3988, "11111318", "81311111"},
                  {4191, "18131111", "11113181"}};
    for (const auto& w : widths) {
        EXPECT_EQ(t.expEncode[1][w.v], w.a1) << w.v;
        EXPECT_EQ(t.expEncode[0][w.v], w.a0) << w.v;
    }
    EXPECT_EQ(t.expEncode[0][2], "17132111");
    EXPECT_EQ(t.expEncode[0][3], "17131121");

    // The weights are powers of 3 modulo 211, applied to expEncode[1]: 11113172 gives 1141, which
    // leaves 86.
    EXPECT_EQ(std::vector<int>(t.expCheck2.begin(), t.expCheck2.begin() + 10),
              (std::vector<int>{86, 41, 36, 12, 71, 26, 21, 208, 56, 11}));
    const std::pair<int, int> checks[] = {{347, 166}, {348, 48},   {1388, 191}, {2948, 123},
                                          {3988, 85}, {4095, 169}, {4191, 190}};
    for (auto [v, c] : checks)
        EXPECT_EQ(t.expCheck2[v], c) << v;

    // A factor shifts a character's weights by whole groups of eight elements: 20 is 3 to the 8th
    // modulo 211, and 189 is 20 squared modulo 211.
    EXPECT_EQ(t.factors[2], (std::vector<int>{1, 20, 189}));
    EXPECT_EQ(t.factors[3], (std::vector<int>{1, 185, 113, 193, 62}));
    EXPECT_EQ(t.factors[5], (std::vector<int>{1, 120, 79, 193, 62, 70, 134, 150, 46}));
    EXPECT_EQ(t.factors[8],
              (std::vector<int>{1, 20, 189, 193, 62, 185, 113, 150, 46, 76, 43, 16, 109, 70, 134}));
    EXPECT_EQ(t.factors[11], (std::vector<int>{1,  20,  189, 193, 62,  185, 113, 150, 46,  70, 134,
                                               16, 109, 120, 79,  148, 6,   55,  45,  103, 161}));
    // 11481 is 18411 read backwards, and 11463 is 36411 read backwards, so the order within a row
    // matters as much as the patterns.
    EXPECT_EQ(t.finder[2], (std::vector<std::string>{"18411", "11481"}));
    EXPECT_EQ(t.finder[3], (std::vector<std::string>{"18411", "11463", "36411"}));
    EXPECT_EQ(t.finder[11],
              (std::vector<std::string>{"18411", "11481", "36411", "11463", "34611", "11823",
                                        "32811", "11562", "26511", "11922", "22911"}));
}

TEST(BarcodeRss14Tables, EntryChecksItsIndex)
{
    const Rss14Tables& t = rss14data();
    // 78 is the last valid index of the 79 entries; one past it and a negative index must both
    // throw.
    EXPECT_EQ(entry(t.leftChk, 78, "leftChk"), "13911");
    EXPECT_THROW(entry(t.leftChk, 79, "leftChk"), dravo::base::RangeError);
    EXPECT_THROW(entry(t.leftChk, -1, "leftChk"), dravo::base::RangeError);
}
