/*
 * Tests job submission, from direct calls of SubmitJob and createBlob up to the routes "/submit",
 * "/newjob" and "/init", and then the counting of visitors' jobs against a byte budget.
 * SubmitServer lays accounts, tokens, page templates and routes over the job server fixture, and a
 * test builds its own, so no test relies on jobs of another. A route test sends a raw request,
 * finds the stored job through the id in a JSON answer, and compares record, blobs and queued
 * production tasks. The visitor tests hand the store a VisitorSpace before they submit, since it
 * is the sum they then follow.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/crypto.h"
#include "base/text.h"
#include "designs/identity.h"
#include "designs/visitor_space.h"
#include "job_fixture.h"
#include "jobs/job_submission.h"
#include "jobs/submit_handlers.h"
#include "store/memory_cache.h"
#include "store/query.h"
#include "support/header_identity.h"
#include "support/local_requests.h"
#include "support/sample_pdf.h"
#include "web/local_exchange.h"
#include "web/page_templates.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <set>

using namespace dravo;
using dravo::jobs::JobQueue;
using dravo::jobs::Submission;

namespace {

/// Bytes that a text path would change: a NUL, line ends of both kinds and a byte that is no
/// UTF-8.
const std::string kBinary = std::string("id;name\r\n1;a\0b\n2;\xff\xfe", 19);

// Extends the job fixture's configuration with what the page templates, the converter and the
// sample job need. It returns a plain tree, so a test can change or erase a setting before it
// builds a server from it.
base::Json pageConfig()
{
    base::Json tree = dravo::testing::jobConfig(0);
    tree["templates"] = base::parseJson(R"({"globals": {"buildVersion": "1", "dravoSite": ""},
        "dirs": ["templates"], "supportedLanguages": ["en", "de"], "oldLanguages": {},
        "countryMap": {}})");
    tree["converter"] = base::parseJson(R"({"function": "standalone.pdfiumpreview.PDFiumPreview",
        "url": "", "program": ""})");
    // "/newjob" gives its jobs this design as their format.
    tree["sample"] = base::parseJson(R"({"sampleDesign": "sample-design"})");
    return tree;
}

/// The job server with the submission routes, local accounts for the token check and the
/// page templates.
class SubmitServer : public dravo::testing::JobServer {
public:
    // The order matters: the tables are created before the accounts are built on the database, and
    // the services and handlers are registered before the application that is given them.
    explicit SubmitServer(base::Json tree = pageConfig()) : pages(std::move(tree))
    {
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(pages, db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(pages));
        pageServices.provide(pages);
        pageServices.provide(db);
        pageServices.provide(blobs);
        pageServices.provide(cache);
        pageServices.provide(*templates);
        pageServices.provide(*accounts);
        pageServices.provide(*store);
        // The two roles the tests tell apart. A name that is missing here, such as "carl" or a
        // visitor's id, has no role.
        identity.roles = {{"ann", "User"}, {"bob", "User"}, {"root", "Admin"}};
        // The type is spelled out because the argument would otherwise be deduced as
        // HeaderIdentity, while the service is to be found as web::Identity.
        pageServices.provide<web::Identity>(identity);
        jobs::registerSubmitHandlers(pageRegistry);
        submitApp = std::make_unique<web::Application>(
            web::RouteList{{"/submit", "jobqueue.SubmitJobHandler"},
                           {"/newjob", "jobqueue.NewJobHandler"},
                           {"/init", "jobqueue.InitHandler"}},
            pageRegistry, pageServices);
    }

    /// An access token of a client for `user`, naming `printer` when given.
    std::string token(const std::string& user, std::optional<std::string> printer = std::nullopt)
    {
        // The token is kept in this server's cache, so it is good for this server and for as long
        // as its cache entry stays.
        auth::TokenGrant grant;
        grant.clientId = "line7";
        grant.user = user;
        grant.printerId = std::move(printer);
        grant.scope = "";
        return auth::createAccessToken(cache, grant).first;
    }

    // Sends one request through the application and returns the answer as it came. An empty
    // `contentType` or `bearer` leaves its header out altogether, which is how a request without a
    // token is made.
    net::HttpResponse send(const std::string& method, const std::string& target,
                           const std::string& contentType = "", const std::string& body = "",
                           const std::string& bearer = "")
    {
        dravo::testing::Pairs headers;
        if (!contentType.empty())
            headers.emplace_back("Content-Type", contentType);
        if (!bearer.empty())
            headers.emplace_back("Authorization", "Bearer " + bearer);
        return dravo::testing::serveLocally(
                   *submitApp, dravo::testing::rawRequest(method, target, headers, body))
            .raw;
    }

    /// A form post of `params` to "/submit".
    net::HttpResponse submit(const std::vector<std::pair<std::string, std::string>>& params,
                             const std::string& bearer = "")
    {
        // Values are percent-encoded but names go in as they stand, so names must be plain. An
        // empty value is still sent: {"user", ""} and {"printerId", "p9"} give
        // "user=&printerId=p9", which differs from leaving `user` out.
        std::string form;
        for (const auto& [name, value] : params)
            form += (form.empty() ? "" : "&") + name + "=" + base::percentEncode(value);
        return send("POST", "/submit", "application/x-www-form-urlencoded", form, bearer);
    }

    // Reads at most 1000 jobs, far more than a test here stores.
    std::vector<JobQueue> allJobs() { return store::Query<JobQueue>(db).fetch(1000); }

    /// The job that a JSON answer names.
    JobQueue answered(const net::HttpResponse& answer)
    {
        // The body must be bare JSON, so the request has to ask for "output=json" without a
        // callback. An id that the store does not know throws, which fails the test at once.
        std::optional<JobQueue> job = get(base::parseJson(answer.body).at("id").text());
        if (!job)
            throw base::KeyError("no job " + answer.body);
        return *job;
    }

    // Members are destroyed in reverse order, so the application, declared last, goes before the
    // registry, services, templates, accounts and configuration it was built with. Keep it last
    // when adding a member.
    base::Config pages;
    store::MemoryCache cache;
    std::unique_ptr<auth::Accounts> accounts;
    std::unique_ptr<web::PageTemplates> templates;
    dravo::testing::HeaderIdentity identity;
    base::Registry pageRegistry;
    web::Services pageServices;
    std::unique_ptr<web::Application> submitApp;
};

// Gives the same bytes on each call. Tests rely on that when they compare a stored blob with a
// fresh call, and on the page count of 2 that becomes the job's size.
std::string twoPagePdf()
{
    return dravo::testing::samplePdf({dravo::testing::markedPage(), dravo::testing::markedPage()});
}

// Covers submissions that are not finished PDFs: their bytes go to `source`, the status is kept as
// given, and a task is queued when that status is "New".
TEST(SubmitJob, DataJobKeepsItsBytesAndStatus)
{
    SubmitServer server;
    // `produced` tells whether the row adds a production task. An empty status is kept as empty
    // and queues nothing.
    struct Case {
        std::optional<std::string> format;
        std::optional<std::string> data;
        std::string status;
        bool produced;
    } cases[] = {
        {std::nullopt, std::nullopt, "New", true}, // every argument left out
        {"PDF", kBinary, "New", true},             // only "pdf" itself is a finished PDF
        {"Pdf", "", "Ready", false},               // empty data writes no blob
        {"design-1", kBinary, "", false},
    };
    // Running total of expected tasks, as one server serves all rows: 1, 2, 2, 2.
    std::size_t queued = 0;
    for (const Case& c : cases) {
        Submission in;
        in.format = c.format;
        in.data = c.data;
        in.status = c.status;
        base::Json answer = jobs::SubmitJob(server.pages, *server.store, in).toJson();
        // Compares the written text, not the parsed value, so the order of the fields and the
        // spacing are held too.
        EXPECT_TRUE(base::toJson(answer).ends_with(", \"result\": \"Success\"}"));
        JobQueue job = *server.get(answer.at("id").text());
        EXPECT_EQ(job.status, c.status);
        EXPECT_EQ(job.format, c.format);
        EXPECT_EQ(job.size, 0);
        EXPECT_EQ(job.description, "");
        // Called directly without an owner, SubmitJob leaves the field unset. Through "/submit"
        // with a run id the owner is an empty string instead.
        EXPECT_FALSE(job.owner || job.target || job.href || job.storage);
        // Empty data counts like missing data: no blob, and a null in the answer.
        if (c.data && !c.data->empty()) {
            ASSERT_TRUE(job.source);
            EXPECT_EQ(answer.at("blob").text(), *job.source);
            EXPECT_EQ(server.blobs.read(*job.source), kBinary);
            EXPECT_EQ(server.blobs.info(*job.source)->mime_type, "application/octet-stream");
            EXPECT_FALSE(server.blobs.info(*job.source)->filename);
        } else {
            EXPECT_FALSE(job.source);
            EXPECT_TRUE(answer.at("blob").isNull());
        }
        queued += c.produced;
        EXPECT_EQ(server.producedTasks().size(), queued) << c.status;
    }
}

// Covers format "pdf": the bytes are the finished output, so they go to `storage` and not to
// `source`, pages are counted and a preview is drawn at once.
TEST(SubmitJob, PdfJobIsReadyOrQueuedWithPagesAndPreview)
{
    SubmitServer server;
    // A missing and an empty target both mean that no printer was chosen, so those jobs end as
    // "Ready"; "printer-1" gives "Queued".
    for (std::optional<std::string> target :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("printer-1")}) {
        Submission in;
        in.format = "pdf";
        // Tests presence, not emptiness, so the three descriptions are "", "Pallet " and "Pallet
        // printer-1". The blob's filename follows each of them, down to a bare ".pdf" for the
        // first.
        in.description = target ? "Pallet " + *target : "";
        in.target = target;
        in.data = twoPagePdf();
        in.status = "New"; // has no say for a finished PDF
        jobs::SubmissionAnswer answer = jobs::SubmitJob(server.pages, *server.store, in);
        JobQueue job = *server.get(answer.id);
        EXPECT_EQ(job.status, target && !target->empty() ? "Queued" : "Ready");
        EXPECT_EQ(job.size, 2);
        EXPECT_EQ(job.storage, answer.blob);
        EXPECT_EQ(job.href, "/blob/" + *answer.blob);
        EXPECT_FALSE(job.source);
        ASSERT_TRUE(job.preview);
        EXPECT_TRUE(job.preview->starts_with("data:image/png;base64,"));
        EXPECT_EQ(server.blobs.read(*answer.blob), *in.data);
        EXPECT_EQ(server.blobs.info(*answer.blob)->filename, in.description + ".pdf");
        EXPECT_EQ(server.blobs.info(*answer.blob)->mime_type, "application/pdf");
    }
    // A finished PDF needs no production, although the submission asked for status "New".
    EXPECT_TRUE(server.producedTasks().empty());
}

// Whichever step fails, neither a job nor a blob nor a task may remain, since a blob without its
// job would have nothing that refers to it.
TEST(SubmitJob, FailedSubmissionLeavesNoJobAndNoBlob)
{
    SubmitServer server;
    // Fails early: format "pdf" without data has nothing to store.
    Submission noPdf;
    noPdf.format = "pdf";
    EXPECT_THROW(jobs::SubmitJob(server.pages, *server.store, noPdf), base::ValueError);

    Submission data;
    data.format = "design-1";
    data.data = kBinary;
    // The write of the job fails as on a full disk.
    store::DbAccess(server.db).execute("CREATE TRIGGER refuse BEFORE INSERT ON JobQueue "
                                       "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
    // Fails late: here the data is valid and it is the insert of the job that is refused, so a
    // blob written for it must not survive.
    EXPECT_THROW(jobs::SubmitJob(server.pages, *server.store, data), base::Error);
    EXPECT_TRUE(server.allJobs().empty());
    EXPECT_TRUE(server.blobs.infos().fetch(10).empty());
    EXPECT_TRUE(server.producedTasks().empty());
}

// Missing and empty data both give an empty key and write nothing, so a caller has to take "" for
// "no blob" and not look it up.
TEST(CreateBlob, WritesOnlyWhatIsThere)
{
    SubmitServer server;
    EXPECT_EQ(jobs::createBlob(server.blobs, "label.pdf", "application/pdf", std::nullopt), "");
    EXPECT_EQ(jobs::createBlob(server.blobs, "label.pdf", "application/pdf", ""), "");
    EXPECT_TRUE(server.blobs.infos().fetch(10).empty());
    const std::string key = jobs::createBlob(server.blobs, "label.pdf", "application/pdf", kBinary);
    EXPECT_EQ(server.blobs.read(key), kBinary);
    EXPECT_EQ(server.blobs.info(key)->filename, "label.pdf");
    EXPECT_EQ(server.blobs.info(key)->mime_type, "application/pdf");
}

// A request is admitted by the configured run id or by a known access token. With the run id the
// parameters are believed as they stand, so `user` becomes the owner without a role check.
TEST(SubmitService, RunIdOrTokenAdmitsAndNothingElse)
{
    SubmitServer server;
    net::HttpResponse inside = server.submit({{"runId", "run-4711"},
                                              {"output", "json"},
                                              {"user", "ann"},
                                              {"printerId", "p1"},
                                              {"format", "design-1"},
                                              {"data", "a;b"}});
    ASSERT_EQ(inside.status, 200) << inside.body;
    EXPECT_EQ(server.answered(inside).owner, "ann");
    EXPECT_EQ(server.answered(inside).target, "p1");

    // Without `user` and `printerId` the owner is an empty string, while the target stays unset.
    net::HttpResponse bare = server.submit({{"runId", "run-4711"}, {"output", "json"}});
    EXPECT_EQ(server.answered(bare).owner, "");
    EXPECT_FALSE(server.answered(bare).target);

    // The two refusals differ: a wrong run id answers 403, an unknown token 401.
    EXPECT_EQ(server.submit({{"runId", "run-0000"}, {"data", "x"}}).status, 403);
    EXPECT_EQ(server.submit({{"data", "x"}}, "no-such-token").status, 401);
    // The two admitted submissions are stored and the refused ones left no trace.
    EXPECT_EQ(server.allJobs().size(), 2u);
}

// A parameter that was sent wins over the token's value, even when it is empty; the token fills in
// what was left out.
TEST(SubmitService, OwnerAndTargetComeFromParametersElseFromTheToken)
{
    SubmitServer server;
    const std::string token = server.token("ann", "p7");
    const std::string admin = server.token("root");
    const std::string visitor = server.token("T0f8fad5b-d9cb-469f-a165-70867728950e", "p8");
    // `target` is optional because unset and empty differ: bob's token names no printer and gives
    // an unset target, while the Admin's empty `printerId` gives "".
    struct Case {
        std::string bearer;
        std::vector<std::pair<std::string, std::string>> params;
        std::string owner;
        std::optional<std::string> target;
    } cases[] = {
        {token, {}, "ann", "p7"},
        {server.token("bob"), {}, "bob", std::nullopt},
        {token, {{"user", "ann"}, {"printerId", "p9"}}, "ann", "p9"},
        {admin, {{"user", "carl"}, {"printerId", "p9"}}, "carl", "p9"},
        {admin, {{"user", ""}, {"printerId", ""}}, "", ""},
        // A visitor's token submits for the visitor alone.
        {visitor, {{"user", "carl"}}, "T0f8fad5b-d9cb-469f-a165-70867728950e", "p8"},
    };
    for (const Case& c : cases) {
        // Copied because the row is const, and JSON is asked for so that `answered` can read the
        // id.
        auto params = c.params;
        params.emplace_back("output", "json");
        net::HttpResponse answer = server.submit(params, c.bearer);
        ASSERT_EQ(answer.status, 200) << answer.body;
        JobQueue job = server.answered(answer);
        EXPECT_EQ(job.owner, c.owner);
        EXPECT_EQ(job.target, c.target);
    }
}

// The empty name is among the cases because it counts as another user too: ann's token may not
// store a job without an owner.
TEST(SubmitService, OnlyAnAdminsTokenPutsAJobOnAnotherUsersList)
{
    SubmitServer server;
    const std::string ann = server.token("ann");
    for (const char* other : {"bob", "", "root"}) {
        net::HttpResponse answer =
            server.submit({{"user", other}, {"format", "design-1"}, {"data", "a;b"}}, ann);
        // No "output" is sent, so the refusal comes as a page and its words are searched for in
        // the body.
        EXPECT_EQ(answer.status, 403) << other;
        EXPECT_NE(answer.body.find("Only an Admin's token"), std::string::npos) << answer.body;
    }
    // A token without a user of its own acts for nobody else either.
    EXPECT_EQ(server.submit({{"user", "bob"}, {"data", "x"}}, server.token("")).status, 403);
    EXPECT_TRUE(server.allJobs().empty());
}

// One submission can be answered in four ways. "output=json" gives JSON, a callback wraps that
// JSON in a call, neither gives a page, and a redirect turns the status into 302 while the body
// keeps its form.
TEST(SubmitService, AnswersJsonScriptPageOrRedirect)
{
    SubmitServer server;
    const std::string token = server.token("ann");
    net::HttpResponse json = server.submit({{"output", "json"}, {"title", "Pallets"}}, token);
    EXPECT_EQ(json.headers.get("Content-Type", ""), "application/json");
    EXPECT_EQ(json.headers.get("Access-Control-Allow-Origin", ""), "*");
    const std::string id = server.answered(json).id.value();
    // No data was sent, so `blob` is null. The whole text is compared, which fixes field order and
    // spacing for clients.
    EXPECT_EQ(json.body, "{\"id\": \"" + id + "\", \"blob\": null, \"result\": \"Success\"}");
    EXPECT_EQ(server.get(id)->description, "Pallets");

    // The callback's name goes round the JSON as "done(" and ")", with no semicolon after it.
    net::HttpResponse script =
        server.submit({{"output", "json"}, {"callback", "done"}, {"data", "x"}}, token);
    EXPECT_EQ(script.headers.get("Content-Type", ""), "text/javascript");
    EXPECT_TRUE(script.body.starts_with("done({\"id\": ")) << script.body;
    EXPECT_TRUE(script.body.ends_with("\"result\": \"Success\"})"));

    net::HttpResponse page = server.submit({{"data", "x"}}, token);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Job submitted"), std::string::npos) << page.body;

    net::HttpResponse moved =
        server.submit({{"output", "json"}, {"redirect", "https://erp.example/done?x=1"}}, token);
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.headers.get("Location", ""), "https://erp.example/done?x=1");
    EXPECT_TRUE(moved.body.ends_with("\"result\": \"Success\"}"));

    // Taken before the refused requests, since the count must not move: the redirect has to be
    // checked before the job is stored.
    const std::size_t before = server.allJobs().size();
    using namespace std::string_literals;
    // A line end in the Location header would begin a header of its own. The `s` suffix keeps the
    // NUL in "/a\0b"; a plain literal turned into a string would stop there and leave "/a", an
    // ordinary target.
    for (const std::string& bad : {"/done\r\nSet-Cookie: a=b"s, "/done\nx"s, "/a\0b"s}) {
        net::HttpResponse refused = server.submit({{"redirect", bad}}, token);
        EXPECT_EQ(refused.status, 400);
    }
    EXPECT_EQ(server.allJobs().size(), before);
}

// The same 19 bytes are sent in the query, a form body, a plain part and a file part, and must
// come back unchanged from the blob of each job.
TEST(SubmitService, DataArrivesAsBytesByQueryFormOrPart)
{
    SubmitServer server;
    const std::string token = server.token("ann");
    const std::string encoded = base::percentEncode(kBinary);
    const std::string boundary = "b0undary";
    // kBinary holds line ends of its own, so the part may end only at the line end that is
    // followed by "--b0undary".
    const std::string multipart =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\nd1\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + kBinary +
        "\r\n--" + boundary + "--\r\n";
    // The same data as an uploaded file, with a filename and a content type of its own.
    const std::string filePart =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"x.csv\"\r\n"
        "Content-Type: text/csv\r\n\r\n" +
        kBinary + "\r\n--" + boundary + "--\r\n";
    // The POST requests carry "output" in the query and `data` in the body, so parameters of both
    // places must be joined.
    const net::HttpResponse answers[] = {
        server.send("GET", "/submit?output=json&data=" + encoded, "", "", token),
        server.send("POST", "/submit?output=json", "application/x-www-form-urlencoded",
                    "data=" + encoded, token),
        server.send("POST", "/submit?output=json", "multipart/form-data; boundary=" + boundary,
                    multipart, token),
        server.send("POST", "/submit?output=json", "multipart/form-data; boundary=" + boundary,
                    filePart, token),
    };
    for (const net::HttpResponse& answer : answers) {
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(server.blobs.read(*server.answered(answer).source), kBinary);
    }
    // Other parameters stay text.
    EXPECT_EQ(server.send("GET", "/submit?output=json&title=%FF", "", "", token).status, 400);
}

// Holds the check at the route: a PDF job without data answers 400 with a message that names the
// PDF.
TEST(SubmitService, APdfJobWithoutItsPdfIsRefusedAndStoresNothing)
{
    SubmitServer server;
    const std::string token = server.token("ann");
    // An empty string sends the parameter with no value, a null pointer leaves it out. The casts
    // give the list one element type, which "" and nullptr would not have by themselves.
    for (const char* data : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        std::vector<std::pair<std::string, std::string>> params = {
            {"output", "json"}, {"format", "pdf"}, {"printerId", "p1"}};
        if (data)
            params.emplace_back("data", data);
        const net::HttpResponse answer = server.submit(params, token);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find("PDF"), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(server.allJobs().empty());
    EXPECT_TRUE(server.blobs.infos().all().empty());
}

// A PDF for a reachable printer is delivered within the request. When delivery fails the answer is
// 500, but the job is already stored, so each form of answer has to give both its id and the
// reason.
TEST(SubmitService, APrintThatFailsAtOnceNamesTheStoredJobAndTheReason)
{
    SubmitServer server;
    // Makes "queue-1" a known printer, so the submission goes to the device set below.
    server.printers.printers["queue-1"] = jobs::PrinterAddress{"localprinter", std::nullopt};
    auto device = std::make_shared<dravo::testing::FakeDevice>();
    // As the local printer does: "Printing" is reported, then the spooler refuses.
    device->onDeliver = [&](const JobQueue& job) {
        // This update is written before the throw and is not undone by it, which is why the job is
        // found as "Printing" afterwards.
        server.store->update(*job.id, std::nullopt, [](JobQueue& j) {
            j.status = "Printing";
            return true;
        });
        throw base::SystemError("the queue \"Labels\" is not accepting jobs");
    };
    server.devices.setPrinter(device);
    const std::string token = server.token("ann");
    const std::vector<std::pair<std::string, std::string>> pdfJob = {
        {"format", "pdf"}, {"data", twoPagePdf()}, {"printerId", "queue-1"}};

    auto params = pdfJob;
    params.emplace_back("output", "json");
    // The failure outranks the redirect: the client gets 500 with the error, not 302 to the
    // address it gave for success.
    params.emplace_back("redirect", "https://erp.example/done");
    const net::HttpResponse json = server.submit(params, token);
    EXPECT_EQ(json.status, 500);
    EXPECT_EQ(json.headers.get("Content-Type", ""), "application/json");
    const base::Json answer = base::parseJson(json.body);
    EXPECT_EQ(answer.at("result").text(), "Error");
    // The message holds quotes, so this also shows that they are escaped in the JSON and come back
    // whole.
    EXPECT_EQ(answer.at("error").text(), "the queue \"Labels\" is not accepting jobs");
    // The job and its PDF stay, where the device left them, for the client to follow.
    const JobQueue job = server.answered(json);
    EXPECT_EQ(job.status, "Printing");
    EXPECT_EQ(job.storage, answer.at("blob").text());
    EXPECT_EQ(server.blobs.read(*job.storage), twoPagePdf());

    params = pdfJob;
    params.emplace_back("output", "json");
    params.emplace_back("callback", "done");
    const net::HttpResponse script = server.submit(params, token);
    EXPECT_EQ(script.status, 500);
    EXPECT_TRUE(script.body.starts_with("done({\"id\": ")) << script.body;
    // Searched in the raw text and cut before "Labels", where the escaped quotes begin.
    EXPECT_NE(script.body.find("\"error\": \"the queue"), std::string::npos) << script.body;

    const net::HttpResponse page = server.submit(pdfJob, token);
    EXPECT_EQ(page.status, 500);
    // The words are chosen without the quotes round the queue's name, which a page may write in
    // another form.
    EXPECT_NE(page.body.find("not accepting jobs"), std::string::npos) << page.body;
    const std::vector<JobQueue> all = server.allJobs();
    ASSERT_EQ(all.size(), 3u);
    // Finds the page's job by elimination, without relying on the order of the query. The first
    // two jobs are known from the JSON and the script, so the page must hold the id of the third
    // and of neither other.
    for (const JobQueue& stored : all) {
        const bool earlier =
            stored.id == job.id || script.body.find(*stored.id) != std::string::npos;
        EXPECT_EQ(page.body.find(*stored.id) != std::string::npos, !earlier) << page.body;
    }
}

// For a job that is not a PDF a status sent by the client is kept, even an empty one, and stops
// production. Left out, it becomes "New" and the job is queued for production.
TEST(SubmitService, StatusDecidesWhetherTheJobIsProduced)
{
    SubmitServer server;
    const std::string token = server.token("ann");
    for (std::string status : {"Ready", ""}) {
        net::HttpResponse answer =
            server.submit({{"output", "json"}, {"format", "d1"}, {"status", status}}, token);
        EXPECT_EQ(server.answered(answer).status, status);
    }
    EXPECT_TRUE(server.producedTasks().empty());
    // A PDF with a printer becomes "Queued" without a status and adds no task, so the last
    // submission's task is the only one.
    net::HttpResponse pdf = server.submit(
        {{"output", "json"}, {"format", "pdf"}, {"data", twoPagePdf()}, {"printerId", "p1"}},
        token);
    EXPECT_EQ(server.answered(pdf).status, "Queued");
    EXPECT_EQ(server.answered(pdf).size, 2);
    net::HttpResponse produced = server.submit({{"output", "json"}, {"format", "d1"}}, token);
    EXPECT_EQ(server.answered(produced).status, "New");
    // Stops the test when the list is empty, as the next line reads its first element.
    ASSERT_EQ(server.producedTasks().size(), 1u);
    EXPECT_EQ(server.producedTasks()[0], *server.answered(produced).id);
}

/// A GET of "/newjob" signed in as `user` (none when empty) with the cookie `cookie`.
net::HttpResponse newJob(SubmitServer& server, const std::string& query, const std::string& user,
                         const std::string& cookie = "")
{
    // `query` is appended as it stands, so it brings its own "?".
    return dravo::testing::serveLocally(
               *server.submitApp,
               dravo::testing::rawRequest("GET", "/newjob" + query,
                                          dravo::testing::sessionHeaders(user, cookie)))
        .raw;
}

// The owner is the caller unless the query names one: ann and the visitor may name themselves, and
// the Admin may name anybody or nobody.
TEST(NewJob, StoresOneSampleJobPerCallForTheCaller)
{
    SubmitServer server;
    const std::string visitor = "T0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string visitorCookie = "QLX_TMP_USER=" + visitor;
    struct Case {
        std::string query, user, cookie, owner;
    } cases[] = {
        {"", "ann", "", "ann"},
        {"?owner=ann", "ann", "", "ann"},
        {"", "", visitorCookie, visitor},
        {"?owner=" + visitor, "", visitorCookie, visitor},
        {"?owner=ann", "root", "", "ann"}, // an Admin stores for anybody
        {"?owner=", "root", "", ""},
    };
    for (const Case& c : cases) {
        const net::HttpResponse answer = newJob(server, c.query, c.user, c.cookie);
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(answer.body, "");
    }
    // A visitor without a temporary identity gets one, and the job with it.
    const net::HttpResponse fresh = newJob(server, "", "");
    EXPECT_EQ(fresh.status, 200);
    const std::string cookie = fresh.headers.get("Set-Cookie", "");
    ASSERT_TRUE(cookie.starts_with("QLX_TMP_USER=")) << cookie;
    // "QLX_TMP_USER=" has 13 characters, so the id runs from there to the first ";". Without a ";"
    // the length becomes huge and substr takes the rest of the text.
    const std::string made = cookie.substr(13, cookie.find(';') - 13);
    EXPECT_TRUE(designs::isTmpIdentity(made)) << made;

    // A multiset ignores the order of the stored jobs but keeps repeats, so a job stored twice or
    // not at all shows up.
    std::multiset<std::string> owners;
    for (const JobQueue& job : server.allJobs()) {
        owners.insert(job.owner.value_or("(none)"));
        EXPECT_EQ(job.status, "New");
        EXPECT_EQ(job.description, "Job");
        EXPECT_EQ(job.format, "sample-design");
        EXPECT_FALSE(job.source || job.target);
    }
    EXPECT_EQ(owners,
              (std::multiset<std::string>{"ann", "ann", visitor, visitor, "ann", "", made}));
    // Six rows and the fresh visitor make seven calls, each with one task.
    EXPECT_EQ(server.producedTasks().size(), 7u);
}

// An empty owner is refused like a foreign one, for a visitor and for a signed-in user without the
// Admin role.
TEST(NewJob, NobodyButAnAdminPutsAJobOnAnotherUsersList)
{
    SubmitServer server;
    struct Case {
        std::string query, user, cookie;
    } cases[] = {
        {"?owner=ann", "", ""},
        {"?owner=", "", "QLX_TMP_USER=T0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"?owner=ann", "bob", ""},
        {"?owner=", "bob", ""},
        // A temporary identity never counts as an Admin.
        {"?owner=ann", "T0f8fad5b-d9cb-469f-a165-70867728950e", ""},
    };
    for (const Case& c : cases) {
        const net::HttpResponse answer = newJob(server, c.query, c.user, c.cookie);
        EXPECT_EQ(answer.status, 403) << c.query << " " << c.user;
        EXPECT_NE(answer.body.find("Only an Admin may store a job for another user."),
                  std::string::npos)
            << answer.body;
    }
    // A German page hears it in German.
    const net::HttpResponse german =
        dravo::testing::serveLocally(
            *server.submitApp,
            dravo::testing::rawRequest("GET", "/newjob?owner=ann", {{"Accept-Language", "de"}}))
            .raw;
    EXPECT_EQ(german.status, 403);
    EXPECT_NE(german.body.find(
                  "Nur ein Administrator darf einen Auftrag für einen anderen Benutzer anlegen."),
              std::string::npos)
        << german.body;
    EXPECT_TRUE(server.allJobs().empty());
    EXPECT_TRUE(server.producedTasks().empty());
}

// A missing and an empty setting are treated alike: 409 with a text that names the setting, in the
// reader's language.
TEST(NewJob, WithoutSampleDesignSaysWhatToSetAndStoresNothing)
{
    const struct {
        bool absent;
        const char* language;
        const char* words;
    } cases[] = {
        {true, "en",
         "No sample job can be made here: the setting sample.sampleDesign names no "
         "design. An administrator sets it to the id of the design of the sample job."},
        {false, "en", "the setting sample.sampleDesign names no design."},
        {true, "de",
         "Hier kann kein Beispielauftrag angelegt werden: Die Einstellung "
         "sample.sampleDesign nennt kein Design."},
    };
    for (const auto& c : cases) {
        // The tree is changed before the server is built from it, so each row needs a server of
        // its own.
        base::Json tree = pageConfig();
        if (c.absent)
            tree.members().erase("sample");
        else
            tree["sample"]["sampleDesign"] = "";
        SubmitServer server(tree);
        const net::HttpResponse answer =
            dravo::testing::serveLocally(
                *server.submitApp,
                dravo::testing::rawRequest("GET", "/newjob", {{"Accept-Language", c.language}}))
                .raw;
        EXPECT_EQ(answer.status, 409) << c.language;
        EXPECT_NE(answer.body.find(c.words), std::string::npos) << answer.body;
        EXPECT_TRUE(server.allJobs().empty());
    }
}

// The token is made before "/init" and used after it. It is kept in the cache, so a cache emptied
// by "/init" would turn the 200 into 401.
TEST(Init, RedirectsHomeAndKeepsTheCache)
{
    SubmitServer server;
    const std::string token = server.token("ann");
    net::HttpResponse answer = server.send("GET", "/init");
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.headers.get("Location", ""), "/");
    EXPECT_EQ(server.submit({{"output", "json"}}, token).status, 200);
    // The route answers GET, while POST is refused as a method.
    EXPECT_EQ(server.send("POST", "/init").status, 405);
}

} // namespace

namespace {

// A new temporary identity on each call, in the form that the visitor cookies above carry: "T" and
// a UUID.
std::string visitorId()
{
    return "T" + base::uuid4();
}

// Sets the byte budget and leaves the other limits at their defaults.
designs::VisitorLimits budgetOf(std::uint64_t bytes)
{
    designs::VisitorLimits limits;
    limits.budgetBytes = bytes;
    return limits;
}

// A job whose data is exactly `bytes` long. Its format is not "pdf", so the data is stored as
// `source` and needs no valid content.
Submission dataJob(const std::string& owner, std::size_t bytes)
{
    Submission in;
    in.owner = owner;
    in.format = "design-1";
    in.description = "Night run";
    in.data = std::string(bytes, 'd');
    return in;
}

} // namespace

// Follows one running sum through the life of visitors' jobs. After each step the space kept up to
// date by the store must equal one that is read afresh from the database.
TEST(VisitorsJobs, CountAsTheStoreKeepsThemThroughTheirLife)
{
    SubmitServer server;
    designs::VisitorSpace space(server.db, budgetOf(1 << 20));
    // The store works on this very object from here on, so it must stay alive while jobs are
    // stored or changed.
    server.store->countVisitors(&space);
    // What a space made now reads from the store: the sum that the kept one must agree with.
    const auto counted = [&] { return designs::VisitorSpace(server.db, budgetOf(0)).used(); };
    const std::string tmp = visitorId();
    // Set by the first and third steps and read by later ones, so the steps depend on their order.
    std::string id, other;

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a visitor's data job",
         [&] { id = jobs::SubmitJob(server.pages, *server.store, dataJob(tmp, 3000)).id; }},
        {"a signed-in user's job",
         [&] { jobs::SubmitJob(server.pages, *server.store, dataJob("ann", 9000)); }},
        {"a visitor's PDF job",
         [&] {
             Submission in;
             in.owner = tmp;
             in.format = "pdf";
             in.description = "Pallet";
             in.data = twoPagePdf();
             other = jobs::SubmitJob(server.pages, *server.store, in).id;
         }},
        {"produced, with its PDF and preview",
         [&] {
             // One update adds a blob, a link, a preview and a target, so the sum has to take in
             // the blob's bytes as well as the longer texts.
             server.store->update(id, std::nullopt, [&](JobQueue& job) {
                 job.storage =
                     server.blobs.add(std::string(7000, 'p'), "application/pdf", "label.pdf");
                 job.href = "/blob/" + *job.storage;
                 job.preview = "data:image/png;base64," + std::string(800, 'A');
                 job.status = "Queued";
                 job.target = "printer-1";
                 return true;
             });
         }},
        {"its printer's note",
         [&] {
             server.store->update(id, std::nullopt, [&](JobQueue& job) {
                 job.note = "The queue is stopped";
                 return true;
             });
         }},
        {"a preview filled in",
         [&] { server.store->fillPreview(other, "data:image/png;base64,QQ=="); }},
        {"deleted", [&] { jobs::changeJobStatus(*server.store, id, jobs::job_status::Deleted); }},
        {"purged", [&] { jobs::changeJobStatus(*server.store, id, jobs::job_status::Purged); }},
        {"its output refused",
         [&] {
             // 2 << 20 is 2,097,152 bytes against a budget of 1,048,576, so it cannot fit whatever
             // is in use. The refused request must leave the sum as it was.
             try {
                 server.store->prepay(tmp, 2 << 20);
                 ADD_FAILURE() << "two MiB more fitted";
             } catch (const web::OutOfRoom&) {
             }
         }},
        {"passed to a user while its output was paid for",
         [&] {
             // The bytes are charged to the visitor first and the job changes hands before the
             // update settles the charge. The charge ends with this lambda, before the sums are
             // compared, so nothing of it may stay behind.
             designs::VisitorSpace::Charge paid = server.store->prepay(tmp, 5000);
             server.store->changeJobOwner(tmp, "bob");
             server.store->update(
                 other, std::nullopt,
                 [&](JobQueue& job) {
                     job.status = "Ready";
                     return true;
                 },
                 &paid);
         }},
    };
    std::uint64_t before = space.used();
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(space.used(), counted()) << what;
        // Compared as string_view because `what` is a plain pointer, and == on two of those would
        // compare addresses.
        if (std::string_view(what) == "a signed-in user's job") {
            EXPECT_EQ(space.used(), before) << what;
        }
        before = space.used();
    }
    // The visitor's first job is purged and the second now belongs to bob, so nothing is left to
    // count.
    EXPECT_EQ(space.used(), 0u);
}

// The budget decides at the door: a new job that does not fit is refused whole, while the output
// of a job once accepted is stored even when it passes the budget.
TEST(VisitorsJobs, ANewJobPastTheBudgetStoresNothingWhatFollowsIsNeverRefused)
{
    SubmitServer server;
    designs::VisitorSpace space(server.db, budgetOf(20'000));
    server.store->countVisitors(&space);
    const std::string tmp = visitorId();
    // Takes at least 15,000 of the 20,000 bytes, so less than 5,000 are left and each attempt with
    // 10,000 more must fail.
    const std::string accepted =
        jobs::SubmitJob(server.pages, *server.store, dataJob(tmp, 15'000)).id;
    const std::uint64_t used = space.used();

    // Past the budget: nothing is written, whichever way the job comes.
    Submission pdf;
    pdf.owner = tmp;
    pdf.format = "pdf";
    // The spaces after the end of the PDF only add size, so that the budget and not the format is
    // what refuses it.
    pdf.data = twoPagePdf() + std::string(10'000, ' ');
    JobQueue sample = server.job(tmp, jobs::job_status::New);
    // Here the text alone is too large: descriptions count against the budget as data does.
    sample.description = std::string(10'000, 's');
    for (const auto& [what, submit] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"data", [&] { jobs::SubmitJob(server.pages, *server.store, dataJob(tmp, 10'000)); }},
             {"a PDF", [&] { jobs::SubmitJob(server.pages, *server.store, pdf); }},
             {"a sample job", [&] { server.store->storeJob(sample); }},
         }) {
        try {
            submit();
            ADD_FAILURE() << what << " was stored";
        } catch (const web::OutOfRoom& e) {
            EXPECT_EQ(e.what(), std::string(designs::kVisitorJobsText)) << what;
        }
        // The one job and the one blob are those accepted at the start. An unchanged sum shows
        // that the failed attempt kept no charge.
        EXPECT_EQ(server.allJobs().size(), 1u) << what;
        EXPECT_EQ(server.blobs.infos().fetch(10).size(), 1u) << what;
        EXPECT_EQ(space.used(), used) << what;
    }
    // A signed-in user's job is not held to it.
    jobs::SubmitJob(server.pages, *server.store, dataJob("ann", 50'000));
    // A preview drawn later is not kept past it; it is drawn again when it is asked for.
    EXPECT_FALSE(
        server.store->fillPreview(accepted, "data:image/png;base64," + std::string(10'000, 'A')));
    EXPECT_FALSE(server.get(accepted)->preview);
    EXPECT_EQ(space.used(), used);
    // This preview has 26 characters and fits, so the earlier refusal was a matter of size and did
    // not close the job to previews.
    EXPECT_TRUE(server.store->fillPreview(accepted, "data:image/png;base64,QQ=="));

    // The accepted job's PDF passes the budget: it is kept and counted.
    server.store->update(accepted, std::nullopt, [&](JobQueue& job) {
        // 30,000 bytes are more than the whole budget, yet the update goes through and the sum
        // passes 20,000.
        job.storage = server.blobs.add(std::string(30'000, 'p'), "application/pdf");
        job.status = "Ready";
        return true;
    });
    EXPECT_GT(space.used(), 20'000u);
    EXPECT_EQ(space.used(), designs::VisitorSpace(server.db, budgetOf(0)).used());
}

// Checking for room and taking it must be one step. Otherwise several threads could see the same
// free bytes and together store more than the budget allows.
TEST(VisitorsJobs, SubmissionsAtOnceNeverPassTheBudgetTogether)
{
    SubmitServer server;
    designs::VisitorSpace space(server.db, budgetOf(11'000));
    server.store->countVisitors(&space);
    constexpr int kSubmissions = 8;
    // Holds each thread until all eight have arrived, so that the submissions overlap as far as
    // possible.
    std::latch start(kSubmissions);
    std::atomic<int> stored = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kSubmissions; ++i)
        threads.emplace_back([&] {
            // Prepared before the latch, so the threads have just the submission left to do. Each
            // has a visitor of its own, which shows that the budget is shared by the visitors
            // together.
            const Submission in = dataJob(visitorId(), 2500);
            start.arrive_and_wait();
            // OutOfRoom is the expected refusal. Another exception would leave the thread's
            // function and end the whole program.
            try {
                jobs::SubmitJob(server.pages, *server.store, in);
                ++stored;
            } catch (const web::OutOfRoom&) {
                ++refused;
            }
        });
    // Joined before the counters are read and before the server and the space that the threads
    // refer to are destroyed.
    for (std::thread& t : threads)
        t.join();
    // Each job counts for its data, its record and its texts: some 3.4 KB.
    EXPECT_EQ(stored, 3);
    // The counts hold while one job costs more than 2,750 bytes (11,000 / 4) and at most 3,666
    // (11,000 / 3). At 3,400 three take 10,200 and a fourth would need 13,600. A larger record or
    // longer texts may call for another budget.
    EXPECT_EQ(refused, kSubmissions - 3);
    EXPECT_EQ(server.allJobs().size(), 3u);
    EXPECT_EQ(space.used(), designs::VisitorSpace(server.db, budgetOf(0)).used());
}
