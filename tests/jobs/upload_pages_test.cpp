/*
 * Exercises the upload pages over HTTP requests served locally, then looks into the stores to see
 * what each request left behind. A job can start in three ways here: "/jobtarget" hands out an
 * "/eeupload/" address that takes the file later, a multipart post to "/job" brings the file
 * itself, and "/printdata" reuses a blob that is already stored. The tests that send requests
 * build their own server object, which joins the inherited job store with its own routes, services
 * and header-based sign-in. Several refusals answer with the same kind of redirect as a success,
 * so the stored jobs and blobs are checked along with the status.
 */
#include "base/text.h"
#include "designs/registration.h"
#include "job_fixture.h"
#include "jobs/registration.h"
#include "jobs/upload_pages.h"
#include "store/memory_cache.h"
#include "store/query.h"
#include "support/local_requests.h"
#include "web/identity.h"
#include "web/local_exchange.h"
#include "web/page_templates.h"

#include <gtest/gtest.h>
#include <set>

using namespace dravo;
using dravo::jobs::JobQueue;

namespace {

/// Signs a request in as the user its header "X-User" names; the users in `admins` hold
/// "Admin", nobody else any role.
class HeaderIdentity : public web::Identity {
public:
    std::optional<web::SignedInUser> currentUser(const web::Request& request,
                                                 web::Response&) const override
    {
        std::string id(request.headers().get("X-User", ""));
        // A missing header and an empty one both end here, since get falls back to "".
        if (id.empty())
            return std::nullopt;
        return web::SignedInUser{id, id, admins.contains(id) ? "Admin" : "User"};
    }
    bool hasSession(const web::Request& request) const override
    {
        // Looks only at whether the header is there, so an "X-User" with an empty value counts as
        // a session although currentUser finds no user in it.
        return request.headers().has("X-User");
    }
    bool hasRole(const std::string& userId, const std::string& role) const override
    {
        // The "User" that currentUser reports is no role here: hasRole("anna", "User") is false,
        // and so is hasRole("zoe", "User").
        return role == "Admin" && admins.contains(userId);
    }
    std::set<std::string> admins{"zoe"};
};

base::Json pageConfig()
{
    // Starts from the job fixture's settings and adds the "templates" section, because the
    // constructor builds its PageTemplates from this same configuration.
    base::Json tree = dravo::testing::jobConfig(0);
    tree["templates"] = base::parseJson(R"({"globals": {"buildVersion": "1", "dravoSite": ""},
        "dirs": ["templates"], "supportedLanguages": ["en", "de"], "oldLanguages": {},
        "countryMap": {}})");
    return tree;
}

// One part of a multipart body. An empty fileName makes it a plain form field, anything else a
// file part, so {"data", "", "empty.csv"} is still a file, only one without bytes.
struct Part {
    std::string name;
    std::string value;
    std::string fileName = "";
};

