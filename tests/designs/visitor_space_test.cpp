/*
 * Checks the running totals that VisitorSpace keeps for visitors without an account: the bytes
 * their designs take and the upload slots they hold open. DesignStore is given the space and
 * reports to it on each store, change and deletion; slots are reported by the tests themselves, in
 * the order openSlot, then slotMade or slotNotMade, then slotClosed. The central rule is that the
 * kept sum equals a fresh count of the database, including while threads store and sweep side by
 * side. Owners such as "ann@x" stand for signed-in users, who do not count.
 */
#include "base/busy.h"
#include "base/crypto.h"
#include "designs/design_fixture.h"
#include "designs/design_store.h"
#include "designs/visitor_space.h"
#include "store/query.h"
#include "web/request.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace dravo::designs {
namespace {

using testing::DesignServer;

// A temporary identity, new on each call, so that two calls stand for two visitors.
std::string visitor()
{
    return "T" + base::uuid4();
}

// A label whose size is set by the length of its description. Each call makes a new id, so storing
// two results never overwrites.
records::Design labelOf(const std::string& owner, std::size_t bytes)
{
    records::Design d = records::Design::make(base::uuid4(), owner, records::design_status::Design);
    d.name = "label";
    d.description = std::string(bytes, 'x');
    d.code = R"([{"type": "#Label", "form": {}}])";
    return d;
}

// The leading colons are needed: within dravo, plain `testing` names the project's own namespace
// and not GoogleTest's.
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

    // Made anew for each test. The spaces and design stores are locals of the test bodies, so they
    // go before the server they refer to.
    DesignServer server;
};

