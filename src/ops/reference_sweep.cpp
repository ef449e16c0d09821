#include "ops/reference_sweep.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "store/blob_store.h"

#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace dravo::ops {

namespace {

/// The marking: ids still unmarked in `unmarked`, ids waiting in `waiting`.
class Marking {
public:
    Marking(SweepStore& store, base::Logger& log) : store_(store), log_(log) {}

    void add(const std::string& id) { unmarked_.insert(id); }
    void wait(const std::string& id)
    {
        if (unmarked_.contains(id))
            waiting_.insert(id);
    }

    void run()
    {
        while (!waiting_.empty()) {
            const std::string id = *waiting_.begin();
            waiting_.erase(waiting_.begin());
            log_.debug("Keep {}", id);
            if (unmarked_.erase(id) == 0)
                continue;
            std::optional<SweptDesign> design = store_.design(id);
            if (!design)
                continue; // deleted meanwhile
            if (!design->code.empty())
                followContent(*design);
            if (design->isParent)
                for (const std::string& child : store_.childrenOf(id))
                    wait(child);
        }
    }

    const std::set<std::string>& unmarked() const { return unmarked_; }

private:
    void followContent(const SweptDesign& design)
    {
        base::Json content;
        try {
            content = base::parseJson(design.code);
        } catch (const base::ParseError&) {
            log_.debug("Can't load {}", design.id);
            return;
        }
        // An explicit stack: content nests as deep as the reader allows.
        std::vector<const base::Json*> stack{&content};
        while (!stack.empty()) {
            const base::Json* value = stack.back();
            stack.pop_back();
            if (value->isArray()) {
                for (auto it = value->items().rbegin(); it != value->items().rend(); ++it)
                    stack.push_back(&*it);
            } else if (value->isObject()) {
                for (const auto& [name, member] : value->members()) {
                    wait(name);
                    stack.push_back(&member);
                }
            } else if (value->isText()) {
                wait(value->text());
            }
        }
    }

    SweepStore& store_;
    base::Logger& log_;
    std::set<std::string> unmarked_;
    std::unordered_set<std::string> waiting_;
};

class Sweep {
public:
    Sweep(SweepStore& store, const SweepRules& rules, base::Logger& log)
        : store_(store), rules_(rules), log_(log)
    {
    }

    /// Runs `deletion`; a failure ends the run or, by the rules, is logged and counted.
    template <class F>
    bool attempt(const std::string& what, F&& deletion)
    {
        try {
            deletion();
            return true;
        } catch (const std::exception& e) {
            if (!rules_.goOnAfterFailedDeletion)
                throw;
            log_.error("Cannot delete {}: {}", what, e.what());
            ++outcome.failedDeletions;
            return false;
        }
    }

    void deleteDesigns(const std::set<std::string>& unmarked,
                       const std::vector<SweptDesign>& listed)
    {
        log_.debug("Deleting unreferenced designs");
        // How many designs name each blob, and the blobs that jobs read their data from: a
        // job printed from a stored data file shares that file's blob.
        std::map<std::string, std::size_t> designBlobs;
        for (const SweptDesign& d : listed)
            if (!d.blobKey.empty())
                ++designBlobs[d.blobKey];
        std::set<std::string> jobSources;
        for (const JobBlobs& job : store_.jobs())
            if (!job.source.empty())
                jobSources.insert(job.source);

        for (const std::string& id : unmarked) {
            log_.debug("Deleting design {}", id);
            std::optional<SweptDesign> design = store_.design(id);
            if (!design)
                continue;
            const std::string& key = design->blobKey;
            if (!key.empty() && designBlobs[key] <= 1 && !jobSources.contains(key)) {
                log_.debug("Deleting blob {}", key);
                if (attempt("blob " + key, [&] { store_.deleteBlob(key); }))
                    ++outcome.blobsDeleted;
            }
            if (attempt("design " + id, [&] { store_.deleteDesign(id); })) {
                ++outcome.designsDeleted;
                if (!key.empty())
                    --designBlobs[key];
            }
        }
    }

    void deleteBlobs()
    {
        log_.debug("Getting blob list");
        std::vector<std::string> keys = store_.blobKeys();
        std::set<std::string> candidates(keys.begin(), keys.end());
        log_.debug("Removing jobqueue blobs");
        for (const JobBlobs& job : store_.jobs()) {
            candidates.erase(job.source);
            candidates.erase(store::blobKeyOf(job.href).value_or(""));
            candidates.erase(job.meta);
        }
        log_.debug("Removing design blobs");
        for (const SweptDesign& design : store_.designs())
            candidates.erase(design.blobKey);
        log_.debug("Deleting unreferenced blobs");
        for (const std::string& key : candidates) {
            if (key.empty())
                continue;
            log_.debug("Deleting blob {}", key);
            if (attempt("blob " + key, [&] { store_.deleteBlob(key); }))
                ++outcome.blobsDeleted;
        }
    }

    SweepOutcome outcome;

private:
    SweepStore& store_;
    const SweepRules& rules_;
    base::Logger& log_;
};

} // namespace

SweepOutcome markAndSweep(SweepStore& store, const SweepRules& rules, base::Logger& log)
{
    log.debug("Getting design list");
    Marking marking(store, log);
    const std::vector<SweptDesign> listed = store.designs();
    std::map<std::string, std::vector<std::string>> owners;
    for (const SweptDesign& design : listed) {
        marking.add(design.id);
        if (design.parentDesign.empty())
            owners[design.owner].push_back(design.id);
    }
    if (rules.keepNested)
        for (const SweptDesign& design : listed)
            if (!design.parentDesign.empty())
                marking.wait(design.id);
    log.debug("Getting user list");
    for (const std::string& user : store.userIds())
        if (auto it = owners.find(user); it != owners.end())
            for (const std::string& id : it->second)
                marking.wait(id);
    log.debug("Processing dependencies");
    marking.run();

    Sweep sweep(store, rules, log);
    sweep.deleteDesigns(marking.unmarked(), listed);
    sweep.deleteBlobs();
    if (sweep.outcome.failedDeletions == 0)
        log.info("Reorg complete");
    else
        log.error("Reorg ended with {} failed deletions", sweep.outcome.failedDeletions);
    return sweep.outcome;
}

} // namespace dravo::ops
