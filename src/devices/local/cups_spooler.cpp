#include "base/child_process.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "devices/local/spooler.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <strings.h>
#include <thread>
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
    void add(const std::string& name, const std::string& value)
    {
        count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    }
    int count() const { return count_; }
    cups_option_t* get() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Where the calling thread's scheduler is, in words: its socket, or its host and port.
std::string schedulerAddress()
{
    const char* server = cupsServer();
    if (server[0] == '/')
        return server;
    return base::format("{}:{}", server, ippPort());
}

// Whether each scheduler address answered at its last call, for the whole process: the
// threads that print, register and look at waiting jobs share what one of them found out.
class SchedulerWatch {
public:
    bool answering(const std::string& address) const
    {
        std::lock_guard lock(mutex_);
        return !outOfReach_.contains(address);
    }
    void answered(const std::string& address)
    {
        std::lock_guard lock(mutex_);
        if (outOfReach_.erase(address))
            log().info("The print scheduler at {} answers again", address);
    }
    void lost(const std::string& address)
    {
        std::lock_guard lock(mutex_);
        outOfReach_.insert(address);
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> outOfReach_;
};

SchedulerWatch& watch()
{
    static SchedulerWatch watch;
    return watch;
}

// How often a wait on the scheduler looks whether its time is up.
constexpr double kWaitStepSeconds = 0.25;

// One connection to the calling thread's scheduler, for one operation. libcups would otherwise
// wait on its own shared connection for minutes, retrying, when the scheduler takes the
// connection and never answers (a stopped daemon); here every call gives up once the scheduler
// has not answered, nor taken more data, for `kSchedulerAnswerTimeout`.
class SchedulerLink {
public:
    // `what` begins the words of a failure to connect: "Cannot list the printers".
    explicit SchedulerLink(const std::string& what) : address_(schedulerAddress())
    {
        const auto connectMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kSchedulerAnswerTimeout).count() /
            3);
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             connectMs, nullptr);
        if (!http_) {
            watch().lost(address_);
            throw SchedulerUnreachable(
                base::format("{}: the print scheduler at {} cannot be reached (it takes no "
                             "connection)",
                             what, address_));
        }
        httpSetTimeout(http_, kWaitStepSeconds, &SchedulerLink::keepWaiting, this);
    }
    ~SchedulerLink() { httpClose(http_); }
    SchedulerLink(const SchedulerLink&) = delete;
    SchedulerLink& operator=(const SchedulerLink&) = delete;

    // Runs one libcups call on this connection, with its own time to answer.
    template <class Call>
    auto call(Call&& libcupsCall)
    {
        deadline_ = std::chrono::steady_clock::now() + kSchedulerAnswerTimeout;
        timedOut_ = false;
        return libcupsCall(http_);
    }

    // After a call: throws SchedulerUnreachable, in words beginning with `what`, when the call
    // failed for want of the scheduler; otherwise notes that the scheduler answered.
    void check(const std::string& what, int spoolerJob = 0) const
    {
        if (!lost()) {
            watch().answered(address_);
            return;
        }
        watch().lost(address_);
        const std::string reason =
            timedOut_ ? base::format("no answer within {} s", kSchedulerAnswerTimeout.count())
                      : std::string(std::strerror(httpError(http_)));
        throw SchedulerUnreachable(
            base::format("{}: the print scheduler at {} cannot be reached ({})", what, address_,
                         reason),
            spoolerJob);
    }

private:
    bool lost() const { return timedOut_ || httpError(http_) != 0; }

    static int keepWaiting(http_t*, void* self)
    {
        auto* link = static_cast<SchedulerLink*>(self);
        if (std::chrono::steady_clock::now() < link->deadline_)
            return 1;
        link->timedOut_ = true;
        return 0;
    }

    std::string address_;
    http_t* http_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    bool timedOut_ = false;
};

struct DestsDeleter {
    int count;
    cups_dest_t* dests;
    ~DestsDeleter() { cupsFreeDests(count, dests); }
};

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

