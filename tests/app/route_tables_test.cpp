/*
 * Loads applications from the route tables and checks which row a path reaches, in what order the
 * tables are joined, and what happens to rows without a handler. Most tests go through Site, which
 * registers a handler for the rows of its tables that answers with its own name, so the body of a
 * response tells which row matched and what its groups caught. The tests about missing handlers
 * fill the registry with the program's real handlers instead, since the naming ones would hide a
 * gap. Row order decides between overlapping patterns, so several tests pin positions and counts.
 */
#include "app/app_loader.h"
#include "app/registration.h"
#include "app/route_tables.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "font/font_search_path.h"
#include "pdf/pdf_meta.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace dravo;

namespace {

/// Answers with the row's handler name and the pattern's groups: "name|a|b".
class NamingHandler : public web::RequestHandler {
public:
    explicit NamingHandler(std::string name) : name_(std::move(name)) {}

protected:
    void get(const web::RouteArgs& args) override
    {
        response().write(name_);
        for (const std::string& a : args)
            response().write("|" + a);
    }

private:
    std::string name_;
};

// Each factory keeps its own copy of the name. Rows may share a handler, as the two "ext.Hidden"
// rows do; the repeated entry then makes the same answer.
void registerNaming(base::Registry& registry, const web::RouteList& rows)
{
    for (const web::Route& row : rows)
        registry.add<web::HandlerFactory>(
            row.handler, [name = row.handler] { return std::make_unique<NamingHandler>(name); });
}

// Fills all four lists to show which of them an extending table contributes. Its "/login" collides
// with the main table's on purpose.
const app::RouteTable& extraRoutes()
{
    // Static, because callers keep pointers into the table after the function has returned.
    static const app::RouteTable table{
        .preMapping = {{"/hidden-pre", "ext.Hidden"}},
        .mapping = {{"/login", "ext.Login"}},
        .backendMapping = {{"/extTask", "ext.Task"}},
        .postMapping = {{"/hidden-post", "ext.Hidden"}},
    };
    return table;
}

// An application loaded from the main routes plus the tables named in `routes`. A table the loader
// refuses makes the constructor throw, which the loader test relies on.
struct Site {
    explicit Site(base::Json routes)
        : config(
              base::Json(base::JsonObject{{"apps", base::JsonObject{{"routes", std::move(routes)}}},
                                          {"debug", base::JsonObject{{"webappDebug", false}}}}))
    {
        app::registerRouteTables(registry);
        // Registers the function beside the program's own tables, so a configuration can name it
        // like any of them.
        registry.add<app::RouteTableSource>("ext.routes.ExtraRoutes", &extraRoutes);
        // Must be done before loadApp(), which drops rows whose handler is not registered.
        for (const app::RouteTable* t : {&app::mainRoutes(), &app::standaloneRoutes(),
                                         &app::colocationRoutes(), &extraRoutes()}) {
            registerNaming(registry, t->preMapping);
            registerNaming(registry, t->mapping);
            registerNaming(registry, t->backendMapping);
            registerNaming(registry, t->postMapping);
        }
        app = app::loadApp(app::mainRoutes(), config, registry, services);
    }

    // Gives the body on 200 and otherwise the status as text, so "404" can stand in the same
    // column of expectations as a handler's name.
    std::string fetch(const std::string& target)
    {
        net::HttpResponse out = app->getResponse("GET", target);
        return out.status == 200 ? out.body : std::to_string(out.status);
    }

    // Declared before the application, and so destroyed after it.
    base::Config config;
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> app;
};

} // namespace

// A row added to or taken from these tables has to be counted here, and again in the sum of the
// extending test when it concerns the main or colocation table.
TEST(RouteTables, HoldEveryRowInItsList)
{
    const app::RouteTable& main = app::mainRoutes();
    EXPECT_EQ(main.preMapping.size(), 3u);
    // 150 less the four rows without a handler and the spreadsheet editor page, and the
    // shelf-label job list; then the two virtual tag pages
    EXPECT_EQ(main.mapping.size(), 150u);
    EXPECT_EQ(main.backendMapping.size(), 10u);
    EXPECT_EQ(main.postMapping.size(), 7u);
    EXPECT_EQ(app::standaloneRoutes().mapping.size(), 6u);
    EXPECT_EQ(app::colocationRoutes().mapping.size(), 9u);
    // The dot before html is not escaped and matches any one character.
    EXPECT_EQ(main.preMapping[1].pattern, "/([^/]*)/([^/\\.]*).html");
    EXPECT_EQ(main.mapping.front().handler, "base.MainHandler");
    EXPECT_EQ(main.mapping.back().handler, "printer.RegisterPrinterHandler");
    EXPECT_EQ(main.postMapping.back().pattern, "/(.*).md");
}

