#include "base/error.h"
#include "pdf/number.h"
#include "pdf/transform.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace dravo::pdf {
namespace {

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

TEST(PdfNumber, RefusesNonFiniteNumbers)
{
    std::string out;
    EXPECT_THROW(appendNumber(out, std::numeric_limits<double>::infinity()), base::ValueError);
    EXPECT_THROW(appendNumber(out, std::nan("")), base::ValueError);
    EXPECT_TRUE(out.empty());
}

TEST(PdfTransform, QuarterTurnsAreExact)
{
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
    const auto [x, y] = t.apply(10, 0);
    EXPECT_DOUBLE_EQ(x, 100);
    EXPECT_DOUBLE_EQ(y, 30);
    const Transform back = t.concat(t.inverse());
    EXPECT_NEAR(back.a, 1, 1e-12);
    EXPECT_NEAR(back.e, 0, 1e-12);
    EXPECT_THROW(Transform::scaling(0, 1).inverse(), base::ValueError);
}

} // namespace
} // namespace dravo::pdf