bool failed(ipp_status_t status)
{
    return status > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Sends `request` (which it takes) on the link: the answer, or none when the scheduler says it
// knows no such thing. Throws, in words beginning with `what`, when it answers otherwise with a
// failure or cannot be reached.
Ipp askScheduler(SchedulerLink& link, ipp_t* request, const std::string& what)
{
    Ipp answer(link.call([&](http_t* http) { return cupsDoRequest(http, request, "/"); }));
    link.check(what);
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        return nullptr;
    if (!answer || failed(status))
        throw base::SystemError(base::format("{}: {}", what, cupsLastErrorString()));
    return answer;
}

// An attribute's values as libcups writes them into a destination's options: numbers as
// numbers, several values joined by commas.
std::string optionText(ipp_attribute_t* attr)
{
    std::string out;
    for (int i = 0; i < ippGetCount(attr); ++i) {
        if (i > 0)
            out += ',';
        switch (ippGetValueTag(attr)) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            out += std::to_string(ippGetInteger(attr, i));
            break;
        case IPP_TAG_BOOLEAN:
            out += ippGetBoolean(attr, i) ? "true" : "false";
            break;
        case IPP_TAG_RANGE: {
            int upper = 0;
            const int lower = ippGetRange(attr, i, &upper);
            out += base::format("{}-{}", lower, upper);
            break;
        }
        default:
            if (const char* text = ippGetString(attr, i, nullptr))
                out += text;
        }
    }
    return out;
}

bool startsWith(const char* text, std::string_view prefix)
{
    return std::string_view(text).starts_with(prefix);
}

// The description and the defaults of one queue, as the scheduler states them, turned into
// a destination's options the way libcups lists its destinations.
void addQueueOptions(ipp_t* answer, int& count, cups_option_t*& options)
{
    for (ipp_attribute_t* attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        const char* name = ippGetName(attr);
        if (!name || ippGetGroupTag(attr) != IPP_TAG_PRINTER)
            continue;
        const ipp_tag_t tag = ippGetValueTag(attr);
        const char* suffix = std::strstr(name, "-default");
        if (std::strcmp(name, "job-sheets-default") == 0) {
            count = cupsAddOption("job-sheets", optionText(attr).c_str(), count, &options);
        } else if (!suffix && (startsWith(name, "marker-") || startsWith(name, "printer-") ||
                               std::strcmp(name, "auth-info-required") == 0 ||
                               std::strcmp(name, "device-uri") == 0)) {
            if (std::strcmp(name, "printer-name") != 0)
                count = cupsAddOption(name, optionText(attr).c_str(), count, &options);
        } else if (suffix && !startsWith(name, "notify-") && !startsWith(name, "print-quality-") &&
                   (tag == IPP_TAG_BOOLEAN || tag == IPP_TAG_ENUM || tag == IPP_TAG_INTEGER ||
                    tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME || tag == IPP_TAG_RANGE)) {
            const std::string option(name, suffix);
            if (option != "media" || !cupsGetOption("media", count, options))
                count = cupsAddOption(option.c_str(), optionText(attr).c_str(), count, &options);
        }
    }
}

// The options that the machine's and then the user's option files give the queue `name`
// ("Dest NAME options" and "Default NAME options" lines), each over what came before.
void addFileOptions(const std::string& name, int& count, cups_option_t*& options)
{
    std::vector<std::string> files;
    const char* serverRoot = std::getenv("CUPS_SERVERROOT");
    files.push_back(std::string(serverRoot && *serverRoot ? serverRoot : "/etc/cups") +
                    "/lpoptions");
    if (const char* home = std::getenv("HOME"); home && *home)
        files.push_back(std::string(home) + "/.cups/lpoptions");
    for (const std::string& file : files) {
        std::error_code missing;
        if (!std::filesystem::is_regular_file(file, missing))
            continue;
        std::string text;
        try {
            text = base::readFile(file);
        } catch (const std::exception& e) {
            log().debug("The printer options of {} cannot be read: {}", file, e.what());
            continue;
        }
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            const std::size_t keyEnd = line.find_first_of(" \t");
            if (keyEnd == std::string::npos)
                continue;
            const std::string key = line.substr(0, keyEnd);
            if (strcasecmp(key.c_str(), "Dest") != 0 && strcasecmp(key.c_str(), "Default") != 0)
                continue;
            const std::size_t nameAt = line.find_first_not_of(" \t", keyEnd);
            if (nameAt == std::string::npos)
                continue;
            const std::size_t nameEnd = std::min(line.find_first_of(" \t", nameAt), line.size());
            // Instances ("queue/instance") are other destinations than the queue itself.
            if (strcasecmp(line.substr(nameAt, nameEnd - nameAt).c_str(), name.c_str()) != 0)
                continue;
            cups_option_t* parsed = nullptr;
            const int n = cupsParseOptions(line.c_str() + nameEnd, 0, &parsed);
            for (int i = 0; i < n; ++i)
                count = cupsAddOption(parsed[i].name, parsed[i].value, count, &options);
            cupsFreeOptions(n, parsed);
        }
    }
}

