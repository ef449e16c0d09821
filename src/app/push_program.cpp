/*
 * Runs the push process and gives it, on demand, the parts of the server it calls on.
 * `runPushProcess` sets up loop, registry, configuration and logging, then serves until a stop
 * signal ends the loop. Printer registrations and status updates go to a server object in this
 * same process, which is built at the first such call and kept.
 */
#include "app/push_program.h"

#include "app/application_server.h"
#include "app/registration.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "net/event_loop.h"
#include "push/push_process.h"

#include <iostream>

namespace dravo::app {

namespace {

/// The program without listeners: its stored services and its web application only.
class ProgramInProcess final : public ApplicationServer {
public:
    using ApplicationServer::ApplicationServer;
    void load() { startApp(); }
};

// Relative, so the process must be started in the folder that holds `conf`.
constexpr const char* configFile = "conf/standalone.json";

} // namespace

PushProgram::PushProgram(const base::Config& config, const base::Registry& registry,
                         net::EventLoop& loop)
    : config_(config), registry_(registry), loop_(loop)
{
}

PushProgram::~PushProgram() = default;

// The lock lets callers on several threads share one program: the first builds it, the others wait
// and get the same object.
ApplicationServer& PushProgram::program()
{
    std::lock_guard lock(mutex_);
    if (!program_) {
        auto program = std::make_unique<ProgramInProcess>(config_, registry_, loop_);
        program->load();
        // Stored only after loading succeeded; if `load` throws, the next call starts afresh.
        program_ = std::move(program);
    }
    return *program_;
}

void PushProgram::registerPrinters(const base::Json& printers)
{
    // Asked first, so a build without the hook fails before a whole program is loaded for it.
    if (!registry_.contains(registerPrintersHook))
        throw base::Error("This build has no printer registration");
    ApplicationServer& server = program();
    registry_.resolve<PrinterRegistration>(registerPrintersHook)(server.services(), printers);
}

void PushProgram::updateStatus(const std::string& url)
{
    // The request is answered by the application directly, without a connection.
    const net::HttpResponse answer = program().app().getResponse("GET", url);
    // Logs the path without its query: "/a/b?x=1" becomes "/a/b", and a URL without "?" stays
    // whole.
    base::logger("qlxpubsub").debug("{}: {}", url.substr(0, url.find('?')), answer.status);
}

int runPushProcess(int argc, char** argv)
{
    base::setThreadName("MainThread");
    if (argc > 1) {
        std::cerr << "usage: " << argv[0] << "\n\nRuns the WAMP push process with the settings of "
                  << configFile << " in the working folder. It takes no options.\n";
        return 2;
    }
    try {
        net::EventLoop loop;
        loop.onStopSignal([&](int) { loop.stop(); });
        base::Registry registry;
        registerAll(registry);
        const base::Config config = base::Config::load(configFile);
        base::configureLogging(config.at("logging.conf"));
        // Declared before the push process, which uses it and so must be destroyed first.
        PushProgram program(config, registry, loop);
        push::PushProcess process(config, registry, loop, program);
        process.start();
        // Blocks until the signal handler stops the loop; the orderly stop follows on this thread.
        loop.run();
        process.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "dravo-push: " << e.what() << "\n";
        return 1;
    }
}

} // namespace dravo::app
