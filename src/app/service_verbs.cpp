#include "app/service_verbs.h"

#include "app/life_cycle.h"
#include "ops/server_service.h"
#include "ops/service_host.h"

#include <iostream>

namespace dravo::app {

namespace {

/// Runs `action` on the server's service and reports a failure as one line and status 1.
template <class Action>
int withService(const char* verb, Action action)
{
    try {
        ops::ServiceManager manager;
        ops::ServerService service(ops::serverIdentity(), manager);
        action(service);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "dravo " << verb << ": " << e.what() << "\n";
        return 1;
    }
}

Verb simpleVerb(const char* name, const char* help, void (ops::ServerService::*action)())
{
    return Verb{name, help, {}, [name, action](const ParsedLine&) {
                    return withService(name, [action](ops::ServerService& s) { (s.*action)(); });
                }};
}

int runAsService(const ParsedLine&)
{
    // `--config` plays no part: the service reads its configuration from its options.
    ops::StopLatch latch;
    ops::ServiceBody body;
    body.latch = &latch;
    body.start = [&latch](const std::string& configPath, const std::function<void()>& ready) {
        return doStart(configPath, StartHooks{ready, &latch});
    };
    ops::ServiceManager manager;
    try {
        return ops::runService(ops::serverIdentity(), body, manager);
    } catch (const ops::ServiceError& e) {
        std::cerr << "dravo service: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

std::vector<Verb> serviceVerbs()
{
    std::vector<Verb> verbs;
    verbs.push_back(Verb{"service", "Start as service", {}, &runAsService});
    verbs.push_back(simpleVerb("start", "Start", &ops::ServerService::start));
    verbs.push_back(simpleVerb("stop", "Stop", &ops::ServerService::stop));
    Verb install{"install", "Install Service", {}, {}};
    install.options = [](VerbOptions& options) {
        options.text("user", "User name");
        options.text("password", "Password");
        options.choice("start", "Startup type", {"automatic", "manual"}, "automatic");
    };
    install.run = [](const ParsedLine& line) {
        // systemd starts a service as its user without a password, so `--password` is taken
        // for the command line's sake and never kept or shown.
        return withService("install", [&line](ops::ServerService& s) {
            s.install(ops::ownExecutable(), line.configPath, line.text("user"),
                      line.text("start").value_or("automatic"));
        });
    };
    verbs.push_back(std::move(install));
    verbs.push_back(Verb{"configure", "Configure Service", {}, [](const ParsedLine& line) {
                             return withService("configure", [&line](ops::ServerService& s) {
                                 s.configure(line.configPath);
                             });
                         }});
    verbs.push_back(simpleVerb("remove", "Remove Service", &ops::ServerService::remove));
    return verbs;
}

} // namespace dravo::app
