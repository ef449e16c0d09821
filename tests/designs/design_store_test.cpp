/*
 * Checks how designs are stored, deleted and announced, which channel an announcement goes to, and
 * how visitors are grouped for previews. The store tests each build a DesignServer of their own,
 * act through a DesignStore, and then read back the records, blobs, published messages and pending
 * tasks, so nothing carries over between them. The channel digests are the same literals in
 * several tests, so a change to the key in designConfig() or to the hashing breaks them together.
 */
#include "design_fixture.h"
#include "designs/design_store.h"
#include "records/design.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::records::Design;
namespace status = dravo::records::design_status;

namespace {

TEST(DirChannel, HmacOfParentElseOwner)
{
    base::Config config(dravo::testing::designConfig());
    EXPECT_EQ(designs::getDirChannelName(config, "owner1", ""), "c6c2b1b56bc0b23d2d84fbc446a115e4");
    EXPECT_EQ(designs::getDirChannelName(config, "owner1", "folder9"),
              "f6962a59443017057642b0fa8e389d23");
    // The digest is made from the bytes of the id, so the encoding of this source file is part of
    // the expected value.
    EXPECT_EQ(designs::getDirChannelName(config, "", "Grüße"), "28adc5ec4bfa667b24e6c1da4ee7cc11");
    EXPECT_EQ(designs::getDirChannelName(config, "", ""), std::nullopt);

    base::Json noKey = dravo::testing::designConfig();
    // A key that is absent and a key that is empty count alike: the answer is nullopt, not a name
    // hashed with an empty key.
    noKey["user"].members().erase("CHANNEL_DIR_KEY");
    EXPECT_EQ(designs::getDirChannelName(base::Config(noKey), "owner1", ""), std::nullopt);
    noKey["user"]["CHANNEL_DIR_KEY"] = "";
    EXPECT_EQ(designs::getDirChannelName(base::Config(noKey), "owner1", ""), std::nullopt);
}

TEST(StoreDesign, WritesNameIntoTheFormAndAnnouncesOnceThereIsAPreview)
{
    dravo::testing::DesignServer server;
    designs::DesignStore store(server.services);
    Design d = Design::make("d1", "owner1", status::Design);
    d.name = "Grüße";
    d.description = "shelf";
    d.code = R"([{"type": "#Label", "form": {"size": 1.0, "name": "old"}}, {"type": "Text"}])";
    // With true as second argument the store queues one task. The second store below leaves it
    // out, and the queue stays at one.
    store.storeDesign(d, true);

    EXPECT_EQ(server.get("d1")->code,
              R"([{"type": "#Label", "form": {"size": 1.0, "name": "Gr\u00fc\u00dfe", )"
              R"("label_description": "shelf"}}, {"type": "Text"}])");
    // No preview yet: the preview task's own store announces it.
    EXPECT_TRUE(server.published().empty());
    EXPECT_EQ(server.tasks->pending(), 1u);

    d.preview = "data:image/png;base64,AAAA";
    store.storeDesign(d);
    auto published = server.published();
    ASSERT_EQ(published.size(), 1u);
    // This design has no parent folder, so the channel is the one of its owner, "owner1".
    EXPECT_EQ(published[0].first, "c6c2b1b56bc0b23d2d84fbc446a115e4");
    const base::Json& msg = published[0].second;
    EXPECT_EQ(
        base::toJson(msg),
        R"({"id": "d1", "type": "Design", "name": "Gr\u00fc\u00dfe", "description": "shelf", )"
        R"("timestamp": ")" +
            d.timestamp->toText() +
            R"(", "isParent": false, "preview": "/imgpreview?designId=d1"})");
    EXPECT_EQ(server.tasks->pending(), 1u);
}

TEST(StoreDesign, LabelWithoutFormIsRefusedBeforeTheStore)
{
    dravo::testing::DesignServer server;
    designs::DesignStore store(server.services);
    // The four texts are a label without a form, an empty list, an object in place of the list,
    // and no JSON. They share the id "bad", so one lookup after the loop covers them all.
    for (const char* code : {R"([{"type": "#Label"}])", "[]", R"({"form": {}})", "not json"}) {
        Design d = Design::make("bad", "owner1", status::Design);
        d.code = code;
        EXPECT_ANY_THROW(store.storeDesign(d, true)) << code;
    }
    EXPECT_FALSE(server.get("bad"));
    EXPECT_EQ(server.tasks->pending(), 0u);

    // Other kinds keep their content as it is.
    Design master = Design::make("m", "owner1", status::Master);
    master.code = R"({"a": 1.0})";
    store.storeDesign(master);
    EXPECT_EQ(server.get("m")->code, R"({"a": 1.0})");
}

TEST(DeleteDesign, RemovesAtOnceAndAnnouncesOnTheFolderChannel)
{
    dravo::testing::DesignServer server;
    designs::DesignStore store(server.services);
    Design d = server.add("g1", "owner1", status::Graphic, "folder9");
    // No store::put follows, so only the record handed to deleteDesign knows this key. The blob is
    // expected to outlive the record.
    d.blobKey = "k1";
    server.blobs.write("k1", "bytes");
    store.deleteDesign(d);
    EXPECT_FALSE(server.get("g1"));
    EXPECT_TRUE(server.blobs.hasContent("k1"));
    auto published = server.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, "f6962a59443017057642b0fa8e389d23");
    EXPECT_EQ(base::toJson(published[0].second), R"({"id": "g1", "type": "Deleted"})");
}

} // namespace

TEST(PreviewGroup, AUserIsAGroupOfHisOwnAndAClientsVisitorsAreOne)
{
    const std::string visitor = "T01234567-89ab-cdef-0123-456789abcdef";
    // Sets the remote address and the client address separately, so that a case can make them
    // differ and show that the group follows the client.
    const auto groupOf = [](const std::string& owner, const std::string& remote,
                            const std::string& client) {
        net::HttpRequest raw;
        raw.method = "POST";
        raw.target = "/design";
        raw.remoteAddress = remote;
        raw.client = client;
        return designs::previewGroup(owner, web::Request(std::move(raw)));
    };
    struct Case {
        std::string owner, remote, client, group;
    };
    const Case cases[] = {
        {"user@x", "127.0.0.1", "127.0.0.1", "user@x"},
        {visitor, "127.0.0.2", "127.0.0.2", "visitors at 127.0.0.2"},
        // Behind a trusted proxy: the client it forwards for.
        {visitor, "127.0.0.1", "127.0.0.9", "visitors at 127.0.0.9"},
        // An IPv6 client's whole /64, whatever address of it he comes from.
        {visitor, "2001:db8:1:2:aaaa::1", "2001:db8:1:2:aaaa::1", "visitors at 2001:db8:1:2::/64"},
        {visitor, "2001:db8:1:2:ffff::7", "2001:db8:1:2:ffff::7", "visitors at 2001:db8:1:2::/64"},
        // An IPv4 client of a listener for both keeps its own address.
        {visitor, "::ffff:192.0.2.7", "::ffff:192.0.2.7", "visitors at 192.0.2.7"},
        {visitor, "::ffff:192.0.2.8", "::ffff:192.0.2.8", "visitors at 192.0.2.8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(groupOf(c.owner, c.remote, c.client), c.group) << c.remote << " " << c.client;
}