TEST_F(VisitorSpaceTest, StoresAtOnceNeverPassTheBudgetTogether)
{
    // Three labels fit into 5500 bytes and a fourth does not, so the test relies on one counting
    // for more than 1375 and at most 1833 bytes.
    VisitorSpace space(server.db, limits(5500));
    const DesignStore designs(server.config, server.db, nullptr, nullptr, &space);
    const std::size_t one = labelOf(visitor(), 500).description->size();
    constexpr int kStores = 8;
    std::latch start(kStores);
    std::atomic<int> stored = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i)
        threads.emplace_back([&] {
            // The label is made before the latch, so that the threads meet in storeDesign and not
            // in the preparation.
            records::Design design = labelOf(visitor(), 500);
            start.arrive_and_wait();
            try {
                designs.storeDesign(design);
                ++stored;
            } catch (const web::OutOfRoom& e) {
                // Only OutOfRoom is expected; any other exception would leave the thread and end
                // the program.
                EXPECT_EQ(std::string(kVisitorSpaceText), e.what());
                ++refused;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Each design counts for its record, its description of 500 bytes twice (in its code and
    // its column), its id five times and a little more.
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(refused, kStores - 3);
    EXPECT_EQ(store::Query<records::Design>(server.db).all().size(), 3u);
    EXPECT_EQ(space.used(), counted());
    // A lower bound only, 2 x 500 bytes and the fixed part for each of the three labels, so that a
    // sum which counts too little is noticed.
    EXPECT_GT(space.used(), 3 * (2 * one + kRecordBytes));
}

TEST_F(VisitorSpaceTest, TheSumFollowsEveryChangeAndLeavesWithASignIn)
{
    VisitorSpace space(server.db, limits(1 << 20));
    const DesignStore designs(server.config, server.db, nullptr, nullptr, &space);
    const std::string tmp = visitor();
    records::Design label = labelOf(tmp, 300);
    records::Design file = records::Design::make(base::uuid4(), tmp, "Image");
    records::Design users = labelOf("ann@x", 5000);

    // The steps run in this order and build on each other: they change `label` and `file` through
    // references, so the later ones see the blob key and owner set before.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a visitor's label", [&] { designs.storeDesign(label); }},
        {"stored again, larger",
         [&] {
             // The description grows from 300 to 900 bytes under the same id, so the old size has
             // to leave the sum when the new one enters.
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
        // `before` still holds the sum after the previous step, and 5000 bytes of a signed-in user
        // must not move it.
        if (std::string_view(what) == "a signed-in user's label") {
            EXPECT_EQ(space.used(), before) << what;
        }
        before = space.used();
    }
    // The label now belongs to a user and the file is removed, so nothing of a visitor is left.
    EXPECT_EQ(space.used(), 0u);
}

TEST_F(VisitorSpaceTest, OldOpenSlotsGoAndVisitorsHoldFewAtOnce)
{
    VisitorSpace space(server.db, limits(0, 2));
    const std::string tmp = visitor();
    // Follows the order of a real request: the place is claimed first, and only then is the slot
    // made and its key reported.
    auto slotOf = [&](const std::string& user) {
        space.openSlot(user);
        const std::string url = server.blobs.createUploadUrl("/upload?type=Image&user=" + user);
        const std::string key = url.substr(std::string_view("/eeupload/").size(), 36);
        space.slotMade(user, "", key);
        return key;
    };
    const std::string old = slotOf(tmp);
    const std::string filler = visitor();
    const std::string filled = slotOf(filler);
    // `old` and `filled` take both places, so a third visitor is turned away.
    EXPECT_THROW(space.openSlot(visitor()), base::BusyError);
    const std::string users = slotOf("ann@x"); // not counted against visitors
    server.blobs.write(filled, "content");
    // The filled slot gives its place back, which leaves `old` alone and lets `fresh` be opened.
    space.slotClosed(filler, filled);
    EXPECT_EQ(space.openSlots(), 1u);
    const std::string fresh = slotOf(tmp);

    // Every slot but `fresh` was made two hours ago.
    const base::DateTime now = base::DateTime::now();
    {
        store::DbAccess access(server.db);
        // Sets the creation time back in the table itself, so the sweep finds old slots without
        // the test having to wait.
        store::Statement age(access, "update BlobModel set creation = ? where key_name != ?");
        age.bind(1, store::Value(base::DateTime(now.timePoint() - std::chrono::hours(2))))
            .bind(2, fresh);
        age.run();
    }
    // `filled` is just as old but has content, so the sweep must leave it alone.
    EXPECT_EQ(space.sweep(now), 2u); // `old` and `users`
    for (const auto& [key, kept] :
         {std::pair{old, false}, {users, false}, {filled, true}, {fresh, true}})
        EXPECT_EQ(server.blobs.info(key).has_value(), kept) << key;
    EXPECT_TRUE(server.blobs.hasContent(filled));
    EXPECT_EQ(space.openSlots(), 1u);
}

// A periodic pass reads the store while stores go on beside it: what they keep while it reads
// is neither lost nor counted twice.
TEST_F(VisitorSpaceTest, APassBesideStoresKeepsTheSumExact)
{
    VisitorSpace space(server.db, limits(0));
    const DesignStore designs(server.config, server.db, nullptr, nullptr, &space);
    {
        // Enough visitors' designs that a pass reads for a while.
        store::DbAccess block(server.db);
        // Inserted past the DesignStore, so no store call tells `space` of these rows; only a pass
        // that reads the table can.
        block.execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                      "50000) insert into Design (key_name, owner, code) select 'd' || i, 'T' || "
                      "substr('00000000-0000-0000-0000-000000000000' || i, -36), 'x' from n");
    }
    std::atomic<bool> storing = true;
    std::thread passes([&] {
        while (storing)
            space.sweep();
    });
    std::vector<records::Design> stored;
    for (int i = 0; i < 120; ++i) {
        stored.push_back(labelOf(visitor(), 100 + i));
        designs.storeDesign(stored.back());
        if (i % 3 == 0)
            designs.deleteDesign(stored[i / 2]);
    }
    storing = false;
    // Joined before the comparison, since a pass still under way could change the sum between the
    // two readings.
    passes.join();
    EXPECT_EQ(space.used(), counted());
}

TEST_F(VisitorSpaceTest, OneAddressHoldsAtMostItsShareOfTheSlots)
{
    VisitorLimits l = limits(0, 10);
    l.maxUploadsPerAddress = 2;
    VisitorSpace space(server.db, l);
    auto slotOf = [&](const std::string& user, const std::string& group) {
        space.openSlot(user, group);
        store::DbAccess block(server.db);
        const std::string url = server.blobs.createUploadUrl("/upload?type=Image&user=" + user);
        const std::string key = url.substr(std::string_view("/eeupload/").size(), 36);
        space.slotMade(user, group, key);
        return key;
    };
    // A client that drops its cookie is a new visitor each time, at the same address.
    const std::string first = slotOf(visitor(), "192.0.2.7");
    slotOf(visitor(), "192.0.2.7");
    try {
        // With 10 places in all, just two taken, only the limit per address can refuse here. The
        // text is compared because both limits throw the same type.
        space.openSlot(visitor(), "192.0.2.7");
        ADD_FAILURE() << "a third slot of one address was counted";
    } catch (const base::BusyError& e) {
        EXPECT_EQ(std::string(kAddressUploadsText), e.what());
    }
    slotOf(visitor(), "2001:db8::/64"); // another address
    slotOf("ann@x", "192.0.2.7");       // a signed-in user
    // Neither the slot of the other address nor that of the signed-in user counts towards this
    // one.
    EXPECT_EQ(space.openSlots("192.0.2.7"), 2u);

    // A filled slot, one that could not be stored, and swept ones make room again.
    {
        store::DbAccess block(server.db);
        server.blobs.write(first, "content");
        // The visitor id is a new one, not that of the slot's owner: the place is found by the
        // key.
        space.slotClosed("T" + base::uuid4(), first);
    }
    EXPECT_EQ(space.openSlots("192.0.2.7"), 1u);
    space.openSlot(visitor(), "192.0.2.7");
    // Gives back a claim whose slot was never made; otherwise it would hold its place with no key
    // to close it by.
    space.slotNotMade(visitor(), "192.0.2.7");
    EXPECT_EQ(space.openSlots("192.0.2.7"), 1u);
    // Moves the clock forward instead of ageing the rows. The three swept are the second slot of
    // the first address, that of the other address and that of the user; the first has content.
    EXPECT_EQ(space.sweep(base::DateTime::now() + std::chrono::hours(2)), 3u);
    EXPECT_EQ(space.openSlots("192.0.2.7"), 0u);
    EXPECT_EQ(space.openSlots("2001:db8::/64"), 0u);
    EXPECT_EQ(space.openSlots(), 0u);
}

TEST(AddressGroup, AClientCountsByItsAddressAndAnIpv6ClientByItsSlash64)
{
    // An IPv4 address written in IPv6 form counts as the IPv4 one, so a client cannot appear as
    // two. Other IPv6 addresses keep their first four groups, and text that is no address passes
    // unchanged.
    for (const auto& [address, group] : std::vector<std::pair<std::string, std::string>>{
             {"192.0.2.7", "192.0.2.7"},
             {"::ffff:192.0.2.7", "192.0.2.7"},
             {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
             {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
             {"::1", "::/64"},
             {"not an address", "not an address"},
         })
        EXPECT_EQ(web::addressGroup(address), group) << address;
}

} // namespace
} // namespace dravo::designs
