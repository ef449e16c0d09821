/*
 * Exercises the job record and its small helpers without the web server or the job store. The
 * first tests are pure calls: the channel name is derived from a configured key and an id, and
 * status lists and text checks are compared with fixed values. The JobTable tests then write a
 * JobQueue to a database and read it back, to pin what the table keeps, rounds or updates by
 * itself and which columns get an index.
 */
#include "base/config.h"
#include "base/error.h"
#include "jobs/job_record.h"
#include "store/model.h"
#include "store/store_fixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace dravo;
using jobs::JobQueue;

namespace {

// Builds a configuration holding just the channel key. The key arrives as Json, so a caller can
// pass text, a number or null and see how getChannelName treats that type.
base::Config withKey(base::Json key)
{
    base::Json tree = base::Json::object();
    tree["user"]["CHANNEL_NAME_KEY"] = std::move(key);
    return base::Config(std::move(tree));
}

TEST(ChannelName, HmacMd5OfTheIdUnderTheConfiguredKey)
{
    // Expected values from an independent HMAC-MD5.
    const base::Config text = withKey("channel-key");
    EXPECT_EQ(jobs::getChannelName(text, "owner1"), "c6c2b1b56bc0b23d2d84fbc446a115e4");
    EXPECT_EQ(jobs::getChannelName(text, "Grüße"), "28adc5ec4bfa667b24e6c1da4ee7cc11");
    // A key configured as a number is its decimal text.
    EXPECT_EQ(jobs::getChannelName(withKey(4711), "owner1"), "58bfbffa788b67fefce954f7c2974c16");
    EXPECT_EQ(jobs::getChannelName(withKey("4711"), "owner1"), "58bfbffa788b67fefce954f7c2974c16");
}

TEST(ChannelName, NoKeyGivesTheEmptyNameAndAMissingKeyFails)
{
    // A key that is present but null, false or the number 0 counts as no key, while 4711 above is
    // turned into text and used.
    for (const base::Json& key : {base::Json(""), base::Json(), base::Json(0), base::Json(false)})
        EXPECT_EQ(jobs::getChannelName(withKey(key), "owner1"), "") << base::toJson(key);
    // With the whole section absent the lookup throws instead of returning a name, so a forgotten
    // setting does not look like one switched off.
    EXPECT_THROW(jobs::getChannelName(base::Config(base::Json::object()), "owner1"),
                 base::AttributeError);
}

TEST(IsAscii, CountsOnlyPlainCharacters)
{
    EXPECT_TRUE(jobs::isascii(""));
    EXPECT_TRUE(jobs::isascii("Shelf labels 2024-05.csv"));
    EXPECT_FALSE(jobs::isascii("Étiquettes"));
    // The three bytes are the UTF-8 form of the euro sign. Each is above 0x7f, so finding one of
    // them is enough for a false.
    EXPECT_FALSE(jobs::isascii("labels\xe2\x82\xac"));
}

TEST(StatusSets, HoldTheirMembersInOrder)
{
    EXPECT_TRUE(jobs::isIn(jobs::printableJobs, "Ready"));
    EXPECT_FALSE(jobs::isIn(jobs::printableJobs, "Queued"));
    // The positions are part of the contract: reordering the list breaks this test even if its
    // members stay the same.
    EXPECT_EQ(jobs::RESTARTABLE_ESL[0], "Queued ESL");
    EXPECT_EQ(jobs::RESTARTABLE_ESL[2], "Sending ESL");
    EXPECT_EQ(jobs::RESTARTABLE_PRINTER[1], "Downloading");
    EXPECT_FALSE(jobs::isIn(jobs::printedJobs, "Done ESL"));
}

class JobTable : public ::testing::Test, public dravo::testing::StoreFixture {
protected:
    JobTable()
    {
        // GoogleTest constructs a new fixture for every test, so the tables are set up before each
        // body runs.
        store::createTables(db, {});
        jobs::createTables(db);
    }
};

TEST_F(JobTable, NullAndEmptyStayApartAndTimesFollowTheirRules)
{
    JobQueue job = JobQueue::make();
    ASSERT_EQ(job.id->size(), 36u);
    // The key name equals the generated id, which is why getByKeyName below can be called with the
    // id.
    EXPECT_EQ(job.key_name, job.id);
    job.status = "New";
    job.description = "";
    job.size = 0;
    store::put(db, job);

    std::optional<JobQueue> back = store::getByKeyName<JobQueue>(db, *job.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description, "");
    EXPECT_EQ(back->size, 0);
    EXPECT_FALSE(back->href);
    EXPECT_FALSE(back->owner);
    // Read back with whole seconds.
    EXPECT_EQ(back->timestamp, job.timestamp->truncatedToSeconds());

    // Times come back in whole seconds, so two writes within one second could show the same
    // updated value. A pause of 1.1 seconds forces a later second: 10.95 becomes 12.05, read as 10
    // and 12.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    store::put(db, *back);
    std::optional<JobQueue> again = store::getByKeyName<JobQueue>(db, *job.id);
    EXPECT_EQ(again->timestamp, back->timestamp);
    EXPECT_GT(*again->updated, *back->updated);
}

TEST_F(JobTable, IndexesTheQueriedFieldsOnly)
{
    // The searches below include the line break after the name. Without it an index on a longer
    // field name that starts with "id" would pass for the one on "id".
    std::string indexes = sqlite("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                 "tbl_name = 'JobQueue' ORDER BY name;");
    for (const char* field : {"id", "href", "timestamp", "status", "owner", "source", "storage",
                              "target", "updated", "meta"})
        EXPECT_NE(indexes.find("index_JobQueue_" + std::string(field) + "\n"), std::string::npos)
            << field;
    for (const char* field : {"description", "size", "format", "jobParms", "preview"})
        EXPECT_EQ(indexes.find("index_JobQueue_" + std::string(field) + "\n"), std::string::npos)
            << field;
}

} // namespace
