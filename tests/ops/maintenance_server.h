#pragma once

#include "app/application_server.h"
#include "app/registration.h"
#include "auth/accounts.h"
#include "auth/sessions.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/event_loop.h"
#include "store/memory_cache.h"
#include "support/local_requests.h"
#include "support/temp_dir.h"
#include "web/application.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::testing {

/// What every logger wrote while a `MaintenanceServer` lived.
inline std::shared_ptr<base::MemoryLogHandler> maintenanceLog()
{
    static auto handler = [] {
        auto h = std::make_shared<base::MemoryLogHandler>();
        base::registerLogHandlerClass("test.MaintenanceMemory",
                                      [h](const base::Json&) { return h; });
        return h;
    }();
    return handler;
}

/// A whole server over conf/default.json with its database in a fresh folder, no listener and
/// the local sign-in partner, made ready by the start sequence (init included) but never run:
/// tasks queued while it starts stay held. `extra` holds further top-level members, as JSON
/// text without braces.
class MaintenanceServer {
public:
    explicit MaintenanceServer(const TempDir& dir, const std::string& extra = "")
    {
        maintenanceLog()->clear();
        const std::string db = dir / "db/dravo.db";
        std::string text = R"({"logging": {"conf": {"version": 1,
            "handlers": {"memory": {"class": "test.MaintenanceMemory", "level": "DEBUG"}},
            "root": {"level": "DEBUG", "handlers": ["memory"]}}},
            "web": {"plainServer": "", "sslServer": ""},
            "user": {"USER_NAME_KEY": "name-key"},
            "openIdConnectProvider": {"passwordKey": "password-key"},
            "openIdConnect": {"connectPartners": {"local": {"name": "DRAVO", "auth": "/signon",
                "client_id": "dravo-local", "client_secret": ""}}},
            "database": {"primaryFile": ")" +
                           db + R"(", "backupFile": ")" + db +
                           R"(.bak", "connectParms": {"database": ")" + db + R"("}})";
        if (!extra.empty())
            text += ", " + extra;
        text += "}";
        config.emplace(base::Config::load(dir.write("server.json", text), {.runId = "run-9"}));
        app::registerAll(registry);
        server.emplace(*config, registry, loop);
        server->prepare();
    }

    web::Services& services() { return server->services(); }

    /// The cookie of a browser signed in with a new local account of `role`.
    std::string signIn(const std::string& email, const std::string& role)
    {
        auto& accounts = services().get<auth::Accounts>();
        accounts.setUser(email, {.pwd = "pw-" + role, .type = role});
        auth::SessionData session;
        session.userId = accounts.getId(email);
        session.email = email;
        session.partner = accounts.localPartner();
        session.localAccount = true;
        session.accountId = accounts.findByEmail(email)->key_name.value_or("");
        const std::string id = base::randomHex(16);
        services().get<store::MemoryCache>().set("session", id, session.toJson(),
                                                 std::chrono::hours(1));
        return std::string(auth::Sessions::kCookie) + "=" + id;
    }

    /// One request to the application, as a connection from loopback would make it.
    net::HttpResponse serve(const std::string& method, const std::string& target,
                            const std::string& cookie = "")
    {
        net::HttpRequest raw = rawRequest(method, target, sessionHeaders("", cookie));
        raw.localAddress = "127.0.0.1";
        return serveLocally(server->app(), std::move(raw)).raw;
    }
    base::MemoryLogHandler& log() { return *maintenanceLog(); }

    net::EventLoop loop;
    std::optional<base::Config> config;
    base::Registry registry;
    std::optional<app::ApplicationServer> server;
};

} // namespace dravo::testing
