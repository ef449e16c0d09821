/*
 * Checks the removal of old temporary files, first with a fixed clock and then through the
 * server's request. The configuration maps directories to lifetimes in seconds. The helpers write
 * files and set their times to chosen moments, and after the pass the tests look at which files
 * are left. A directory that is missing or has an unusable lifetime must not keep the others from
 * being handled.
 */
#include "base/config.h"
#include "ops/maintenance_server.h"
#include "ops/temp_reorg.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dravo;
using dravo::testing::MaintenanceServer;
using dravo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double kNow = 1700000000.5;

timespec at(double seconds)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    // The half rounds to the nearest nanosecond before the cast cuts: 1699999900.25 gives
    // 250000000.
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9 + 0.5);
    return t;
}

/// Sets the access and modification time of `path` itself, links included.
void touch(const std::string& path, double accessed, double modified)
{
    const timespec times[2] = {at(accessed), at(modified)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string file(TempDir& dir, const std::string& name, double accessed, double modified)
{
    std::string path = dir.write(name, "x");
    touch(path, accessed, modified);
    return path;
}

} // namespace

TEST(TempReorg, RemovesFilesUnusedForTheirDirectorysLifetimeOnly)
{
    TempDir dir;
    // A file goes only if both its times are before this moment. One accessed exactly on it stays,
    // as does one with just one later time.
    const double keepFrom = kNow - 100;
    const std::string old = file(dir, "a/old.pdf", keepFrom - 50, keepFrom - 50);
    const std::string justBefore = file(dir, "a/just-before.pdf", keepFrom - 0.25, keepFrom - 1);
    const std::string onTheLimit = file(dir, "a/on-the-limit.pdf", keepFrom, keepFrom - 1);
    const std::string written = file(dir, "a/written.pdf", keepFrom - 50, keepFrom + 1);
    const std::string read = file(dir, "a/read.pdf", kNow, keepFrom - 50);
    const std::string inner = file(dir, "a/sub/inner.pdf", keepFrom - 50, keepFrom - 50);
    // Set after the inner file is written, as creating an entry renews the directory's
    // modification time. The directory is then old enough, yet must stay along with its content.
    touch(dir / "a/sub", keepFrom - 50, keepFrom - 50);
    const std::string target = file(dir, "outside/target.pdf", keepFrom - 50, keepFrom - 50);
    fs::create_symlink(target, dir / "a/link");
    touch(dir / "a/link", keepFrom - 50, keepFrom - 50);
    const std::string second = file(dir, "b/old.pdf", keepFrom - 50, keepFrom - 50);
    const std::string young = file(dir, "c/young.pdf", kNow - 10, kNow - 10);

    // "b" and "b/" are two keys for one directory, so the bad lifetime of the first does not hide
    // the good one of the second. A lifetime of -20 moves the limit to 20 seconds after now, and
    // the file of 10 seconds ago goes too.
    base::Config config(base::parseJson(R"({"tempReorg": {
        ")" + dir / "missing" + R"(": 100,
        ")" + dir / "a" + R"(": 100,
        ")" + dir / "b" + R"(": "a day",
        ")" + dir / "b/" + R"(": 100.0,
        ")" + dir / "c" + R"(": -20}})"));
    ops::cleanTemporaryFiles(config, [] { return kNow; });

    // symlink_status looks at the link itself, while exists() on the path would follow it to the
    // target.
    for (const std::string& gone : {old, justBefore, second, young, dir / "a/link"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    for (const std::string& kept : {onTheLimit, written, read, inner, target})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_directory(dir / "a/sub"));
}

TEST(TempReorg, BadDirectoriesAndLifetimesAreLoggedAndThePassGoesOn)
{
    TempDir dir;
    const std::string later = file(dir, "later/old.tmp", 10, 10);
    MaintenanceServer s(dir, R"("apps": {"routes": ["standalone.routes.ColocationRoutes"]},
        "*tempReorg": true, "tempReorg": {")" +
                                 dir / "missing" + R"(": 60, ")" + dir / "later" + R"(": null, ")" +
                                 dir / "later/" + R"(": 60})");
    // A wrong run id must be refused before any file is touched.
    EXPECT_EQ(s.serve("GET", "/tempReorg?runId=wrong").status, 403);
    EXPECT_TRUE(fs::exists(later));
    EXPECT_FALSE(s.log().contains("Cleaning up temporary files"));

    EXPECT_EQ(s.serve("GET", "/tempReorg?runId=run-9").status, 200);
    EXPECT_FALSE(fs::exists(later));
    bool missingLogged = false, lifetimeLogged = false;
    for (const base::LogRecord& r : s.log().records()) {
        if (r.logger != "tempreorg" || r.level != base::LogLevel::Error)
            continue;
        missingLogged |= r.message.find(dir / "missing") != std::string::npos;
        // The space after the name tells this key from "later/", whose lifetime is valid.
        lifetimeLogged |= r.message.find("lifetime of " + dir / "later ") != std::string::npos;
    }
    EXPECT_TRUE(missingLogged);
    EXPECT_TRUE(lifetimeLogged);
    EXPECT_TRUE(s.log().contains("done"));
}
