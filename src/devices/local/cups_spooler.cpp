#include "base/child_process.h"
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "devices/local/spooler.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace dravo::devices {

namespace {

base::Logger& log()
{
    return base::logger("localprinter");
}

// How long the driver may take to turn one job into printer data.
constexpr auto kFilterTimeout = std::chrono::minutes(5);
constexpr std::size_t kChunk = 64 * 1024;

struct DestDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using Info = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

// A set of job options owned as libcups keeps them.
class Options {
public:
    explicit Options(const SpoolJob& job)
    {
        for (const auto& [name, value] : job.options)
            count_ = value.empty() ? cupsParseOptions(name.c_str(), count_, &options_)
                                   : cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    }
    ~Options() { cupsFreeOptions(count_, options_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    int count() const { return count_; }
    cups_option_t* get() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

Dest namedDest(const std::string& name)
{
    if (name.empty())
        return nullptr;
    return Dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr));
}

bool failed(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Whether the scheduler takes a connection at all: libcups reports a scheduler out of reach
// as a queue that does not exist.
bool schedulerAnswers()
{
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                5000, nullptr);
    if (!http)
        return false;
    httpClose(http);
    return true;
}

// A look-up that found no destination either found no queue of that name or could not ask the
// scheduler at all; the second is no missing printer, and the words must not say so.
void refuseUnreachable(const std::string& name)
{
    if (name.empty())
        return;
    const ipp_status_t status = cupsLastError();
    if (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND)
        throw base::SystemError(
            base::format("Cannot reach the printer \"{}\": {}", name, cupsLastErrorString()));
    if (!schedulerAnswers())
        throw base::SystemError(base::format(
            "Cannot reach the printer \"{}\": the print system does not answer", name));
}

Dest requireDest(const std::string& name)
{
    Dest dest = namedDest(name);
    if (!dest) {
        refuseUnreachable(name);
        throw base::ValueError(base::format("there is no printer \"{}\"", name));
    }
    return dest;
}

SpooledJobState stateOf(int jobState)
{
    switch (jobState) {
    case IPP_JSTATE_COMPLETED:
        return SpooledJobState::Printed;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return SpooledJobState::Ended;
    default:
        return SpooledJobState::Waiting;
    }
}

int dotsPerInch(int value, ipp_res_t units)
{
    return units == IPP_RES_PER_CM ? static_cast<int>(std::lround(value * 2.54)) : value;
}

// A job that has been created in the queue and is cancelled unless it is committed: a job the
// scheduler holds half-sent would otherwise wait there for data that never comes.
class CreatedJob {
public:
    CreatedJob(cups_dest_t* dest, int id) : dest_(dest), id_(id) {}
    ~CreatedJob()
    {
        if (!committed_ && cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest_, id_) != IPP_STATUS_OK)
            log().warning("Cannot cancel job {} of {}: {}", id_, dest_->name,
                          cupsLastErrorString());
    }
    CreatedJob(const CreatedJob&) = delete;
    CreatedJob& operator=(const CreatedJob&) = delete;
    void commit() { committed_ = true; }

private:
    cups_dest_t* dest_;
    int id_;
    bool committed_ = false;
};

// The answers that say what is wrong with the document or its request: sent again, the same
// job meets the same answer. Rights, time-outs and a queue that has gone may change meanwhile.
bool refusesTheDocument(ipp_status_t status)
{
    switch (status) {
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_REQUEST_ENTITY:
    case IPP_STATUS_ERROR_REQUEST_VALUE:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_CONFLICTING:
    case IPP_STATUS_ERROR_COMPRESSION_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_COMPRESSION_ERROR:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR:
    case IPP_STATUS_ERROR_DOCUMENT_PASSWORD:
    case IPP_STATUS_ERROR_DOCUMENT_PERMISSION:
    case IPP_STATUS_ERROR_DOCUMENT_SECURITY:
    case IPP_STATUS_ERROR_DOCUMENT_UNPRINTABLE:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void refused(const SpoolJob& job, const char* step)
{
    const std::string reason = base::format("The printer \"{}\" refused the job \"{}\" ({}): {}",
                                            job.printer, job.title, step, cupsLastErrorString());
    if (refusesTheDocument(cupsLastError()))
        throw DocumentRefused(reason);
    throw base::SystemError(reason);
}

std::string cupsfilterProgram()
{
    // An administrator's tool: not on every user's PATH.
    for (const char* path : {"/usr/sbin/cupsfilter", "/usr/bin/cupsfilter"})
        if (::access(path, X_OK) == 0)
            return path;
    return "cupsfilter";
}

// The queue's PPD as a file of its own, removed when done; no value for a queue without one.
class QueuePpd {
public:
    explicit QueuePpd(const std::string& printer)
    {
        char path[1024] = "";
        time_t modified = 0;
        // The filter program reads the driver from a PPD file and nothing else, so the old call
        // that fetches one stays the right one here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const http_status_t status =
            cupsGetPPD3(CUPS_HTTP_DEFAULT, printer.c_str(), &modified, path, sizeof path);
#pragma GCC diagnostic pop
        if (status == HTTP_STATUS_OK)
            path_ = path;
        else if (status != HTTP_STATUS_NOT_FOUND)
            throw base::SystemError(
                base::format("Cannot fetch the driver description of \"{}\": {}", printer,
                             cupsLastErrorString()));
    }
    ~QueuePpd()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    QueuePpd(const QueuePpd&) = delete;
    QueuePpd& operator=(const QueuePpd&) = delete;
    const std::string& path() const
    {
        return path_;
    }

private:
    std::string path_;
};

// A file of the system's temporary folder, removed when done.
class ScratchFile {
public:
    explicit ScratchFile(const char* suffix)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dravo-print-XXXXXX").string() + suffix;
        // Only the name is kept: the file is written and read by name.
        const base::UniqueFd file(
            ::mkostemps(pattern.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC));
        if (!file)
            throw base::SystemError(
                base::format("Cannot make a temporary file: {}", std::strerror(errno)));
        path_ = std::move(pattern);
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class FileOut {
public:
    explicit FileOut(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (!fd_)
            throw base::SystemError(
                base::format("Cannot write {}: {}", path, std::strerror(errno)));
    }
    int fd() const { return fd_.get(); }

private:
    base::UniqueFd fd_;
};

int integerOf(ipp_t* collection, const char* name)
{
    ipp_attribute_t* attr =
        collection ? ippFindAttribute(collection, name, IPP_TAG_INTEGER) : nullptr;
    return attr ? ippGetInteger(attr, 0) : 0;
}

std::optional<SpoolMedia> mediaNamed(cups_dest_t* dest, cups_dinfo_t* info, const char* name)
{
    cups_size_t size{};
    if (!name ||
        !cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name, CUPS_MEDIA_FLAGS_DEFAULT,
                                &size) ||
        size.width <= 0 || size.length <= 0)
        return std::nullopt;
    return SpoolMedia{size.width, size.length, size.left, size.bottom, size.right, size.top};
}

// The sheet the queue prints on by default: the media the user's own options name, else the
// queue's default media as the scheduler states it, with its margins. cupsGetDestMediaDefault
// would not do: without a user's option it answers Letter, whatever the queue is set to.
// No value for a queue that states no media (one without a driver).
std::optional<SpoolMedia> defaultMedia(cups_dest_t* dest, cups_dinfo_t* info)
{
    if (const char* chosen = cupsGetOption("media", dest->num_options, dest->options))
        if (std::optional<SpoolMedia> media = mediaNamed(dest, info, chosen))
            return media;
    if (ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media-col")) {
        ipp_t* col = ippGetCollection(attr, 0);
        ipp_attribute_t* sizeAttr =
            col ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
        ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
        const int width = integerOf(size, "x-dimension"), length = integerOf(size, "y-dimension");
        if (width > 0 && length > 0)
            return SpoolMedia{width,
                              length,
                              integerOf(col, "media-left-margin"),
                              integerOf(col, "media-bottom-margin"),
                              integerOf(col, "media-right-margin"),
                              integerOf(col, "media-top-margin")};
    }
    if (ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media"))
        return mediaNamed(dest, info, ippGetString(attr, 0, nullptr));
    return std::nullopt;
}

class CupsSpooler : public Spooler {
public:
    std::vector<std::string> queues() override;
    std::optional<std::string> defaultQueue() override;
    std::optional<SpoolQueue> findQueue(const std::string& name) override;
    int submit(const SpoolJob& job) override;
    QueueState queueState(const std::string& name) override;
    SpooledJobState jobState(int id) override;
    std::vector<QueuedJob> queueJobs(const std::string& name) override;
    void printToFile(const SpoolJob& job, const std::string& fileName) override;
};

int collectQueue(void* out, unsigned /*flags*/, cups_dest_t* dest)
{
    if (!dest->instance)
        static_cast<std::vector<std::string>*>(out)->push_back(dest->name);
    return 1;
}

std::vector<std::string> CupsSpooler::queues()
{
    std::vector<std::string> names;
    // Only the scheduler's own queues: a type of 0 under the mask leaves out what was merely
    // found on the network, so nothing is browsed for.
    const int ok = cupsEnumDests(CUPS_DEST_FLAGS_NONE, 5000, nullptr, 0, CUPS_PRINTER_DISCOVERED,
                                 &collectQueue, &names);
    const ipp_status_t status = cupsLastError();
    if (!ok || (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND))
        throw base::SystemError(
            base::format("Cannot list the printers: {}", cupsLastErrorString()));
    return names;
}

std::optional<std::string> CupsSpooler::defaultQueue()
{
    Dest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (!dest)
        return std::nullopt;
    return std::string(dest->name);
}

std::optional<SpoolQueue> CupsSpooler::findQueue(const std::string& name)
{
    Dest dest = namedDest(name);
    if (!dest) {
        refuseUnreachable(name);
        return std::nullopt;
    }
    SpoolQueue queue{dest->name, 300, 300, std::nullopt};
    Info info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info)
        return queue;
    queue.media = defaultMedia(dest.get(), info.get());
    if (ipp_attribute_t* res =
            cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "printer-resolution")) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(res, 0, &y, &units);
        if (x > 0 && y > 0) {
            queue.resolutionX = dotsPerInch(x, units);
            queue.resolutionY = dotsPerInch(y, units);
        }
    }
    return queue;
}

int CupsSpooler::submit(const SpoolJob& job)
{
    if (!job.pdf)
        throw base::ValueError("there is no document to print");
    Dest dest = requireDest(job.printer);
    Info info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    Options options(job);
    int id = 0;
    if (failed(cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest.get(), info.get(), &id, job.title.c_str(),
                                 options.count(), options.get())) ||
        id <= 0)
        refused(job, "create");
    CreatedJob created(dest.get(), id);
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest.get(), info.get(), id, job.title.c_str(),
                              CUPS_FORMAT_PDF, options.count(), options.get(),
                              1) != HTTP_STATUS_CONTINUE)
        refused(job, "start");
    const std::string& data = *job.pdf;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, data.size() - at);
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data() + at, n) != HTTP_STATUS_CONTINUE) {
            cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest.get(), info.get());
            refused(job, "send");
        }
    }
    if (failed(cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest.get(), info.get())))
        refused(job, "finish");
    created.commit();
    log().info("Job \"{}\" is spooled on {} as job {}", job.title, job.printer, id);
    return id;
}

