/*
 * Runs label production for the Logopak tool inside its own process. A server object is built from
 * the tool's configuration and only its application part is started; its masters, pre-production
 * and cache then feed the producers. What is returned pairs a keeper, which owns that server, with
 * the function that makes producer dependencies for a given thread pool.
 */
#include "app/logopak_program.h"

#include "app/application_server.h"
#include "app/registration.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "pdf/pdfium.h"
#include "production/master_labels.h"
#include "production/master_producer.h"
#include "store/memory_cache.h"

#include <iostream>

namespace dravo::app {

namespace {

/// The program without listeners: its stored services and what label production needs.
class ProductionInProcess final : public ApplicationServer {
public:
    using ApplicationServer::ApplicationServer;
    void load() { startApp(); }
};

// Members are destroyed in reverse order, so the program goes before the registry it was built
// with.
struct Keeper {
    base::Registry registry;
    std::unique_ptr<ProductionInProcess> program;
};

} // namespace

devices::logopak::ProducerDepsSource
lineProducerDeps(net::EventLoop& loop, const base::Config& config, const web::Services& services)
{
    // The services are looked up once, now, and held by reference together with the loop and the
    // configuration. All of them must outlive the returned function.
    return [&loop, &config, &masters = services.get<production::MasterLabels>(),
            &preProduction = services.get<production::MasterPreProduction>(),
            &cache = services.get<store::MemoryCache>()](net::ThreadPool& workers) {
        return production::ProducerDeps{loop, workers, masters, preProduction, cache, config, {}};
    };
}

devices::logopak::LineProduction logopakProduction(const base::Config& config, net::EventLoop& loop)
{
    // The rasteriser that the in-process converter draws the print data with.
    pdf::PDFium::setLibraryPath(config.text("pdfium.library"));
    auto keeper = std::make_shared<Keeper>();
    registerAll(keeper->registry);
    keeper->program = std::make_unique<ProductionInProcess>(config, keeper->registry, loop);
    // Has to come before the dependencies are made, as these look up the program's services at
    // once.
    keeper->program->load();
    auto deps = lineProducerDeps(loop, config, keeper->program->services());
    // The dependencies point into the program, so the keeper must live as long as they are used.
    return {std::move(keeper), std::move(deps)};
}

int runLogopakTool(int argc, char** argv)
{
    base::setThreadName("MainThread");
    return devices::logopak::logopakMain({argv, argv + argc}, std::cout, std::cerr,
                                         &logopakProduction);
}

} // namespace dravo::app
