/*
 * Runs the mark-and-sweep from the command line, on an SQLite file and a directory of blobs. The
 * entry point reads the environment and the options, opens both stores and hands them to
 * markAndSweep through an adapter that turns table rows and file names into the sweep's own types.
 * Both stores check themselves while being constructed, so a wrong path ends the run before the
 * sweep begins. Errors travel as exceptions up to the entry point, which turns them into the exit
 * status.
 */
#include "ops/batch_reorg.h"

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "ops/reference_sweep.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("batchReorg");
}

/// The datastore: the server's tables in an SQLite file, reached with plain statements.
class Datastore {
public:
    explicit Datastore(const std::string& path) : db_(nullptr, &::sqlite3_close)
    {
        if (path.empty())
            throw base::ValueError(base::format("{} names no datastore", kDatastoreVariable));
        sqlite3* handle = nullptr;
        // Without SQLITE_OPEN_CREATE a path that does not exist fails here, instead of leaving a
        // new, empty database behind.
        const int rc = ::sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        // SQLite can hand back a handle even when opening fails, so it gets its owner before the
        // result is looked at; the throw below then still closes it.
        db_.reset(handle);
        if (rc != SQLITE_OK)
            throw base::SystemError(
                base::format("cannot open the datastore \"{}\": {}", path, ::sqlite3_errstr(rc)));
        ::sqlite3_busy_timeout(handle, 5000);
        // These queries already go through rows(), so they must stay after db_ is set. They also
        // show early that the file really is a database, since SQLite reads its content only on
        // first use.
        for (const char* table : {"Design", "User", "JobQueue"})
            if (rows("select name from sqlite_master where type = 'table' and name = ?", {table})
                    .empty())
                throw base::ValueError(
                    base::format("the datastore \"{}\" has no table {}", path, table));
    }

    /// Every row of `sql`, each column as text; a NULL is nothing.
    std::vector<std::vector<std::optional<std::string>>>
    rows(const char* sql, const std::vector<std::string>& parameters = {})
    {
        sqlite3_stmt* raw = nullptr;
        check(::sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr));
        // From here on the statement is finalised on every way out, including a throw from a
        // failed bind or step.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, &::sqlite3_finalize);
        // SQLite numbers parameters from 1, so parameters[0] goes to the first "?".
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            check(::sqlite3_bind_text(raw, int(i + 1), parameters[i].data(),
                                      int(parameters[i].size()), SQLITE_TRANSIENT));
        std::vector<std::vector<std::optional<std::string>>> result;
        int rc;
        while ((rc = ::sqlite3_step(raw)) == SQLITE_ROW) {
            auto& row = result.emplace_back();
            for (int c = 0; c < ::sqlite3_column_count(raw); ++c) {
                const auto* text = ::sqlite3_column_text(raw, c);
                // A NULL column becomes an empty optional, distinct from an empty string;
                // designs() relies on that difference. The length comes from sqlite3_column_bytes,
                // so text with a NUL byte inside is kept whole.
                if (::sqlite3_column_type(raw, c) == SQLITE_NULL || !text)
                    row.emplace_back();
                else
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 std::size_t(::sqlite3_column_bytes(raw, c))));
            }
        }
        // The loop also ends when a step fails, for instance on a lock that outlasts the busy
        // timeout. Throwing then matters: a list cut short would look complete, and the sweep
        // would judge blobs by only part of the records.
        if (rc != SQLITE_DONE)
            check(rc);
        return result;
    }

private:
    void check(int rc)
    {
        // SQLITE_ROW and SQLITE_DONE are ordinary results of a step, not errors. The message is
        // the connection's latest, so no other call on it may come between the failure and this
        // check.
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw base::SystemError(base::format("datastore: {}", ::sqlite3_errmsg(db_.get())));
    }

    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
};

/// The bucket: one file a blob, named by its key, in one directory.
class Bucket {
public:
    explicit Bucket(std::string directory) : directory_(std::move(directory))
    {
        // stat follows symbolic links, so a link to a directory is accepted as the bucket.
        struct stat st {};
        if (directory_.empty() || ::stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw base::ValueError(base::format("the bucket \"{}\" is no directory", directory_));
    }

    std::vector<std::string> names() const
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory_.c_str()), &::closedir);
        if (!dir)
            throw base::SystemError(
                base::format("cannot list \"{}\": {}", directory_, std::strerror(errno)));
        std::vector<std::string> list;
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != ".." && entry->d_type != DT_DIR)
                list.emplace_back(name);
        }
        return list;
    }

    void remove(const std::string& name) const
    {
        // Names come from records too: one that is no plain file name never leaves the bucket.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            throw base::ValueError("not an object name of the bucket");
        // A blob that is already gone counts as deleted, so removing the same key twice does not
        // add a failure.
        if (::unlink((directory_ + "/" + name).c_str()) != 0 && errno != ENOENT)
            throw base::SystemError(std::strerror(errno));
    }

