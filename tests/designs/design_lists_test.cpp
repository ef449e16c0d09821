/*
 * Checks the lists made from design records: the template list, the list pages and the grouped
 * JSON of DesignListProducer. Records are stored through DesignServer, given fixed times where
 * order counts, and read back by calling the list classes or by sending a request. The producer
 * joins a user's own records with those that a dependency walk reports, and ListedWalk lets a test
 * choose what is reported. A stamp() has to follow the last put of its record, or the time it set
 * is lost.
 */
#include "auth/records.h"
#include "base/json.h"
#include "designs/design_fixture.h"
#include "designs/design_list_producer.h"
#include "designs/design_lists.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::DesignServer;

namespace {

/// Sets the stored time of a record, which every `put` renews.
void stamp(DesignServer& server, const std::string& id, const std::string& time)
{
    // Goes past store::put with plain SQL. Both values are joined into the statement as they are,
    // so they must hold no single quote; an id without a record changes nothing.
    store::DbAccess access(server.db);
    access.execute("update Design set timestamp='" + time + "' where key_name='" + id + "'");
}

// Stores the record twice, first through add() and then with the fields that make it a template.
// The group decides which template list it belongs to. The blob key follows from the id, so "g1"
// gets "k-g1".
records::Design templateDesign(DesignServer& server, const std::string& id, const std::string& name,
                               std::string_view status, const std::string& group = "Template@en")
{
    records::Design d = server.add(id, "author", status);
    d.name = name;
    d.templateGroup = group;
    d.blobKey = "k-" + id;
    store::put(server.db, d);
    return d;
}

/// A walk that reports what it is given, as the label engine's would.
class ListedWalk : public designs::DependencyWalk {
public:
    explicit ListedWalk(std::vector<std::string> ids, bool failAtEnd = false)
        : ids_(std::move(ids)), failAtEnd_(failAtEnd)
    {
    }
    // Ignores which design is asked for and reports the given ids in their order, whether or not
    // they have a record.
    void saveDesign(const std::string&, designs::ResourceTarget& target) const override
    {
        for (const std::string& id : ids_)
            target.writeResource(id, base::Json::object(), "");
        // Thrown after the ids have been handed over, so a test can see whether they are kept.
        if (failAtEnd_)
            throw base::ValueError("a sub-label that does not load");
    }

private:
    std::vector<std::string> ids_;
    bool failAtEnd_;
};

// A row is an array with the id in front. The blank row that opens each group shows up as "" in
// the result.
std::vector<std::string> idsIn(const base::Json& rows)
{
    std::vector<std::string> out;
    for (const base::Json& row : rows.items())
        out.push_back(row[0].text());
    return out;
}

} // namespace

TEST(DesignsTemplateList, LinksEachKindAndSortsByNameBytes)
{
    DesignServer server;
    templateDesign(server, "d1", "b", "Design");
    templateDesign(server, "p1", "Etiketten Übersicht/2", "Package");
    templateDesign(server, "f1", "a", "Font");
    templateDesign(server, "g1", "B", "Graphic");
    // This one is in the right group but deleted, and the next is in the group of another
    // language. Both are named "A" and would come first if they were let in.
    templateDesign(server, "gone", "A", "Deleted");
    templateDesign(server, "other", "A", "Design", "Template@de");
    stamp(server, "d1", "2021-02-03 04:05:06.789000");

    const base::Json list =
        designs::TemplateList(server.db).list("Template@en", "http://127.0.0.1:8080");
    std::vector<std::string> order;
    for (const base::Json& t : list.items())
        order.push_back(t.at("id").text());
    // Bytes put capitals before small letters: "B" is 0x42 and "a" is 0x61, so g1 precedes f1.
    EXPECT_EQ(order, (std::vector<std::string>{"g1", "p1", "f1", "d1"})); // B, E, a, b

    // Finds an entry by id, so the checks below do not depend on the order; gives an empty value
    // if the id is not listed.
    auto item = [&](const std::string& id) {
        for (const base::Json& t : list.items())
            if (t.at("id").text() == id)
                return t;
        return base::Json();
    };
    // The fragment is the percent-encoded object {"designId": "d1"}.
    EXPECT_EQ(item("d1").at("href").text(), "/jqedit.html#%7B%22designId%22%3A%20%22d1%22%7D");
    EXPECT_EQ(item("d1").at("useUrl").text(), "http://127.0.0.1:8080/print2.html#d1");
    // The stored time has a fraction of a second, which is cut off here.
    EXPECT_EQ(item("d1").at("timestampFormated").text(), "2021-02-03 04:05:06");
    EXPECT_EQ(item("d1").at("readWrite"), false);
    // A package is offered as a .zip under its own name. Ü becomes %C3%9C, while the slash stays
    // as it is.
    EXPECT_EQ(item("p1").at("href").text(),
              "/designBlob/p1?extension=.zip&filename=Etiketten%20%C3%9Cbersicht/2");
    EXPECT_EQ(item("f1").at("href").text(), "/designBlob/f1?extension=.ttf");
    EXPECT_FALSE(item("f1").contains("useUrl"));
    EXPECT_EQ(item("g1").at("href").text(), "/blob/k-g1");
}

