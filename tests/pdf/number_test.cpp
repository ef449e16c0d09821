/*
 * Checks how numbers are written into PDF content and how coordinate transforms combine. Number
 * output is compared first with fixed texts and then, over a large set of values, with the
 * standard library's own conversion in exactForm. The transform tests cover exact quarter turns,
 * the order of concatenation and inversion.
 */
#include "base/error.h"
#include "pdf/number.h"
#include "pdf/transform.h"

#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dravo::pdf {
namespace {

// At most six decimals are kept, so 0.0000016 rounds up to 0.000002 and 1e-7 vanishes. A negative
// value that rounds to zero must lose its sign as well.
TEST(PdfNumber, FixedNotationWithoutTrailingZeros)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {12, "12"},
        {0.12000000000000001, "0.12"},
        {-1.5, "-1.5"},
        {1e-7, "0"},
        {-1e-7, "0"},
        {1234567.25, "1234567.25"},
        {1e12, "1000000000000"},
        {736.56, "736.56"},
        {0.0000016, "0.000002"},
    };
    for (const auto& [v, text] : cases) {
        std::string out;
        appendNumber(out, v);
        EXPECT_EQ(out, text) << v;
    }
}

// The standard library's correctly rounded conversion, trimmed as a PDF number is.
std::string exactForm(double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    std::string text(buf, end);
    // Six decimals are always printed, so this loop stops at the point at the latest and cannot
    // eat the zeros of 100.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    // A tiny negative value such as -1e-7 is printed as -0.000000 and trimmed to -0.
    return text == "-0" ? "0" : text;
}

TEST(PdfNumber, AgreesWithTheExactConversionEverywhere)
{
    // Page coordinates of every kind: random reals, multiples of printer dots, values just
    // beside rounding ties, and the magnitudes around the limit of the integer shortcut.
    std::mt19937_64 random(7);
    // The fixed seed makes each run test the same values.
    std::uniform_real_distribution<double> coordinate(-2000, 2000);
    std::vector<double> values;
    for (int i = 0; i < 100000; ++i)
        values.push_back(coordinate(random));
    for (int dots = 0; dots < 20000; ++dots)
        for (double dpi : {203.0, 300.0, 600.0})
            values.push_back(dots * (72.0 / dpi));
    for (long long units = 0; units < 20000; ++units) {
        // Half a unit of the sixth decimal can rarely be held exactly in binary, so the right
        // digit depends on which side the double lies. The neighbouring doubles catch a conversion
        // that rounds while scaling.
        const double tie = (static_cast<double>(units) + 0.5) / 1e6;
        values.insert(values.end(), {tie, -tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0),
                                     units * 0.001 + 0.0000005});
    }
    // -9999.9999996 has to carry through all its digits to -10000, while 9999.9999994 stays at
    // 9999.999999.
    for (double v : {9999.9999995, 9999.9999994, 10000.0, -9999.9999996, 12345.678901})
        values.push_back(v);
    for (double v : values) {
        std::string out;
        appendNumber(out, v);
        // An assertion stops at the first mismatch instead of reporting thousands; the hexadecimal
        // form identifies the exact double.
        ASSERT_EQ(out, exactForm(v)) << std::hexfloat << v;
    }
}

TEST(PdfNumber, RefusesNonFiniteNumbers)
{
    std::string out;
    EXPECT_THROW(appendNumber(out, std::numeric_limits<double>::infinity()), base::ValueError);
    EXPECT_THROW(appendNumber(out, std::nan("")), base::ValueError);
    // The refusal comes before anything is appended, so the caller's text is not left half
    // written.
    EXPECT_TRUE(out.empty());
}

TEST(PdfTransform, QuarterTurnsAreExact)
{
    // Compared without tolerance: a cosine computed from pi / 2 is about 6e-17, not 0.
    EXPECT_EQ(Transform::rotation(90), (Transform{0, 1, -1, 0, 0, 0}));
    EXPECT_EQ(Transform::rotation(180), (Transform{-1, 0, 0, -1, 0, 0}));
    EXPECT_EQ(Transform::rotation(270), (Transform{0, -1, 1, 0, 0, 0}));
    EXPECT_EQ(Transform::rotation(-90), Transform::rotation(270));
    EXPECT_TRUE(Transform::rotation(360).isIdentity());
}

TEST(PdfTransform, ConcatenatesAsTheCmOperator)
{
    // Translate, then rotate: a point on the new x axis lands above the new origin.
    const Transform t = Transform::translation(100, 20).concat(Transform::rotation(90));
    // The argument of concat acts first: (10, 0) is turned to (0, 10) and then moved by (100, 20)
    // to (100, 30).
    const auto [x, y] = t.apply(10, 0);
    EXPECT_DOUBLE_EQ(x, 100);
    EXPECT_DOUBLE_EQ(y, 30);
    const Transform back = t.concat(t.inverse());
    EXPECT_NEAR(back.a, 1, 1e-12);
    EXPECT_NEAR(back.e, 0, 1e-12);
    // A zero scale flattens the plane, so no inverse exists.
    EXPECT_THROW(Transform::scaling(0, 1).inverse(), base::ValueError);
}

} // namespace
} // namespace dravo::pdf
