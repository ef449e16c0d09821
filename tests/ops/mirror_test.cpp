#include "base/error.h"
#include "base/unique_fd.h"
#include "ops/mirror.h"
#include "store/store_fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

namespace dravo::ops {
namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view text)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(MirrorSnapshot, ReadsEveryGzipMemberAndRefusesACutOrForeignStream)
{
    const std::string big(200'000, 'x');
    EXPECT_EQ(gunzip(gzip(big)), big);
    EXPECT_EQ(gunzip(gzip("create table a(x);") + gzip("insert into a values(1);")),
              "create table a(x);insert into a values(1);");
    const std::string whole = gzip(big);
    for (const std::string& bad :
         {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 4),
          std::string("create table a(x);"), std::string()})
        EXPECT_THROW(gunzip(bad), base::ValueError) << bad.size();
}

class MirrorBuild : public ::testing::Test, public testing::StoreFixture {};

TEST_F(MirrorBuild, BuildsTheSnapshotAndRefusesWhatWouldGiveAnEmptyOrPartialDatabase)
{
    const std::string build = dir / "build.db";
    buildDatabase(build, "begin; create table Job (n); insert into Job values (4); commit;");
    EXPECT_EQ(sqlite(build, "select n from Job;"), "4\n");

    for (const char* bad : {"", "  \n;", "-- nothing but a comment\n",
                            "begin; create table Job (n); insert into Job values (5);"})
        EXPECT_THROW(buildDatabase(build, bad), base::Error) << bad;
    EXPECT_THROW(buildDatabase(build, "create table Job (n); insert into Nowhere values (1);"),
                 store::DatabaseError);
}

TEST_F(MirrorBuild, ScriptCanWriteNoFileButTheBuildFile)
{
    const std::string build = dir / "build.db";
    const std::string outside = dir / "outside.db";
    for (const std::string& script :
         {"create table t (x); attach database '" + outside + "' as o; create table o.t (x);",
          "create table t (x); vacuum into '" + outside + "';",
          std::string(
              "create table t (x); select load_extension('/lib/x86_64-linux-gnu/libc.so.6');")}) {
        EXPECT_ANY_THROW(buildDatabase(build, script)) << script;
        EXPECT_FALSE(fs::exists(outside)) << script;
    }
}

/// Whether a tool could take the store's lock file exclusively at once.
bool lockFree(const std::string& primaryFile)
{
    const base::UniqueFd fd(
        ::open(store::lockFileOf(primaryFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST_F(MirrorBuild, AnOpenStoreHoldsItsLockFileAgainstATool)
{
    fs::create_directories(dir.path() / "db");
    EXPECT_TRUE(lockFree(settings().primaryFile));
    {
        store::Database live(settings());
        store::DbAccess{live};
        EXPECT_FALSE(lockFree(settings().primaryFile));
    }
    EXPECT_TRUE(lockFree(settings().primaryFile));
}

} // namespace
} // namespace dravo::ops
