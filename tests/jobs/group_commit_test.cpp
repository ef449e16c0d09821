#include "jobs/group_commit.h"
#include "store/database.h"
#include "store/store_fixture.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dravo::testing {
namespace {

class GroupCommitTest : public StoreFixture, public ::testing::Test {
protected:
    GroupCommitTest()
    {
        store::DbAccess access(db);
        access.execute("create table T (name text)");
    }

    /// A work that inserts `name`.
    std::function<void()> insert(const std::string& name)
    {
        return [this, name] {
            store::DbAccess access(db);
            store::Statement st(access, "insert into T (name) values (?)");
            st.bind(1, name);
            st.run();
        };
    }

    /// The names committed to the file, as the sqlite3 tool reads them.
    std::string committed() { return sqlite(settings().file, "select name from T order by name;"); }

    jobs::GroupCommit commits{db};
};

TEST_F(GroupCommitTest, WorksThatArriveDuringACommitShareTheNextOne)
{
    // The first work holds its transaction open until seven more have queued behind it.
    std::promise<void> leaderIn;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread leader([&] {
        commits.run([&] {
            insert("a0")();
            leaderIn.set_value();
            released.wait();
        });
    });
    leaderIn.get_future().wait();

    std::mutex mutex;
    std::map<std::thread::id, int> ranOn; // the threads that ran the followers' works
    std::vector<std::thread> followers;
    for (int i = 1; i <= 7; ++i) {
        followers.emplace_back([&, i] {
            commits.run([&, i] {
                insert("a" + std::to_string(i))();
                std::lock_guard lock(mutex);
                ++ranOn[std::this_thread::get_id()];
            });
        });
    }
    // Nothing of them is run, nor anything committed, while the first transaction is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(committed(), "");

    release.set_value();
    leader.join();
    for (std::thread& t : followers)
        t.join();
    // One thread ran all seven, in one transaction.
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn.begin()->second, 7);
    EXPECT_EQ(committed(), "a0\na1\na2\na3\na4\na5\na6\na7\n");
}

TEST_F(GroupCommitTest, AFailingWorkLeavesNothingAndTheOthersStand)
{
    commits.run(insert("kept"));
    EXPECT_THROW(commits.run([&] {
        insert("half")();
        throw std::runtime_error("no design");
    }),
                 std::runtime_error);
    // A work inside a work runs at once, in the outer one's transaction.
    commits.run([&] {
        insert("outer")();
        commits.run(insert("inner"));
    });
    EXPECT_EQ(committed(), "inner\nkept\nouter\n");
}

TEST_F(GroupCommitTest, AFullDiskFailsTheWorkAndTheNextOneSucceedsOnceThereIsRoom)
{
    {
        store::DbAccess access(db);
        access.execute("pragma max_page_count = 2");
    }
    const std::string big(20000, 'x');
    EXPECT_THROW(commits.run(insert(big)), store::DiskFullError);
    {
        store::DbAccess access(db);
        access.execute("pragma max_page_count = 1073741823");
    }
    commits.run(insert("after"));
    EXPECT_EQ(committed(), "after\n");
}

} // namespace
} // namespace dravo::testing