/// The job store behind the upload pages and the upload receiver, with users signed in by
/// header: "zoe" is an Admin, "anna" and "bob" are users.
class UploadPages : public dravo::testing::JobServer {
public:
    // Fills the services and the registry before the application is built from them. The templates
    // come first of all, because *templates is dereferenced when it is provided.
    UploadPages() : pages(pageConfig())
    {
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(pages));
        pageServices.provide(pages);
        pageServices.provide(db);
        pageServices.provide(blobs);
        pageServices.provide(memory);
        pageServices.provide(*templates);
        // The explicit argument offers the object under its interface; deduction would take the
        // concrete class HeaderIdentity instead.
        pageServices.provide<web::Identity>(identity);
        pageServices.provide(*store);
        jobs::registerHandlers(pageRegistry);
        designs::registerHandlers(pageRegistry);
        // The first three routes belong to the job pages and the last to the upload receiver,
        // which is why both modules register their handlers above.
        pageApp = std::make_unique<web::Application>(
            web::RouteList{{"/job", "job.JobHandler"},
                           {"/jobtarget", "job.JobTargetHandler"},
                           {"/printdata", "job.PrintDataHandler"},
                           {"/eeupload/(.*)", "design.eeUploadHandler"}},
            pageRegistry, pageServices);
    }

    net::HttpResponse send(const std::string& method, const std::string& target,
                           const std::string& user, const std::string& contentType = "",
                           const std::string& body = "")
    {
        dravo::testing::Pairs headers = dravo::testing::sessionHeaders(user);
        // An empty contentType sends no such header at all, which suits the GET requests.
        if (!contentType.empty())
            headers.emplace_back("Content-Type", contentType);
        return dravo::testing::serveLocally(
                   *pageApp, dravo::testing::rawRequest(method, target, headers, body))
            .raw;
    }

    // Writes the body by hand, with names and values unescaped. A quote in a name or file name, or
    // the boundary inside a value, would therefore break the parts apart.
    net::HttpResponse multipart(const std::string& target, const std::vector<Part>& parts,
                                const std::string& user)
    {
        const std::string boundary = "----job-upload-boundary";
        std::string body;
        for (const Part& part : parts) {
            // A delimiter is two dashes plus the boundary, so with this boundary each part starts
            // with six dashes in a row.
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
            // The file name continues the Content-Disposition line, so it has to be added before
            // the line break that starts Content-Type.
            if (!part.fileName.empty())
                body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: text/csv";
            // The first pair of line breaks ends the part's headers with a blank line. The last
            // one belongs to the next delimiter, not to the value, so the bytes arrive without an
            // extra line end.
            body += "\r\n\r\n" + part.value + "\r\n";
        }
        // The two trailing dashes mark the end of the whole body.
        body += "--" + boundary + "--\r\n";
        return send("POST", target, user, "multipart/form-data; boundary=" + boundary, body);
    }

    /// The upload address that "/jobtarget" gives `user`, asking for `forUser`.
    base::Json jobTarget(const std::string& user, const std::string& forUser = "")
    {
        net::HttpResponse answer =
            send("GET", "/jobtarget?forUser=" + base::percentEncode(forUser), user);
        // These checks don't stop the helper: after a wrong status the body is still parsed.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.get("Content-Type", ""), "application/json");
        return base::parseJson(answer.body);
    }

    std::vector<JobQueue> allJobs() { return store::Query<JobQueue>(db).fetch(1000); }

    static std::string keyOf(const std::string& target)
    {
        // "/eeupload/" has 10 characters, so this takes characters 10 to 45 and leaves out the
        // "?type=&user=" that follows the key.
        return target.substr(std::string("/eeupload/").size(), 36);
    }

    /// A record of `kind` for `owner`, whose content is the blob `blobKey` when given.
    void addDesign(const std::string& id, const std::string& owner, std::string_view kind,
                   std::optional<std::string> blobKey = std::nullopt)
    {
        // The id serves as the name too. Without a blobKey the record points to no content, as
        // with a folder.
        records::Design d = records::Design::make(id, owner, kind);
        d.name = id;
        d.blobKey = std::move(blobKey);
        store::put(db, d);
    }

    // Declared before the templates and services that are set up from it, so it is built first and
    // destroyed after them.
    base::Config pages;
    store::MemoryCache memory;
    std::unique_ptr<web::PageTemplates> templates;
    HeaderIdentity identity;
    base::Registry pageRegistry;
    web::Services pageServices;
    // Declared last and so destroyed first, while the registry and the services it was built from
    // still exist.
    std::unique_ptr<web::Application> pageApp;
};

/// Bytes that a text path would change.
const std::string kCsv = std::string("id;name\r\n1;M\xc3\xbcller\0x\n2;\xff\n", 26);

const std::string kSite = "http%3A%2F%2F127.0.0.1%3A8080";

} // namespace

TEST(UploadPages, FormEncodingKeepsUnreservedCharactersAndWritesABlankAsPlus)
{
    EXPECT_EQ(jobs::formEncode("Az09_.-~"), "Az09_.-~");
    // A blank becomes "+", so a real "+" has to become %2B; otherwise the two could not be told
    // apart when decoded.
    EXPECT_EQ(jobs::formEncode("a b/c:8080?&=+"), "a+b%2Fc%3A8080%3F%26%3D%2B");
    // Encoding goes byte by byte: the two UTF-8 bytes of one letter give two escapes, with capital
    // hex digits.
    EXPECT_EQ(jobs::formEncode("\xc3\xbc\r\n"), "%C3%BC%0D%0A");
}

