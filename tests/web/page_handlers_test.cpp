/*
 * These tests send requests through a complete Application and check the pages, redirects, JSON,
 * cookies, cache entries and log records that result. Server builds the application from temporary
 * templates, a configuration, a fake identity and a map as page cache, and its request method
 * turns a method and target into a response. Small handlers defined here count the hooks that ran,
 * so a test can tell a served page from one that was refused or came from the cache. The counters
 * are globals that each new Server resets, so they must be read before another Server is built.
 */
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "form/sample_forms.h"
#include "support/local_requests.h"
#include "support/temp_dir.h"
#include "web/application.h"
#include "web/error_pages.h"
#include "web/form_handler.h"
#include "web/json_request_handler.h"
#include "web/page_cache.h"
#include "web/page_handlers.h"
#include "web/page_templates.h"
#include "web/redirect_uri.h"
#include "web/user_request_handler.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace dravo;
using base::Json;
using web::RouteArgs;

namespace {

/// Counts the hooks that ran, so a test can tell that a gate kept them from running.
std::atomic<int> prepared{0}, posted{0}, shown{0};

class MemberPage : public web::UserRequestHandler {
protected:
    bool prepare() override
    {
        // The base class checks the sign-in. On false it has already given the answer, so this
        // hook must stop without counting or writing.
        if (!UserRequestHandler::prepare())
            return false;
        ++prepared;
        template_values["who"] = userId.value_or("nobody");
        return true;
    }
    // Writes nothing itself: after a POST the base class goes on to doGet, which produces the
    // body.
    void doPost() override { ++posted; }
    void doGet() override
    {
        ++shown;
        response().write("member page of " + template_values.get("who", ""));
    }
};

// Has no check of its own. The base class lets doGet run just for users with the role Admin.
class AdminPage : public web::LicensedRequestHandler {
protected:
    void doGet() override { response().write("admin page"); }
};

class Service : public web::JsonRequestHandler {
public:
    Service()
    {
        // One space of indent and sorted keys fix the exact text that the JSON test compares.
        indent = 1;
        sort_keys = true;
    }

protected:
    Json proc() override
    {
        // Counts computed answers, so an answer taken from the cache leaves the counter as it was.
        ++shown;
        return parseJsonText(R"({"b": 1, "a": "</script>"})");
    }
    static Json parseJsonText(const char* text) { return base::parseJson(text); }
};

class BrokenPage : public web::BaseRequestHandler {
protected:
    void get(const RouteArgs& args) override
    {
        // The route's capture names the template: /broken/badvalue.html renders badvalue.html.
        // This lets a request pick a template that is faulty or absent.
        templateName = args[0];
        BaseRequestHandler::get(args);
    }
};

// The SESSION cookie's value is taken as the user id, so SESSION=ann signs in "ann". The nickname
// contains markup so that a page which fails to escape it is noticed.
class FakeIdentity : public web::Identity {
public:
    std::optional<web::SignedInUser> currentUser(const web::Request& request,
                                                 web::Response&) const override
    {
        std::optional<std::string> cookie = request.cookie("SESSION");
        if (!cookie)
            return std::nullopt;
        return web::SignedInUser{*cookie, "<Ann>"};
    }
    bool hasSession(const web::Request& request) const override
    {
        return request.cookie("SESSION").has_value();
    }
    bool hasRole(const std::string& userId, const std::string& role) const override
    {
        // Both parts must match: "boss" has no role but Admin, and no other user has any.
        return userId == "boss" && role == "Admin";
    }
};

// The mutex covers get and set while requests run. Tests touch entries directly, without the lock,
// so they may do so only between requests.
class MapCache : public web::PageCache {
public:
    std::optional<std::string> get(std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        auto it = entries.find(std::string(key));
        if (it == entries.end())
            return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, std::string value) override
    {
        std::lock_guard lock(mutex_);
        entries[std::string(key)] = std::move(value);
    }
    std::map<std::string, std::string> entries;

private:
    std::mutex mutex_;
};

struct Server {
    // Without the identity the service is left out altogether, which is a different case from an
    // identity that knows no user.
    explicit Server(bool withIdentity = true)
    {
        // Without a Markdown loader in front, a ".md" name is read as a template as it stands.
        dir.write("help/intro.md", "<h1>Help for {{ pageName }}</h1>\n\nHello {{ nickname }}, "
                                   "{{ who }} on {{ scheme }}.\n");
        dir.write("badsyntax.html", "{% if %}");
        dir.write("help/badsyntax.md", "{% if %}");
        dir.write("badvalue.html", "{{ 1 // 0 }}");
        dir.write("cached.html", "{{ counter }}");
        // The temporary directory is listed first and holds just the pages written above. Pages
        // such as main.html come from the second directory, "templates".
        config.set("templates.dirs", base::parseJson("[\"" + dir / "" + "\", \"templates\"]"));
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        services.provide(config);
        services.provide(*templates);
        services.provide<web::PageCache>(cache);
        if (withIdentity)
            services.provide<web::Identity>(identity);
        web::registerPageHandlers(registry);
        web::registerFormHandlers(registry);
        registry.add<web::HandlerFactory>("test.MemberPage", web::handlerFactory<MemberPage>());
        registry.add<web::HandlerFactory>("test.AdminPage", web::handlerFactory<AdminPage>());
        registry.add<web::HandlerFactory>("test.Service", web::handlerFactory<Service>());
        registry.add<web::HandlerFactory>("test.BrokenPage", web::handlerFactory<BrokenPage>());
        // The /broken/ row comes first because the two-segment row further down also matches
        // /broken/badsyntax.html, with "broken" in the place of the language.
        app = std::make_unique<web::Application>(
            web::RouteList{{"/broken/(.*)", "test.BrokenPage"},
                           {"/([^/]*).html", "base.PageHandler"},
                           {"/([^/]*)/([^/\\.]*).html", "base.LanguagePageHandler"},
                           {"/", "base.MainHandler"},
                           {"/member", "test.MemberPage"},
                           {"/admin", "test.AdminPage"},
                           {"/service", "test.Service"},
                           {"/selectLanguage", "base.SelectLanguageHandler"},
                           {"/robots.txt", "base.RobotsTxtHandler"},
                           {"/de", "base.MainHandler"},
                           {"/de/", "base.MainHandler"},
                           {"/(.*).md", "base.MdHandler"},
                           {"/formdata", "form.FormHandler"}},
            registry, services);
        // The counters outlive a Server, so each one starts them again from zero.
        prepared = posted = shown = 0;
    }

