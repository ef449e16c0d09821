#include "jobs/group_commit.h"

#include "store/database.h"

#include <vector>

namespace dravo::jobs {

namespace {

/// The group commit whose work this thread is running, if any.
thread_local const GroupCommit* running = nullptr;

struct Running {
    explicit Running(const GroupCommit& commit) : previous(running) { running = &commit; }
    ~Running() { running = previous; }
    const GroupCommit* previous;
};

} // namespace

void GroupCommit::run(const std::function<void()>& work)
{
    if (running == this) {
        work();
        return;
    }
    Work mine{&work, nullptr, false};
    std::unique_lock lock(mutex_);
    queued_.push_back(&mine);
    // One thread leads at a time; the others' works wait for it, and the first of them whose
    // work is still undone leads the next transaction once it ends.
    while (!mine.done) {
        if (!leading_)
            lead(lock);
        else
            ended_.wait(lock);
    }
    if (mine.failure)
        std::rethrow_exception(mine.failure);
}

void GroupCommit::lead(std::unique_lock<std::mutex>& lock)
{
    leading_ = true;
    std::vector<Work*> batch(queued_.begin(), queued_.end());
    queued_.clear();
    lock.unlock();

    std::size_t ran = 0; // the works that ran in the transaction, from the first
    std::exception_ptr lost;
    try {
        store::DbAccess access(db_);
        const Running scope(*this);
        while (ran < batch.size()) {
            Work& work = *batch[ran++];
            if (!runSavepoint(work)) {
                lost = work.failure;
                break;
            }
        }
    } catch (...) {
        // The transaction could not begin, or its commit failed: nothing of it is written.
        lost = std::current_exception();
        ran = batch.size();
    }

    lock.lock();
    // Works not run, since the transaction was lost before them, go into the next one.
    queued_.insert(queued_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ran), batch.end());
    for (std::size_t i = 0; i < ran; ++i) {
        if (lost)
            batch[i]->failure = lost;
        batch[i]->done = true;
    }
    leading_ = false;
    ended_.notify_all();
}

bool GroupCommit::runSavepoint(Work& work)
{
    store::DbAccess access(db_);
    access.execute("savepoint work");
    try {
        (*work.body)();
        access.execute("release work");
        return true;
    } catch (...) {
        work.failure = std::current_exception();
    }
    try {
        access.execute("rollback to work");
        access.execute("release work");
        return true;
    } catch (...) {
        // SQLite ended the transaction with the work's failure: the savepoint is gone, and
        // with it what the works before wrote.
        return false;
    }
}

} // namespace dravo::jobs
