/*
 * Sends requests to the device administration and management pages in process and checks both the
 * answers and what they leave in the store, the master cache and the device. The DevicePages
 * fixture adds three users of different roles, one live null device and the two page routes to a
 * MasterServer; as() then sends a request in the name of one of them. Start and Stop take effect
 * on the event loop, so tests wait for the loop before they read a status. The last test leaves
 * the pages out and looks at the events a device publishes itself.
 */
#include "../production/master_server.h"
#include "devices/device_directory.h"
#include "devices/device_pages.h"
#include "devices/null_device.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::HttpAnswer;
using dravo::testing::MasterServer;

namespace {

base::Json deviceConfig()
{
    base::Json tree = dravo::testing::masterServerConfig();
    // "line1" has a master to bind and "bare" has none, which gives the tests one configured
    // device of each kind.
    tree["interfaces"] = base::parseJson(R"({"devices": {
        "line1": {"entryPoint": "standalone.nulldevice.NullDeviceFactory", "master": "m1"},
        "bare": {"entryPoint": "standalone.nulldevice.NullDeviceFactory"}}})");
    return tree;
}

// The device pages over the master routes, with an Admin "ann", a Device user "dev" and an
// Operator "olga", and the null device "line1" running.
struct DevicePages : MasterServer {
    // The live device gets an empty entry of its own; its master "m1" stands in the configuration
    // tree. "bare" is configured but never added to the directory, so a page that lists it must
    // have read the configuration.
    DevicePages() : MasterServer(deviceConfig())
    {
        for (auto [id, role] :
             {std::pair{"ann", "Admin"}, {"dev", "Device"}, {"olga", "Operator"}}) {
            auth::License license;
            license.key_name = id;
            license.id = id;
            license.email = std::string(id) + "@x";
            license.edition = role;
            store::put(db, license);
        }
        line = devices::makeDevice<devices::NullDevice>(
            devices::DeviceSetup{loop, config, base::Json::object(), nullptr, "line1"});
        directory.add("line1", line);
        services.provide(directory);
        devices::registerDevicePages(registry);
        app = std::make_unique<web::Application>(
            web::RouteList{{"/deviceAdmin", "device.DeviceAdminHandler"},
                           {"/deviceManagement", "device.DeviceManagementHandler"}},
            registry, services);
    }

    HttpAnswer as(const std::string& user, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& params = {})
    {
        // An empty user sends no X-User header at all, which stands for a visitor who has not
        // signed in.
        return send(method, target, params,
                    user.empty()
                        ? std::vector<std::pair<std::string, std::string>>{}
                        : std::vector<std::pair<std::string, std::string>>{{"X-User", user}});
    }

    devices::DeviceDirectory directory;
    std::shared_ptr<devices::NullDevice> line;
};

} // namespace

TEST(DeviceAdmin, ResetsTheMasterInRecordAndCacheSoThatNoOldValueComesBack)
{
    DevicePages pages;
    // The stored record says 41 and the cached set will say 57, so a reset that missed either
    // place would let a label number survive. Afterwards both must hold exactly the two posted
    // values, with no _labelNo.
    pages.addRecord("m1", R"({"main": "old", "deviceId": "line1", "_labelNo": 41})");
    // The production has counted on since: its values are in the cached set only.
    pages.masters.update("m1", [](base::Json& values) { values["_labelNo"] = 57; });

    const HttpAnswer saved = pages.as("ann", "POST", "/deviceAdmin",
                                      {{"main", "crate"}, {"device", "line1"}, {"user", "dev"}});
    ASSERT_EQ(saved.status(), 302) << saved.body();
    EXPECT_EQ(saved.header("Location"), "/designlist");
    const base::Json expected = base::parseJson(R"({"main": "crate", "deviceId": "line1"})");
    EXPECT_EQ(base::parseJson(pages.storedCode("m1")), expected);
    EXPECT_EQ(*pages.masters.masterGet("m1"), expected) << "the cached set was replaced too";
    const auto record = store::getByKeyName<records::Design>(pages.db, "m1");
    EXPECT_EQ(record->owner, "dev");
    EXPECT_EQ(record->description, "Device Control");
    EXPECT_EQ(record->name, "line1");
}