// The queue's address at the scheduler, by its name.
std::string queueUri(const std::string& name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.c_str());
    return uri;
}

// What the scheduler states of the queue `name`, in one request: none when it has no such
// queue.
Ipp queueAttributes(SchedulerLink& link, const std::string& name, const std::string& what)
{
    static const char* const wanted[] = {"auth-info-required",
                                         "device-uri",
                                         "job-sheets-default",
                                         "marker-change-time",
                                         "printer-commands",
                                         "printer-defaults",
                                         "printer-info",
                                         "printer-is-accepting-jobs",
                                         "printer-is-shared",
                                         "printer-is-temporary",
                                         "printer-location",
                                         "printer-make-and-model",
                                         "printer-mandatory-job-attributes",
                                         "printer-name",
                                         "printer-state",
                                         "printer-state-change-time",
                                         "printer-state-reasons",
                                         "printer-type",
                                         "printer-uri-supported"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queueUri(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    return askScheduler(link, request, what);
}

// The queue as a destination, with the options that its description, its defaults and the
// option files give it.
Dest destOf(ipp_t* answer, const std::string& asked)
{
    ipp_attribute_t* named = ippFindAttribute(answer, "printer-name", IPP_TAG_NAME);
    const std::string name = named ? ippGetString(named, 0, nullptr) : asked;
    int count = 0;
    cups_option_t* options = nullptr;
    addQueueOptions(answer, count, options);
    addFileOptions(name, count, options);
    cups_dest_t* dest = nullptr;
    if (cupsAddDest(name.c_str(), nullptr, 0, &dest) != 1 || !dest) {
        cupsFreeOptions(count, options);
        throw std::bad_alloc();
    }
    dest->num_options = count;
    dest->options = options;
    return Dest(dest);
}

// Makes the scheduler a queue of its own for a printer found on the network, as its clients do
// when such a printer is first used, and gives its name once the queue accepts jobs (or the
// scheduler has taken `kSchedulerAnswerTimeout` to set it up).
std::string makeLocalQueue(SchedulerLink& link, const NetworkPrinter& printer,
                           const std::string& what)
{
    // A dnssd:// address is resolved by the scheduler, each time it sends a job there.
    const std::string& deviceUri = printer.deviceUri;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_CREATE_LOCAL_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                 printer.name.c_str());
    if (!printer.info.empty())
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr,
                     printer.info.c_str());
    const Ipp made(link.call([&](http_t* http) { return cupsDoRequest(http, request, "/"); }));
    link.check(what);
    if (!made || failed(cupsLastError()))
        throw base::SystemError(
            base::format("{}: the scheduler makes no queue for the printer found on the network "
                         "at {}: {}",
                         what, deviceUri, cupsLastErrorString()));
    std::string name = printer.name;
    if (ipp_attribute_t* uri = ippFindAttribute(made.get(), "printer-uri-supported", IPP_TAG_URI)) {
        const std::string_view text = ippGetString(uri, 0, nullptr);
        if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos)
            name = std::string(text.substr(slash + 1));
    }
    // The scheduler asks the printer what it can do before its new queue accepts jobs.
    const auto until = std::chrono::steady_clock::now() + kSchedulerAnswerTimeout;
    while (std::chrono::steady_clock::now() < until) {
        const Ipp answer = queueAttributes(link, name, what);
        ipp_attribute_t* accepting =
            answer ? ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)
                   : nullptr;
        if (accepting && ippGetBoolean(accepting, 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    log().info("The printer \"{}\" found on the network at {} has the queue {}", printer.name,
               deviceUri, name);
    return name;
}

// What to do with a printer found on the network.
enum class Found {
    MakeQueue, // make a queue for it, to be printed on
    AsItIs,    // only to know of it: no queue, no state but that it takes jobs
};

// The scheduler's destination of that name, with its options as the scheduler and the option
// files give them, in one request. A name that is no queue of the scheduler's may be a printer
// found on the network: then a queue is made for it, as the scheduler's clients do when they
// print there. None when there is neither.
Dest findDest(SchedulerLink& link, const std::string& name, const NetworkBrowser& browse,
              Found found = Found::MakeQueue)
{
    if (name.empty())
        return nullptr;
    const std::string what = base::format("Cannot reach the printer \"{}\"", name);
    if (Ipp answer = queueAttributes(link, name, what))
        return destOf(answer.get(), name);
    const std::optional<NetworkPrinter> printer = browse ? browse(name) : std::nullopt;
    if (!printer)
        return nullptr;
    if (found == Found::AsItIs) {
        cups_dest_t* dest = nullptr;
        if (cupsAddDest(printer->name.c_str(), nullptr, 0, &dest) != 1 || !dest)
            throw std::bad_alloc();
        dest->num_options = cupsAddOption("device-uri", printer->deviceUri.c_str(),
                                          dest->num_options, &dest->options);
        dest->num_options =
            cupsAddOption("printer-info", printer->info.c_str(), dest->num_options, &dest->options);
        return Dest(dest);
    }
    const std::string queue = makeLocalQueue(link, *printer, what);
    Ipp answer = queueAttributes(link, queue, what);
    return answer ? destOf(answer.get(), queue) : nullptr;
}

Dest requireDest(SchedulerLink& link, const std::string& name, const NetworkBrowser& browse,
                 Found found = Found::MakeQueue)
{
    Dest dest = findDest(link, name, browse, found);
    if (!dest)
        throw base::ValueError(base::format("there is no printer \"{}\"", name));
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
// scheduler holds half-sent would otherwise wait there for data that never comes. One whose
// scheduler went out of reach is left for whoever follows it: a cancel would only wait again.
class CreatedJob {
public:
    CreatedJob(SchedulerLink& link, cups_dest_t* dest, int id) : link_(link), dest_(dest), id_(id)
    {
    }
    ~CreatedJob()
    {
        if (!committed_ && link_.call([&](http_t* http) {
                return cupsCancelDestJob(http, dest_, id_);
            }) != IPP_STATUS_OK)
            log().warning("Cannot cancel job {} of {}: {}", id_, dest_->name,
                          cupsLastErrorString());
    }
    CreatedJob(const CreatedJob&) = delete;
    CreatedJob& operator=(const CreatedJob&) = delete;
    void commit() { committed_ = true; }
    // After a call on the job: when the scheduler went out of reach, the job is left in its
    // queue and SchedulerUnreachable, naming it, is thrown.
    void check(const std::string& what)
    {
        try {
            link_.check(what, id_);
        } catch (const SchedulerUnreachable&) {
            committed_ = true;
            throw;
        }
    }

private:
    SchedulerLink& link_;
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
    QueuePpd(SchedulerLink& link, const std::string& printer)
    {
        char path[1024] = "";
        time_t modified = 0;
        // The filter program reads the driver from a PPD file and nothing else, so the old call
        // that fetches one stays the right one here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const http_status_t status = link.call([&](http_t* http) {
            return cupsGetPPD3(http, printer.c_str(), &modified, path, sizeof path);
        });
#pragma GCC diagnostic pop
        link.check(base::format("Cannot fetch the driver description of \"{}\"", printer));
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

std::optional<SpoolMedia> mediaNamed(http_t* http, cups_dest_t* dest, cups_dinfo_t* info,
                                     const char* name)
{
    cups_size_t size{};
    if (!name || !cupsGetDestMediaByName(http, dest, info, name, CUPS_MEDIA_FLAGS_DEFAULT, &size) ||
        size.width <= 0 || size.length <= 0)
        return std::nullopt;
    return SpoolMedia{size.width, size.length, size.left, size.bottom, size.right, size.top};
}

// The sheet the queue prints on by default: the media the user's own options name, else the
// queue's default media as the scheduler states it, with its margins. cupsGetDestMediaDefault
// would not do: without a user's option it answers Letter, whatever the queue is set to.
// No value for a queue that states no media (one without a driver).
std::optional<SpoolMedia> defaultMedia(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    if (const char* chosen = cupsGetOption("media", dest->num_options, dest->options))
        if (std::optional<SpoolMedia> media = mediaNamed(http, dest, info, chosen))
            return media;
    if (ipp_attribute_t* attr = cupsFindDestDefault(http, dest, info, "media-col")) {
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
    if (ipp_attribute_t* attr = cupsFindDestDefault(http, dest, info, "media"))
        return mediaNamed(http, dest, info, ippGetString(attr, 0, nullptr));
    return std::nullopt;
}

class CupsSpooler : public Spooler {
public:
    explicit CupsSpooler(NetworkBrowser browser) : browse_(std::move(browser)) {}
    std::vector<std::string> queues() override;
    std::optional<std::string> defaultQueue() override;
    std::optional<SpoolQueue> findQueue(const std::string& name) override;
    int submit(const SpoolJob& job) override;
    QueueState queueState(const std::string& name) override;
    SpooledJobState jobState(int id) override;
    void cancelJob(int id) override;
    std::vector<QueuedJob> queueJobs(const std::string& name) override;
    std::optional<QueuedJob> findJob(const std::string& name, const std::string& jobUuid) override;
    void printToFile(const SpoolJob& job, const std::string& fileName) override;
    bool answering() const override { return watch().answering(schedulerAddress()); }

private:
    NetworkBrowser browse_;
};

std::vector<std::string> CupsSpooler::queues()
{
    const std::string what = "Cannot list the printers";
    SchedulerLink link(what);
    // Only the scheduler's own queues: a type of 0 under the mask leaves out what was merely
    // found on the network, so nothing is browsed for.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type", 0);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type-mask",
                  CUPS_PRINTER_DISCOVERED);
    static const char* const wanted[] = {"printer-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  wanted);
    // A scheduler without queues says so with "not found".
    const Ipp answer = askScheduler(link, request, what);
    if (!answer)
        return {};
    std::vector<std::string> names;
    for (ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME); attr;
         attr = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME))
        names.emplace_back(ippGetString(attr, 0, nullptr));
    return names;
}

std::optional<std::string> CupsSpooler::defaultQueue()
{
    const std::string what = "Cannot ask for the default printer";
    SchedulerLink link(what);
    cups_dest_t* dests = nullptr;
    const int count = link.call([&](http_t* http) { return cupsGetDests2(http, &dests); });
    const DestsDeleter owned{count, dests};
    link.check(what);
    for (int i = 0; i < count; ++i)
        if (dests[i].is_default)
            return std::string(dests[i].name);
    return std::nullopt;
}

std::optional<SpoolQueue> CupsSpooler::findQueue(const std::string& name)
{
    SchedulerLink link(base::format("Cannot reach the printer \"{}\"", name));
    Dest dest = findDest(link, name, browse_);
    if (!dest)
        return std::nullopt;
    SpoolQueue queue{dest->name, 300, 300, std::nullopt};
    Info info(link.call([&](http_t* http) { return cupsCopyDestInfo(http, dest.get()); }));
    link.check(base::format("Cannot reach the printer \"{}\"", name));
    if (!info)
        return queue;
    link.call([&](http_t* http) {
        queue.media = defaultMedia(http, dest.get(), info.get());
        if (ipp_attribute_t* res =
                cupsFindDestDefault(http, dest.get(), info.get(), "printer-resolution")) {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int x = ippGetResolution(res, 0, &y, &units);
            if (x > 0 && y > 0) {
                queue.resolutionX = dotsPerInch(x, units);
                queue.resolutionY = dotsPerInch(y, units);
            }
        }
    });
    link.check(base::format("Cannot reach the printer \"{}\"", name));
    return queue;
}

// Sends the document of `job` into the job `id` that the scheduler made for it (as `created`
// says), and gives the job's id once the scheduler has all of it.
int sendDocument(SchedulerLink& link, const SpoolJob& job, cups_dest_t* dest, cups_dinfo_t* info,
                 const Options& options, ipp_status_t created, int id)
{
    const std::string what = base::format("Cannot reach the printer \"{}\"", job.printer);
    if (failed(created) || id <= 0)
        refused(job, "create");
    CreatedJob inQueue(link, dest, id);
    if (link.call([&](http_t* http) {
            return cupsStartDestDocument(http, dest, info, id, job.title.c_str(), CUPS_FORMAT_PDF,
                                         options.count(), options.get(), 1);
        }) != HTTP_STATUS_CONTINUE) {
        inQueue.check(what);
        refused(job, "start");
    }
    const std::string& data = *job.pdf;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, data.size() - at);
        if (link.call([&](http_t* http) {
                return cupsWriteRequestData(http, data.data() + at, n);
            }) != HTTP_STATUS_CONTINUE) {
            inQueue.check(what);
            link.call([&](http_t* http) { return cupsFinishDestDocument(http, dest, info); });
            inQueue.check(what);
            refused(job, "send");
        }
    }
    const ipp_status_t finished =
        link.call([&](http_t* http) { return cupsFinishDestDocument(http, dest, info); });
    inQueue.check(what);
    if (failed(finished))
        refused(job, "finish");
    inQueue.commit();
    log().info("Job \"{}\" is spooled on {} as job {}", job.title, job.printer, id);
    return id;
}

