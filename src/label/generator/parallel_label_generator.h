#pragma once

#include "label/generator/production.h"
#include "label/generator/worker_loop.h"
#include "label/generator/worker_pool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::label {

/// One production on a fresh generator, as `doGenerate` runs it: never throws.
using Producer = std::function<ProduceResult(const ProduceArgs&)>;

/// Runs `produce` on the calling thread and hands back its result; a failure that escapes it is
/// logged as "doGenerator" and gives an empty result (no PDF, page count 0).
ProduceResult doGenerate(const Producer& produce, const ProduceArgs& args);

/// The task body of a label worker: performs the productions (and the pool trials) that a
/// `ParallelLabelGenerator` sends, each through `doGenerate` with `produce`.
WorkerTask generatorTask(Producer produce);

/// The label workers that `processor.count` asks for on this machine: the smaller of it and the
/// machine's processors. ValueError when it is below 1.
std::size_t labelWorkerCount(const base::Config& config);

/// The label workers that may at once draw a request's label while they wait for what lies
/// outside it (a picture's address, a data script), so that the others go on drawing for
/// everyone else: a quarter of the `workers`, at least one. The waits beyond are refused for
/// now (see `base::SharedWait`).
std::size_t waitingLabelWorkers(std::size_t workers);

/// How the pool of a `ParallelLabelGenerator` starts its workers: the program (this program's
/// own executable) and the set-up message from which each prepares itself.
struct GeneratorPoolSettings {
    std::string program;
    std::string setup;
    /// When set, makes the set-up message in place of `setup` as the pool starts, so that it
    /// can carry what is known only once the server runs (the port it listens on).
    std::function<std::string()> makeSetup;
    /// The workers' standard error, where they log; -1: none.
    int errorOutput = 2;
};

/// The label generator of job production. Each `produce` reads `processor.count`: when it is
/// 0 or null the production runs on the calling thread, otherwise in a pool of worker
/// processes, so that productions draw side by side and a worker that dies fails its own
/// production, not the server. The pool is made by the first production that needs it, with the
/// smaller of `processor.count` and the machine's processors as its size and `processor.maxTasks`
/// tasks per worker (null: no limit), and lives until `terminate` or the generator's end.
///
/// Owned by the server and shared by every thread that produces jobs; all members may be
/// called from any thread. The configuration must outlive it.
class ParallelLabelGenerator {
public:
    ParallelLabelGenerator(const base::Config& config, Producer local, GeneratorPoolSettings pool);
    ~ParallelLabelGenerator();
    ParallelLabelGenerator(const ParallelLabelGenerator&) = delete;
    ParallelLabelGenerator& operator=(const ParallelLabelGenerator&) = delete;

    /// One production, blocking until it is done wherever it runs. Failures of the production
    /// itself come back in the result (page count 0). AttributeError when a `processor` key is
    /// missing, ValueError for an unusable one, SystemError when the pool cannot be made, and
    /// WorkerError when the worker performing it ended or failed: the job has then failed.
    ProduceResult produce(const ProduceArgs& args);

    /// A trial of the pool: makes it, then queues ten tasks that each log "TLM proc started
    /// %d", wait five seconds and log "TLM proc ended %d". Does not wait for them.
    void sendToChild();
    /// Ends the pool's workers; productions under way fail, later ones too.
    void terminate();
    /// True once `terminate` has been called: a production that failed since failed for that.
    bool terminated();

    /// The pool, or null before the first production that needed it.
    WorkerPool* pool();

private:
    WorkerPool& ensurePool();

    const base::Config& config_;
    Producer local_;
    GeneratorPoolSettings settings_;
    std::recursive_mutex poolLock_;
    std::unique_ptr<WorkerPool> pool_;
    bool terminated_ = false;
};

} // namespace dravo::label