TEST(UploadPages, JobTargetGivesAnAdminTheUserAskedForAndEverybodyElseThemself)
{
    struct Case {
        std::string caller, forUser, expected;
    };
    // The second case is the telling one: anna asks for bob and still gets an address for herself.
    // A blank forUser means the caller, for an Admin as well.
    for (const Case& c : {Case{"anna", "", "anna"}, Case{"anna", "bob", "anna"},
                          Case{"zoe", "anna", "anna"}, Case{"zoe", "", "zoe"}}) {
        UploadPages server;
        net::HttpResponse answer = server.send("GET", "/jobtarget?forUser=" + c.forUser, c.caller);
        ASSERT_EQ(answer.status, 200) << c.caller << " " << c.forUser;
        EXPECT_EQ(answer.headers.get("Content-Type", ""), "application/json");
        const base::Json json = base::parseJson(answer.body);
        const std::string target = json.at("target").text();
        // Compares the whole text, so the order of the keys and the blanks between them count, not
        // just the parsed values.
        EXPECT_EQ(answer.body,
                  "{\"user\": \"" + c.expected + "\", \"target\": \"" + target + "\"}");
        EXPECT_TRUE(target.starts_with("/eeupload/")) << target;
        EXPECT_TRUE(target.ends_with("?type=&user=")) << target;
        // The slot exists before any file has been sent, and its success path already fixes the
        // owner.
        std::optional<store::BlobInfo> slot = server.blobs.info(UploadPages::keyOf(target));
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->success_path.value_or(""), "/job?owner=" + c.expected + "&scheme=" + kSite);
    }
}

TEST(UploadPages, JobTargetAndTheJobPageNeedASignedInUser)
{
    UploadPages server;
    for (const char* page : {"/jobtarget", "/job"}) {
        net::HttpResponse answer = server.send("GET", page, "");
        EXPECT_EQ(answer.status, 302) << page;
        // Only a piece of the address is looked for, so whatever follows "/login?" is left open.
        EXPECT_NE(std::string(answer.headers.get("Location", "")).find("/login?"),
                  std::string::npos);
    }
}

TEST(UploadPages, AFileSentToTheJobTargetBecomesAJobOfItsOwner)
{
    UploadPages server;
    // An Admin uploads for anna; the file's bytes reach the job unchanged.
    const std::string target = server.jobTarget("zoe", "anna").at("target").text();
    // The form names zoe as owner, yet the job must go to anna: the owner fixed when the address
    // was made wins over the posted field.
    net::HttpResponse answer = server.multipart(target,
                                                {{"type", "design-7"},
                                                 {"description", "Shelf A"},
                                                 {"data", kCsv, "prices.csv"},
                                                 {"owner", "zoe"}},
                                                "zoe");
    ASSERT_EQ(answer.status, 302) << answer.body;
    EXPECT_EQ(answer.headers.get("Location", ""), "http://127.0.0.1:8080/jobqueue?forUser=anna");

    const std::vector<JobQueue> jobs = server.allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const JobQueue& job = jobs[0];
    EXPECT_EQ(job.status, "New");
    EXPECT_EQ(job.owner, "anna");
    EXPECT_EQ(job.format, "design-7");
    EXPECT_EQ(job.description, "Shelf A");
    EXPECT_EQ(job.id, job.key_name);
    EXPECT_EQ(job.source, UploadPages::keyOf(target));
    // kCsv has a NUL in the middle and a byte that is not valid UTF-8, so cutting it at the NUL or
    // converting it as text would show here.
    EXPECT_EQ(server.blobs.read(*job.source), kCsv);
    EXPECT_EQ(server.blobs.info(*job.source)->filename, "prices.csv");
    // Storing it queued its production.
    EXPECT_EQ(server.producedTasks(), std::vector<std::string>{*job.id});

    // The slot is used up.
    EXPECT_EQ(server.multipart(target, {{"data", "x", "again.csv"}}, "zoe").status, 404);
    EXPECT_EQ(server.allJobs().size(), 1u);
}

TEST(UploadPages, AnUploadForSomebodyElseStoresNoJobAndLeavesNoBlob)
{
    struct Case {
        std::string maker, poster;
    };
    // anna's address used by bob, or by nobody signed in.
    for (const Case& c : {Case{"anna", "bob"}, Case{"anna", ""}}) {
        UploadPages server;
        const std::string target = server.jobTarget(c.maker).at("target").text();
        net::HttpResponse answer =
            server.multipart(target, {{"type", "d"}, {"data", "1;2\n", "a.csv"}}, c.poster);
        // A refused upload gets a 302 like an accepted one. What tells them apart is the empty
        // forUser, the missing job and the blob without content.
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.headers.get("Location", ""), "http://127.0.0.1:8080/jobqueue?forUser=");
        EXPECT_TRUE(server.allJobs().empty());
        EXPECT_FALSE(server.blobs.hasContent(UploadPages::keyOf(target)));
    }
}

