#include "base/busy.h"
#include "base/crypto.h"
#include "designs/design_fixture.h"
#include "designs/design_store.h"
#include "designs/visitor_space.h"
#include "store/query.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace dravo::designs {
namespace {

using testing::DesignServer;

std::string visitor()
{
    return "T" + base::uuid4();
}

records::Design labelOf(const std::string& owner, std::size_t bytes)
{
    records::Design d = records::Design::make(base::uuid4(), owner, records::design_status::Design);
    d.name = "label";
    d.description = std::string(bytes, 'x');
    d.code = R"([{"type": "#Label", "form": {}}])";
    return d;
}

class VisitorSpaceTest : public ::testing::Test {
protected:
    VisitorLimits limits(std::uint64_t budget, std::size_t slots = 0)
    {
        VisitorLimits l;
        l.budgetBytes = budget;
        l.maxOpenUploads = slots;
        return l;
    }
    /// What a space made now reads from the store: the sum that the kept one must agree with.
    std::uint64_t counted() { return VisitorSpace(server.db, limits(0)).used(); }

    DesignServer server;
};

TEST_F(VisitorSpaceTest, StoresAtOnceNeverPassTheBudgetTogether)
{
    VisitorSpace space(server.db, limits(4000));
    const DesignStore designs(server.config, server.db, nullptr, nullptr, &space);
    const std::size_t one = labelOf(visitor(), 500).description->size();
    constexpr int kStores = 8;
    std::latch start(kStores);
    std::atomic<int> stored = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i)
        threads.emplace_back([&] {
            records::Design design = labelOf(visitor(), 500);
            start.arrive_and_wait();
            try {
                designs.storeDesign(design);
                ++stored;
            } catch (const web::OutOfRoom& e) {
                EXPECT_EQ(std::string(kVisitorSpaceText), e.what());
                ++refused;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Each design counts for its record, its description of 500 bytes and a little more code.
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(refused, kStores - 3);
    EXPECT_EQ(store::Query<records::Design>(server.db).all().size(), 3u);
    EXPECT_EQ(space.used(), counted());
    EXPECT_GT(space.used(), 3 * (one + kRecordBytes));
}

TEST_F(VisitorSpaceTest, TheSumFollowsEveryChangeAndLeavesWithASignIn)
{
    VisitorSpace space(server.db, limits(1 << 20));
    const DesignStore designs(server.config, server.db, nullptr, nullptr, &space);
    const std::string tmp = visitor();
    records::Design label = labelOf(tmp, 300);
    records::Design file = records::Design::make(base::uuid4(), tmp, "Image");
    records::Design users = labelOf("ann@x", 5000);

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a visitor's label", [&] { designs.storeDesign(label); }},
        {"stored again, larger",
         [&] {
             label.description = std::string(900, 'y');
             designs.storeDesign(label);
         }},
        {"a visitor's file",
         [&] {
             file.blobKey = server.blobs.add(std::string(4000, 'p'), "image/png");
             designs.put(file);
         }},
        {"a signed-in user's label", [&] { designs.storeDesign(users); }},
        {"the file deleted", [&] { designs.markDeleted(file, server.blobs); }},
        {"the label passed to a user",
         [&] {
             label.owner = "ann@x";
             designs.put(label);
         }},
        {"the deleted file removed", [&] { designs.deleteDesign(file); }},
    };
    std::uint64_t before = space.used();
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(space.used(), counted()) << what;
        if (std::string_view(what) == "a signed-in user's label") {
            EXPECT_EQ(space.used(), before) << what;
        }
        before = space.used();
    }
    EXPECT_EQ(space.used(), 0u);
}

TEST_F(VisitorSpaceTest, OldOpenSlotsGoAndVisitorsHoldFewAtOnce)
{
    VisitorSpace space(server.db, limits(0, 2));
    const std::string tmp = visitor();
    auto slotOf = [&](const std::string& user) {
        space.openSlot(user);
        const std::string url = server.blobs.createUploadUrl("/upload?type=Image&user=" + user);
        return url.substr(std::string_view("/eeupload/").size(), 36);
    };
    const std::string old = slotOf(tmp);
    const std::string filled = slotOf(visitor());
    EXPECT_THROW(space.openSlot(visitor()), base::BusyError);
    const std::string users = slotOf("ann@x"); // not counted against visitors
    server.blobs.write(filled, "content");
    space.slotClosed(visitor());
    EXPECT_EQ(space.openSlots(), 1u);
    const std::string fresh = slotOf(tmp);

    // Every slot but `fresh` was made two hours ago.
    const base::DateTime now = base::DateTime::now();
    {
        store::DbAccess access(server.db);
        store::Statement age(access, "update BlobModel set creation = ? where key_name != ?");
        age.bind(1, store::Value(base::DateTime(now.timePoint() - std::chrono::hours(2))))
            .bind(2, fresh);
        age.run();
    }
    EXPECT_EQ(space.sweep(now), 2u); // `old` and `users`
    for (const auto& [key, kept] :
         {std::pair{old, false}, {users, false}, {filled, true}, {fresh, true}})
        EXPECT_EQ(server.blobs.info(key).has_value(), kept) << key;
    EXPECT_TRUE(server.blobs.hasContent(filled));
    EXPECT_EQ(space.openSlots(), 1u);
}

} // namespace
} // namespace dravo::designs
