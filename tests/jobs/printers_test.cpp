/*
 * Checks printer registration at two levels: the RegisterPrinters function itself and the web
 * route that calls it for a token's user. Both run on a real store for the printer records but on
 * a fake job queue, which records the order in which jobs are handed out again and can fail at a
 * chosen job. The tests pin down that a printer's first registration is final, that a known
 * printer still gets its unfinished jobs again, and that a failure stops the call at that point
 * while keeping what was done before it. The route tests add token checks, parameter defaults and
 * the form of the answer.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/registry.h"
#include "base/text.h"
#include "jobs/printers.h"
#include "jobs/registration.h"
#include "records/design.h"
#include "records/printer.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "store/query.h"
#include "store/store_fixture.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/page_templates.h"
#include "web/services.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::jobs {
namespace {

/// The job queue as registration sees it: jobs with a target and a status, and the order in
/// which they were handed out again.
class FakeJobs : public PendingJobs {
public:
    // A status of nullopt models a job record whose status is null, which differs from a job that
    // is not there.
    struct Stored {
        std::string id, target;
        std::optional<std::string> status;
    };

    // Jobs are returned whatever their status, in stored order. Choosing those that are unfinished
    // is therefore left to RegisterPrinters, and the tests can see whether it chooses rightly.
    std::vector<Job> jobsFor(const std::string& printerId) override
    {
        std::vector<Job> out;
        for (const Stored& j : jobs)
            if (j.target == printerId)
                out.push_back({j.id, j.status});
        return out;
    }
    // The status changes and the id is recorded before the throw, so a failing job still shows up
    // in `delivered`. An unknown id changes no job but is recorded as well.
    void requeue(const std::string& jobId) override
    {
        for (Stored& j : jobs)
            if (j.id == jobId)
                j.status = "Queued";
        delivered.push_back(jobId);
        if (jobId == failOn)
            throw base::Error("delivery failed");
    }
    // Gives "(null)" for a job without a status and "(none)" for an unknown id, so a failed
    // expectation tells the two apart.
    std::string statusOf(const std::string& id) const
    {
        for (const Stored& j : jobs)
            if (j.id == id)
                return j.status.value_or("(null)");
        return "(none)";
    }

    std::vector<Stored> jobs;
    // Ids in the order of the requeue calls, with repeats; tests clear it to look at one call
    // alone.
    std::vector<std::string> delivered;
    // The id of the job whose requeue throws.
    std::string failOn;
};

using List = std::vector<std::string>;

// Makes a complete entry without an address. The description is derived from the device, so
// entry("Zebra@hall") has "desc of Zebra@hall" and a mix-up of the two fields would show.
PrinterEntry entry(std::string device, std::string type = "printserver")
{
    return PrinterEntry{device, "desc of " + device, type, std::nullopt};
}

class RegisterPrintersTest : public ::testing::Test, public testing::StoreFixture {
protected:
    RegisterPrintersTest() { records::createTables(db); }

    // Reads the record anew on each call, so a test sees what was stored and not an object kept
    // from earlier.
    std::optional<records::Printer> printer(const std::string& id)
    {
        return store::getByKeyName<records::Printer>(db, id);
    }

    FakeJobs jobs;
};

TEST_F(RegisterPrintersTest, TheFirstRegistrationFixesAPrinterAndEveryOneRestartsItsJobs)
{
    // One job for nearly each status, so that the choice is tested from both sides. "Queued ESL"
    // catches a comparison by prefix, the null status catches an unchecked read, and j-other
    // belongs to another printer.
    jobs.jobs = {{"j-new", "p1", "New"},           {"j-q", "p1", "Queued"},
                 {"j-creating", "p1", "Creating"}, {"j-dl", "p1", "Downloading"},
                 {"j-ready", "p1", "Ready"},       {"j-other", "p2", "Printing"},
                 {"j-printing", "p1", "Printing"}, {"j-printed", "p1", "Printed"},
                 {"j-error", "p1", "Error"},       {"j-deleted", "p1", "Deleted"},
                 {"j-esl", "p1", "Queued ESL"},    {"j-null", "p1", std::nullopt}};
    RegisterPrinters(db, jobs, {{"p1", entry("Zebra@hall")}}, "ann");

    std::optional<records::Printer> p = printer("p1");
    // The copy in `p` is kept for the comparison of timestamps after the second registration.
    ASSERT_TRUE(p && p->timestamp);
    EXPECT_EQ(p->id, "p1");
    EXPECT_EQ(p->name, "Zebra@hall");
    EXPECT_EQ(p->description, "desc of Zebra@hall");
    EXPECT_EQ(p->deviceType, "printserver");
    EXPECT_EQ(p->owner, "ann");
    EXPECT_EQ(p->deviceAddress, std::nullopt);
    // "Queued", "Downloading" and "Printing" count as unfinished, and the jobs go out in the order
    // the queue listed them, not grouped by status.
    EXPECT_EQ(jobs.delivered, (List{"j-q", "j-dl", "j-printing"}));
    // These jobs must not have been turned into "Queued"; j-null needs no entry here because the
    // exact list of deliveries above already leaves it out.
    for (const char* kept :
         {"j-new", "j-creating", "j-ready", "j-printed", "j-error", "j-deleted", "j-esl"})
        EXPECT_NE(jobs.statusOf(kept), "Queued") << kept;
    EXPECT_EQ(jobs.statusOf("j-other"), "Printing");

    // Another name, kind, address and owner change nothing, but the jobs go out again.
    jobs.jobs.push_back({"j-late", "p1", "Printing"});
    jobs.delivered.clear();
    // The values are device, description, device type and address, each different from what was
    // registered first.
    PrinterEntry changed{"Other", "other", "eprint", "ops@example.org"};
    RegisterPrinters(db, jobs, {{"p1", changed}}, "bob");
    std::optional<records::Printer> again = printer("p1");
    EXPECT_EQ(again->name, "Zebra@hall");
    EXPECT_EQ(again->deviceType, "printserver");
    EXPECT_EQ(again->owner, "ann");
    EXPECT_EQ(again->deviceAddress, std::nullopt);
    // An equal timestamp shows that the known record was not stamped anew.
    EXPECT_EQ(again->timestamp, p->timestamp);
    EXPECT_EQ(jobs.delivered, (List{"j-q", "j-dl", "j-printing", "j-late"}));

    // A known printer's entry is not read at all, so an empty one is no error.
    EXPECT_NO_THROW(RegisterPrinters(db, jobs, {{"p1", PrinterEntry{}}}));
}

TEST_F(RegisterPrintersTest, AJobWaitingForAnUnknownPrinterGoesOutWhenItRegisters)
{
    // The job names a printer that has no record yet. Registering an empty list must neither
    // deliver it nor create a printer.
    jobs.jobs = {{"j1", "mail-1", "Queued"}};
    RegisterPrinters(db, jobs, {});
    EXPECT_TRUE(jobs.delivered.empty());
    EXPECT_TRUE(store::Query<records::Printer>(db).all().empty());

    RegisterPrinters(db, jobs, {{"mail-1", PrinterEntry{"Mail", "", "eprint", "ops@example.org"}}});
    EXPECT_EQ(jobs.delivered, List{"j1"});
    EXPECT_EQ(printer("mail-1")->deviceAddress, "ops@example.org");
    // No user was passed to the call, so the new record has no owner.
    EXPECT_EQ(printer("mail-1")->owner, std::nullopt);
}

TEST_F(RegisterPrintersTest, AnIncompleteNewEntryEndsTheCallAtThatPrinter)
{
    jobs.jobs = {{"j1", "a", "Queued"}, {"j2", "c", "Queued"}};
    // The three rounds share one database. From the second round on "a" is already known, yet j1
    // is still "Queued" and so goes out again, which makes the expectations the same in each
    // round.
    for (const char* missing : {"device", "description", "deviceType"}) {
        SCOPED_TRACE(missing);
        PrinterEntry incomplete = entry("B");
        if (std::string(missing) == "device")
            incomplete.device.reset();
        else if (std::string(missing) == "description")
            incomplete.description.reset();
        else
            incomplete.deviceType.reset();
        // Without this the deliveries of earlier rounds would add up and the list below would hold
        // j1 more than once.
        jobs.delivered.clear();
        // A try block is used in place of EXPECT_THROW because the message is examined too: it has
        // to name the missing key.
        try {
            RegisterPrinters(db, jobs, {{"a", entry("A")}, {"b", incomplete}, {"c", entry("C")}});
            ADD_FAILURE() << "registered without " << missing;
        } catch (const base::KeyError& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
        // Entries are handled one after the other: "a" is stored and its job delivered before "b"
        // fails, and "c" with its job j2 is not reached.
        EXPECT_TRUE(printer("a"));
        EXPECT_FALSE(printer("b"));
        EXPECT_FALSE(printer("c"));
        EXPECT_EQ(jobs.delivered, List{"j1"});
    }
}

TEST_F(RegisterPrintersTest, AFailedDeliveryEndsTheCallWithTheJobsBeforeItRequeued)
{
    jobs.jobs = {{"j1", "a", "Printing"},
                 {"j2", "a", "Queued"},
                 {"j3", "a", "Printing"},
                 {"j4", "b", "Queued"}};
    // The second of three jobs fails, so the list shows a job before, at and after the failure.
    jobs.failOn = "j2";
    EXPECT_THROW(RegisterPrinters(db, jobs, {{"a", entry("A")}, {"b", entry("B")}}), base::Error);
    // j2 is listed because the fake records a job before it throws. j3 keeps "Printing", since the
    // call ended before its turn.
    EXPECT_EQ(jobs.delivered, (List{"j1", "j2"}));
    EXPECT_EQ(jobs.statusOf("j3"), "Printing");
    // The printer record is stored before its jobs are handed out, so "a" stays registered
    // although its delivery failed, while "b" was not begun.
    EXPECT_TRUE(printer("a"));
    EXPECT_FALSE(printer("b"));
}

TEST_F(RegisterPrintersTest, ReportedPrintersKeepTheirOrderAndOnlyTheNamedKeys)
{
    // "zeta" stands before "alpha" so that a sorted container would be noticed. The last two
    // entries have a value of the wrong type and an entry that is no object.
    const base::Json reported = base::parseJson(R"({
        "zeta": {"device": "Z@pc", "description": "localprinter", "localName": "Z",
                 "deviceType": "localprinter"},
        "alpha": {"device": "A@pc", "description": "", "deviceType": "eprint",
                  "deviceAddress": "a@example.org"},
        "odd": {"device": 7, "description": "d", "deviceType": "printserver"},
        "flat": "not an entry"
    })");
    const PrinterEntries entries = printerEntries(reported);
    // Malformed entries are kept with empty fields and not dropped here; they become errors when
    // registered. A report that is no object at all is refused at once.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, "zeta");
    EXPECT_EQ(entries[1].first, "alpha");
    EXPECT_EQ(entries[1].second.deviceAddress, "a@example.org");
    EXPECT_EQ(entries[0].second.deviceAddress, std::nullopt);
    EXPECT_EQ(entries[2].second.device, std::nullopt); // a number is no device name
    EXPECT_FALSE(entries[3].second.device || entries[3].second.deviceType);
    EXPECT_THROW(printerEntries(base::parseJson("[]")), base::ValueError);

    // "zeta" and "alpha" are complete and get stored; "odd" has lost its numeric device and ends
    // the call with a KeyError, so "flat" is not tried.
    EXPECT_THROW(RegisterPrinters(db, jobs, entries), base::KeyError);
    List stored;
    for (const records::Printer& p : store::Query<records::Printer>(db).all())
        stored.push_back(p.id.value_or("?"));
    EXPECT_EQ(stored, (List{"zeta", "alpha"}));
    EXPECT_EQ(printer("zeta")->deviceType, "localprinter");
}

// ---- the web service ----

class RegisterPrinterServiceTest : public ::testing::Test, public testing::StoreFixture {
protected:
    RegisterPrinterServiceTest()
        : config(base::parseJson(R"({
              "templates": {"globals": {"buildVersion": "1", "dravoSite": ""},
                            "dirs": ["templates"], "supportedLanguages": ["en", "de"],
                            "oldLanguages": {}, "countryMap": {}},
              "redir": {"redirUrl": ""}, "server": {"tempPrefix": "tmp"},
              "user": {"USER_NAME_KEY": "name-key"},
              "openIdConnect": {"connectPartners": {}},
              "openIdConnectProvider": {"passwordKey": "password-key"}
          })"))
    {
        // The tables are created before templates, accounts and application are built, so a
        // request finds them in place.
        store::createTables(db, {});
        auth::createTables(db);
        records::createTables(db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        accounts = std::make_unique<auth::Accounts>(config, db);
        services.provide(config);
        services.provide(db);
        services.provide(cache);
        services.provide(*templates);
        services.provide(*accounts);
        // Provided under the interface, so that the handler works on the fake queue whose
        // deliveries the tests read.
        services.provide<PendingJobs>(jobs);
        registerHandlers(registry);
        app = std::make_unique<web::Application>(
            web::RouteList{{"/registerPrinter", "printer.RegisterPrinterHandler"}}, registry,
            services);
    }

    // The token is put into the cache that the application was given, and the handler finds its
    // user there. The scope is empty unless a test asks for one.
    std::string token(const std::string& user, const std::string& scope = "")
    {
        auth::TokenGrant grant;
        grant.clientId = "print-server";
        grant.user = user;
        grant.scope = scope;
        return auth::createAccessToken(cache, grant).first;
    }

    net::HttpResponse send(const std::string& method,
                           std::vector<std::pair<std::string, std::string>> params,
                           const std::string& authorization = "")
    {
        // An empty `authorization` sends no header at all, which is a different case from a header
        // without a token.
        dravo::testing::Pairs headers;
        if (!authorization.empty())
            headers.emplace_back("Authorization", authorization);
        return dravo::testing::serveLocally(
                   *app, dravo::testing::formRequest(method, "/registerPrinter", params, headers))
            .raw;
    }

    std::optional<records::Printer> printer(const std::string& id)
    {
        return store::getByKeyName<records::Printer>(db, id);
    }

    // Members are destroyed from the bottom up, so `app` goes before the services, registry and
    // stores it was built with. Keep it last.
    base::Config config;
    store::MemoryCache cache;
    std::unique_ptr<web::PageTemplates> templates;
    std::unique_ptr<auth::Accounts> accounts;
    FakeJobs jobs;
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> app;
};

TEST_F(RegisterPrinterServiceTest, ATokenOfAnyScopeRegistersThePrinterForItsUser)
{
    // The slash in the id checks that it passes through the form, the store and the answer
    // unchanged.
    jobs.jobs = {{"j1", "ps/1", "Downloading"}};
    net::HttpResponse answer = send("POST", {{"id", "ps/1"},
                                             {"device", "Hall printer"},
                                             {"description", "Grüße & more"},
                                             {"deviceType", "printserver"},
                                             {"oauth_token", token("ann", "label")}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.get("Content-Type", ""), "application/json");
    // The answer is the id as a JSON string, quotes included.
    EXPECT_EQ(answer.body, R"("ps/1")");
    std::optional<records::Printer> p = printer("ps/1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->owner, "ann");
    EXPECT_EQ(p->name, "Hall printer");
    EXPECT_EQ(p->description, "Grüße & more");
    EXPECT_EQ(p->deviceType, "printserver");
    EXPECT_EQ(p->deviceAddress, std::nullopt);
    // "Downloading" counts as unfinished, so the route restarts the job just as a direct call
    // does.
    EXPECT_EQ(jobs.delivered, List{"j1"});

    // Another user's token changes nothing of a known printer; its jobs go out again.
    answer =
        send("GET",
             {{"id", "ps/1"}, {"device", "Renamed"}, {"output", "json"}, {"callback", "app.done"}},
             "Bearer " + token("bob"));
    // The token now comes in the header, and `callback` turns the JSON answer into a script: the
    // id is wrapped in app.done(...) and the content type changes with it.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.get("Content-Type", ""), "text/javascript");
    EXPECT_EQ(answer.body, R"(app.done("ps/1"))");
    EXPECT_EQ(printer("ps/1")->owner, "ann");
    EXPECT_EQ(printer("ps/1")->name, "Hall printer");
    // The first request left j1 at "Queued", so the second one delivers it again.
    EXPECT_EQ(jobs.delivered, (List{"j1", "j1"}));
}

TEST_F(RegisterPrinterServiceTest, AbsentParametersRegisterEmptyTextsUnderTheEmptyId)
{
    // The route reads an absent parameter as an empty text, not as a missing field, so the
    // KeyError of an incomplete entry does not arise and the empty id becomes a key like another.
    net::HttpResponse answer = send("GET", {{"oauth_token", token("ann")}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"("")");
    std::optional<records::Printer> p = printer("");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "");
    EXPECT_EQ(p->deviceType, "");
}

TEST_F(RegisterPrinterServiceTest, AFailedTokenCheckRegistersAndRestartsNothing)
{
    jobs.jobs = {{"j1", "p1", "Queued"}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> params;
        std::string authorization;
        int status;
    };
    // The status depends on how far the check gets: 403 when the request carries no bearer token,
    // 401 when it carries one that the cache does not know.
    const std::vector<Case> cases{
        {"no token", {}, "", 403},
        {"one word", {}, "Bearer", 403},
        {"another type", {}, "Basic abc", 403},
        {"unknown token", {{"oauth_token", "no-such-token"}}, "", 401},
        {"unknown bearer", {}, "Bearer no-such-token", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> params{{"id", "p1"},
                                                                {"device", "D"},
                                                                {"description", "d"},
                                                                {"deviceType", "printserver"},
                                                                {"output", "json"}};
        // The case's own parameters are added to a complete registration, so a refusal can come
        // from the token alone.
        params.insert(params.end(), c.params.begin(), c.params.end());
        net::HttpResponse answer = send("POST", params, c.authorization);
        EXPECT_EQ(answer.status, c.status);
        // The refusal must not repeat the id, which is what a successful answer would contain.
        EXPECT_EQ(answer.body.find("p1"), std::string::npos) << answer.body;
    }
    // Checked once after all cases, since one wrongly accepted request would leave its printer or
    // delivery behind.
    EXPECT_FALSE(printer("p1"));
    EXPECT_TRUE(jobs.delivered.empty());
    EXPECT_EQ(jobs.statusOf("j1"), "Queued");
}

} // namespace
} // namespace dravo::jobs