TEST(UploadPages, AJobUploadWithoutItsFileIsRefusedAndLeavesTheSlotOpen)
{
    UploadPages server;
    const std::string target = server.jobTarget("anna").at("target").text();
    // The file comes under "fileContent" instead of "data". The 400 must be given without using up
    // the slot, as the second post to the same address succeeds.
    EXPECT_EQ(server.multipart(target, {{"fileContent", "x", "a.csv"}}, "anna").status, 400);
    EXPECT_TRUE(server.allJobs().empty());
    EXPECT_EQ(server.multipart(target, {{"data", "x", "a.csv"}}, "anna").status, 302);
    EXPECT_EQ(server.allJobs().size(), 1u);
}

TEST(UploadPages, AMultipartPostToTheJobPageMakesAJobOfItsFirstFile)
{
    UploadPages server;
    net::HttpResponse answer = server.multipart("/job",
                                                {{"owner", "anna"},
                                                 {"scheme", "http://127.0.0.1:8080"},
                                                 {"data", kCsv, "first.csv"},
                                                 {"data", "second", "second.csv"}},
                                                "anna");
    ASSERT_EQ(answer.status, 302);
    EXPECT_EQ(answer.headers.get("Location", ""), "http://127.0.0.1:8080/jobqueue?forUser=anna");
    const std::vector<JobQueue> jobs = server.allJobs();
    // Two files came in, but there is one job and its content is kCsv, so "second" produces
    // nothing.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].format, "");
    EXPECT_EQ(jobs[0].description, "");
    ASSERT_TRUE(jobs[0].source);
    EXPECT_EQ(server.blobs.read(*jobs[0].source), kCsv);

    // An empty file is still the job's data, not the design's own data file.
    server.multipart("/job", {{"owner", "anna"}, {"data", "", "empty.csv"}}, "anna");
    ASSERT_EQ(server.allJobs().size(), 2u);
    // Goes through both jobs, so the check doesn't depend on which of them the query returns
    // first.
    for (const JobQueue& job : server.allJobs())
        EXPECT_TRUE(job.source && server.blobs.info(*job.source));
}

TEST(UploadPages, AJobPostRedirectsOnlyToThisSiteAndEncodesTheOwner)
{
    struct Case {
        std::vector<Part> parts;
        std::string user, location;
    };
    // The redirect is absolute only when the posted scheme is this site's own address; with none,
    // or another site's, it is a plain path. In the last case the blank turns into %20, not the
    // "+" that formEncode would write.
    const std::vector<Case> cases = {
        // No file: nothing is stored and no owner is named.
        {{{"owner", "anna"}, {"scheme", "http://127.0.0.1:8080"}},
         "anna",
         "http://127.0.0.1:8080/jobqueue?forUser="},
        {{{"owner", "anna"}}, "anna", "/jobqueue?forUser="},
        // Another site's address is not followed.
        {{{"owner", "anna"}, {"scheme", "http://evil.example"}, {"data", "x", "a.csv"}},
         "anna",
         "/jobqueue?forUser=anna"},
        // An Admin may name any owner; its line break never reaches the header.
        {{{"owner", "a\r\nSet-Cookie: x=1"}, {"data", "x", "a.csv"}},
         "zoe",
         "/jobqueue?forUser=a%0D%0ASet-Cookie%3A%20x%3D1"},
    };
    for (const Case& c : cases) {
        UploadPages server;
        net::HttpResponse answer = server.multipart("/job", c.parts, c.user);
        EXPECT_EQ(answer.status, 302) << c.location;
        EXPECT_EQ(answer.headers.get("Location", ""), c.location);
        // An unencoded line break would end the Location header and let the rest of the owner's
        // name start a header of its own.
        EXPECT_FALSE(answer.headers.has("Set-Cookie"));
    }
}