private:
    std::string directory_;
};

std::string text(const std::optional<std::string>& value)
{
    return value.value_or("");
}

// Presents the two stores to the sweep as one. It keeps only references, so both must outlive it.
// Each call queries the table or lists the directory anew; nothing is cached here.
class ToolSweepStore : public SweepStore {
public:
    ToolSweepStore(Datastore& data, Bucket& bucket) : data_(data), bucket_(bucket) {}

    std::vector<SweptDesign> designs() override
    {
        std::vector<SweptDesign> list;
        for (auto& row : data_.rows("select id, owner, parentDesign, isParent, blobKey "
                                    "from Design")) {
            // A NULL owner is accepted only for a design with a non-empty parent: parentDesign
            // "17" with no owner passes and gets the owner "", while parentDesign "" with no owner
            // throws. A NULL id or parentDesign always throws, which ends the listing rather than
            // skipping the record.
            if (!row[0] || !row[2] || (row[2]->empty() && !row[1]))
                throw base::ValueError("a design record lacks its id, owner or parentDesign");
            list.push_back(SweptDesign{.id = *row[0],
                                       .owner = text(row[1]),
                                       .parentDesign = *row[2],
                                       .isParent = isSet(row[3]),
                                       .blobKey = text(row[4])});
        }
        return list;
    }

    std::vector<std::string> userIds() override
    {
        std::vector<std::string> ids;
        for (auto& row : data_.rows("select id from User"))
            if (row[0])
                ids.push_back(*row[0]);
        return ids;
    }

    std::optional<SweptDesign> design(const std::string& id) override
    {
        auto rows = data_.rows("select id, owner, parentDesign, isParent, code, blobKey "
                               "from Design where key_name = ?",
                               {id});
        if (rows.empty())
            return std::nullopt;
        auto& row = rows.front();
        // The initialiser goes by position, so the select above must name its columns in the order
        // of SweptDesign's members, with code before blobKey.
        return SweptDesign{text(row[0]),  text(row[1]), text(row[2]),
                           isSet(row[3]), text(row[4]), text(row[5])};
    }

    std::vector<std::string> childrenOf(const std::string& id) override
    {
        std::vector<std::string> ids;
        for (auto& row : data_.rows("select id from Design where parentDesign = ?", {id}))
            if (row[0])
                ids.push_back(*row[0]);
        return ids;
    }

    std::vector<JobBlobs> jobs() override
    {
        std::vector<JobBlobs> list;
        for (auto& row : data_.rows("select source, href, meta from JobQueue"))
            list.push_back(JobBlobs{text(row[0]), text(row[1]), text(row[2])});
        return list;
    }

    std::vector<std::string> blobKeys() override { return bucket_.names(); }
    void deleteBlob(const std::string& key) override { bucket_.remove(key); }
    void deleteDesign(const std::string& id) override
    {
        // A delete yields no rows, so the first step in rows() carries it out and the empty result
        // is dropped. An id that matches nothing is no error.
        data_.rows("delete from Design where key_name = ?", {id});
    }

private:
    // NULL, "" and "0" are false; any other text, such as "1", is true.
    static bool isSet(const std::optional<std::string>& value)
    {
        return value && !value->empty() && *value != "0";
    }

    Datastore& data_;
    Bucket& bucket_;
};

void logToStandardError()
{
    base::configureLogging(base::parseJson(R"({"version": 1,
        "formatters": {"plain": {"format": "%(levelname)s %(name)s: %(message)s"}},
        "handlers": {"console": {"class": "logging.StreamHandler", "formatter": "plain",
                                 "level": "DEBUG"}},
        "root": {"level": "DEBUG", "handlers": ["console"]}})"));
}

} // namespace

int batchReorgMain(int argc, char** argv)
{
    CLI::App parser("Batch Reorg");
    // Read before parsing so that it can serve as the option's default: --bucket overrides it, and
    // the help text shows it.
    const char* fromEnvironment = std::getenv(kBucketVariable);
    std::string bucketName = fromEnvironment ? fromEnvironment : "";
    parser.add_option("--bucket", bucketName, "Bucket name")->capture_default_str();
    try {
        parser.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError too, with exit code 0; real mistakes in
        // the command line all become 2.
        return parser.exit(e) == 0 ? 0 : 2;
    }
    try {
        logToStandardError();
        const char* datastore = std::getenv(kDatastoreVariable);
        // An unset variable becomes an empty path, which the constructor rejects, so it ends as an
        // ordinary error with status 1.
        Datastore data(datastore ? datastore : "");
        Bucket bucket(bucketName);
        ToolSweepStore store(data, bucket);
        const SweepOutcome outcome = markAndSweep(
            store, SweepRules{.keepNested = true, .goOnAfterFailedDeletion = true}, log());
        return outcome.failedDeletions == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "batch reorg: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace dravo::ops