TEST(DeviceAdmin, CreatesAMissingMasterAndRefusesWhatItCannotBind)
{
    DevicePages pages;
    // No record "m1" was added beforehand, so this post has to create it.
    ASSERT_EQ(
        pages.as("ann", "POST", "/deviceAdmin", {{"main", "crate"}, {"device", "line1"}}).status(),
        302);
    const auto created = store::getByKeyName<records::Design>(pages.db, "m1");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "m1");
    EXPECT_EQ(created->status, "Master");
    EXPECT_EQ(created->owner, "") << "an absent user is stored as it reads";

    // "nosuch" is not configured and "bare" has no master: there is nothing to bind in either
    // case.
    for (const char* device : {"nosuch", "bare"})
        EXPECT_EQ(
            pages.as("ann", "POST", "/deviceAdmin", {{"main", "x"}, {"device", device}}).status(),
            400)
            << device;
    // A user without the role is told so, nobody signed in is sent to sign-in; neither binds.
    EXPECT_EQ(
        pages.as("olga", "POST", "/deviceAdmin", {{"main", "x"}, {"device", "line1"}}).status(),
        403);
    EXPECT_NE(pages.as("", "POST", "/deviceAdmin", {{"main", "x"}, {"device", "line1"}})
                  .header("Location")
                  .find("/login?"),
              std::string::npos);
    // The refused posts carried "x" as main, so finding "crate" still in place shows that none of
    // them wrote anything.
    EXPECT_EQ(base::parseJson(pages.storedCode("m1")),
              base::parseJson(R"({"main": "crate", "deviceId": "line1"})"));
}

TEST(DeviceAdmin, OffersTheDevicesAndTheAdminsBeforeTheDeviceUsers)
{
    DevicePages pages;
    // The query decodes to <crate>, which must come back as text in the attribute and not as a
    // tag.
    const HttpAnswer page = pages.as("ann", "GET", "/deviceAdmin?design=%3Ccrate%3E");
    ASSERT_EQ(page.status(), 200);
    const std::string& html = page.body();
    EXPECT_NE(html.find(R"(value="&lt;crate&gt;")"), std::string::npos) << "escaped design id";
    EXPECT_NE(html.find(R"(<option value="line1">)"), std::string::npos);
    EXPECT_NE(html.find(R"(<option value="bare">)"), std::string::npos);
    // The order of the options is read from their offsets in the page.
    const auto ann = html.find(R"(value="ann")");
    const auto dev = html.find(R"(value="dev")");
    ASSERT_NE(ann, std::string::npos);
    EXPECT_LT(ann, dev);
    // An Operator is neither an Admin nor a Device user and is not offered as owner.
    EXPECT_EQ(html.find(R"(value="olga")"), std::string::npos);
    EXPECT_EQ(pages.as("olga", "GET", "/deviceAdmin").status(), 403);
    EXPECT_NE(pages.as("", "GET", "/deviceAdmin").header("Location").find("/login?"),
              std::string::npos);
}