TEST(DesignsDesignList, AnAdminMayListAnotherUsersDesignsAndNobodyElse)
{
    DesignServer server;
    auth::createTables(server.db);
    auth::User u2;
    u2.key_name = "u2";
    u2.email = "u2@example.com";
    store::put(server.db, u2);
    server.identity.roles["boss"] = "Admin";
    server.identity.roles["plain"] = "User";

    // The page shows whose list it is in data-for-user, so the checks read the user from there and
    // the address from the heading.
    dravo::testing::Answer admin = server.send("GET", "/designlist", {{"forUser", "u2"}}, "boss");
    ASSERT_EQ(admin.status(), 200) << admin.body();
    EXPECT_NE(admin.body().find("data-for-user=\"u2\""), std::string::npos);
    EXPECT_NE(admin.body().find(" - u2@example.com"), std::string::npos);

    // The same request by a user who is no Admin is not refused: it gives that user's own list,
    // and the address of u2 must not appear.
    dravo::testing::Answer plain = server.send("GET", "/designlist", {{"forUser", "u2"}}, "plain");
    ASSERT_EQ(plain.status(), 200);
    EXPECT_NE(plain.body().find("data-for-user=\"plain\""), std::string::npos);
    EXPECT_EQ(plain.body().find("u2@example.com"), std::string::npos);

    EXPECT_EQ(server.send("GET", "/designlist").status(), 302); // sign in first
}

TEST(DesignsDesignList, TheTemplatePageListsTheLanguagesTemplatesAndTheDeviceListTheMasters)
{
    DesignServer server;
    server.identity.roles["u1"] = "User";
    // Belongs to the English group by default, and the request below names no language.
    templateDesign(server, "t1", "Shelf label", "Design");
    dravo::testing::Answer page = server.send("GET", "/templatelist", {}, "u1");
    ASSERT_EQ(page.status(), 200);
    EXPECT_NE(page.body().find("Shelf label"), std::string::npos);
    EXPECT_NE(page.body().find("/editLayout?template=t1"), std::string::npos);

    // Stored before m1, yet it has to come after it on the page.
    server.add("m2", "u1", "Master");
    records::Design m1 = server.add("m1", "u1", "Master");
    m1.name = "First master";
    store::put(server.db, m1);
    server.add("d1", "u1", "Design");
    server.add("m9", "u2", "Master");
    dravo::testing::Answer devices = server.send("GET", "/devicelist", {}, "u1");
    ASSERT_EQ(devices.status(), 200);
    const std::string& body = devices.body();
    EXPECT_NE(body.find("First master"), std::string::npos);
    EXPECT_NE(body.find("master=m2"), std::string::npos);
    // d1 is no master and m9 belongs to another user, so neither may be offered as a device.
    EXPECT_EQ(body.find("master=d1"), std::string::npos);
    EXPECT_EQ(body.find("master=m9"), std::string::npos);
    EXPECT_LT(body.find("First master"), body.find("name of m2"));
}

TEST(DesignsProducer, WithNothingToListGivesTheThreeBlankLists)
{
    DesignServer server;
    designs::DesignOnlyWalk walk(server.db);
    designs::DesignListProducer producer(server.config, server.db, walk);
    producer.includeTemplates = false;
    // Compared as text, so the order of the members is checked too. Each list keeps its blank row
    // even with no record, and without a user there is no channel.
    EXPECT_EQ(base::toJson(producer.analyze("", "")),
              R"({"Data": [["", "", ""]], "Graphic": [["", "", ""]], "Design": [["", "", ""]], )"
              R"("dirChannel": null})");
}

