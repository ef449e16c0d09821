/*
 * Drives web::Application through in-process requests and through RootResource, and checks how
 * requests are routed, refused, logged and limited in size. Small handlers registered by name
 * stand behind the rows of a shared Fixture; they echo their arguments, fail on purpose or report
 * their thread, so that a response body shows what reached them. Tests with other needs build an
 * application from rows whose handler names are not registered, since only the match or the body
 * limit matters there.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "store/blob_store.h"
#include "support/serial_executor.h"
#include "support/temp_dir.h"
#include "web/application.h"
#include "web/local_exchange.h"
#include "web/packaged_file_resource.h"
#include "web/root_resource.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace dravo;
using web::RouteArgs;

namespace {

// Counts the calls that reach EchoHandler. It is shared by the tests of this program, so a test
// that reads it must set it to zero first.
std::atomic<int> handled{0};

// The brackets in the GET answer show where each route argument begins and ends; POST lists the
// parameters in the order the request holds them.
class EchoHandler : public web::RequestHandler {
protected:
    void get(const RouteArgs& args) override
    {
        ++handled;
        std::string out;
        for (const std::string& a : args)
            out += "[" + a + "]";
        response().write(out);
    }
    void post(const RouteArgs&) override
    {
        ++handled;
        for (const auto& [name, value] : request().params())
            response().write(name + "=" + value + ";");
    }
};

// GET fails only after it has set a cookie and written a part of the body, so a test can tell
// whether such leftovers get out. POST sets a header before it throws an HttpError, and that
// header is expected to survive.
class FailingHandler : public web::RequestHandler {
protected:
    void get(const RouteArgs&) override
    {
        response().setCookie("half", "done");
        response().write("partial");
        throw std::runtime_error("database password is hunter2");
    }
    void post(const RouteArgs&) override
    {
        response().headers().set("Access-Control-Allow-Origin", "*");
        throw web::HttpError(403, "not yours");
    }
};

class ThreadHandler : public web::RequestHandler {
protected:
    void get(const RouteArgs&) override
    {
        std::ostringstream id;
        id << std::this_thread::get_id();
        response().write(id.str());
    }
};

struct Fixture {
    // The handlers are added after `app` has been constructed, because members are initialised
    // before this body runs. The fixture therefore relies on the application looking names up in
    // the registry later, not in its constructor.
    Fixture()
    {
        registry.add<web::HandlerFactory>("base.EchoHandler", web::handlerFactory<EchoHandler>());
        registry.add<web::HandlerFactory>("base.FailingHandler",
                                          web::handlerFactory<FailingHandler>());
        registry.add<web::HandlerFactory>("base.ThreadHandler",
                                          web::handlerFactory<ThreadHandler>());
    }
    // `registry` and `services` are declared before `app`, which is built from them and must be
    // destroyed before them.
    base::Registry registry;
    web::Services services;
    // The order of rows matters. `/echo/(.*)/(.*)` stands before `/echo/(.*)`, which would also
    // match a path with more slashes, and the catch-all comes last. `dformgen.DLabelHandler` is
    // not registered by this fixture, which gives the tests a row that cannot be resolved.
    web::Application app{{{"/fail", "base.FailingHandler"},
                          {"/thread", "base.ThreadHandler"},
                          {"/dform", "dformgen.DLabelHandler"},
                          {"/echo/(.*)/(.*)", "base.EchoHandler"},
                          {"/echo/(.*)", "base.EchoHandler"},
                          {"/(.*)", "base.EchoHandler"}},
                         registry,
                         services};
};

} // namespace

TEST(Application, MethodsErrorsAndFailuresGetTheirStatus)
{
    Fixture f;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);

    // The first group is greedy and takes everything up to the last slash, so a/b/c splits into
    // a/b and c.
    EXPECT_EQ(f.app.getResponse("GET", "/echo/a/b/c").body, "[a/b][c]");
    EXPECT_EQ(f.app.getResponse("DELETE", "/echo/x").status, 405);
    EXPECT_EQ(f.app.getResponse("PATCH", "/echo/x").status, 405);

    net::HttpResponse failed = f.app.getResponse("GET", "/fail");
    EXPECT_EQ(failed.status, 500);
    // The exception's text may go to the log but not to the client, and what the handler wrote
    // before it threw is dropped as well.
    EXPECT_EQ(failed.body.find("hunter2"), std::string::npos);
    EXPECT_EQ(failed.body.find("partial"), std::string::npos);
    EXPECT_FALSE(failed.headers.has("Set-Cookie"));
    EXPECT_TRUE(memory->contains("Handler failed: GET /fail"));

    net::HttpResponse refused = f.app.getResponse("POST", "/fail");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "not yours");
    EXPECT_EQ(refused.headers.get("Access-Control-Allow-Origin", ""), "*");

    // HEAD runs GET and sends no body.
    net::HttpResponse head = f.app.getResponse("HEAD", "/echo/x");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST(Application, AnUnresolvableRowFailsOnlyItsOwnRequests)
{
    Fixture f;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    EXPECT_EQ(f.app.getResponse("GET", "/dform").status, 500);
    // Asked twice, so that a failed lookup is seen to give the same answer on a later request.
    EXPECT_EQ(f.app.getResponse("GET", "/dform").status, 500);
    EXPECT_TRUE(memory->contains("dformgen.DLabelHandler"));
    EXPECT_EQ(f.app.getResponse("GET", "/echo/ok").status, 200);
}

TEST(Application, NoRowIsNotFoundAndBadRequestsAreRefused)
{
    base::Registry registry;
    web::Services services;
    // The handler name is not registered, so a row that did match would give 500, as the test
    // above shows. A 404 therefore proves that no row matched: case counts, and so does a trailing
    // slash.
    web::Application app({{"/login", "base.Missing"}}, registry, services);
    EXPECT_EQ(app.getResponse("GET", "/Login").status, 404);
    EXPECT_EQ(app.getResponse("GET", "/login/").status, 404);
    EXPECT_EQ(app.getResponse("GET", "/" + std::string(7000, 'a')).status, 404);

    Fixture f;
    // A byte that is not UTF-8 gives 400 in a parameter but 404 in the path.
    net::HttpResponse refused = f.app.getResponse("GET", "/echo/x?name=%FF");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "a parameter value is not UTF-8");
    EXPECT_EQ(f.app.getResponse("GET", "/echo/%FF").status, 404);
}

TEST(Application, DotDotInAnyEncodingReachesNoHandler)
{
    Fixture f;
    handled = 0;
    // The fixture's catch-all row would take any of these paths, so a 404 here means the path was
    // refused before a handler was chosen. The list covers plain, encoded and half-encoded dots,
    // encoded slashes and a zero byte.
    for (const char* path :
         {"/echo/../conf/local.json", "/echo/%2e%2e/conf", "/echo/%2E%2E", "/echo/.%2e/x",
          "/echo/x/%2e%2e%2fconf", "/echo/a%2f..%2fb", "/echo/a%00b", "/.."}) {
        EXPECT_EQ(f.app.getResponse("GET", path).status, 404) << path;
    }
    EXPECT_EQ(handled, 0);
    // Double encoding decodes once: the handler sees the text "%2e%2e", not a climb.
    EXPECT_EQ(f.app.getResponse("GET", "/echo/%252e%252e").body, "[%2e%2e]");
}

TEST(Application, InProcessFormsAndRequestsFromConnectionsOnThePool)
{
    Fixture f;
    // Parameters of the query come before those of the form, a repeated name keeps both values in
    // order, and an ampersand inside a value does not split it.
    EXPECT_EQ(f.app.getResponse("POST", "/echo/x?runId=r", {{"a", "1&2"}, {"a", "3"}}).body,
              "runId=r;a=1&2;a=3;");
    EXPECT_EQ(f.app.getResponse("GET", "/echo/x", {{"q", "v"}}).status, 200);

    // Without a pool a connection's request is refused rather than served on the loop.
    web::RootResource root(f.app);
    auto early = std::make_shared<web::LocalExchange>(net::HttpRequest{"GET", "/thread"});
    root.handle(early);
    EXPECT_EQ(early->result().status, 503);

    // Declared after `root` and the fixture, so it is destroyed first: its destructor finishes the
    // queued work and joins the thread while the objects that work uses still exist.
    dravo::testing::SerialExecutor pool;
    root.setExecutor(pool.executor());
    auto exchange = std::make_shared<web::LocalExchange>(net::HttpRequest{"GET", "/thread"});
    root.handle(exchange);
    // The handler runs on the worker thread, so the result may be read only after the queue has
    // drained.
    pool.drain();
    std::ostringstream here;
    here << std::this_thread::get_id();
    net::HttpResponse out = exchange->result();
    EXPECT_EQ(out.status, 200);
    // The body is the id of the thread that ran the handler; a different id here shows that the
    // request did not run on the caller's thread.
    EXPECT_NE(out.body, here.str());
}

TEST(Application, EachRowTakesTheBodyOfItsClass)
{
    base::Registry registry;
    web::Services services;
    // The four limits set below differ, so the number returned tells which class was applied.
    // `/login` names no class and gets the form limit.
    web::Application app({{"/log", "base.Log", web::BodyClass::Message},
                          {"/login", "base.Login"},
                          {"/submit", "base.Submit", web::BodyClass::Data},
                          {"/eeupload/(.*)", "base.Upload", web::BodyClass::Upload}},
                         registry, services,
                         web::Application::Options{
                             .bodyLimits = {.message = 5, .form = 10, .data = 20, .upload = 30}});
    web::RootResource root{app};
    root.mount("files", std::make_shared<web::PackagedFileResource>("static"));
    const net::BodyLimit limit = root.bodyLimit();
    struct Case {
        const char* method;
        const char* target;
        std::uint64_t limit;
    };
    // The limit depends on method and target together: GET and DELETE get the form limit even on a
    // row with its own class, and so does a target that matches no row. The query and the host
    // part of an absolute target are ignored, and the path is decoded before matching, as `%75` is
    // the letter u.
    for (const Case& c : std::initializer_list<Case>{
             {"POST", "/log", 5},
             {"POST", "/login", 10},
             {"GET", "/log", 10},
             {"POST", "/submit?user=a", 20},
             {"PUT", "http://host/submit", 20},
             {"POST", "/eeupload/k1", 30},
             {"PATCH", "/ee%75pload/k1", 30},
             {"GET", "/eeupload/k1", 10},
             {"DELETE", "/submit", 10},
             {"POST", "/nothing/here", 10},
             {"POST", "*", 10},
             // A mount serves files; what its path would match as a row does not count.
             {"POST", "/files/k1", 10},
         })
        EXPECT_EQ(limit(c.method, c.target), c.limit) << c.method << " " << c.target;
}

TEST(Application, TakesTheLargeBodyLimitsFromTheConfiguration)
{
    dravo::testing::TempDir dir;
    // The path is relative, so the test has to run from the folder that holds `conf`.
    const auto defaults = web::BodyLimits::fromConfig(base::Config::load("conf/default.json"));
    // The shifts spell out 64 KiB here, then 1 MiB for forms and 256 MiB for data.
    EXPECT_EQ(defaults.message, 64u << 10);
    EXPECT_EQ(defaults.form, 1u << 20);
    EXPECT_EQ(defaults.data, 256u << 20);
    // An upload is stored as one blob: 1 GiB is more than the store's database takes in one.
    EXPECT_EQ(defaults.upload, store::BlobStore::largestContent());
    EXPECT_LT(defaults.upload, 1'000'000'000u);
    EXPECT_GT(defaults.upload, 900'000'000u);
    const auto file = dir.write("set.json", R"({"web": {"maxDataBytes": 5, "maxUploadBytes": 7}})");
    const auto set = web::BodyLimits::fromConfig(base::Config::load(file));
    EXPECT_EQ(set.data, 5u);
    EXPECT_EQ(set.upload, 7u);
    // Zero is refused with a ValueError; it does not stand for "no limit".
    const auto zero = dir.write("zero.json", R"({"web": {"maxUploadBytes": 0}})");
    EXPECT_THROW(web::BodyLimits::fromConfig(base::Config::load(zero)), base::ValueError);
}