TEST(RouteTables, PathsReachTheirHandlersInTableOrder)
{
    // Only the standalone table extends the main one here, so "/userlist" is found and the
    // colocation table's "/blobReorg" is not.
    Site site(base::JsonArray{"standalone.routes.StandaloneRoutes"});
    struct Case {
        const char* target;
        const char* expected;
    };
    // A pattern has to cover the whole path, with case counting: "/login/" and "/Login" miss. The
    // query takes no part, and "%20" reaches the handler as a space. In "/blob/k1/a/b.pdf" the
    // first group runs to the last slash and catches "k1/a". In "/ahtml" the "a" is taken by the
    // dot before html, which leaves an empty page name.
    const Case cases[] = {
        {"/", "base.MainHandler"},
        {"/de/", "base.MainHandler"},
        {"/cn", "base.MainHandler"},
        {"/index.html", "base.PageHandler|index"},
        {"/ahtml", "base.PageHandler|"},
        {"/de/index.html", "base.LanguagePageHandler|de|index"},
        {"/init", "jobqueue.InitHandler"},
        {"/blob/k1", "base.BlobHandler|k1"},
        {"/blob/k1/label.pdf", "base.Blob2Handler|k1|label.pdf"},
        {"/blob/k1/a/b.pdf", "base.Blob2Handler|k1/a|b.pdf"},
        {"/tag/t1", "virtual.TagHandler|t1"},
        {"/tag/t1/x", "virtual.TagHandler|t1|x"},
        {"/listVirtuals", "virtual.ListVirtualsHandler"},
        {"/help/intro.md", "base.MdHandler|help/intro"},
        {"/login.md", "base.MdHandler|login"},
        {"/login?continue=/x", "login.LoginHandler"},
        {"/produce", "jobqueue.ProduceHandler"},
        {"/eslJobList", "jobqueue.EslJobListHandler"},
        {"/userlist", "standalone.userlist.UserListRequestHandler"},
        {"/eeupload/slot%201", "design.eeUploadHandler|slot 1"},
        {"/Login", "404"},
        {"/login/", "404"},
        {"/de/x", "404"},
        {"/dform", "404"},
        {"/dformupd", "404"},
        {"/ptest", "404"},
        {"/blobReorg", "404"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(site.fetch(c.target), c.expected) << c.target;
}

TEST(RouteTables, ExtendingTablesComeBeforeTheMainMapping)
{
    // Without extensions "/login" belongs to the main table, which gives the comparison for the
    // site below.
    Site without(base::JsonArray{});
    EXPECT_EQ(without.fetch("/userlist"), "404");
    EXPECT_EQ(without.fetch("/login"), "login.LoginHandler");

    // The tables are added in the order of this list, ahead of the main mapping, so the first row
    // for "/login" is now Extra's.
    Site with(base::JsonArray{"ext.routes.ExtraRoutes", "standalone.routes.ColocationRoutes"});
    EXPECT_EQ(with.fetch("/login"), "ext.Login");
    EXPECT_EQ(with.fetch("/extTask"), "ext.Task");
    // "ext.Hidden" is registered, so these 404s show that the pre and post lists of an extending
    // table are left out, not that a handler is missing.
    EXPECT_EQ(with.fetch("/hidden-pre"), "404");
    EXPECT_EQ(with.fetch("/hidden-post"), "404");
    EXPECT_EQ(with.fetch("/blobReorg"), "standalone.qlxblob.BlobReorgHandler");

    // main pre; Extra's mapping and backend; Colocation's; main mapping, backend, post.
    const web::RouteList& rows = with.app->routes();
    const app::RouteTable& main = app::mainRoutes();
    // Asserted, as the indexes below rely on it: rows 0 to 2 are main pre, 3 and 4 Extra's, 5 to
    // 13 Colocation's, and the main mapping starts at 3 + 2 + 9 = 14.
    ASSERT_EQ(rows.size(), 3u + 2u + 9u + 150u + 10u + 7u);
    EXPECT_EQ(rows[2].pattern, "/init");
    EXPECT_EQ(rows[3].handler, "ext.Login");
    EXPECT_EQ(rows[4].handler, "ext.Task");
    EXPECT_EQ(rows[5].pattern, "/blobReorg");
    EXPECT_EQ(rows[14].pattern, main.mapping.front().pattern);
    EXPECT_EQ(rows.back().pattern, "/(.*).md");
}

TEST(RouteTables, TheLoaderNamesTheTablesItAddsAndRefusesUnknownOnes)
{
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    Site site(base::JsonArray{"standalone.routes.StandaloneRoutes"});
    EXPECT_TRUE(memory->contains("Extending routes standalone.routes.StandaloneRoutes"));

    // Drops the first site's lines; otherwise its message would be found again.
    memory->clear();
    Site plain(base::JsonArray{});
    EXPECT_FALSE(memory->contains("Extending routes"));

    // Three ways to fail: a known module without such a table, an unknown module, and a name with
    // no module part at all.
    EXPECT_THROW(Site(base::JsonArray{"standalone.routes.NoSuchRoutes"}), base::KeyError);
    EXPECT_THROW(Site(base::JsonArray{"nowhere.Routes"}), base::ImportError);
    EXPECT_THROW(Site(base::JsonArray{"Routes"}), base::ValueError);
}

TEST(RouteTables, EveryRowNamesAHandlerTheProgramRegistersButTheKnownGaps)
{
    // Rows of the tables whose handlers this server does not have: the loader leaves them out.
    // Any other row must reach a handler of the running program.
    const std::set<std::string> gaps{
        "login.ChangeAccountHandler",
        "login.UnsubscribeEmailsHandler",
        "design.SchemeUpdateHandler",
        "auth.TestInitHandler",
        "preview.PreviewHandler",
        "gallery.GalleryRequestHandler",
        "gallery.GalleryEditRequestHandler",
        "webservice.ApplicationManagementHandler",
        "webservice.TokenManagementHandler",
        "webservice.AssignTokenHandler",
        "webservice.PushCodeHandler",
        "webservice.IntegrationHandler",
        "webservice.ServiceTestHandler",
        "webservice.GetUserServiceHandler",
        "webservice.AccessTokenLoginHandler",
        "webservice.SignalLogin",
        "upload.UploadHandler",
        "connect.OpenIDBackHandler",
        "base.SidebarHandler",
        "backend.StartHandler",
        "standalone.qlxblob.BlobReorgHandler",
    };
    base::Registry registry;
    app::registerAll(registry);
    // The comparison works both ways: a row without a handler must be listed among the gaps, and a
    // gap whose handler gets registered must be taken off the list.
    for (const app::RouteTable* t :
         {&app::mainRoutes(), &app::standaloneRoutes(), &app::colocationRoutes(),
          &app::browserRoutes(), &app::embeddedBrowserRoutes(), &app::backupRoutes()})
        for (const web::RouteList* rows :
             {&t->preMapping, &t->mapping, &t->backendMapping, &t->postMapping})
            for (const web::Route& row : *rows)
                EXPECT_EQ(registry.contains(row.handler), !gaps.contains(row.handler))
                    << row.pattern << " " << row.handler;
}

TEST(RouteTables, RowsWithoutAHandlerAreNotFoundAndNamedInOneWarning)
{
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // Filled with the program's own handlers only, so the gaps stay visible to the loader.
    base::Registry registry;
    app::registerAll(registry);
    web::Services services;
    const base::Config config(base::Json(base::JsonObject{
        {"apps",
         base::JsonObject{{"routes", base::JsonArray{"standalone.routes.ColocationRoutes"}}}},
        {"debug", base::JsonObject{{"webappDebug", false}}}}));
    std::unique_ptr<web::Application> app =
        app::loadApp(app::mainRoutes(), config, registry, services);
    // Each target fits the pattern of a row that was left out, and no later row may catch it
    // instead.
    for (const char* target : {"/changeAccount", "/gallery", "/token", "/blobReorg", "/sidebar/x",
                               "/unsubscribeEmails/x", "/_ah/start"})
        EXPECT_EQ(app->getResponse("GET", target).status, 404) << target;
    for (const web::Route& row : app->routes())
        EXPECT_TRUE(registry.contains(row.handler)) << row.pattern;

    // Other levels are skipped, because the loader also logs the tables it adds.
    std::vector<std::string> warnings;
    for (const base::LogRecord& record : memory->records())
        if (record.level == base::LogLevel::Warning)
            warnings.push_back(record.message);
    // One warning covers all the rows together. Its number counts rows of the main and colocation
    // tables, so filling a gap in either changes the text expected below.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        "21 routes name a handler that this server does not have and are not found: "))
        << warnings[0];
    // Rows are named by their pattern, so the one behind "/sidebar/x" appears as "/sidebar/(.*)".
    for (const char* pattern : {"/changeAccount", "/gallery", "/blobReorg", "/sidebar/(.*)"})
        EXPECT_NE(warnings[0].find(pattern), std::string::npos) << pattern;
}

TEST(RouteTables, BuildingTheApplicationAppliesThePdfStartUpAdjustments)
{
    // Building the site is the step under test: the font path and the PDF producer are read
    // afterwards through free functions, not from the application.
    Site site(base::JsonArray{});
    const std::vector<std::string> path = font::fontSearchPath();
    EXPECT_NE(std::find(path.begin(), path.end(), "fonts"), path.end());
    EXPECT_EQ(pdf::pdfMeta().producer, "DRAVO " + site.config.buildVersion());
}
