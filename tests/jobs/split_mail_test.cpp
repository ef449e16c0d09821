/*
 * Checks two groups of routes: those that mail the pages of a job's PDF one by one to the
 * addresses in its attached label data, and those that show shelf-label jobs to a label client.
 * Sample PDFs are built here, stored as jobs, and split by a task that is either run directly or
 * queued by a signed-in user's request. The mails leave through the job server's outbox to a local
 * mail sink, where recipients, headers and the attached page are read back. Faulty input is
 * followed through captured log records, because the task's answer looks the same on success and
 * failure.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "job_fixture.h"
#include "jobs/esl_services.h"
#include "jobs/split_mail.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "records/groups.h"
#include "store/memory_cache.h"
#include "support/local_requests.h"
#include "support/pdf_tools.h"
#include "support/sample_pdf.h"
#include "web/identity.h"
#include "web/page_templates.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace dravo;
using dravo::jobs::JobQueue;

namespace {

base::Json splitConfig(int smtpPort)
{
    base::Json tree = dravo::testing::jobConfig(smtpPort);
    tree["mail"]["splitFromAddr"] = "Labels 100%% for %s <labels@example.com>";
    tree["mail"]["splitReplaceFrom"] = "@";
    tree["mail"]["splitReplaceTo"] = " at ";
    tree["templates"] = base::parseJson(R"({"globals": {"buildVersion": "1", "dravoSite": ""},
        "dirs": ["templates"], "supportedLanguages": ["en", "de"], "oldLanguages": {},
        "countryMap": {}})");
    return tree;
}

/// Signed in as the user named by the cookie SESSION, with the address USER@example.com.
class CookieIdentity : public web::Identity {
public:
    std::optional<web::SignedInUser> currentUser(const web::Request& request,
                                                 web::Response&) const override
    {
        std::optional<std::string> cookie = request.cookie("SESSION");
        if (!cookie)
            return std::nullopt;
        return web::SignedInUser{*cookie, *cookie, "", *cookie + "@example.com"};
    }
    bool hasSession(const web::Request& request) const override
    {
        return request.cookie("SESSION").has_value();
    }
    bool hasRole(const std::string&, const std::string&) const override { return false; }
};

/// A page whose text names it, in a font the page's resources carry, so that a copy without
/// its resources shows no text.
dravo::testing::SamplePage textPage(const std::string& text)
{
    dravo::testing::SamplePage page;
    // `text` is placed in a PDF string as it stands, so it must not contain a backslash or an
    // unbalanced parenthesis.
    page.content = "BT /F1 14 Tf 20 40 Td (" + text + ") Tj ET";
    page.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    return page;
}

std::string zlibStream(const std::string& text)
{
    // compressBound gives the largest size the result can have; compress2 then replaces it with
    // the size used, and the buffer is cut to that. The result is in zlib format, not gzip,
    // although the attachment it goes into is named .gz.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
    out.resize(size);
    return out;
}

/// A job PDF of pages "Page one", "Page two", ... with `labels` as its metadata attachment
/// (written as the label engine writes it), or with no attachment when `labels` is empty.
std::string jobPdf(int pages, const std::string& labels)
{
    std::vector<dravo::testing::SamplePage> list;
    // There are four names, so `pages` can be at most 4.
    const char* names[] = {"one", "two", "three", "four"};
    for (int i = 0; i < pages; ++i)
        list.push_back(textPage(std::string("Page ") + names[i]));
    // The pages are read back from a finished sample file and added to a writer, since the
    // attachment can be added only there.
    const pdf::PdfFileReader source(dravo::testing::samplePdf(list));
    pdf::PdfFileWriter writer;
    for (int i = 0; i < pages; ++i)
        writer.addPage(source, i);
    // `labels` is inserted as raw JSON, so a test can pass an object keyed by page number or, to
    // provoke a failure, something else such as an array.
    if (!labels.empty())
        writer.addAttachment("esl.json.gz",
                             zlibStream(R"({"type": "Email", "labels": )" + labels + "}"));
    return writer.write();
}

/// The job server with the mail split and shelf-label routes, served in process, and a task
/// queue of its own that runs "/splitMail2" through them.
class SplitServer : public dravo::testing::JobServer {
public:
    SplitServer()
        : settings(splitConfig(sink.port())), templates(web::PageTemplates::optionsFrom(settings))
    {
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(settings, db);
        pageServices.provide(*accounts);
        pageServices.provide(settings);
        pageServices.provide(db);
        pageServices.provide(blobs);
        pageServices.provide(cache);
        pageServices.provide(templates);
        // The outbox and mail objects are those of the job server, which is why mails sent by
        // these routes arrive in its sink.
        pageServices.provide(outbox);
        pageServices.provide(mail);
        pageServices.provide<web::Identity>(identity);
        jobs::registerSplitMailHandlers(pageRegistry);
        jobs::registerEslServices(pageRegistry);
        splitApp = std::make_unique<web::Application>(
            web::RouteList{{"/splitMail", "splitmail.SplitMailHandler"},
                           {"/splitMail2", "splitmail.SplitMail2Handler"},
                           {"/getFirstESL", "jobqueue.GetFirstESLHandler"},
                           {"/getEslToken", "jobqueue.GetEslTokenHandler"},
                           {"/eslJobList", "jobqueue.EslJobListHandler"}},
            pageRegistry, pageServices);
        // The queue needs the application to run its tasks, and the /splitMail handler needs the
        // queue, so the queue is provided after the application has been built.
        splitTasks = std::make_unique<web::TaskQueue>(*splitApp, settings.runId());
        pageServices.provide(*splitTasks);
        splitTasks->start(taskRunner.executor());
    }

    ~SplitServer()
    {
        // The queue is stopped first so that it hands out no more work, then the runner finishes
        // what it has. Otherwise a task could still be running while the members it uses are
        // destroyed.
        splitTasks->stop();
        taskRunner.drain();
    }

    net::HttpResponse send(const std::string& method, const std::string& target,
                           const net::HttpHeaders& headers = {}, const std::string& form = "")
    {
        // The form's content type is set after the caller's headers and replaces one given there.
        net::HttpRequest raw = dravo::testing::rawRequest(method, target, {}, form);
        for (const auto& [name, value] : headers)
            raw.headers.add(name, value);
        if (!form.empty())
            raw.headers.set("Content-Type", "application/x-www-form-urlencoded");
        return dravo::testing::serveLocally(*splitApp, std::move(raw)).raw;
    }

    /// Runs the task "/splitMail2" as the task queue would, with the run id.
    net::HttpResponse split(const std::string& id, const std::string& source = "ann@example.com",
                            const std::string& subject = "Labels",
                            const std::string& fileName = "page.pdf")
    {
        // Calls the handler directly and not through the queue, so the answer is at hand when this
        // returns. The run id is what lets the request pass as a task.
        return splitApp->getResponse("POST", "/splitMail2",
                                     {{"id", id},
                                      {"subject", subject},
                                      {"body", "Your labels"},
                                      {"filename", fileName},
                                      {"source", source},
                                      {"runId", settings.runId()}});
    }

    /// An "Email" job whose PDF is `pdf`.
    std::string emailJob(const std::string& pdf)
    {
        JobQueue j = job("ann", jobs::job_status::Email);
        // The blob gets a fresh name, so several jobs in one test do not overwrite each other's
        // PDF.
        j.storage = blob(base::uuid4(), pdf);
        j.href = "/blob/" + *j.storage;
        store->storeJob(j);
        return *j.id;
    }

    /// The text of the one-page PDF that mail `mail` carries, checked by qpdf.
    static std::string attachedPage(const base::Json& mail)
    {
        // Part 0 of the mail is the body text and part 1 the attachment.
        const base::Json& part = mail.at("parts")[1];
        EXPECT_EQ(part.at("type").text(), "application/pdf");
        dravo::testing::PdfFile file(base::base64Decode(part.at("content").text()));
        EXPECT_EQ(file.check().status, 0) << file.check().output;
        EXPECT_EQ(file.pageCount(), 1);
        // The page's text identifies it: it is empty if the page was copied without its font
        // resources, and names the wrong page if the index was off.
        return std::string(base::trim(file.text()));
    }

    // Shared with the running handlers: tests change values with set() and the next request sees
    // them.
    base::Config settings;
    store::MemoryCache cache;
    web::PageTemplates templates;
    CookieIdentity identity;
    std::unique_ptr<auth::Accounts> accounts;
    base::Registry pageRegistry;
    web::Services pageServices;
    std::unique_ptr<web::Application> splitApp;
    // Declared before `splitTasks`, so the queue is destroyed while its executor still exists.
    dravo::testing::SerialExecutor taskRunner;
    std::unique_ptr<web::TaskQueue> splitTasks;
};

TEST(SplitMail, ReplaceEveryAndSenderTemplate)
{
    struct Replace {
        std::string text, from, to, expected;
    } replaces[] = {
        {"ann@example.com", "@", " at ", "ann at example.com"},
        {"aaaa", "aa", "b", "bb"}, // left to right, not overlapping
        {"aé", "", "-", "-a-é-"},  // between characters, not bytes
        {"", "", "-", "-"},
        {"a\xff", "", "-", "-a-\xff-"}, // a stray byte counts as one character
    };
    // "aaaa" matches "aa" at 0 and 2 and gives "bb". An empty `from` matches before each character
    // and at the end: "aé" has two characters and gets three dashes, where counting its three
    // UTF-8 bytes would give four and tear the "é" apart.
    for (const Replace& r : replaces)
        EXPECT_EQ(jobs::replaceEvery(r.text, r.from, r.to), r.expected) << r.text;

    EXPECT_EQ(jobs::fillSenderTemplate("Labels %s <l@x>", "ann"), "Labels ann <l@x>");
    // The value is put in as it is: the "%s" and "%%" that came from the argument are not expanded
    // again.
    EXPECT_EQ(jobs::fillSenderTemplate("100%% %s", "a%sb%%"), "100% a%sb%%");
    // A template needs exactly one "%s". "%%" is a valid escape but leaves no place for the
    // sender, and "%s %" ends in a lone percent sign.
    for (const char* bad : {"no placeholder", "%s and %s", "%d", "%(name)s", "%s %", "%%"})
        EXPECT_THROW(jobs::fillSenderTemplate(bad, "ann"), base::ValueError) << bad;
}

TEST(SplitMail, EachAddressedPageGoesAloneInTheAttachmentsOrder)
{
    SplitServer server;
    const std::string id = server.emailJob(jobPdf(3, R"({"2": {"target": "shop@example.com"},
        "1": {"target": "shop@example.com", "other": 1}, "3": {"target": "Line 7"}})"));
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "splitmail");

    // Characters outside ASCII must come through the mail's header encoding unchanged, in the
    // subject as well as in the file name.
    const std::string subject = "Étiquettes für Lager 7";
    const std::string fileName = "Seite ä.pdf";
    EXPECT_EQ(server.split(id, "ann@example.com", subject, fileName).status, 200);
    auto mails = server.mails(2);
    ASSERT_EQ(mails.size(), 2u);
    // The order of the label entries, not of the pages in the PDF.
    const char* expected[] = {"Page two", "Page one"};
    for (std::size_t i = 0; i < 2; ++i) {
        const base::Json& mail = mails[i];
        EXPECT_EQ(mail.at("rcpt"), base::parseJson(R"(["shop@example.com"])"));
        EXPECT_EQ(mail.at("from").text(), "labels@example.com");
        // The sender's name is quoted in the header, while the envelope address above is the bare
        // one from the template. Replies go to the user who asked for the split.
        EXPECT_EQ(mail.at("headers").at("From").text(),
                  "\"Labels 100% for ann at example.com\" <labels@example.com>");
        EXPECT_EQ(mail.at("headers").at("Reply-To").text(), "ann@example.com");
        EXPECT_EQ(mail.at("headers").at("Subject").text(), subject);
        EXPECT_EQ(base::base64Decode(mail.at("parts")[0].at("content").text()), "Your labels");
        EXPECT_EQ(mail.at("parts")[1].at("filename").text(), fileName);
        EXPECT_EQ(SplitServer::attachedPage(mail), expected[i]);
    }
    EXPECT_TRUE(capture->records().empty()) << capture->text();
    // Splitting leaves the job's status as it was.
    EXPECT_EQ(server.get(id)->status, jobs::job_status::Email);
}

TEST(SplitMail, BadEntriesAreLoggedAndTheOthersStillGo)
{
    SplitServer server;
    // Of ten entries one is mailed and one is passed over. Entry "9" names a page that does not
    // exist, but its target is no address and is dropped before the page is looked up. The other
    // eight, among them "5" with a real address but no such page, end as errors. The good entry
    // stands last, so it goes out only if the faults before it did not stop the loop.
    const std::string id = server.emailJob(jobPdf(2, R"({
        "1": {"other": "no target"},
        "5": {"target": "far@example.com"},
        "9": {"target": "no address, never looked up"},
        "x": {"target": "x@example.com"},
        "0": {"target": "zero@example.com"},
        "01": "not an object",
        "+1": {"target": 42},
        " 1": {"target": null},
        "001": {"target": "evil@example.com\r\nBcc: all@example.com"},
        "2": {"target": "good@example.com"}})"));
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "splitmail");

    EXPECT_EQ(server.split(id).status, 200);
    auto mails = server.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("rcpt"), base::parseJson(R"(["good@example.com"])"));
    EXPECT_EQ(SplitServer::attachedPage(mails[0]), "Page two");
    const std::vector<base::LogRecord> records = capture->records();
    // One record for each faulty entry: "1", "5", "x", "0", "01", "+1", " 1" and "001".
    EXPECT_EQ(records.size(), 8u) << capture->text();
    for (const base::LogRecord& record : records) {
        EXPECT_EQ(record.message, "splitmail");
        EXPECT_EQ(record.level, base::LogLevel::Error);
        // The message is the same for all of them, so the cause is to be found in the exception
        // text.
        EXPECT_FALSE(record.exception.empty());
    }
}

TEST(SplitMail, TasksThatCannotStartSendNothing)
{
    SplitServer server;
    const std::string noMetadata = server.emailJob(jobPdf(1, ""));
    JobQueue noBlob = server.job("ann", jobs::job_status::Email);
    // The job exists but its storage names a blob that was not stored.
    noBlob.storage = "missing-blob";
    server.store->storeJob(noBlob);
    // The attachment has the right name but holds plain JSON, so unpacking it fails. The PDF is
    // built by hand because jobPdf always compresses.
    const std::string notZlib = server.emailJob([] {
        pdf::PdfFileWriter writer;
        const pdf::PdfFileReader source(jobPdf(1, ""));
        writer.addPage(source, 0);
        writer.addAttachment("esl.json.gz", R"({"labels": {}})");
        return writer.write();
    }());
    // Here the label data unpacks and parses, but the labels are an array where an object keyed by
    // page is needed.
    const std::string noLabels = server.emailJob(jobPdf(1, R"([1, 2])"));
    const std::string good = server.emailJob(jobPdf(1, R"({"1": {"target": "ok@example.com"}})"));

    // The task base answers every task empty and logs a failure as "Validated request".
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture);
    // The level is set so that records of level Info reach the capture and contains() can find
    // them.
    base::logger("validate").setLevel(base::LogLevel::Info);
    // Tells from the log whether the task failed, as status 200 and the empty body are the same
    // either way. The capture is cleared first so that an earlier failure is not counted again.
    auto fails = [&](const std::string& id, const std::string& source = "ann@example.com") {
        capture->clear();
        const net::HttpResponse answer = server.split(id, source);
        EXPECT_EQ(answer.status, 200) << id;
        EXPECT_EQ(answer.body, "") << id;
        return capture->contains("Validated request");
    };
    for (const std::string& id : {noMetadata, *noBlob.id, notZlib, noLabels})
        EXPECT_TRUE(fails(id)) << id;
    // An empty or unknown job id is not an error: the task ends quietly, since a job may be gone
    // by the time its task runs.
    for (const std::string& id : {std::string(), std::string("no-such-job")})
        EXPECT_FALSE(fails(id)) << id;
    // The sender comes first: settings that make none fail even a task without a job.
    server.settings.set("mail.splitFromAddr", "no placeholder");
    // The same id passed without a failure just above; it fails now because the sender is built
    // before the job is looked up.
    EXPECT_TRUE(fails("no-such-job"));
    EXPECT_TRUE(fails(good));
    server.settings.set("mail.splitFromAddr", "%s");
    // Without the run id nothing runs.
    capture->clear();
    // The answer is still 200 although the task was turned away, so the log is again the only
    // sign.
    EXPECT_EQ(server.splitApp->getResponse("POST", "/splitMail2", {{"id", good}}).status, 200);
    EXPECT_TRUE(capture->contains("Invalid runId"));
    // An empty source fills the template with nothing and sets no reply address.
    EXPECT_FALSE(fails(good, ""));

    // The good job was tried three times: with a bad sender template, without a run id, and with
    // an empty source. Only the last may have mailed, hence one mail in all.
    auto mails = server.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("rcpt"), base::parseJson(R"(["ok@example.com"])"));
    // The template is "%s" and the source is empty, so no sender results from them and the mail
    // falls back to the configured one.
    EXPECT_EQ(mails[0].at("from").text(), "server@example.com"); // the configured sender
    EXPECT_FALSE(mails[0].at("headers").find("Reply-To"));
}

TEST(SplitMail, SignedInUserQueuesTheTaskWithTheirAddress)
{
    SplitServer server;
    const std::string id = server.emailJob(jobPdf(2, R"({"2": {"target": "shop@example.com"}})"));
    net::HttpHeaders anonymous;
    auto refused = server.send("POST", "/splitMail", anonymous, "id=" + id);
    EXPECT_EQ(refused.status, 302);
    EXPECT_TRUE(refused.headers.get("Location", "").find("/login?") != std::string::npos);
    // The runner is emptied before the queue is looked at, so a task queued by mistake could not
    // go unnoticed for being late.
    server.taskRunner.drain();
    EXPECT_EQ(server.splitTasks->pending(), 0u);

    net::HttpHeaders signedIn;
    signedIn.set("Cookie", "SESSION=bob");
    // A GET starts the task as well as a POST. The request names no source; it comes from the
    // signed-in user's address.
    auto page = server.send(
        "GET", "/splitMail?id=" + id + "&subject=Shelf&body=Hello&filename=p.pdf", signedIn);
    EXPECT_EQ(page.status, 200);
    // The page says what was asked for, not only the start page.
    EXPECT_NE(page.body.find("The pages are being mailed"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("href=\"/jobqueue\""), std::string::npos);
    // This time the task went through the queue and its runner, so the mail shows that the handler
    // passed on id, subject, body, file name and source.
    auto mails = server.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("headers").at("Reply-To").text(), "bob@example.com");
    EXPECT_EQ(mails[0].at("headers").at("From").text(),
              "\"Labels 100% for bob at example.com\" <labels@example.com>");
    EXPECT_EQ(mails[0].at("headers").at("Subject").text(), "Shelf");
    EXPECT_EQ(mails[0].at("parts")[1].at("filename").text(), "p.pdf");
    // Only page 2 has an entry in the label data, so page 1 is not mailed.
    EXPECT_EQ(SplitServer::attachedPage(mails[0]), "Page two");
}

TEST(EslServices, FirstJobByStateThenStoreOrder)
{
    SplitServer server;
    auto first = [&](const std::string& query) {
        return server.send("GET", "/getFirstESL" + query).body;
    };
    const std::string run = "?runId=" + server.settings.runId();
    // With the right run id and no job to show the answer is an empty object; with a missing or
    // wrong run id it is null, so a client can tell the two apart.
    EXPECT_EQ(first(run), "{}");
    for (const std::string& query : {std::string(), std::string("?runId=wrong")})
        EXPECT_EQ(first(query), "null");

    auto add = [&](std::string_view status, const std::string& owner) {
        JobQueue j = server.job(owner, status);
        // The href is derived from the id, which lets the test spell out the whole answer.
        j.href = "/blob/" + *j.id;
        server.store->storeJob(j);
        return *j.id;
    };
    // Jobs are added from the least to the most urgent state, so each new one must displace the
    // answer before it: sending, then downloading, then queued.
    const std::string sending = add(jobs::job_status::SendingEsl, "ann");
    // An ordinary "Queued" job is not a shelf-label job and must not be chosen.
    add(jobs::job_status::Queued, "ann");
    EXPECT_EQ(first(run), R"({"id": ")" + sending + R"(", "href": "/blob/)" + sending + "\"}");
    const std::string downloading = add(jobs::job_status::DownloadingEsl, "bob");
    EXPECT_EQ(base::parseJson(first(run)).at("id").text(), downloading);
    // Two jobs share the queued state; carl's was stored first and wins, whoever the owner is.
    const std::string queued = add(jobs::job_status::QueuedEsl, "carl");
    add(jobs::job_status::QueuedEsl, "ann");
    EXPECT_EQ(base::parseJson(first(run)).at("id").text(), queued);
    // `run` already begins with "?", so further parameters follow with "&". The callback wraps the
    // same JSON in a call.
    EXPECT_EQ(server.send("GET", "/getFirstESL" + run + "&callback=take").body,
              "take(" + first(run) + ")");
    // A post is answered with the cross-origin headers alone.
    auto posted = server.send("POST", "/getFirstESL" + run);
    EXPECT_EQ(posted.body, "");
    EXPECT_EQ(posted.headers.get("Access-Control-Allow-Origin", ""), "*");
}

TEST(EslServices, TokenAndJobListOfTheTokensUser)
{
    SplitServer server;
    // Makes ann a member of the group "shop", so that jobs owned by the group count as hers in the
    // list below.
    records::GroupMember member = records::GroupMember::make("shop", "ann", "admin");
    store::put(server.db, member);
    auth::TokenGrant grant;
    grant.clientId = "esl";
    grant.user = "ann";
    const std::string token = auth::createAccessToken(server.cache, grant).first;
    net::HttpHeaders bearer;
    bearer.set("Authorization", "Bearer " + token);

    auto answer = server.send("GET", "/getEslToken?output=json", bearer);
    // The token in the answer is the name of the user's channel, not the access token that was
    // sent.
    EXPECT_EQ(answer.body, R"({"id": "ann", "token": ")" + server.channel("ann") + "\"}");
    EXPECT_EQ(server.send("GET", "/getEslToken?output=json").status, 403);
    server.settings.set("user.CHANNEL_NAME_KEY", "");
    EXPECT_EQ(base::parseJson(server.send("GET", "/getEslToken", bearer).body).at("token"),
              base::Json(""));

    std::vector<std::string> expected;
    // Adds a job and, if it should be listed, notes its id at once, so `expected` follows the
    // order of storing.
    auto add = [&](std::string_view status, const std::string& owner, bool listed) {
        JobQueue j = server.job(owner, status);
        server.store->storeJob(j);
        if (listed)
            expected.push_back(*j.id);
    };
    // Stored first on purpose: if the list went by storing order alone, this job would come before
    // ann's own.
    add(jobs::job_status::QueuedEsl, "shop", false); // listed after the user's own jobs
    add(jobs::job_status::SendingEsl, "ann", true);
    // The next three must stay out: a finished label job, a job that is no label job, and a label
    // job of a user who shares no group with ann.
    add(jobs::job_status::DoneEsl, "ann", false);
    add(jobs::job_status::Queued, "ann", false);
    add(jobs::job_status::QueuedEsl, "bob", false);
    add(jobs::job_status::DownloadingEsl, "ann", true);
    // The group's job is the only one owned by "shop", so this finds its id, which belongs at the
    // end.
    expected.push_back(*store::Query<JobQueue>(server.db).filter("owner =", "shop").get()->id);
    std::vector<std::string> listed;
    const base::Json list = base::parseJson(server.send("GET", "/eslJobList", bearer).body);
    for (const base::Json& job : list.items()) {
        listed.push_back(job.at("id").text());
        // These jobs were stored without an href; the list still carries the key, with null as its
        // value.
        EXPECT_TRUE(job.at("href").isNull());
    }
    EXPECT_EQ(listed, expected);
}

} // namespace