int CupsSpooler::submit(const SpoolJob& job)
{
    if (!job.pdf)
        throw base::ValueError("there is no document to print");
    const std::string what = base::format("Cannot reach the printer \"{}\"", job.printer);
    SchedulerLink link(what);
    Dest dest = requireDest(link, job.printer, browse_);
    Info info(link.call([&](http_t* http) { return cupsCopyDestInfo(http, dest.get()); }));
    link.check(what);
    Options options(job);
    // By its identity the job is found again when its id does not come back.
    const std::string uuid = "urn:uuid:" + base::uuid4();
    options.add("job-uuid", uuid);
    int id = 0;
    const ipp_status_t created = link.call([&](http_t* http) {
        return cupsCreateDestJob(http, dest.get(), info.get(), &id, job.title.c_str(),
                                 options.count(), options.get());
    });
    try {
        // The scheduler may have made the job before it went out of reach; it holds no document.
        link.check(what);
        return sendDocument(link, job, dest.get(), info.get(), options, created, id);
    } catch (const SchedulerUnreachable& e) {
        throw SchedulerUnreachable(e.what(), e.spoolerJob(), uuid);
    }
}

QueueState CupsSpooler::queueState(const std::string& name)
{
    // Each look-up asks the scheduler afresh; the destination's options carry its state.
    SchedulerLink link(base::format("Cannot ask how the printer \"{}\" stands", name));
    // A printer found on the network without a queue of its own takes jobs.
    Dest dest = requireDest(link, name, browse_, Found::AsItIs);
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    QueueState out;
    out.accepting = !accepting || std::strcmp(accepting, "false") != 0;
    out.stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
    return out;
}

