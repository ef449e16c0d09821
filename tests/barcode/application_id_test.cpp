/*
 * Checks how typed GS1 text with bracketed application identifiers becomes one flat element
 * string. The encoding tests compare whole strings from encodeApplication or expect nullopt for
 * unusable text; the last test checks the length limits that findAi looks up in LEN_TAB.
 */
#include "barcode/application_id.h"

#include <gtest/gtest.h>

using namespace dravo::barcode;

namespace {

// "ñ" stands for FNC1 in the expected element strings.
std::optional<std::string> encode(std::string_view num)
{
    return encodeApplication(num);
}

} // namespace

TEST(BarcodeGs1, ElementStrings)
{
    // A variable-length element gets a separator only when another element follows: AI 01 runs
    // straight into 10, but AI 10 needs "ñ" before 17. Square brackets in the data come out as
    // parentheses.
    const struct {
        std::string_view num;
        std::string_view expected;
    } cases[] = {
        {"(01)04006381333931(10)ABC123(17)250101", "ñ010400638133393110ABC123ñ17250101"},
        {"(10)ABC(21)XYZ", "ñ10ABCñ21XYZ"},
        {"(3103)001234(10)L1", "ñ310300123410L1"},
        {"(3201)000100", "ñ3201000100"},
        {"(7030)1234", "ñ70301234"},
        {"(91)x", "ñ91x"},
        {"(91)x[1]y", "ñ91x(1)y"},
        {"(99)", "ñ99"},
        {"(402)12345678901234567(00)123456789012345678",
         "ñ40212345678901234567ñ00123456789012345678"},
        {"(10)AB)C", "ñ10AB)C"},
        // Lengths count characters, not bytes: twenty "é" fit AI 10.
        {"(10)éééééééééééééééééééé", "ñ10éééééééééééééééééééé"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.num), std::string(c.expected)) << c.num;
}

TEST(BarcodeGs1, UnusableTextGivesNothing)
{
    // Some cases miss a limit by one: 13 digits where AI 01 needs 14, 21 "é" where AI 10 takes 20.
    for (std::string_view bad : {"0104006381333931", "x(01)04006381333931", "(01)0400638133393",
                                 "(5)1", "((01)04006381333931", "(01)04006381333931(", "()1",
                                 "(10)ééééééééééééééééééééé", "(10)\xff", "(01", "(8102)1"})
        EXPECT_EQ(encode(bad), std::nullopt) << bad;
}

TEST(BarcodeGs1, SeparatorCharacters)
{
    EXPECT_EQ(encodeApplication("(01)04006381333931(10)A(21)B", U'ç'), "ç010400638133393110Aç21B");
    // The literal is split after \x1d because the hex escape would otherwise swallow the 2, 1 and
    // B that follow.
    EXPECT_EQ(encodeApplication("(10)A(21)B(30)1", U'ç', U'\x1d'), "ç10A\x1d"
                                                                   "21B\x1d"
                                                                   "301");
}

TEST(BarcodeGs1, LengthTableRows)
{
    ASSERT_EQ(LEN_TAB.size(), 92u);
    const struct {
        std::string_view ai;
        std::string_view key;
        int min, max;
        bool variable;
    } rows[] = {
        {"20", "20", 2, 2, false},    {"3105", "310X", 6, 6, false}, {"3299", "32XX", 6, 6, false},
        {"41", "41", 14, 14, false},  {"22", "22", 0, 2, true},      {"253", "253", 13, 17, true},
        {"8102", "8102", 2, 2, true}, {"99", "9X", 0, 30, true},     {"235", "23X", 0, 19, true},
    };
    for (const auto& r : rows) {
        const AiLength* row = findAi(r.ai);
        ASSERT_NE(row, nullptr) << r.ai;
        EXPECT_EQ(row->ai, r.key);
        EXPECT_EQ(row->min, r.min) << r.ai;
        EXPECT_EQ(row->max, r.max) << r.ai;
        EXPECT_EQ(row->variable, r.variable) << r.ai;
    }
    // A shorter key is no fallback: 415 finds nothing although 41 has a row.
    for (std::string_view missing : {"415", "3370", "7006", "8001", "8200", "5", ""})
        EXPECT_EQ(findAi(missing), nullptr) << missing;
}
