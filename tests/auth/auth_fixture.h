/*
 * Runs the sign-in part of the server inside the test process and plays the browser against it.
 * AuthServer builds the database, templates, accounts, sign-in and routes from one configuration.
 * Its send() makes a single request, browse() repeats send() along redirects, and signInAs() uses
 * browse() to get through the sign-on form. The session lives in a cookie jar that the caller
 * holds and passes from call to call, so one server can serve several browsers at once. LogCapture
 * stands apart and collects what is logged during its lifetime.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/registration.h"
#include "auth/sign_in.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/page_handlers.h"
#include "web/page_templates.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

/// The sign-in configuration of the tests: the local partner last, a single-user partner and
/// an outside one before it, and the clients of the local provider.
inline base::Json authConfig()
{
    // The order of the partners matters: user ids are formed with the last one, so a partner added
    // after "local" would change them all. "local-client" and "single-client" occur twice, as the
    // client id a partner uses and as a client the provider knows, and must be renamed together.
    return base::parseJson(R"({
        "templates": {"globals": {"buildVersion": "1", "dravoSite": ""}, "dirs": ["templates"],
                      "supportedLanguages": ["en", "de"], "oldLanguages": {}, "countryMap": {}},
        "redir": {"redirUrl": ""},
        "server": {"tempPrefix": "tmp"},
        "register": {"clientId": "register-client", "clientSecret": "register-secret"},
        "preApprovedClients": ["trusted-app"],
        "user": {"USER_NAME_KEY": "name-key"},
        "openIdConnect": {"connectPartners": {
            "outside": {"name": "Outside", "auth": "http://127.0.0.1:9/authorize",
                        "token": "http://127.0.0.1:9/token", "client_id": "dravo-at-outside",
                        "client_secret": "outside-secret"},
            "single": {"auth": "/singleUserSignon", "client_id": "single-client",
                       "client_secret": ""},
            "local": {"name": "DRAVO", "auth": "/signon", "client_id": "local-client",
                      "client_secret": "partner-secret"}}},
        "openIdConnectProvider": {
            "clients": {
                "local-client": {"redirect_uri": ["^http://127\\.0\\.0\\.1(:[0-9]+)?/connectBack$"],
                                 "client_secret": "provider-secret"},
                "single-client": {"redirect_uri": ["^http://127\\.0\\.0\\.1(:[0-9]+)?/connectBack$"],
                                  "client_secret": "provider-secret"},
                "exact-client": {"redirect_uri": ["https://labels.example.com/back",
                                                  "^http://127\\.0\\.0\\.1:7000/cb$"],
                                 "client_secret": "provider-secret"},
                "loose-client": {"redirect_uri": ["example\\.org/back"],
                                 "client_secret": "provider-secret"},
                "closed-client": {"redirect_uri": [], "client_secret": "provider-secret"},
                "other-secret-client": {"redirect_uri": ["back"], "client_secret": "its-own"}},
            "credentialKey": "credential-key", "passwordKey": "password-key",
            "clientSecret": "provider-secret", "useWindowsLogon": false, "windowsDomain": ""}
    })");
}

/// One answer, with the cookies it set by name.
struct Answer {
    net::HttpResponse raw;
    int status() const { return raw.status; }
    // Empty when the answer has no such header, which browse() takes as the end of the redirects.
    std::string location() const { return std::string(raw.headers.get("Location", "")); }
    const std::string& body() const { return raw.body; }
    bool has(std::string_view text) const { return raw.body.find(text) != std::string::npos; }
    // A response may carry several of these headers, one for each cookie, with its attributes
    // still attached.
    std::vector<std::string> setCookies() const
    {
        std::vector<std::string> out;
        for (std::string_view v : raw.headers.all("Set-Cookie"))
            out.emplace_back(v);
        return out;
    }
};

/// A sign-in server in process: the handlers of the room over a database in a fresh folder,
/// the shipped templates, and a browser with a cookie jar.
class AuthServer : public StoreFixture {
public:
    // Each step needs the ones before it: the tables exist before anything uses the database, the
    // sign-in works on the accounts, and the services and handlers are in place when the
    // application is built from them. A test passes its own `tree` to change settings.
    explicit AuthServer(base::Json tree = authConfig()) : config(std::move(tree))
    {
        store::createTables(db, {});
        auth::createTables(db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        accounts = std::make_unique<auth::Accounts>(config, db);
        signIn = std::make_unique<auth::SignIn>(*accounts, cache);
        services.provide(config);
        services.provide(db);
        services.provide(cache);
        services.provide(*templates);
        services.provide(*accounts);
        services.provide(*signIn);
        // Offers the same object a second time under its interface, for code that asks for a
        // web::Identity and does not know SignIn.
        services.provide<web::Identity>(*signIn);
        web::registerPageHandlers(registry);
        auth::registerHandlers(registry);
        app = std::make_unique<web::Application>(
            web::RouteList{{"/", "base.MainHandler"},
                           {"/login", "login.LoginHandler"},
                           {"/logout", "login.LogoutHandler"},
                           {"/connect", "connect.OpenIDConnectLoginHandler"},
                           {"/connectBack", "connect.OpenIDConnectBackHandler"},
                           {"/signon", "signon.SignonRequestHandler"},
                           {"/singleUserSignon", "signon.SingleUserSignonHandler"},
                           {"/signon2", "signon.Signon2RequestHandler"},
                           {"/userinfo", "signon.UserInfoRequestHandler"},
                           {"/userlist", "standalone.userlist.UserListRequestHandler"},
                           {"/useredit", "standalone.userlist.UserEditRequestHandler"},
                           {"/useredit2", "standalone.userlist.UserEditHandler"},
                           {"/userdelete", "standalone.userlist.UserDeleteRequestHandler"},
                           {"/userdelete2", "standalone.userlist.UserDeleteHandler"},
                           {"/authorize", "webservice.AuthorizeAppHandler"},
                           {"/auth", "webservice.TokenRequestHandler"},
                           {"/createApplication", "webservice.CreateApplicationServiceHandler"},
                           {"/describeSystem", "webservice.DescribeSystemHandler"},
                           {"/service", "test.LabelService"}},
            registry, services);
    }

    /// A request as a browser sends it, with the cookies of `jar`; the cookies it sets go into
    /// `jar` (an empty value or Max-Age=0 removes one).
    Answer send(const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& form = {},
                std::map<std::string, std::string>* jar = nullptr,
                const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        // An empty form means a request without a form body, even for a POST.
        net::HttpRequest raw = form.empty() ? rawRequest(method, target, headers)
                                            : formRequest(method, target, form, headers);
        raw.secure = https;
        // Joins the jar into one header: the cookies a=1 and b=2 become "a=1; b=2". An empty jar
        // sends no header.
        if (jar && !jar->empty()) {
            std::string line;
            for (const auto& [name, value] : *jar)
                line += (line.empty() ? "" : "; ") + name + "=" + value;
            raw.headers.set("Cookie", line);
        }
        Answer answer{serveLocally(*app, std::move(raw)).raw};
        if (jar)
            for (const std::string& line : answer.setCookies()) {
                // Cuts off the attributes, so "sid=abc; Path=/" gives "sid=abc". The split below
                // is at the first "=", which keeps any further ones in the value.
                std::string pair = line.substr(0, line.find(';'));
                std::size_t eq = pair.find('=');
                std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
                if (value.empty() || line.find("Max-Age=0") != std::string::npos)
                    jar->erase(name);
                else
                    (*jar)[name] = value;
            }
        return answer;
    }

    /// Follows redirects within this server, as a browser would, and gives the last answer.
    Answer browse(std::string method, std::string target,
                  std::vector<std::pair<std::string, std::string>> form,
                  std::map<std::string, std::string>& jar)
    {
        // The limit turns an endless circle of redirects into an exception instead of a test that
        // hangs.
        for (int hop = 0; hop < 12; ++hop) {
            Answer answer = send(method, target, form, &jar);
            std::string next = answer.location();
            // Anything but a 302 with a target is the final answer, error pages included.
            if (answer.status() != 302 || next.empty())
                return answer;
            const std::string origin = "http://127.0.0.1:8080";
            if (next.starts_with(origin))
                next = next.substr(origin.size());
            // The target lies outside, as the outside partner's address does. The redirect itself
            // is returned, so that a test can look at its Location.
            if (!next.starts_with("/"))
                return answer;
            // As in a browser, the request after a redirect is a GET without the form. Only the
            // cookies are carried along.
            method = "GET";
            target = next;
            form.clear();
        }
        throw std::runtime_error("too many redirects");
    }

    /// Signs `email` in through the sign-on form; gives the browser's cookies.
    std::map<std::string, std::string> signInAs(const std::string& email,
                                                const std::string& password)
    {
        // Three steps share this jar: "/connect" leads to the form, the form's hidden session id
        // is read, and the form is posted with the credentials. A refused sign-in is not reported;
        // the jar comes back either way and the caller has to find out.
        std::map<std::string, std::string> jar;
        Answer form = browse("GET", "/connect?partner=local&continue=/", {}, jar);
        std::string sessionId = valueOf(form.body(), "sessionId");
        browse("POST", "/signon2",
               {{"sessionId", sessionId}, {"email", email}, {"password", password}}, jar);
        return jar;
    }

    /// The value of the hidden field `name` in a page.
    static std::string valueOf(const std::string& page, const std::string& name)
    {
        // Finds the field only if the page writes name and value next to each other in this order.
        // In name="sessionId" value="ab12" the result is ab12, taken as written, with no entities
        // decoded.
        std::string marker = "name=\"" + name + "\" value=\"";
        std::size_t at = page.find(marker);
        // A missing field gives an empty text, not an error, so signInAs() would go on and post an
        // empty session id.
        if (at == std::string::npos)
            return "";
        at += marker.size();
        return page.substr(at, page.find('"', at) - at);
    }

    // Goes through setUser(), so the password is hashed and the role stored as in the program. For
    // an existing address it changes the account, and an empty password or role leaves the old
    // one.
    void addAccount(const std::string& email, const std::string& password, const std::string& role)
    {
        auth::AccountChange change;
        change.pwd = password;
        change.type = role;
        accounts->setUser(email, change);
    }

    // The members below are built from one another, and destruction runs backwards: the
    // application goes first, the configuration last. The database belongs to the base class and
    // outlasts them all.
    base::Config config;
    /// Whether `send` asks as over HTTPS.
    bool https = false;
    store::MemoryCache cache;
    std::unique_ptr<web::PageTemplates> templates;
    std::unique_ptr<auth::Accounts> accounts;
    std::unique_ptr<auth::SignIn> signIn;
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> app;
};

/// Collects every log line at debug level while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The destructor's list has to name the same loggers, or one would stay at debug level for
        // the tests that follow.
        for (const char* name : {"", "signon", "connect", "audit", "web", "dbmod"})
            base::logger(name).setLevel(base::LogLevel::Debug);
    }
    ~LogCapture()
    {
        // Sets the level to NotSet and does not restore an earlier one, so a level a test had
        // chosen for these loggers is lost.
        for (const char* name : {"", "signon", "connect", "audit", "web", "dbmod"})
            base::logger(name).setLevel(base::LogLevel::NotSet);
    }
    bool contains(std::string_view text) const { return lines->contains(text); }
    std::string text() const { return lines->text(); }

private:
    // Declared before `capture`, which is initialised from it.
    std::shared_ptr<base::MemoryLogHandler> lines = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture{lines};
};

} // namespace dravo::testing
