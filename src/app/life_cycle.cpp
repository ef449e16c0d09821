#include "app/life_cycle.h"

#include "app/application_server.h"
#include "app/free_memory.h"
#include "app/label_worker.h"
#include "app/registration.h"
#include "app/secret_check.h"
#include "app/service_verbs.h"
#include "app/user_verb.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "label/generator/worker_pool.h"
#include "net/event_loop.h"
#include "ops/service_base.h"
#include "ops/service_host.h"

#include <atomic>
#include <iostream>

namespace dravo::app {

int doStart(const std::string& configPath, const StartHooks& hooks)
{
    // The loop takes the stop signals from here on; until the server exists a signal just
    // ends the loop before it runs.
    net::EventLoop loop;
    std::atomic<ApplicationServer*> running{nullptr};
    loop.onStopSignal([&](int signal) {
        base::logger("start").info("Signal {}: stopping", signal);
        if (ApplicationServer* server = running.load())
            server->stop();
        else
            loop.stop();
    });

    base::Registry registry;
    registerAll(registry);
    const base::Config config = base::Config::load(configPath);
    checkSecrets(config);

    ApplicationServer server(config, registry, loop);
    running = &server;
    if (hooks.latch)
        hooks.latch->bind([&server] { server.stop(); });
    // The latch lets go of the server on every way out, before the server goes.
    struct Unbind {
        ops::StopLatch* latch;
        ~Unbind()
        {
            if (latch)
                latch->unbind();
        }
    } unbind{hooks.latch};
    server.prepare();
    if (hooks.ready)
        hooks.ready();
    server.run();
    running = nullptr;
    return 0;
}

Verb serverVerb()
{
    return Verb{"server", "Start server", {}, [](const ParsedLine& line) {
                    return doStart(line.configPath);
                }};
}

std::vector<Verb> programVerbs()
{
    std::vector<Verb> verbs{serverVerb(), userVerb()};
    for (Verb& verb : serviceVerbs())
        verbs.push_back(std::move(verb));
    return verbs;
}

int main(int argc, char** argv)
{
    ops::clearTrace();
    configureAllocator();
    // A label worker started by this program's worker pool never reaches the command line.
    if (argc == 2 && std::string_view(argv[1]) == label::kWorkerFlag)
        return runLabelWorker();
    base::setThreadName("MainThread");
    try {
        return runCommandLine(std::vector<std::string>(argv, argv + argc), programVerbs());
    } catch (const std::exception& e) {
        std::cerr << "dravo: " << e.what() << "\n";
        base::logger("start").exception("The server stopped on a failure");
        return 1;
    }
}

} // namespace dravo::app