TEST(DeviceManagement, StopsAndStartsOnTheLoopAndRefusesOthers)
{
    DevicePages pages;
    const HttpAnswer page = pages.as("ann", "GET", "/deviceManagement");
    EXPECT_NE(page.body().find(R"(data-status="Connected")"), std::string::npos);
    EXPECT_EQ(pages.as("olga", "POST", "/deviceManagement", {{"device", "line1"}, {"op", "Stop"}})
                  .status(),
              403);
    // The words are matched with their case. Anything else still redirects to the page as a
    // success would, so the status has to be checked separately.
    for (const char* op : {"stop", "STOP", ""})
        EXPECT_EQ(pages.as("ann", "POST", "/deviceManagement", {{"device", "line1"}, {"op", op}})
                      .header("Location"),
                  "/deviceManagement");
    // The loop runs on another thread. A task posted now runs after those the request has already
    // posted, so once the promise is set the earlier Stop or Start is done. Calling this on the
    // loop thread would block forever, as the task could not run.
    auto settled = [&] {
        std::promise<void> done;
        pages.loop.post([&] { done.set_value(); });
        done.get_future().wait();
        return pages.line->deviceStatus();
    };
    EXPECT_EQ(settled(), devices::DeviceStatus::Connected) << "only the exact words act";
    pages.as("ann", "POST", "/deviceManagement", {{"device", "line1"}, {"op", "Stop"}});
    EXPECT_EQ(settled(), devices::DeviceStatus::Stopped);
    pages.as("ann", "POST", "/deviceManagement", {{"device", "line1"}, {"op", "Start"}});
    EXPECT_EQ(settled(), devices::DeviceStatus::Connected);
    const HttpAnswer unknown =
        pages.as("ann", "POST", "/deviceManagement", {{"device", "nosuch"}, {"op", "Stop"}});
    EXPECT_EQ(unknown.status(), 400);
    EXPECT_EQ(unknown.body(), "No device nosuch is configured.");
}

TEST(DeviceManagement, SaysWhyAStartFailedAndKeepsTheStatus)
{
    // A device whose start fails at once, as a watched folder whose folder is missing does.
    struct NoFolder : devices::Device {
        devices::DeviceStatus deviceStatus() const override
        {
            return devices::DeviceStatus::Stopped;
        }
        void startDevice() override { throw base::SystemError("Cannot watch in: No such file"); }
        void stopDevice() override {}
    };
    DevicePages pages;
    pages.directory.add("folder", std::make_shared<NoFolder>());
    // A failed start answers 409 with the page itself instead of a redirect, so that the reason
    // and the device table can be shown together.
    const HttpAnswer page =
        pages.as("ann", "POST", "/deviceManagement", {{"device", "folder"}, {"op", "Start"}});
    EXPECT_EQ(page.status(), 409);
    EXPECT_NE(page.body().find("folder could not be started: Cannot watch in: No such file"),
              std::string::npos)
        << page.body();
    EXPECT_NE(page.body().find(R"(<tr data-device="folder">)"), std::string::npos);
}

TEST(DeviceStatusEvents, GoOutOnTheMastersChannelWithTheTimeOfTheUpdate)
{
    DevicePages pages;
    // This device is separate from the fixture's running "line1": it has its own entry with a
    // master and is given the pubSub to publish on.
    auto device = devices::makeDevice<devices::NullDevice>(devices::DeviceSetup{
        pages.loop, pages.config, base::parseJson(R"({"master": "m1"})"), &pages.pubSub, "line1"});
    device->updateStatus(base::parseJson(R"({"_status": "Disconnected"})"));
    const auto published = pages.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, "m1");
    const base::Json& update = published[0].second.at("update");
    EXPECT_EQ(update.at("_status").text(), "Disconnected");
    // The text depends on the clock, so just its length is checked.
    EXPECT_EQ(update.at("_lastUpdate").text().size(), 19u) << update.at("_lastUpdate").text();

    // Without a master the event is dropped with a log line, and the caller goes on.
    auto bare = devices::makeDevice<devices::NullDevice>(
        devices::DeviceSetup{pages.loop, pages.config, base::Json::object(), &pages.pubSub, "x"});
    EXPECT_NO_THROW(bare->updateStatus(base::parseJson(R"({"_status": "Disconnected"})")));
    // published() keeps what it has already returned, so a count that is still 1 means the second
    // device added nothing.
    EXPECT_EQ(pages.published().size(), 1u);
}