    net::HttpResponse request(const std::string& method, const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              std::string body = "")
    {
        net::HttpRequest raw = dravo::testing::rawRequest(method, target);
        for (auto& [name, value] : headers)
            raw.headers.add(name, value);
        // A body is sent as form data, whatever the method. With an empty body no Content-Type is
        // set.
        if (!body.empty()) {
            raw.headers.set("Content-Type", "application/x-www-form-urlencoded");
            raw.body = std::move(body);
        }
        return dravo::testing::serveLocally(*app, std::move(raw)).raw;
    }

    dravo::testing::TempDir dir;
    base::Config config{base::parseJson(R"({
        "templates": {"globals": {"buildVersion": "1.2.3", "dravoSite": ""},
                      "supportedLanguages": ["en", "de"], "oldLanguages": {},
                      "countryMap": {"en": "GB"}, "robots": "User-agent: *\nDisallow: /\n"}})")};
    std::unique_ptr<web::PageTemplates> templates;
    FakeIdentity identity;
    MapCache cache;
    base::Registry registry;
    web::Services services;
    // Declared last, so it is destroyed first, while the registry, the services and the objects
    // provided to them still exist.
    std::unique_ptr<web::Application> app;
};

std::string location(const net::HttpResponse& r)
{
    // A response without the header gives an empty string, so a missing redirect shows up as a
    // failed comparison and not as an exception.
    return std::string(r.headers.get("Location", ""));
}

bool has(const net::HttpResponse& r, std::string_view text)
{
    return r.body.find(text) != std::string::npos;
}

} // namespace