TEST(UploadPages, TheJobPageOffersTheUserItActsFor)
{
    UploadPages server;
    net::HttpResponse own = server.send("GET", "/job", "anna");
    ASSERT_EQ(own.status, 200);
    EXPECT_NE(own.body.find("name=\"owner\" value=\"anna\""), std::string::npos);
    // The name decodes to "bob<b>". It has to be escaped as HTML in the form field but
    // percent-encoded in the links, so each place is checked in its own spelling.
    net::HttpResponse other = server.send("GET", "/job?forUser=bob%3Cb%3E", "zoe");
    ASSERT_EQ(other.status, 200);
    EXPECT_NE(other.body.find("name=\"owner\" value=\"bob&lt;b&gt;\""), std::string::npos);
    // Both ways back (the link on top and "Cancel") lead to the list of the user acted for.
    const std::string back = "href=\"/jobqueue?forUser=bob%3Cb%3E\"";
    const std::size_t first = other.body.find(back);
    ASSERT_NE(first, std::string::npos) << other.body;
    // Starts one character after the first match, so that the same link is not counted twice.
    EXPECT_NE(other.body.find(back, first + 1), std::string::npos) << other.body;
}

TEST(UploadPages, PrintDataSendsAUserWithoutADesignToMakeOne)
{
    UploadPages server;
    server.blob("file-blob", "a;b\n");
    server.addDesign("file-1", "anna", records::design_status::Data, "file-blob");
    server.addDesign("folder-1", "anna", records::design_status::Folder);
    // By now anna has a data file and a folder, and the only real design is bob's. None of these
    // counts as a design of hers, hence the redirect.
    server.addDesign("bobs-design", "bob", records::design_status::Design);
    net::HttpResponse answer = server.send("GET", "/printdata?id=file-1", "anna");
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.headers.get("Location", ""), "/createDesign?id=file-1");

    // The only change between the two requests, so this record alone turns the redirect into the
    // page.
    server.addDesign("label-1", "anna", records::design_status::Design);
    answer = server.send("GET", "/printdata?id=file-1", "anna");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("name=\"blob\" value=\"file-blob\""), std::string::npos);
    EXPECT_NE(answer.body.find("name=\"owner\" value=\"anna\""), std::string::npos);
    EXPECT_EQ(answer.body.find("was not found"), std::string::npos);

    answer = server.send("GET", "/printdata?id=gone", "anna");
    // An unknown id still shows the page, with an empty blob field and a message, rather than an
    // error status.
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("name=\"blob\" value=\"\""), std::string::npos);
    EXPECT_NE(answer.body.find("was not found"), std::string::npos);
}

TEST(UploadPages, PrintDataMakesAJobOfTheStoredFileThatPurgingLeavesInPlace)
{
    UploadPages server;
    server.blob("file-blob", "a;b\n");
    server.addDesign("file-1", "anna", records::design_status::Data, "file-blob");
    // The "+" is form encoding for a blank, so the job's description is expected as "Week 12".
    const std::string form = "blob=file-blob&owner=anna&description=Week+12&type=label-1";
    const std::string type = "application/x-www-form-urlencoded";

    // Only the signed-in owner makes the job; everybody lands on the job list.
    for (const std::string user : {"bob", "zoe", ""}) {
        // zoe is refused although she is an Admin; on "/job" an Admin may name another owner, here
        // not. The answer equals that of a success, so only the empty job list below proves the
        // refusal.
        net::HttpResponse refused = server.send("POST", "/printdata", user, type, form);
        EXPECT_EQ(refused.status, 302);
        EXPECT_EQ(refused.headers.get("Location", ""), "/jobqueue");
    }
    EXPECT_TRUE(server.allJobs().empty());

    net::HttpResponse answer = server.send("POST", "/printdata", "anna", type, form);
    EXPECT_EQ(answer.headers.get("Location", ""), "/jobqueue");
    const std::vector<JobQueue> jobs = server.allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, "New");
    // The job refers to the stored blob under its own key instead of a copy, so job and design
    // share the content.
    EXPECT_EQ(jobs[0].source, "file-blob");
    EXPECT_EQ(jobs[0].format, "label-1");
    EXPECT_EQ(jobs[0].description, "Week 12");
    EXPECT_EQ(server.producedTasks().size(), 1u);

    jobs::changeJobStatus(*server.store, *jobs[0].id, "Purged");
    EXPECT_TRUE(server.allJobs().empty());
    // Design file-1 still points to this blob, so deleting it along with the purged job would
    // leave the design without its data.
    EXPECT_EQ(server.blobs.read("file-blob"), "a;b\n");
}
