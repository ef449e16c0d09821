/*
 * Deletes entries of configured directories that have not been used for longer than the
 * directory's lifetime. For each directory the limit is worked out from the clock, the names are
 * listed, and each entry's own times are held against that limit. Trouble with one entry or one
 * directory is confined to it, while a configuration of the wrong shape ends the whole pass.
 */
#include "ops/temp_reorg.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("tempreorg");
}

double wallClock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// The names in `directory` but "." and "..", in the file system's order. SystemError when it
/// cannot be listed.
std::vector<std::string> listDirectory(const std::string& directory)
{
    // The pointer closes the directory on every way out, also when adding a name throws.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
    if (!dir)
        throw base::SystemError(
            base::format("cannot list \"{}\": {}", directory, std::strerror(errno)));
    // Collected in full before the caller deletes anything, because POSIX leaves open what readdir
    // returns for entries removed during the walk.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    // An empty directory gives the bare name, which is relative to the working directory, and not
    // a path under the root.
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

void cleanDirectory(const std::string& directory, double keepFrom)
{
    for (const std::string& name : listDirectory(directory)) {
        const std::string fullName = joinPath(directory, name);
        // lstat looks at a symbolic link itself, so the age of the link decides and not that of
        // its target.
        struct stat st {};
        if (::lstat(fullName.c_str(), &st) != 0)
            continue; // removed meanwhile, or not ours to look at
        // Access times are updated lazily or not at all on many mounts, and a write leaves
        // them alone: a file written recently is in use too.
        const double lastUse = std::max(seconds(st.st_atim), seconds(st.st_mtim));
        log().debug("{} {:f}", fullName, lastUse);
        // At a time of 10000 and a lifetime of 3600 the limit is 6400: an entry last used at 6399
        // goes, one used at exactly 6400 stays.
        if (lastUse < keepFrom) {
            log().debug("Deleting {}", fullName);
            (void)::unlink(fullName.c_str()); // a directory or a refused file stays
        }
    }
}

} // namespace

void cleanTemporaryFiles(const base::Config& config, const std::function<double()>& now)
{
    log().info("Cleaning up temporary files");
    const base::Json& directories = config.at("tempReorg");
    if (!directories.isObject())
        throw base::TypeError("tempReorg must map directories to lifetimes in seconds");
    for (const auto& [directory, lifetime] : directories.members()) {
        if (!lifetime.isNumber()) {
            log().error("The lifetime of {} is not a number of seconds", directory);
            continue;
        }
        // The clock is read anew for each directory, so a long pass over one does not make the
        // limit of the next too early.
        const double keepFrom = (now ? now() : wallClock()) - lifetime.asReal();
        log().debug("{} keepFrom {:f}", directory, keepFrom);
        // Only the failure to list is expected here; other exceptions leave the pass and the
        // directories after this one are not visited.
        try {
            cleanDirectory(directory, keepFrom);
        } catch (const base::SystemError& e) {
            log().error("{}", e.what());
        }
    }
    log().info("done");
}

void TempReorgHandler::process()
{
    cleanTemporaryFiles(service<base::Config>());
}

void registerTempReorg(base::Registry& registry)
{
    registry.addModule("standalone.tempreorg");
    registry.add<web::HandlerFactory>("standalone.tempreorg.TempReorgHandler",
                                      web::handlerFactory<TempReorgHandler>());
}

} // namespace dravo::ops