TEST(Pages, StartPageInTheRequestsLanguage)
{
    Server s;
    auto en = s.request("GET", "/");
    EXPECT_EQ(en.status, 200);
    EXPECT_EQ(en.headers.get("Content-Type", ""), "text/html; charset=utf-8");
    EXPECT_TRUE(has(en, "<html lang=\"en\">"));
    EXPECT_TRUE(has(en, ">Sign in</a>"));
    EXPECT_TRUE(has(en, "DRAVO 1.2.3"));

    // The supported languages are just "en" and "de", so the regional "de-DE" has to end up as
    // "de".
    auto de = s.request("GET", "/", {{"Accept-Language", "de-DE,de;q=0.9"}});
    EXPECT_TRUE(has(de, "<html lang=\"de\">"));
    EXPECT_TRUE(has(de, ">Anmelden</a>"));
    EXPECT_TRUE(has(de, "<option value=\"de\" lang=\"de\" selected>Deutsch</option>"));

    // The cookie wins over the browser, the path over the cookie.
    auto cookie = s.request("GET", "/", {{"Accept-Language", "de"}, {"Cookie", "LANGUAGE=en"}});
    EXPECT_TRUE(has(cookie, "<html lang=\"en\">"));
    auto path = s.request("GET", "/de/", {{"Cookie", "LANGUAGE=en"}});
    EXPECT_TRUE(has(path, "<html lang=\"de\">"));
    // This address goes to LanguagePageHandler, which receives "de" and "main" as its two
    // arguments.
    auto langPage = s.request("GET", "/de/main.html");
    EXPECT_TRUE(has(langPage, "Etikettenproduktion"));
    // A form posted to a page shows that page, the start page too.
    for (const char* target : {"/", "/de/", "/main.html", "/de/main.html"}) {
        auto posted = s.request("POST", target, {}, "a=1");
        EXPECT_EQ(posted.status, 200) << target;
        EXPECT_TRUE(has(posted, "</html>")) << target;
    }

    // The nickname "<Ann>" appears in two places on the page, and both have to escape it.
    auto signedIn = s.request("GET", "/", {{"Cookie", "SESSION=ann"}});
    EXPECT_TRUE(has(signedIn, "Signed in as &lt;Ann&gt;"));
    EXPECT_TRUE(has(signedIn, "Welcome back, &lt;Ann&gt;."));
}

TEST(Pages, MissingPageIsA404ThroughTheLayoutWithTheRequestEscaped)
{
    Server s;
    // Decoded, the path is /<script>alert(1)</script>.html and the query value is "><b>. The
    // message repeats the path, so it must come out escaped, and the query must not break out of
    // an attribute.
    auto r = s.request("GET", "/%3Cscript%3Ealert(1)%3C%2Fscript%3E.html?q=%22%3E%3Cb%3E");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(has(r, "Page not found"));
    EXPECT_TRUE(has(r, "There is no page at /&lt;script&gt;alert(1)&lt;/script&gt;.html."));
    EXPECT_FALSE(has(r, "<script>"));
    EXPECT_FALSE(has(r, "\"><b>"));
    // The style sheet's address starts at the root, so it doesn't depend on the path of the page
    // that wasn't found.
    EXPECT_TRUE(has(r, "href=\"/static/css/dravo.css\""));

    auto de = s.request("GET", "/nothing.html", {{"Cookie", "LANGUAGE=de"}});
    EXPECT_EQ(de.status, 404);
    EXPECT_TRUE(has(de, "Seite nicht gefunden"));
}

TEST(Pages, RenderFailuresAnswer403And400AndAreLogged)
{
    Server s;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // A template that can't be parsed and one that doesn't exist both give 403. One that parses
    // but fails while it is evaluated, here by dividing by zero, gives 400 and a log message that
    // names the language.
    EXPECT_EQ(s.request("GET", "/broken/badsyntax.html").status, 403);
    EXPECT_TRUE(memory->contains("Render badsyntax.html"));
    EXPECT_EQ(s.request("GET", "/broken/badvalue.html").status, 400);
    EXPECT_TRUE(memory->contains("Render template badvalue.html in en"));
    EXPECT_EQ(s.request("GET", "/broken/absent.html").status, 403);
}

TEST(Pages, GetAndPostWithoutSignInRedirectAndRunNoHook)
{
    // An application without an identity service treats everybody as signed out, so both rounds
    // expect the same redirect.
    for (bool withIdentity : {true, false}) {
        Server s(withIdentity);
        for (const char* method : {"GET", "POST"}) {
            auto r = s.request(method, "/member?msg=Please%20sign%20in&error=x%26y%20z", {},
                               std::string(method) == "POST" ? "a=1" : "");
            EXPECT_EQ(r.status, 302) << method;
            // The whole address goes into "continue" encoded once more, so its %20 becomes %2520.
            // The two messages are also passed on by themselves: error=x%26y%20z is decoded to
            // "x&y z" and written again as x%26y+z, while msg keeps %20 for its spaces.
            EXPECT_EQ(location(r), "http://127.0.0.1:8080/login?msg=Please%20sign%20in"
                                   "&continue=http%3A%2F%2F127.0.0.1%3A8080%2Fmember%3Fmsg%3D"
                                   "Please%2520sign%2520in%26error%3Dx%2526y%2520z&error=x%26y+z")
                << method;
        }
        // One sum is enough for three counters because none of them can be negative.
        EXPECT_EQ(prepared + posted + shown, 0);
    }
    Server s;
    auto get = s.request("GET", "/member", {{"Cookie", "SESSION=ann"}});
    EXPECT_EQ(get.body, "member page of ann");
    auto post = s.request("POST", "/member", {{"Cookie", "SESSION=ann"}}, "a=1");
    EXPECT_EQ(post.body, "member page of ann");
    // The GET runs prepare and doGet; the POST runs prepare, doPost and doGet. That makes 2, 1 and
    // 2.
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(shown, 2);
}

