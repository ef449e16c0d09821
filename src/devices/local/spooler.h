#pragma once

#include "base/error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::devices {

/// The sheet a queue prints on by default, in hundredths of a millimetre, as the queue's
/// driver names it: the whole sheet and the margins that it cannot print.
struct SpoolMedia {
    int width = 0;
    int length = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    int top = 0;
};

/// What the spooler tells of one queue before a job is made for it.
struct SpoolQueue {
    std::string name;
    /// Dots per inch across and down.
    int resolutionX = 300;
    int resolutionY = 300;
    /// No value: the queue names no media, so each page is printed on a sheet of its own size.
    std::optional<SpoolMedia> media;
};

/// One finished document for a queue: a PDF whose pages are the sheets as they are to be
/// printed, at actual size.
struct SpoolJob {
    std::string printer;
    /// The job's name in the queue: valid UTF-8 without control characters, at most 255 bytes.
    std::string title;
    std::shared_ptr<const std::string> pdf;
    /// Job options, name and value; an empty value gives the option as a bare word, as a
    /// command line would ("nopdfAutoRotate").
    std::vector<std::pair<std::string, std::string>> options;
};

/// How a queue stands, as the scheduler tells it.
struct QueueState {
    /// False while the queue rejects new jobs (`cupsreject`).
    bool accepting = true;
    /// True while the queue holds its jobs back (`cupsdisable`): it takes them, and prints them
    /// once it is started again.
    bool stopped = false;
};

/// What became of a job that a queue took.
enum class SpooledJobState {
    Waiting,    ///< still in the queue: pending, held, or being printed
    Printed,    ///< printed, or gone from the scheduler's memory after it ended
    Ended,      ///< cancelled or aborted in the queue: it will not print
    Incomplete, ///< in the queue without all of its document, which will not come: it will not
                ///< print, and waits there until it is cancelled or the scheduler gives it up
};

/// One job that a queue took, as the scheduler remembers it.
struct QueuedJob {
    int id = 0;
    std::string title;
    SpooledJobState state = SpooledJobState::Waiting;
};

/// A refusal that no second try can pass: the document is no PDF that can be read, or the queue
/// refuses the document itself (its format, its size, its options). Every other failure of a
/// print (the queue is stopped or not accepting jobs, the scheduler cannot be reached) may pass
/// later.
class DocumentRefused : public base::ValueError {
public:
    using ValueError::ValueError;
};

/// The scheduler could not be reached: it took no connection, gave no answer within
/// `kSchedulerAnswerTimeout`, or the connection broke. That may pass later.
class SchedulerUnreachable : public base::SystemError {
public:
    /// `spoolerJob`: the scheduler's id of a job that it had made for the document when it went
    /// out of reach, or 0. Whether the whole document reached it is not known. `jobUuid`: the
    /// identity of a job that the scheduler was asked to make and whose id never came back, or
    /// empty; such a job, if made, holds no document.
    explicit SchedulerUnreachable(const std::string& what, int spoolerJob = 0,
                                  std::string jobUuid = {})
        : SystemError(what), spoolerJob_(spoolerJob), jobUuid_(std::move(jobUuid))
    {
    }
    int spoolerJob() const { return spoolerJob_; }
    const std::string& jobUuid() const { return jobUuid_; }

private:
    int spoolerJob_;
    std::string jobUuid_;
};

/// How long one call to the scheduler waits for it to answer, or to take more of a document,
/// before it gives up with `SchedulerUnreachable`; connecting takes at most a third of it.
inline constexpr std::chrono::seconds kSchedulerAnswerTimeout{15};

/// The machine's print spooler as local printing sees it. The real one talks to the CUPS
/// scheduler; tests put a fake in its place, so that geometry and failures need no daemon.
/// Every operation may be called from several threads at once, and each one that asks the
/// scheduler throws `SchedulerUnreachable` when it cannot.
class Spooler {
public:
    virtual ~Spooler() = default;

    /// The scheduler's permanent queues, in its order: no instances, nothing merely found on
    /// the network. SystemError when the scheduler cannot be asked.
    virtual std::vector<std::string> queues() = 0;
    /// The default queue, or no value when there is none.
    virtual std::optional<std::string> defaultQueue() = 0;
    /// The queue of that name with its defaults, or no value when there is no such queue (nor a
    /// printer of that name on the network, which gets a queue of the scheduler's first).
    /// SystemError when the scheduler cannot be asked.
    virtual std::optional<SpoolQueue> findQueue(const std::string& name) = 0;
    /// Hands the whole document to the queue, as a job of a fresh identity ("job-uuid") of its
    /// own. Returns the scheduler's id of the new job only
    /// once the scheduler has accepted all of it; otherwise throws (ValueError for an unknown
    /// queue, DocumentRefused when the queue refuses the document, SystemError for any other
    /// refusal) after cancelling whatever job it had created.
    virtual int submit(const SpoolJob& job) = 0;
    /// How the queue of that name stands now. ValueError for an unknown queue, SystemError when
    /// the scheduler cannot be asked.
    virtual QueueState queueState(const std::string& name) = 0;
    /// What became of the job `id` that `submit` gave. SystemError when the scheduler cannot be
    /// asked.
    virtual SpooledJobState jobState(int id) = 0;
    /// Cancels the job `id` in its queue. SystemError when the scheduler cannot be asked or
    /// refuses.
    virtual void cancelJob(int id) = 0;
    /// The jobs of the queue of that name that the scheduler remembers, those still to print
    /// and those that ended. SystemError when the scheduler cannot be asked.
    virtual std::vector<QueuedJob> queueJobs(const std::string& name) = 0;
    /// The job of the queue of that name that `submit` asked for under `jobUuid` (see
    /// `SchedulerUnreachable`), as the scheduler remembers it; no value when it has none.
    /// SystemError when the scheduler cannot be asked.
    virtual std::optional<QueuedJob> findJob(const std::string& name,
                                             const std::string& jobUuid) = 0;
    /// Writes what the queue's driver would send to the printer for `job` into `fileName`
    /// instead; the file is complete when the call returns. Throws when the driver fails.
    virtual void printToFile(const SpoolJob& job, const std::string& fileName) = 0;
    /// False once a call could not reach the scheduler, until a later call has its answer: while
    /// it is false, callers that may wait leave the asking to one that can. Does not block.
    virtual bool answering() const { return true; }
};

/// A printer that the scheduler's clients find on the network and that has no queue of its own
/// until it is first used.
struct NetworkPrinter {
    /// The name it goes by, as a queue made for it is named.
    std::string name;
    /// Where it is reached: an ipp:// or ipps:// address, or a dnssd:// one still to resolve.
    std::string deviceUri;
    std::string info;
};

/// Looks on the network for the printer of that name, within `kSchedulerAnswerTimeout`; no
/// value when none answers to it.
using NetworkBrowser = std::function<std::optional<NetworkPrinter>(const std::string& name)>;

/// The process's spooler over CUPS. It follows `CUPS_SERVER` and the client configuration like
/// every CUPS client (`cupsSetServer` of the calling thread included), with a connection of its
/// own for each operation. Whether the scheduler answers is kept per address, for the process.
/// A printer named that is no queue of the scheduler's is looked for on the network, and a
/// queue is made for it there when found.
Spooler& cupsSpooler();

/// A spooler over CUPS like `cupsSpooler`, that looks for printers on the network with
/// `browser` rather than through the scheduler's clients' own browsing.
std::unique_ptr<Spooler> makeCupsSpooler(NetworkBrowser browser);

} // namespace dravo::devices
