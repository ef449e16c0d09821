#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace dravo::store {
class Database;
}

namespace dravo::jobs {

/// The writes of the job store, committed together when threads store jobs at once. A commit
/// waits for the disk, so committing each job's change on its own lets jobs produced side by
/// side queue for the database one flush at a time; here the works that arrive while a commit
/// is under way go into the next transaction together, and eight jobs stored at once cost one
/// or two flushes instead of eight. A thread alone commits at once, as before.
///
/// Each work runs as a savepoint of its own: one that throws leaves nothing written, and its
/// caller gets its failure while the others' writes stand. A commit that fails fails every
/// work of its transaction, none of which is then written. Whichever waiting thread leads a
/// transaction runs the works of the others on its own thread while they wait, so a work must
/// not rely on the thread it runs on. A work that runs inside another (a store nested in a
/// change) runs at once, in the transaction of the outer one.
///
/// Callers must not hold a database access block of their own: the leading thread needs the
/// database. Safe to use from any thread; the database must outlive it.
class GroupCommit {
public:
    explicit GroupCommit(store::Database& db) : db_(db) {}
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    /// Runs `work`, whose SQL goes through access blocks of the database, and returns once it
    /// is committed. Throws what `work` threw, or the commit's failure.
    void run(const std::function<void()>& work);

private:
    struct Work {
        const std::function<void()>* body;
        std::exception_ptr failure;
        bool done = false;
    };

    /// Runs the works queued now in one transaction. Called with `lock` held; returns with it
    /// held, every work it took done.
    void lead(std::unique_lock<std::mutex>& lock);
    /// Runs one work as a savepoint; false when the transaction itself was lost with its
    /// failure, which SQLite does for a full disk or a failed write to the file.
    bool runSavepoint(Work& work);

    store::Database& db_;
    std::mutex mutex_;              // guards what follows
    std::condition_variable ended_; // a transaction has ended
    std::deque<Work*> queued_;      // works waiting for the next transaction
    bool leading_ = false;          // a thread is running a transaction
};

} // namespace dravo::jobs
