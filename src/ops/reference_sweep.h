#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Logger;
}

namespace dravo::ops {

/// What a sweep reads of a design. A listing leaves `code` empty; `SweepStore::design` fills it.
struct SweptDesign {
    std::string id;
    std::string owner;
    /// The design that holds this one, or empty at the top level.
    std::string parentDesign;
    bool isParent = false;
    /// The JSON content, which names other designs by their ids.
    std::string code;
    std::string blobKey;
};

/// The blobs a job names: its data, "/blob/" and its document, its metadata.
struct JobBlobs {
    std::string source;
    std::string href;
    std::string meta;
};

/// The records and blobs a sweep works on. Every listing is read whole when it is asked for;
/// failures are exceptions.
class SweepStore {
public:
    virtual ~SweepStore() = default;
    /// Every design of every status, without its content.
    virtual std::vector<SweptDesign> designs() = 0;
    /// The ids of the user records.
    virtual std::vector<std::string> userIds() = 0;
    /// One design with its content, or nothing when it no longer exists.
    virtual std::optional<SweptDesign> design(const std::string& id) = 0;
    /// The ids of the designs whose `parentDesign` is `id`.
    virtual std::vector<std::string> childrenOf(const std::string& id) = 0;
    virtual std::vector<JobBlobs> jobs() = 0;
    /// The key of every stored blob; contents are not read.
    virtual std::vector<std::string> blobKeys() = 0;
    virtual void deleteBlob(const std::string& key) = 0;
    virtual void deleteDesign(const std::string& id) = 0;
};

struct SweepRules {
    /// A design inside another is kept whatever refers to it. Otherwise it is kept only when
    /// the marking reaches a folder that holds it.
    bool keepNested = false;
    /// A deletion that fails is logged and the sweep goes on; otherwise it ends the run.
    bool goOnAfterFailedDeletion = false;
};

struct SweepOutcome {
    std::size_t designsDeleted = 0;
    std::size_t blobsDeleted = 0;
    std::size_t failedDeletions = 0;
};

/// Deletes every design that nothing in use refers to, then every blob that nothing names.
///
/// The marking starts from the top-level designs of the owners that have a user record (and,
/// with `keepNested`, from every design inside another) and follows two links: a marked folder
/// leads to the designs placed in it, and a marked design to every design whose id stands as a
/// whole text anywhere in its JSON content, a member name as well as a value. A failure while
/// marking ends the run before anything is deleted; a design that no longer exists is passed
/// over.
///
/// The unmarked designs go with their blobs, but a blob that another design or a job's data
/// still names stays. Then every blob is deleted that no job names (data, document, metadata)
/// and no remaining design names. Log lines go to `log`.
SweepOutcome markAndSweep(SweepStore& store, const SweepRules& rules, base::Logger& log);

} // namespace dravo::ops