TEST(Pages, RolePagesTurnAwayEverybodyWithoutTheRole)
{
    Server s;
    auto stranger = s.request("GET", "/admin");
    EXPECT_EQ(stranger.status, 302);
    // The request carried no msg, so the parameter is there but empty.
    EXPECT_EQ(location(stranger).rfind("http://127.0.0.1:8080/login?msg=&continue=", 0), 0u);
    // A signed-in user is told on the spot, not sent to sign in again.
    auto user = s.request("GET", "/admin", {{"Cookie", "SESSION=ann"}});
    // Sending this user to the login page would change nothing, since signing in again doesn't add
    // the role.
    EXPECT_EQ(user.status, 403);
    EXPECT_NE(user.body.find("This page needs the role Admin."), std::string::npos) << user.body;
    auto boss = s.request("GET", "/admin", {{"Cookie", "SESSION=boss"}});
    EXPECT_EQ(boss.status, 200);
    EXPECT_EQ(boss.body, "admin page");
}

TEST(Pages, PageCacheServesRepeatsButNeverASession)
{
    Server s;
    s.request("GET", "/cached.html");
    // The key joins template, language and full address with "@". ASSERT ends the test if the
    // entry is missing, because the next line dereferences begin().
    ASSERT_EQ(s.cache.entries.count("cached.html@en@http://127.0.0.1:8080/cached.html"), 1u);
    // The planted text can't come from the template, so seeing it proves a cache hit.
    s.cache.entries.begin()->second = "from the cache";
    EXPECT_EQ(s.request("GET", "/cached.html").body, "from the cache");
    // The template's counter has no value and renders as nothing. An empty body therefore means
    // that the page was rendered anew, which the DEBUG cookie forces although an entry exists.
    EXPECT_EQ(s.request("GET", "/cached.html", {{"Cookie", "DEBUG=True"}}).body, "");
    // A page of a session carries its nickname: it is neither read from nor put in the cache.
    EXPECT_EQ(s.request("GET", "/cached.html", {{"Cookie", "SESSION=ann"}}).body, "");
    EXPECT_EQ(s.request("GET", "/", {{"Cookie", "SESSION=ann"}}).status, 200);
    EXPECT_EQ(s.cache.entries.size(), 1u);

    // Changed after the application was built, and it still takes effect. The request below has no
    // session and would otherwise add a second entry.
    s.config.set("templates.globals.devServer", true);
    EXPECT_EQ(s.request("GET", "/main.html").status, 200);
    EXPECT_EQ(s.cache.entries.size(), 1u);
}

TEST(Pages, JsonAnswersAndCallbacks)
{
    Server s;
    auto plain = s.request("GET", "/service");
    EXPECT_EQ(plain.headers.get("Content-Type", ""), "application/json");
    // The source text has "b" before "a", so this order shows the sorting. In a plain JSON answer
    // "</script>" stays as it is.
    EXPECT_EQ(plain.body, "{\n \"a\": \"</script>\",\n \"b\": 1\n}");
    EXPECT_EQ(plain.headers.get("Access-Control-Allow-Origin", ""), "*");
    EXPECT_EQ(plain.headers.get("Access-Control-Max-Age", ""), "864000");
    EXPECT_EQ(shown, 1);
    auto again = s.request("GET", "/service");
    EXPECT_EQ(again.body, plain.body);
    EXPECT_EQ(shown, 1); // from the cache

    // A callback name may have several parts joined by dots, with digits and underscores after the
    // first character. The wrapped body is the plain one inside a call, and its type changes to
    // JavaScript.
    auto wrapped = s.request("GET", "/service?callback=app.loaded_1");
    EXPECT_EQ(wrapped.headers.get("Content-Type", ""), "text/javascript");
    EXPECT_EQ(wrapped.body, "app.loaded_1(" + plain.body + ")");
    // Each name breaks the rule in its own way: "a..b" and "a." have an empty part, "1a" starts
    // with a digit, and "a%20b" decodes to a name with a space.
    for (const char* bad : {"alert(1)//", "a..b", "1a", "a.", "x;y", "a%20b", "%3Cscript%3E"}) {
        auto refused = s.request("GET", std::string("/service?callback=") + bad);
        EXPECT_EQ(refused.status, 400) << bad;
        // Without a parenthesis the refusal can neither be a call nor repeat alert(1).
        EXPECT_EQ(refused.body.find("("), std::string::npos) << bad;
    }
    auto options = s.request("OPTIONS", "/service");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.headers.get("Access-Control-Allow-Headers", ""),
              "Content-Type, Origin, Authorization");
}