namespace {

// A request about the job `id`, by its address at the scheduler.
ipp_t* jobRequest(ipp_op_t op, int id)
{
    ipp_t* request = ippNewRequest(op);
    const std::string uri = base::format("ipp://localhost/jobs/{}", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

bool hasKeyword(ipp_attribute_t* attr, const char* keyword)
{
    for (int i = 0; attr && i < ippGetCount(attr); ++i)
        if (std::strcmp(ippGetString(attr, i, nullptr), keyword) == 0)
            return true;
    return false;
}

// What the scheduler tells of one job, in the group of attributes it answers for it.
struct JobAttributes {
    int id = 0;
    std::string title;
    std::string uuid;
    int jobState = 0;
    int documents = -1;
    bool incoming = false;

    // Reads the group that begins at `first`, and leaves `answer` at its last attribute.
    static JobAttributes read(ipp_t* answer, ipp_attribute_t* first)
    {
        JobAttributes job;
        const auto text = [](ipp_attribute_t* attr) {
            const char* value = ippGetString(attr, 0, nullptr);
            return std::string(value ? value : "");
        };
        for (ipp_attribute_t* attr = first; attr; attr = ippNextAttribute(answer)) {
            const char* name = ippGetName(attr);
            if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB)
                break;
            const std::string_view n = name;
            if (n == "job-id")
                job.id = ippGetInteger(attr, 0);
            else if (n == "job-name")
                job.title = text(attr);
            else if (n == "job-uuid")
                job.uuid = text(attr);
            else if (n == "job-state")
                job.jobState = ippGetInteger(attr, 0);
            else if (n == "number-of-documents")
                job.documents = ippGetInteger(attr, 0);
            else if (n == "job-state-reasons")
                job.incoming = hasKeyword(attr, "job-incoming");
        }
        return job;
    }

    SpooledJobState state() const
    {
        const SpooledJobState state = stateOf(jobState);
        // Nobody sends the rest of a document once its connection has gone: the scheduler still
        // waits for it, or holds a job without any.
        if (state == SpooledJobState::Waiting && (incoming || documents == 0))
            return SpooledJobState::Incomplete;
        return state;
    }
};

} // namespace

SpooledJobState CupsSpooler::jobState(int id)
{
    const std::string what = base::format("Cannot ask for job {}", id);
    SchedulerLink link(what);
    ipp_t* request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id);
    static const char* const wanted[] = {"job-state", "job-state-reasons", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    const Ipp answer = askScheduler(link, request, what);
    // A job the scheduler no longer remembers has ended long ago, in its history.
    if (!answer)
        return SpooledJobState::Printed;
    for (ipp_attribute_t* attr = ippFirstAttribute(answer.get()); attr;
         attr = ippNextAttribute(answer.get()))
        if (ippGetGroupTag(attr) == IPP_TAG_JOB)
            return JobAttributes::read(answer.get(), attr).state();
    return SpooledJobState::Waiting;
}

void CupsSpooler::cancelJob(int id)
{
    const std::string what = base::format("Cannot cancel job {}", id);
    SchedulerLink link(what);
    const Ipp answer(link.call(
        [&](http_t* http) { return cupsDoRequest(http, jobRequest(IPP_OP_CANCEL_JOB, id), "/"); }));
    link.check(what);
    const ipp_status_t status = cupsLastError();
    if (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND &&
        status != IPP_STATUS_ERROR_NOT_POSSIBLE)
        throw base::SystemError(base::format("{}: {}", what, cupsLastErrorString()));
}

std::vector<QueuedJob> CupsSpooler::queueJobs(const std::string& name)
{
    const std::string what = base::format("Cannot list the jobs of \"{}\"", name);
    SchedulerLink link(what);
    cups_job_t* found = nullptr;
    const int count = link.call([&](http_t* http) {
        return cupsGetJobs2(http, &found, name.c_str(), 0, CUPS_WHICHJOBS_ALL);
    });
    struct Free {
        int count;
        cups_job_t* jobs;
        ~Free() { cupsFreeJobs(count, jobs); }
    } freeJobs{std::max(count, 0), found};
    link.check(what);
    if (count < 0 ||
        (count == 0 && failed(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND))
        throw base::SystemError(base::format("{}: {}", what, cupsLastErrorString()));
    std::vector<QueuedJob> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back(
            {found[i].id, found[i].title ? found[i].title : "", stateOf(found[i].state)});
    return jobs;
}

std::optional<QueuedJob> CupsSpooler::findJob(const std::string& name, const std::string& jobUuid)
{
    const std::string what = base::format("Cannot list the jobs of \"{}\"", name);
    SchedulerLink link(what);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queueUri(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const wanted[] = {"job-id",    "job-uuid",          "job-name",
                                         "job-state", "job-state-reasons", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    const Ipp answer = askScheduler(link, request, what);
    if (!answer)
        return std::nullopt;
    // The answer holds one group of attributes a job.
    for (ipp_attribute_t* attr = ippFirstAttribute(answer.get()); attr;
         attr = ippNextAttribute(answer.get())) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        const JobAttributes job = JobAttributes::read(answer.get(), attr);
        if (job.uuid == jobUuid)
            return QueuedJob{job.id, job.title, job.state()};
    }
    return std::nullopt;
}

void CupsSpooler::printToFile(const SpoolJob& job, const std::string& fileName)
{
    if (!job.pdf)
        throw base::ValueError("there is no document to print");
    SchedulerLink link(base::format("Cannot reach the printer \"{}\"", job.printer));
    requireDest(link, job.printer, browse_);
    QueuePpd ppd(link, job.printer);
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

// Looks on the network through libcups, as its clients look for a destination. libcups asks
// the scheduler for its default destination on its own connection first, which knows no time
// limit, so the look runs on a thread of its own that the caller waits for at most
// `kSchedulerAnswerTimeout`; while one such look hangs, no other begins.
class LibcupsBrowser {
public:
    std::optional<NetworkPrinter> operator()(const std::string& name)
    {
        struct Look {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::optional<NetworkPrinter> found;
            std::string name;
        };
        {
            std::lock_guard lock(mutex_);
            if (busy_) {
                log().debug("No printer \"{}\" is looked for on the network: an earlier look "
                            "still waits for the print scheduler",
                            name);
                return std::nullopt;
            }
            busy_ = true;
        }
        auto look = std::make_shared<Look>();
        look->name = name;
        const std::string server = schedulerAddress();
        try {
            std::thread([this, look, server] {
                // The look asks the scheduler that the calling thread asks.
                cupsSetServer(server.c_str());
                int cancel = 0;
                const auto found = [](void* data, unsigned flags, cups_dest_t* dest) -> int {
                    auto* look = static_cast<Look*>(data);
                    if ((flags & CUPS_DEST_FLAGS_REMOVED) || dest->instance ||
                        strcasecmp(dest->name, look->name.c_str()) != 0)
                        return 1;
                    const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
                    const char* info =
                        cupsGetOption("printer-info", dest->num_options, dest->options);
                    if (!uri)
                        return 1;
                    std::lock_guard lock(look->mutex);
                    look->found = NetworkPrinter{dest->name, uri, info ? info : ""};
                    return 0;
                };
                cupsEnumDests(CUPS_DEST_FLAGS_NONE, kBrowseMs, &cancel, CUPS_PRINTER_DISCOVERED,
                              CUPS_PRINTER_DISCOVERED, found, look.get());
                {
                    std::lock_guard lock(look->mutex);
                    look->finished = true;
                }
                look->done.notify_all();
                std::lock_guard lock(mutex_);
                busy_ = false;
            }).detach();
        } catch (const std::system_error& e) {
            std::lock_guard lock(mutex_);
            busy_ = false;
            log().warning("No printer \"{}\" is looked for on the network: {}", name, e.what());
            return std::nullopt;
        }
        std::unique_lock lock(look->mutex);
        if (!look->done.wait_for(lock, kSchedulerAnswerTimeout, [&] { return look->finished; })) {
            watch().lost(server);
            throw SchedulerUnreachable(base::format(
                "Cannot reach the printer \"{}\": the print scheduler at {} cannot be reached "
                "(no answer within {} s)",
                name, server, kSchedulerAnswerTimeout.count()));
        }
        return look->found;
    }

private:
    // How long the network is browsed for a printer: as long as libcups looks for a named one.
    static constexpr int kBrowseMs = 1000;
    // The browsing thread is never joined: the process outlives it.
    std::mutex mutex_;
    bool busy_ = false;
};

} // namespace

Spooler& cupsSpooler()
{
    static LibcupsBrowser* browser = new LibcupsBrowser();
    static CupsSpooler spooler([](const std::string& name) { return (*browser)(name); });
    return spooler;
}

std::unique_ptr<Spooler> makeCupsSpooler(NetworkBrowser browser)
{
    return std::make_unique<CupsSpooler>(std::move(browser));
}

} // namespace dravo::devices
