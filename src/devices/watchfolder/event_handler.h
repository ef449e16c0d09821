#pragma once

#include "base/json.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dravo::web {
class Application;
}

namespace dravo::devices::watchfolder {

struct XmlElement;

/// How the handler treats the entries of one ingest folder.
struct HandlerSettings {
    /// Names to take, as a glob pattern compared with the end of the path, ignoring case.
    std::string filter = "*";
    /// Where a handled file goes; none: it is deleted.
    std::optional<std::filesystem::path> donePath;
    /// Where a file whose handling failed goes; none: it is deleted, unless `keepFailed`.
    std::optional<std::filesystem::path> errorPath;
    /// Leaves a failed file where it is instead of deleting it (when there is no `errorPath`).
    bool keepFailed = false;
    /// Pairs (name, field) of the job title.
    base::Json descriptionSource = base::Json::object();
    /// Pairs (field, length) of the route key.
    base::Json routeSelectors = base::Json::object();
};

/// Turns the change-request files of an ingest folder into jobs. Each file's requests are
/// grouped by route key; every group becomes one job on each route whose `criteria` equals
/// the key, submitted through the application's "/submit" in process. A file whose every key
/// found a route and was submitted goes to the done folder, any other to the error folder.
///
/// `handle` may be called from several threads: one file is handled at a time, and an entry
/// that another call has already moved away is passed over silently, so that a file seen
/// both by the start scan and by the watcher becomes its jobs once. `app`, when given, must
/// outlive the handler; without it every submission fails.
class EventHandler {
public:
    EventHandler(HandlerSettings settings, web::Application* app);

    /// A file was written and closed, or a folder made, in the ingest folder.
    void on_created(const std::string& path) { handle(path); }
    /// A move or rename gave an entry this name in the ingest folder.
    void on_moved(const std::string& path) { handle(path); }

    /// Handles one entry completely, if its name matches: reads it, submits its jobs and moves
    /// it away. Logs every failure and returns normally; an entry that cannot be read or moved
    /// stays where it is.
    void handle(const std::filesystem::path& path);
    /// The jobs of one file's content; true when every route key was submitted. Logs every
    /// failure and never throws.
    bool handleFile(const std::string& content, const std::filesystem::path& filePath);
    /// Submits `data` once for each route of `key`. False when no route matched or a
    /// submission was refused; throws when the routes cannot be read or a submission cannot
    /// be made.
    bool addJob(const std::string& key, const XmlElement& data,
                const std::string& description = "PWJ based job");
    /// Renames `source` into `target` in one step, replacing a file of that name there; deletes
    /// it without a target. Throws when that fails; the file then stays.
    static void moveFile(const std::optional<std::filesystem::path>& target,
                         const std::filesystem::path& source);

    /// True when `path` matches `filter`.
    bool matches(const std::filesystem::path& path) const;

    const HandlerSettings& settings() const { return settings_; }

private:
    HandlerSettings settings_;
    web::Application* app_;
    std::mutex mutex_; // one file at a time
};

/// True when `path` ends with names that match the glob `pattern`, one name for each of the
/// pattern's, letter case ignored.
bool globMatch(const std::filesystem::path& path, const std::string& pattern);

} // namespace dravo::devices::watchfolder
