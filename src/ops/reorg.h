#pragma once

#include "base/error.h"
#include "web/request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::web {
class Services;
}

namespace dravo::ops {

/// Failure kinds of an exceeded deadline, a database timeout and a failed transaction. Nothing
/// in this server raises them; the reorganisation still ends its run quietly on one, so that
/// a store that learns to time out does not need the task to change.
class DeadlineExceededError : public base::Error {
public:
    using base::Error::Error;
};
class DatabaseTimeout : public base::Error {
public:
    using base::Error::Error;
};
class TransactionFailedError : public base::Error {
public:
    using base::Error::Error;
};

/// The reorganisation over the job queue and the design store, in three passes of batches of
/// 500 records, each batch a fresh query from its first row:
///
/// 1. jobs that have stood "Deleted" for 7 days since their last store are purged;
/// 2. jobs not stored for 30 days become "Deleted" (deleted ones among them are purged);
/// 3. designs deleted more than 7 days ago lose their content blob and their record.
///
/// Jobs go through the job queue's status change, so their blobs go with them and their
/// owners are told. A blob that another design or a job still names is left in place. A
/// record whose handling fails is logged ("Reorg 1", "Reorg 2", "Reorg 3") and passed over;
/// a pass ends at an empty batch or at a batch in which nothing succeeded, so a record that
/// fails every time cannot keep a pass going.
void reorganise(const web::Services& services);

/// The extended reorganisation: one mark-and-sweep over the whole design and blob store (see
/// `markAndSweep`), where a design inside a folder is kept only when its folder is. Nothing in
/// the server calls it, and nothing may: it deletes every design of an owner without a user
/// record, the designs of visitors and of accounts that never signed in among them.
void extendedReorg(const web::Services& services);

/// "/reorg": queues the reorganisation as the task "/reorg2" and answers at once, empty. Anyone
/// may ask: it only starts work that is due anyway.
class ReorgHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// "/reorg2": runs `reorganise` (internal requests only).
class Reorg2Handler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// Registers "reorg.ReorgHandler" and "reorg.Reorg2Handler".
void registerReorg(base::Registry& registry);

} // namespace dravo::ops