QueueState CupsSpooler::queueState(const std::string& name)
{
    // Each look-up asks the scheduler afresh; the destination's options carry its state.
    Dest dest = namedDest(name);
    if (!dest) {
        if (failed(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            throw base::SystemError(base::format("Cannot ask how the printer \"{}\" stands: {}",
                                                 name, cupsLastErrorString()));
        throw base::ValueError(base::format("there is no printer \"{}\"", name));
    }
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    QueueState out;
    out.accepting = !accepting || std::strcmp(accepting, "false") != 0;
    out.stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
    return out;
}

SpooledJobState CupsSpooler::jobState(int id)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = base::format("ipp://localhost/jobs/{}", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const wanted[] = {"job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  wanted);
    struct IppDeleter {
        void operator()(ipp_t* ipp) const { ippDelete(ipp); }
    };
    const std::unique_ptr<ipp_t, IppDeleter> answer(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    const ipp_status_t status = cupsLastError();
    // A job the scheduler no longer remembers has ended long ago, in its history.
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        return SpooledJobState::Printed;
    if (!answer || failed(status))
        throw base::SystemError(
            base::format("Cannot ask for job {}: {}", id, cupsLastErrorString()));
    ipp_attribute_t* attr = ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
    return stateOf(attr ? ippGetInteger(attr, 0) : 0);
}

std::vector<QueuedJob> CupsSpooler::queueJobs(const std::string& name)
{
    cups_job_t* found = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &found, name.c_str(), 0, CUPS_WHICHJOBS_ALL);
    struct Free {
        int count;
        cups_job_t* jobs;
        ~Free() { cupsFreeJobs(count, jobs); }
    } freeJobs{std::max(count, 0), found};
    if (count < 0 ||
        (count == 0 && failed(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND))
        throw base::SystemError(
            base::format("Cannot list the jobs of \"{}\": {}", name, cupsLastErrorString()));
    std::vector<QueuedJob> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back(
            {found[i].id, found[i].title ? found[i].title : "", stateOf(found[i].state)});
    return jobs;
}

void CupsSpooler::printToFile(const SpoolJob& job, const std::string& fileName)
{
    if (!job.pdf)
        throw base::ValueError("there is no document to print");
    requireDest(job.printer);
    QueuePpd ppd(job.printer);
    if (ppd.path().empty()) {
        // A queue without a driver takes the PDF itself.
        base::writeFileAtomic(fileName, *job.pdf);
        return;
    }
    ScratchFile spool(".pdf");
    base::writeFileAtomic(spool.path(), *job.pdf, 0600);
    ScratchFile errors(".log");
    std::vector<std::string> argv{"cupsfilter", "-e",          "-p", ppd.path(),
                                  "-m",         "printer/foo", "-t", job.title};
    for (const auto& [name, value] : job.options) {
        argv.push_back("-o");
        argv.push_back(value.empty() ? name : name + "=" + value);
    }
    argv.push_back(spool.path());
    FileOut output(fileName);
    FileOut errorOutput(errors.path());
    base::ChildProcess filter(cupsfilterProgram(), argv,
                              {.inheritEnvironment = true,
                               .searchPath = true,
                               .errorOutput = errorOutput.fd(),
                               .standardOutput = output.fd()});
    const std::optional<int> status = filter.wait(kFilterTimeout);
    if (!status) {
        filter.kill();
        throw base::SystemError(base::format("The driver of \"{}\" did not finish the job \"{}\"",
                                             job.printer, job.title));
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        std::string detail = base::readFile(errors.path());
        const std::size_t last = detail.find_last_not_of("\n");
        detail = last == std::string::npos ? "" : detail.substr(0, last + 1);
        const std::size_t line = detail.rfind('\n');
        throw base::SystemError(base::format(
            "The driver of \"{}\" failed on the job \"{}\" ({}){}{}", job.printer, job.title,
            base::ChildProcess::describe(*status), detail.empty() ? "" : ": ",
            line == std::string::npos ? detail : detail.substr(line + 1)));
    }
}

} // namespace

Spooler& cupsSpooler()
{
    static CupsSpooler spooler;
    return spooler;
}

} // namespace dravo::devices
