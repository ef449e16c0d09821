/*
 * Provisions a server from init.json, a JSON list of commands that add and delete users, import
 * packages and wiki archives and create applications. The tests reach that code in three ways: the
 * start sequence inside the MaintenanceServer constructor, a direct call of doInit, and a request
 * to /executeInit. A start logs a failure and goes on, and deletes the file after a complete run;
 * doInit throws and leaves the file, as does the request. So a file meant for the start must be
 * written before the server is constructed, and one meant for the other two after it.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/crypto.h"
#include "base/text.h"
#include "base/zip_writer.h"
#include "ops/init_file.h"
#include "ops/maintenance_server.h"
#include "records/design.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "store/query.h"
#include "web/task_queue.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::MaintenanceServer;
using dravo::testing::TempDir;

namespace {

// Gives one top-level member without outer braces, the form in which MaintenanceServer appends it
// to its own configuration. The file need not exist yet. `/` binds tighter than `+`, so the path
// is joined first.
std::string initConfig(const TempDir& dir)
{
    return R"("init": {"initFile": ")" + dir / "init.json" + R"("})";
}

/// A package of one label design "d".
std::string onePackage()
{
    const std::string code = R"([{"type": "#Label", "form": {}}])";
    base::Json manifest = base::parseJson(R"({"main": "d", "resources": [{"id": "d",
        "type": "Design", "parentDesign": "", "isParent": false, "file": "d.tmd",
        "meta": {"name": "Shipped", "description": "one"}}]})");
    // Hashes the same string that is stored as d.tmd below, so manifest and content still agree
    // when the design text is edited.
    manifest.at("resources")[0]["sha1"] = base::toHex(base::sha1(code));
    base::ZipWriter zip;
    zip.add("manifest.json", base::toJson(manifest));
    zip.add("d.tmd", code);
    return zip.finish();
}

// Looks up what a run left in the accounts. It holds a reference into the server's services, so it
// must not be used after that server is gone.
struct Provisioned {
    explicit Provisioned(MaintenanceServer& s) : accounts(s.services().get<auth::Accounts>()) {}
    std::optional<auth::LocalUser> account(const std::string& email)
    {
        return accounts.findByEmail(email);
    }
    // The role name is kept in the `edition` of the role record. A missing record or edition gives
    // "", so a comparison fails cleanly instead of reading an empty optional.
    std::string role(const std::string& email)
    {
        return accounts.roleRecord(accounts.getId(email))
            .value_or(auth::License{})
            .edition.value_or("");
    }
    auth::Accounts& accounts;
};

/// The reason of the last "init" failure, as logged.
std::string initFailure(MaintenanceServer& s)
{
    // The logger and the message must both be "init"; the reason itself is in the record's
    // exception text. An empty result means that no such failure was logged.
    for (const base::LogRecord& r : s.log().records())
        if (r.logger == "init" && r.message == "init")
            return r.exception;
    return "";
}

// Takes the place of the real wiki import and copies the bytes it is given, so they can be
// compared after the view has ended.
class WikiRecorder : public ops::WikiArchiveImport {
public:
    void importWiki(std::string_view zip) override { archives.emplace_back(zip); }
    std::vector<std::string> archives;
};

} // namespace

TEST(InitFile, AStartRunsEveryCommandAndDeletesTheFile)
{
    TempDir dir;
    // Written first because its path becomes part of the JSON below.
    const std::string package = dir.write("shop.pkg", onePackage());
    // The file opens with a UTF-8 byte order mark, which must not upset the parser. Among the
    // commands are some that have nothing to act on: a second "addUser" for Ada, the type
    // "AddUser" with a capital, a user who does not exist and a wiki archive that is not there.
    // None of them may stop the run.
    dir.write("init.json", "\xEF\xBB\xBF" + std::string(R"([
        {"type": "addUser", "email": "ada@example.com", "password": "s3cret", "name": "Ada",
         "role": "Admin"},
        {"type": "addUser", "email": "bob@example.com", "passwordHash": "abc123", "name": null,
         "role": "Operator"},
        {"type": "addUser", "email": "ada@example.com", "password": null, "name": "",
         "role": null},
        {"type": "AddUser", "email": "eve@example.com"},
        {"type": "addUser", "email": "cy@example.com", "password": "x", "name": "Cy",
         "role": "User"},
        {"type": "deleteUser", "email": "cy@example.com"},
        {"type": "deleteUser", "email": "nobody@example.com"},
        {"type": "importPackage", "source": ")") +
                               package + R"(", "user": "ada@example.com", "target": "shipped"},
        {"type": "importWiki", "source": ")" +
                               dir / "gone.zip" + R"("},
        {"type": "createApplication", "applicationName": "ERP", "applicationDescription": "d",
         "applicationIcon": "", "user": "ada@example.com", "redirectUrl": "https://erp/back",
         "clientId": "erp-client", "clientSecret": "erp-secret", "scope": "print"}
    ])");
    // The constructor runs the whole start sequence, so the file has been carried out when it
    // returns.
    MaintenanceServer s(dir, initConfig(dir));
    Provisioned p(s);

    std::optional<auth::LocalUser> ada = p.account("ada@example.com");
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->name, "Ada"); // the second command left it unchanged
    EXPECT_EQ(ada->passwordHash, auth::Accounts::hashPassword(*s.config, "s3cret"));
    EXPECT_EQ(p.role("ada@example.com"), "Admin");
    EXPECT_EQ(p.accounts.allByEmail().size(), 2u); // Ada once, Bob; Cy is gone, Eve skipped
    // A given passwordHash is stored as it stands, not hashed again.
    EXPECT_EQ(p.account("bob@example.com")->passwordHash, "abc123");
    EXPECT_EQ(p.role("bob@example.com"), "Operator");
    EXPECT_FALSE(p.account("cy@example.com"));
    // Deleting a user takes the role record along with the account.
    EXPECT_FALSE(p.accounts.roleRecord(p.accounts.getId("cy@example.com")));

    store::Database& db = s.services().get<store::Database>();
    // The design is stored under the command's "target", not under the package's own id "d", and
    // belongs to the account whose address was given as "user".
    std::optional<records::Design> shipped = store::getByKeyName<records::Design>(db, "shipped");
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->owner, p.accounts.getId("ada@example.com"));
    // A package is deleted once it has been imported.
    EXPECT_FALSE(std::filesystem::exists(package));
    // The preview the import asked for waits for the loop that was not yet running.
    EXPECT_GE(s.server->taskQueue().pending(), 1u);

    // The client id serves as the key name of the application.
    std::optional<auth::Application> erp = store::getByKeyName<auth::Application>(db, "erp-client");
    ASSERT_TRUE(erp);
    EXPECT_EQ(erp->owner, p.accounts.getId("ada@example.com"));
    EXPECT_EQ(erp->ownerEmail, "ada@example.com");
    EXPECT_EQ(erp->scope, "print");

    EXPECT_FALSE(std::filesystem::exists(dir / "init.json"));
    EXPECT_TRUE(s.log().contains("Init completed " + dir / "init.json"));
    EXPECT_TRUE(s.log().contains("Import source " + dir / "gone.zip"));
    // The log records down to DEBUG, so these checks cover the detailed messages too.
    EXPECT_FALSE(s.log().contains("s3cret"));
    EXPECT_FALSE(s.log().contains("erp-secret"));
    EXPECT_TRUE(initFailure(s).empty());
}

TEST(InitFile, AFailedRunKeepsWhatWasDoneAndTheFileForTheNextStart)
{
    TempDir dir;
    const std::string package = dir.write("shop.pkg", onePackage());
    // The third command has no "role". What stands before it must take effect, and it and the
    // fourth must not.
    dir.write("init.json", R"([
        {"type": "addUser", "email": "ada@example.com", "password": "first", "name": "Ada",
         "role": "Admin"},
        {"type": "importPackage", "source": ")" +
                               package + R"(", "userId": "u-1"},
        {"type": "addUser", "email": "bob@example.com", "password": "second", "name": "Bob"},
        {"type": "addUser", "email": "cy@example.com", "password": "third", "name": "Cy",
         "role": "User"}
    ])");
    {
        // The log is shared by the servers and cleared by each new one, so this run's messages
        // have to be checked before the next server is made.
        MaintenanceServer s(dir, initConfig(dir));
        Provisioned p(s);
        EXPECT_TRUE(p.account("ada@example.com"));
        EXPECT_FALSE(p.account("bob@example.com")); // its members are read before it acts
        EXPECT_FALSE(p.account("cy@example.com"));
        // Commands are counted from 1, so the number matches the third entry of the list.
        EXPECT_NE(initFailure(s).find("command 3 lacks the member \"role\""), std::string::npos);
        EXPECT_FALSE(s.log().contains("Init completed"));
        EXPECT_FALSE(s.log().contains("second"));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "init.json"));
    // The import had succeeded before the failure, so its source is already gone although
    // init.json stays.
    EXPECT_FALSE(std::filesystem::exists(package));

    // Mended, the file runs again from the top: the imported package is passed over.
    dir.write("init.json", R"([
        {"type": "importPackage", "source": ")" +
                               package + R"(", "userId": "u-1"},
        {"type": "addUser", "email": "bob@example.com", "password": "second", "name": "Bob",
         "role": "User"}
    ])");
    {
        // Uses the same folder, so the accounts of the first run are still in the database. The
        // missing package does not count as a failure, and the completed run deletes the file.
        MaintenanceServer s(dir, initConfig(dir));
        EXPECT_TRUE(Provisioned(s).account("bob@example.com"));
        EXPECT_FALSE(std::filesystem::exists(dir / "init.json"));
    }
    // With the file used up, a third start only notes that there is none.
    MaintenanceServer s(dir, initConfig(dir));
    EXPECT_TRUE(s.log().contains("Init file " + dir / "init.json" + " not found"));
}

TEST(InitFile, ErrorsNamePositionsAndMembersButNoValueOfTheFile)
{
    // Pairs a faulty file with a part of the expected message. In the first, the comma after the
    // password is missing: "hunter2" with its quotes fills columns 50 to 58, a space follows, and
    // the parser stops at the quote of "name" in column 60. The word "hunter2" sits where a
    // careless message might quote it.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"type": "addUser", "email": "a@b", "password": "hunter2" "name": "x"}])",
         "line 1 column 60"},
        {R"({"type": "addUser"})", "must hold a list of commands"},
        {R"([{"type": "deleteUser", "email": "a@b"}, "hunter2"])", "command 2 is not an object"},
        {R"([{"email": "hunter2"}])", "command 1 lacks the member \"type\""},
        {R"([{"type": "addUser", "email": "a@b", "password": ["hunter2"], "name": "", "role": ""}])",
         "member \"password\" of command 1 must be a text or null"},
        {R"([{"type": "createApplication", "applicationName": "hunter2"}])",
         "command 1 lacks the member \"applicationDescription\""},
        {R"([{"type": "importWiki", "source": 7}])",
         "member \"source\" of command 1 must be a text"},
    };
    TempDir dir;
    // No init.json exists yet, so the start runs nothing and the cases below go through doInit
    // alone.
    MaintenanceServer s(dir, initConfig(dir));
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        dir.write("init.json", text);
        try {
            ops::doInit(s.services());
            // ADD_FAILURE lets the loop go on to the other cases, where FAIL would leave the test.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        }
    }
    // An empty list, an empty object and an empty text hold no command.
    for (const char* text : {"[]", "{}", "\"\""}) {
        // Only an empty object passes; the table above has one with a member, which is refused.
        // The last text is a JSON string of no characters.
        dir.write("init.json", text);
        EXPECT_NO_THROW(ops::doInit(s.services())) << text;
    }
}

TEST(InitFile, AStartWithoutAUsableFileRunsNothingAndGoesOn)
{
    TempDir dir;
    // A folder of that name exists but is no file to read, so it is treated as not found.
    std::filesystem::create_directory(dir / "init.json");
    {
        MaintenanceServer s(dir, initConfig(dir));
        EXPECT_TRUE(s.log().contains("Init file " + dir / "init.json" + " not found"));
    }
    {
        // An empty path switches the feature off: nothing is looked for and nothing is logged
        // about it.
        MaintenanceServer s(dir, R"("init": {"initFile": ""})");
        EXPECT_FALSE(s.log().contains("Init file"));
        EXPECT_TRUE(initFailure(s).empty());
    }
    // A configuration that lacks the key: logged, and the start goes on.
    MaintenanceServer s(dir, R"("*init": true, "init": {})");
    // The message names the missing key by its full path.
    EXPECT_NE(initFailure(s).find("init.initFile"), std::string::npos);
}

TEST(InitFile, DeletingAUserEndsTheirTokensAndAWikiExportIsImported)
{
    TempDir dir;
    MaintenanceServer s(dir, initConfig(dir));
    WikiRecorder wiki;
    // Provided under the interface type, and before doInit, so that the "importWiki" command finds
    // the recorder.
    s.services().provide<ops::WikiArchiveImport>(wiki);
    auto& accounts = s.services().get<auth::Accounts>();
    accounts.setUser("ada@example.com", {.pwd = "pw", .type = "Admin"});
    // The grant names the account by its id and by its key name, tying the token to the user who
    // is deleted below.
    auth::TokenGrant grant;
    grant.clientId = "c";
    grant.user = accounts.getId("ada@example.com");
    grant.accountId = accounts.findByEmail("ada@example.com")->key_name.value_or("");
    store::MemoryCache& cache = s.services().get<store::MemoryCache>();
    const std::string token = auth::createAccessToken(cache, grant).first;
    // Shows that the token works beforehand, so that its later absence can be put down to the
    // deletion.
    ASSERT_TRUE(auth::findAccessToken(cache, accounts, token));

    const std::string archive = dir.write("help.zip", "PK-archive");
    dir.write("init.json", R"([{"type": "deleteUser", "email": "ada@example.com"},
        {"type": "importWiki", "source": ")" +
                               archive + R"("}])");
    ops::doInit(s.services());
    EXPECT_FALSE(auth::findAccessToken(cache, accounts, token));
    EXPECT_FALSE(accounts.findByEmail("ada@example.com"));
    // The archive reaches the importer once and unchanged. Its bytes need not be a real zip, as
    // the recorder does not open them.
    EXPECT_EQ(wiki.archives, std::vector<std::string>{"PK-archive"});
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(std::filesystem::exists(dir / "init.json")); // doInit never deletes the file
}

TEST(InitFile, OnlyAnAdministratorRunsTheFileOnRequest)
{
    TempDir dir;
    MaintenanceServer s(dir, initConfig(dir));
    // Written after the start, which would otherwise have run and deleted it.
    dir.write("init.json", R"([{"type": "addUser", "email": "new@example.com", "password": "p",
        "name": "New", "role": "User"}])");
    auto& accounts = s.services().get<auth::Accounts>();

    // Nobody signed in goes to sign-in; an Operator is told that the page needs the role.
    net::HttpResponse visitor = s.serve("GET", "/executeInit", std::string());
    EXPECT_EQ(visitor.status, 302);
    EXPECT_NE(visitor.headers.get("Location", "").find("/login"), std::string::npos);
    EXPECT_EQ(s.serve("GET", "/executeInit", s.signIn("op@example.com", "Operator")).status, 403);
    // Neither refused request may have run the file.
    EXPECT_FALSE(accounts.findByEmail("new@example.com"));
    net::HttpResponse ran = s.serve("GET", "/executeInit", s.signIn("admin@example.com", "Admin"));
    EXPECT_EQ(ran.status, 302);
    // A successful run sends the browser back to the start page.
    EXPECT_EQ(ran.headers.get("Location", ""), "/");
    EXPECT_TRUE(accounts.findByEmail("new@example.com"));
    // Unlike a start, a request keeps the file, so it can be run again.
    EXPECT_TRUE(std::filesystem::exists(dir / "init.json"));
}

TEST(InitFile, ARequestWithoutAFileToRunSaysSo)
{
    TempDir dir;
    // Holds a configuration and the text the page must show. An empty path and a path with no file
    // both answer 404, but with different explanations.
    const struct {
        std::string config;
        std::string answer;
    } cases[] = {
        {R"("init": {"initFile": ""})", "No init file is configured (init.initFile)."},
        {initConfig(dir), "The init file \"" + dir / "init.json" + "\" does not exist."},
    };
    for (const auto& c : cases) {
        // The configuration is read when a server is built, so each case needs its own.
        MaintenanceServer s(dir, c.config);
        net::HttpResponse answer =
            s.serve("GET", "/executeInit", s.signIn("admin@example.com", "Admin"));
        EXPECT_EQ(answer.status, 404);
        EXPECT_NE(answer.body.find(c.answer), std::string::npos) << answer.body;
    }
}