TEST(Pages, MarkdownArgumentsNeverReplacePageValues)
{
    Server s;
    // All three arguments use names that occur in the template. The page has its own nickname and
    // scheme, and those stay. It has no "who", so that argument is let through, but escaped:
    // <b>bold becomes &lt;b&gt;bold.
    auto r = s.request("GET", "/help/intro.md?nickname=Mallory&who=%3Cb%3Ebold&scheme=javascript",
                       {{"Cookie", "SESSION=ann"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(has(r, "<h1>Help for help/intro</h1>"));
    EXPECT_TRUE(has(r, "Hello &lt;Ann&gt;, &lt;b&gt;bold on http."));
    EXPECT_FALSE(has(r, "Hello Mallory"));
}

TEST(Pages, AMissingMarkdownPageIsRefusedWithOneLineAndABrokenOneLogsItsFault)
{
    Server s;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    // The level is lowered so that any extra Info record would be caught too. The count below then
    // really means one line for each of the two requests.
    base::logger("web.base").setLevel(base::LogLevel::Info);
    for (const char* method : {"GET", "POST"})
        EXPECT_EQ(s.request(method, "/help/nothing.md").status, 403) << method;
    // A copy, so the loop doesn't depend on the handler, which is cleared afterwards.
    const std::vector<base::LogRecord> records = memory->records();
    ASSERT_EQ(records.size(), 2u) << memory->text();
    for (const base::LogRecord& record : records) {
        EXPECT_LE(record.level, base::LogLevel::Warning);
        EXPECT_EQ(record.message, "No Markdown page help/nothing.md");
        EXPECT_TRUE(record.exception.empty()) << record.exception;
    }

    memory->clear();
    // This page exists but can't be parsed. The visitor gets the same 403 as for a missing page,
    // but the log has an Error record in place of the short notice.
    EXPECT_EQ(s.request("GET", "/help/badsyntax.md").status, 403);
    ASSERT_EQ(memory->records().size(), 1u) << memory->text();
    EXPECT_EQ(memory->records()[0].level, base::LogLevel::Error);
    EXPECT_EQ(memory->records()[0].message, "Render help/badsyntax.md");
    // Loggers are shared by the whole process, so the level is put back for the tests that follow.
    base::logger("web.base").setLevel(base::LogLevel::NotSet);
}

TEST(Pages, LanguageChoiceSetsTheCookieAndStaysOnTheSite)
{
    Server s;
    // Decoded, the target is /en/main.html?x=1. Its language segment is replaced by the chosen one
    // and the query is kept, which gives /de/main.html?x=1.
    auto r =
        s.request("POST", "/selectLanguage", {}, "language=de&continue=%2Fen%2Fmain.html%3Fx%3D1");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(location(r), "/de/main.html?x=1");
    auto cookie = r.headers.get("Set-Cookie", "");
    EXPECT_EQ(cookie.rfind("LANGUAGE=de", 0), 0u) << cookie;

    // An absolute address, one without a scheme, one with a backslash, which browsers read as a
    // slash, and a script address. Each is replaced by the start page.
    for (const char* away : {"https://elsewhere.example/", "//elsewhere.example/", "/\\elsewhere",
                             "javascript:alert(1)"}) {
        // Encoded so that the whole address arrives as the single value of "continue".
        auto sent = s.request("GET", std::string("/selectLanguage?language=en&continue=") +
                                         base::percentEncode(away));
        EXPECT_EQ(location(sent), "/") << away;
    }
    // An unsupported language doesn't stop the redirect. It is ignored: no cookie is set and the
    // path stays as it was.
    auto unknown = s.request("GET", "/selectLanguage?language=xx&continue=/main.html");
    EXPECT_EQ(location(unknown), "/main.html");
    EXPECT_FALSE(unknown.headers.has("Set-Cookie"));
}

TEST(Pages, RobotsText)
{
    Server s;
    auto r = s.request("GET", "/robots.txt");
    // The text is the "robots" entry of the configuration, unchanged.
    EXPECT_EQ(r.body, "User-agent: *\nDisallow: /\n");
    EXPECT_EQ(r.headers.get("Content-Type", ""), "text/plain; charset=utf-8");
}

TEST(Pages, ApplicationAnswersUnknownPathsAndFailuresWithLayoutPages)
{
    class Failing : public web::BaseRequestHandler {
    protected:
        void get(const RouteArgs&) override { throw std::runtime_error("secret detail"); }
    };
    Server s;
    web::LayoutErrorPages pages;
    // Provided before the second application is built from the same services. The one inside
    // Server isn't used in this test.
    s.services.provide<web::ErrorPages>(pages);
    s.registry.add<web::HandlerFactory>("test.Failing", web::handlerFactory<Failing>());
    // Nothing is registered here for login.LoginHandler, yet the application can be built: the
    // missing handler matters only when /later is requested.
    web::Application app(
        {{"/fail", "test.Failing"}, {"/later", "login.LoginHandler"}, {"/", "base.MainHandler"}},
        s.registry, s.services);
    // The language comes from the cookie, which shows that error pages follow the visitor's choice
    // like other pages.
    auto call = [&](const std::string& target, const char* cookie) {
        return dravo::testing::serveLocally(
                   app, dravo::testing::rawRequest("GET", target, {{"Cookie", cookie}}))
            .raw;
    };
    auto unknown = call("/no/such/%3Cpage%3E", "LANGUAGE=de");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(has(unknown, "Unter /no/such/&lt;page&gt; gibt es keine Seite."));
    auto failed = call("/fail", "LANGUAGE=en");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(has(failed, "Something went wrong"));
    // The exception's text stays out of the page, since it may hold internals.
    EXPECT_FALSE(has(failed, "secret detail"));
    EXPECT_TRUE(has(failed, "<html lang=\"en\">"));
    // A row whose handler this build lacks (the sign-in link of every page, until sign-in
    // arrives) fails the same way, not with a bare text.
    auto missing = call("/later", "LANGUAGE=de");
    EXPECT_EQ(missing.status, 500);
    EXPECT_TRUE(has(missing, "<html lang=\"de\">"));
}

TEST(Pages, RedirectAddressFollowsTheConfiguredHostMap)
{
    base::Config config(base::parseJson(
        R"({"redir": {"redirUrl": {"labels.example": "https://labels.example/app/"}}})"));
    auto address = [&](const char* host) {
        return web::getRedirectUri(
            config, web::Request(dravo::testing::rawRequest("GET", "/x", {{"Host", host}})),
            "connectBack");
    };
    // The host is looked up without its port, so both spellings find the same entry and the
    // configured address replaces scheme, host and port together.
    EXPECT_EQ(address("labels.example"), "https://labels.example/app/connectBack");
    EXPECT_EQ(address("labels.example:8080"), "https://labels.example/app/connectBack");
    // A host that isn't in the map keeps its own address, port included.
    EXPECT_EQ(address("127.0.0.1:8080"), "http://127.0.0.1:8080/connectBack");
    // Here redirUrl is a string and not a map, and the request's own host is used.
    base::Config plain(base::parseJson(R"({"redir": {"redirUrl": ""}})"));
    EXPECT_EQ(
        web::getRedirectUri(
            plain, web::Request(dravo::testing::rawRequest("GET", "/", {{"Host", "h:1"}})), "a"),
        "http://h:1/a");
}

TEST(FormHandler, AnswersTheSampleFormToSignedInUsersOnly)
{
    Server s;
    const auto first = s.request("GET", "/formdata", {{"Cookie", "SESSION=ann"}});
    const auto second =
        s.request("GET", "/formdata", {{"Cookie", "SESSION=ann"}, {"Accept-Language", "de"}});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers.get("Content-Type", ""), "application/json");
    EXPECT_EQ(first.body, form::sample::fieldCommandJson());
    // The second request asks for German and still gets identical bytes: the form data doesn't
    // depend on the language.
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(base::parseJson(first.body).at("elements").size(), 5u);

    const auto stranger = s.request("GET", "/formdata");
    EXPECT_EQ(stranger.status, 302);
    EXPECT_EQ(location(stranger).rfind("http://127.0.0.1:8080/login?", 0), 0u);
    // The redirect must not carry the form along in its body.
    EXPECT_FALSE(has(stranger, "elements"));
}