TEST(DesignsProducer, GroupsOwnAndWalkedRecordsNewestFirstThenTemplatesByName)
{
    DesignServer server;
    server.add("g1", "u1", "Graphic");
    server.add("d1", "u1", "Data");
    server.add("f1", "u1", "Folder");
    server.add("m1", "u1", "Master", "f1");
    server.add("x1", "u1", "Deleted");
    server.add("sub", "u2", "Design");
    templateDesign(server, "t2", "b", "Design");
    templateDesign(server, "t1", "a", "Design");
    // A template that u1 owns qualifies both as an own record and as a template.
    records::Design own = templateDesign(server, "t3", "c", "Design");
    own.owner = "u1";
    store::put(server.db, own);
    // All puts are done by now. From new to old the order is sub, g1, m1, f1, d1, t3.
    stamp(server, "g1", "2021-02-03 04:05:09");
    stamp(server, "d1", "2021-02-03 04:05:06");
    stamp(server, "f1", "2021-02-03 04:05:07");
    stamp(server, "m1", "2021-02-03 04:05:08");
    stamp(server, "sub", "2021-02-03 04:05:10");
    stamp(server, "t3", "2021-02-03 04:05:01");

    // The walk reaches another user's sub-label and an id without a record.
    ListedWalk walk({"sub", "missing", "g1"});
    // g1 is an own record and is also reported by the walk, but may appear once. The id without a
    // record is left out.
    designs::DesignListProducer producer(server.config, server.db, walk);
    producer.language = "en";
    const base::Json map = producer.analyze("u1", "top");

    std::vector<std::string> members;
    for (const auto& [name, value] : map.members())
        members.push_back(name);
    // Data, Graphic and Design lead even when they are empty, and other kinds follow if there are
    // records of them. The deleted x1 opens no group.
    EXPECT_EQ(members, (std::vector<std::string>{"Data", "Graphic", "Design", "dirChannel",
                                                 "Master", "Folder"}));
    EXPECT_EQ(idsIn(map.at("Graphic")), (std::vector<std::string>{"", "g1"}));
    EXPECT_EQ(idsIn(map.at("Data")), (std::vector<std::string>{"", "d1"}));
    // Newest first, then the templates by name; the user's own template twice.
    EXPECT_EQ(idsIn(map.at("Design")),
              (std::vector<std::string>{"", "sub", "t3", "t1", "t2", "t3"}));
    // Index 1, because the blank row is at index 0.
    EXPECT_EQ(map.at("Data")[1],
              base::parseJson(R"(["d1", "name of d1", "", "2021-02-03 04:05:06"])"));
    EXPECT_TRUE(map.at("dirChannel").isText());

    // The same producer is used again with other settings. Four members mean that Master and
    // Folder are gone, Graphic is down to its blank row, and t3 appears once since templates are
    // off.
    producer.designOnly = true;
    producer.includeTemplates = false;
    const base::Json designsOnly = producer.analyze("u1", "top", true);
    EXPECT_EQ(designsOnly.size(), 4u);
    EXPECT_EQ(idsIn(designsOnly.at("Graphic")), (std::vector<std::string>{""}));
    EXPECT_EQ(idsIn(designsOnly.at("Design")), (std::vector<std::string>{"", "sub", "t3"}));
}

TEST(DesignsProducer, KeepsWhatAFailingWalkReachedAndTheRootOnlyRecords)
{
    DesignServer server;
    server.add("f1", "u1", "Folder");
    server.add("inside", "u1", "Design", "f1");
    server.add("top", "u1", "Design");
    server.add("deep", "u2", "Design", "f9");
    // Reports one id and then throws; analyze() has to catch that and keep the id.
    ListedWalk walk({"deep"}, true);
    designs::DesignListProducer producer(server.config, server.db, walk);
    producer.includeTemplates = false;
    // The last argument limits the user's own records to the top level, so "inside" is left out.
    // "deep" lies in a folder too but stays, because the walk reported it.
    const base::Json map = producer.analyze("u1", "top", true);
    std::vector<std::string> ids = idsIn(map.at("Design"));
    // These records have no fixed times, so the test sorts the ids instead of relying on their
    // order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"", "deep", "top"}));

    // Without the label engine the walk reports the design itself.
    designs::DesignOnlyWalk own(server.db);
    designs::DesignListProducer plain(server.config, server.db, own);
    plain.includeTemplates = false;
    EXPECT_EQ(idsIn(plain.analyze("", "deep").at("Design")),
              (std::vector<std::string>{"", "deep"}));
    // f1 is a folder, so the Design group gets nothing but its blank row.
    EXPECT_EQ(idsIn(plain.analyze("", "f1").at("Design")), (std::vector<std::string>{""}));
}

TEST(DesignsProducer, AnswersTheRequestsOwnerOverHttp)
{
    DesignServer server;
    server.add("g1", "u1", "Graphic");
    // The request does not name an owner; the records listed are those of the signed-in user.
    dravo::testing::Answer answer =
        server.send("GET", "/designlistjson", {{"includeTemplates", "false"}}, "u1");
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(idsIn(base::parseJson(answer.body()).at("Graphic")),
              (std::vector<std::string>{"", "g1"}));
}
