/*
 * Carries one file at a time from the ingest folder to submitted jobs and then to its final place.
 * `handle` filters by name, reads the content and passes it to `handleFile`, which groups the
 * requests by route key and calls `addJob` for each group; the combined result decides where
 * `moveFile` puts the file. Failures while parsing or submitting count as a failed file, whereas
 * failures while reading or moving are only logged and leave the file in place.
 */
#include "devices/watchfolder/event_handler.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "devices/watchfolder/change_requests.h"
#include "records/groups.h"
#include "store/query.h"
#include "web/application.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::devices::watchfolder {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("enterprisead");
}

/// The whole content of the regular file at `path`, or nothing when there is no entry there
/// (any more). Opened without blocking, so that a pipe or a device cannot hold up the watch.
std::optional<std::string> readEntry(const fs::path& path)
{
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Only a missing entry is a normal outcome. Other errors, such as denied permission, are
        // thrown and so end up in the log.
        if (errno == ENOENT)
            return std::nullopt;
        throw base::SystemError(base::format("{}: {}", path.string(), std::strerror(errno)));
    }
    struct stat info {};
    // The type is checked on the open descriptor, not on the path, so the check applies to the
    // very file that is read below even if the name is reused meanwhile.
    if (::fstat(fd.get(), &info) < 0)
        throw base::SystemError(base::format("{}: {}", path.string(), std::strerror(errno)));
    // A directory can be opened for reading as well. Throwing here keeps it away from `moveFile`,
    // which could otherwise rename or delete it.
    if (!S_ISREG(info.st_mode))
        throw base::ValueError(base::format("{} is not a regular file", path.string()));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw base::SystemError(base::format("{}: {}", path.string(), std::strerror(errno)));
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

bool globMatch(const fs::path& path, const std::string& pattern)
{
    std::vector<std::string> names;
    // Empty names come from a trailing slash and are dropped, as are empty pattern parts below, so
    // doubled or trailing slashes do not affect the count.
    for (const fs::path& part : path.relative_path())
        if (!part.empty())
            names.push_back(part.string());
    std::vector<std::string> parts;
    for (const std::string& part : base::split(pattern, '/'))
        if (!part.empty())
            parts.push_back(part);
    // An empty pattern, or one of slashes alone, matches nothing.
    if (parts.empty() || parts.size() > names.size())
        return false;
    // An absolute pattern must match the whole path.
    if (pattern.starts_with('/') && (!path.is_absolute() || parts.size() != names.size()))
        return false;
    const std::size_t offset = names.size() - parts.size();
    // Names are compared one by one, so "*" cannot reach across a slash. FNM_NOESCAPE makes a
    // backslash an ordinary character.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (::fnmatch(parts[i].c_str(), names[offset + i].c_str(), FNM_CASEFOLD | FNM_NOESCAPE) !=
            0)
            return false;
    return true;
}

EventHandler::EventHandler(HandlerSettings settings, web::Application* app)
    : settings_(std::move(settings)), app_(app)
{
}

bool EventHandler::matches(const fs::path& path) const
{
    return globMatch(path, settings_.filter);
}

void EventHandler::handle(const fs::path& path)
{
    // No lock is needed for this test, because the settings do not change after construction.
    if (!matches(path))
        return;
    // The lock must cover reading as well as moving. A second call for the same path then waits
    // until the first has moved the file, finds no entry and submits nothing twice.
    std::lock_guard lock(mutex_);
    try {
        std::optional<std::string> content = readEntry(path);
        if (!content)
            return; // handled by an earlier call, or taken away by its sender
        log().debug("processing {}", path.string());
        const bool ok = handleFile(*content, path);
        if (ok)
            moveFile(settings_.donePath, path);
        else if (settings_.errorPath || !settings_.keepFailed)
            moveFile(settings_.errorPath, path);
        else
            log().info("{} stays where it is", path.string());
    } catch (const std::exception&) {
        log().exception("Ingesting {}", path.string());
    }
}

bool EventHandler::handleFile(const std::string& content, const fs::path& filePath)
{
    try {
        // `root` owns the elements that `file` and `groups` point to, so it has to live until the
        // last job document is built.
        const XmlElement root = readXml(content);
        const ChangeRequests file = changeRequests(root);
        // Route keys in the order of their first request, each with its requests in file order.
        std::vector<std::pair<std::string, std::vector<const XmlElement*>>> groups;
        std::map<std::string, std::size_t, std::less<>> index;
        // All keys are computed before the first job is submitted, so one request with a bad route
        // field fails the whole file without creating any job.
        for (const XmlElement* request : file.requests) {
            std::string key = routeKey(*request, settings_.routeSelectors);
            // `groups.size()` is the position a new group will take; for a known key `emplace`
            // changes nothing and returns the existing position. Keys A, B, A give the index A=0,
            // B=1 and the groups A with requests 1 and 3, B with request 2.
            auto [at, added] = index.emplace(key, groups.size());
            if (added)
                groups.emplace_back(std::move(key), std::vector<const XmlElement*>{});
            groups[at->second].second.push_back(request);
        }
        bool ok = true;
        for (const auto& [key, requests] : groups) {
            const std::string description =
                jobDescription(*requests.front(), settings_.descriptionSource);
            // `addJob` stands left of `&&` so that it runs even after an earlier group returned
            // false. An exception, in contrast, ends the loop and skips the remaining groups.
            ok = addJob(key, jobDocument(file.headers, requests), description) && ok;
        }
        return ok;
    } catch (const std::exception&) {
        log().exception("{}", filePath.string());
        return false;
    }
}

bool EventHandler::addJob(const std::string& key, const XmlElement& data,
                          const std::string& description)
{
    // `handleFile` catches this and reports the file as failed.
    if (!app_)
        throw base::Error("There is no server to submit jobs to");
    store::Database& db = app_->services().get<store::Database>();
    const std::string& runId = app_->services().get<base::Config>().runId();
    bool found = false;
    bool refused = false;
    for (const records::Route& route : store::Query<records::Route>(db).filter("criteria =", key)) {
        found = true;
        const web::FormParams fields{{"runId", runId},
                                     {"title", description},
                                     {"format", route.design.value_or("")},
                                     {"data", writeXml(data)},
                                     {"printerId", route.printer.value_or("")},
                                     {"user", route.user.value_or("")}};
        const net::HttpResponse answer = app_->getResponse("POST", "/submit", fields);
        // Any status below 400 counts as accepted, redirects included. A refusal does not stop the
        // loop, so the other routes of the key still get their job.
        if (answer.status >= 400) {
            log().error("The job of route {} for {} was refused: status {} {}",
                        route.id.value_or(""), key, answer.status,
                        base::trim(answer.body.substr(0, 200)));
            refused = true;
            continue;
        }
        log().debug("Created job");
    }
    if (!found)
        log().warning("No route found for {}", key);
    // One refusal is enough for false: with two routes, one accepted and one refused, the job of
    // the first exists and the file still counts as failed.
    return found && !refused;
}

void EventHandler::moveFile(const std::optional<fs::path>& target, const fs::path& source)
{
    // A rename cannot cross file systems, so the target folder must exist on the same one as the
    // ingest folder; otherwise this throws.
    if (target && !target->empty())
        fs::rename(source, *target / source.filename()); // replaces an older file in one step
    else if (!fs::remove(source))
        throw base::SystemError(base::format("{} is no longer there", source.string()));
}

} // namespace dravo::devices::watchfolder
