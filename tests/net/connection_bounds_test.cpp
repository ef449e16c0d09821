/*
 * Checks how clients are grouped by address, how many connections a descriptor limit allows, and
 * what a full disk puts in the log. The disk tests pass in times computed from one fixed start, so
 * minutes go by without waiting. Refusals set the full state, and either a report of room or a
 * successful trial write clears it, after which the next refusal counts as a first one again.
 */
#include "base/log.h"
#include "net/address_group.h"
#include "net/disk_full_log.h"
#include "net/http_server.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravo::net {
namespace {

TEST(AddressGroup, CountsAnIpv6ClientByItsSlash64AndAnyOtherByItsAddress)
{
    // An IPv4 address mapped into IPv6 counts as the plain IPv4 one. The two addresses under
    // 2001:db8:0:7 differ in case and in their last 64 bits, yet share a group; 2001:db8:0:8 is
    // another group.
    for (const auto& [address, group] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.2", "127.0.0.2"},
             {"::ffff:127.0.0.2", "127.0.0.2"},
             {"2001:db8:0:7:1::", "2001:db8:0:7::/64"},
             {"2001:DB8:0:7:ffff:ffff:ffff:ffff", "2001:db8:0:7::/64"},
             {"2001:db8:0:8::1", "2001:db8:0:8::/64"},
             {"fe80::1", "fe80::/64"},
             {"", ""},
         })
        EXPECT_EQ(addressGroup(address), group) << address;
}

TEST(ConnectionBound, LeavesTheReserveAndTwoDescriptorsAConnection)
{
    // Worked out, 1024 gives 384 and 4096 gives 1536. A quarter of 4096 is exactly 1024, so both
    // rules agree at that limit.
    for (const auto& [limit, bound] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {1024, (1024 - 256) / 2},    // a small limit keeps a quarter
             {4096, (4096 - 1024) / 2},   // from here on the whole reserve
             {20000, (20000 - 1024) / 2}, //
             {1048576, (1048576 - 1024) / 2},
             {2, 1}, // never none at all
         })
        EXPECT_EQ(connectionBound(limit), bound) << limit;
}

/// A log of the full disk of its own, and what it says on the logger "disk", info included.
class DiskFullLogTest : public ::testing::Test {
protected:
    // The message about room is written at info level and has to get through to be counted.
    DiskFullLogTest() { base::logger("disk").setLevel(base::LogLevel::Info); }

    std::vector<base::LogRecord> said() const
    {
        std::vector<base::LogRecord> found;
        // The handler may also catch records of other loggers, which must not disturb the counts.
        for (const base::LogRecord& record : captured_->records())
            if (record.logger == "disk")
                found.push_back(record);
        return found;
    }

    DiskFullLog disk;
    const DiskFullLog::Clock::time_point start = DiskFullLog::Clock::now();

private:
    // Must stay declared before the scope below, whose initialiser uses it; members are built in
    // order of declaration.
    std::shared_ptr<base::MemoryLogHandler> captured_ = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope_{captured_};
};

TEST_F(DiskFullLogTest, SaysTheFirstRefusalThenAtMostOnceAMinuteUntilThereIsRoom)
{
    // The last of these comes 19.9 s after the start, well inside the minute.
    for (int i = 0; i < 200; ++i)
        disk.refused("POST /submit (database or disk is full)",
                     start + std::chrono::milliseconds(100 * i));
    EXPECT_TRUE(disk.full());
    // 200 refusals over 20 s: one error.
    auto records = said();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::LogLevel::Error);
    EXPECT_EQ(records[0].message.rfind("The disk is full: POST /submit", 0), 0u)
        << records[0].message;

    disk.refused("POST /submit", start + DiskFullLog::warnEvery + std::chrono::seconds(1));
    records = said();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, base::LogLevel::Warning);
    // 201 refusals have been made by now, and the warning speaks of 200.
    EXPECT_NE(records[1].message.find("200 refused"), std::string::npos) << records[1].message;

    disk.roomAgain();
    disk.roomAgain(); // said once
    records = said();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].level, base::LogLevel::Info);
    EXPECT_FALSE(disk.full());

    // Full again later: said again.
    disk.refused("GET /x", start + std::chrono::minutes(5));
    EXPECT_EQ(said().size(), 4u);
    // An error and not a warning, because the return of room ended the earlier spell.
    EXPECT_EQ(said()[3].level, base::LogLevel::Error);
}

TEST_F(DiskFullLogTest, LooksForRoomWithAWriteAtMostEveryFewSeconds)
{
    // An hour on, a trial write would be long due if the disk were full, so the silence comes from
    // the state and not from the timing.
    disk.lookForRoom(start + std::chrono::hours(1)); // not full: nothing to look for
    EXPECT_EQ(said().size(), 0u);
    disk.refused("PUT /blob", start);
    disk.lookForRoom(start + std::chrono::seconds(1)); // too soon after the refusal
    EXPECT_TRUE(disk.full());
    // The working folder of the test has room: the write succeeds.
    disk.lookForRoom(start + DiskFullLog::probeEvery);
    // Exactly one interval after the refusal is late enough, and the successful write ends the
    // full state without a call to roomAgain.
    EXPECT_FALSE(disk.full());
    EXPECT_EQ(said().back().level, base::LogLevel::Info);
}

TEST_F(DiskFullLogTest, ThreadsRefusingAtOnceMakeOneError)
{
    // Both threads pass the same time, so a second message cannot be due. An update lost between
    // them would show as a count below 2000 further down.
    auto refuse = [this] {
        for (int i = 0; i < 1000; ++i)
            disk.refused("PUT /blob", start);
    };
    std::thread other(refuse);
    refuse();
    other.join();
    ASSERT_EQ(said().size(), 1u);
    // Exactly one interval later is enough for the warning; a count of 2000 follows from 2001
    // calls.
    disk.refused("PUT /blob", start + DiskFullLog::warnEvery);
    ASSERT_EQ(said().size(), 2u);
    EXPECT_NE(said()[1].message.find("2000 refused"), std::string::npos) << said()[1].message;
}

} // namespace
} // namespace dravo::net
