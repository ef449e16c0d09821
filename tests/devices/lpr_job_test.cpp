// The LPR job byte for byte, and the lock-step exchange that sends it.

#include "base/error.h"
#include "devices/lpr/lpr_job.h"

#include <gtest/gtest.h>
#include <set>

namespace dravo::devices::lpr {
namespace {

using namespace std::string_literals;

TEST(LprCommands, AreTheFixedJobAroundTheData)
{
    // The s suffix keeps the embedded zero byte; a plain literal would end the string after
    // "%PDF". The data is thus 11 bytes, the count the fourth command announces.
    const std::string raw = "%PDF\0\x01label"s;
    const std::vector<std::string> commands = lprCommands(raw, 4711);
    const std::string control = "Hprintserver\nNprintfile\nJjobname\nPdravo\n"
                                "ldf4711printserver\nUdf4711printserver\n";
    ASSERT_EQ(control.size(), 78u);
    const std::vector<std::string> expected = {
        "\x02labelqueue\n",
        "\x02"
        "78 cfA000printserver\n",
        control + '\0',
        "\x03"
        "11 df4711printserver\n",
        raw + '\0',
    };
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(commands[0].size(), 12u);
    EXPECT_EQ(commands[1].size(), 22u);
    EXPECT_EQ(commands[2].size(), 79u);
    // 20 fixed bytes plus the two digits of "11"; the zero byte closing the data is not in the
    // announced length.
    EXPECT_EQ(commands[3].size(), 20u + 2);

    const std::vector<std::string> empty = lprCommands("", 1000);
    EXPECT_EQ(empty[3], "\x03"
                        "0 df1000printserver\n");
    EXPECT_EQ(empty[4], "\0"s);
    // 999 and 10000 lie just outside the accepted four-digit range.
    EXPECT_THROW(lprCommands(raw, 999), base::ValueError);
    EXPECT_THROW(lprCommands(raw, 10000), base::ValueError);
}

TEST(LprCommands, DrawFourDigitFileNumbers)
{
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int n = drawDataFileNumber();
        ASSERT_GE(n, 1000);
        ASSERT_LE(n, 9999);
        seen.insert(n);
    }
    // Even draws over the 9000 possible numbers would give about 1790 different ones in 2000, so
    // 1000 leaves ample room for chance repeats.
    EXPECT_GT(seen.size(), 1000u);
}

TEST(SendSequence, WritesOneCommandPerAcknowledgement)
{
    SendSequence seq({"a", "b", "c"});
    EXPECT_EQ(seq.start(), "a");
    EXPECT_EQ(seq.answer("\0"s), "b");
    EXPECT_FALSE(seq.complete());
    EXPECT_EQ(seq.answer("\0\0\0"s), "c"); // one chunk, one answer
    EXPECT_TRUE(seq.complete());           // the last acknowledgement is not awaited
    EXPECT_EQ(seq.answer("\0"s), std::nullopt);
    EXPECT_TRUE(seq.complete());
    EXPECT_EQ(seq.written(), 3u);
}

TEST(SendSequence, StopsAtARefusal)
{
    // The written count includes the command from start(). In the second case start() gives one,
    // two zero answers release two more, and the third answer refuses, leaving 3.
    struct Case {
        std::vector<std::string> answers;
        std::size_t written;
    } cases[] = {
        {{"\x01"}, 1},
        {{"\0"s, "\0"s, "\x01\0"s}, 3},
        {{"\0"s, "\0"s, "refused\n"}, 3},
        {{"\0"s, "\0"s, "\0"s, "\0"s, "\x01"}, 5}, // after the last command too
    };
    for (const Case& c : cases) {
        SendSequence seq(lprCommands("x", 1234));
        seq.start();
        std::optional<std::string_view> next;
        for (const std::string& a : c.answers)
            next = seq.answer(a);
        // Holds the result of the last answer only, the refusing one.
        EXPECT_EQ(next, std::nullopt);
        EXPECT_TRUE(seq.refused());
        // In the last case the fourth zero byte released the fifth and final command, so the
        // sequence already counted as complete; the late refusal must take that back.
        EXPECT_FALSE(seq.complete());
        EXPECT_EQ(seq.written(), c.written);
    }
}

} // namespace
} // namespace dravo::devices::lpr
