#include "base/error.h"
#include "production/master_files.h"
#include "support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;

TEST(PreProductionFile, IsTestedByFolderPrefixAndEnding)
{
    const std::string dir = "/srv/dravo";
    struct Case {
        const char* path;
        const char* prefix;
        bool expected;
    };
    const Case cases[] = {
        {"/srv/dravo/tmpab12cd.pdf", "tmp", true},
        {"tmpab12cd.pdf", "tmp", true},               // relative to the working folder
        {"./sub/../tmpab12cd.pdf", "tmp", true},      // normalised before the test
        {"/srv/dravo/out/tmp1.pdf", "out/tmp", true}, // a prefix with a folder
        {"/srv/dravo/tmpab12cd.PDF", "tmp", false},
        {"/srv/dravo/tmpab12cd.pdf.x", "tmp", false},
        {"/srv/dravo/xtmpab12cd.pdf", "tmp", false},
        {"/srv/dravo2/tmpab12cd.pdf", "tmp", false}, // a neighbour sharing the folder's text
        {"/srv/tmpab12cd.pdf", "tmp", false},
        {"../tmpab12cd.pdf", "tmp", false},
        {"/srv/dravo/../dravo2/tmp1.pdf", "tmp", false},
        {"/etc/tmp1.pdf", "tmp", false},
        {"/srv/dravo/sub/tmp1.pdf", "tmp", false},
        {"/srv/dravo/../../srv/dravo/tmp1.pdf", "tmp", true},
        {"", "tmp", false},
        {"/srv/dravo/tmp1.pdf", "", false},
        {"/srv/dravo/tmp1.pdf", "../dravo/tmp", false},
        {"/srv/dravo/.pdf", "tmp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPreProductionFile(c.path, c.prefix, dir), c.expected)
            << c.path << " with " << c.prefix;
}

/// Runs the test body in a fresh working folder and goes back afterwards.
class InWorkFolder : public ::testing::Test {
protected:
    InWorkFolder() : before_(fs::current_path()) { fs::current_path(dir.path()); }
    ~InWorkFolder() override { fs::current_path(before_); }
    testing::TempDir dir;

private:
    fs::path before_;
};

TEST_F(InWorkFolder, WritesUniqueFilesThatPassTheTest)
{
    const std::string a = writePreProductionFile("tmp", "%PDF-1 a");
    const std::string b = writePreProductionFile("tmp", "%PDF-1 b");
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), fs::current_path());
    EXPECT_TRUE(isPreProductionFile(a, "tmp"));
    EXPECT_EQ(OpenFile(a).read(), "%PDF-1 a");

    fs::create_directory("out");
    const std::string c = writePreProductionFile("out/p-", "x");
    EXPECT_TRUE(isPreProductionFile(c, "out/p-"));
    EXPECT_THROW(writePreProductionFile("missing/p-", "x"), base::SystemError);
}

TEST_F(InWorkFolder, OpenFileOutlivesTheDeletion)
{
    const std::string path = writePreProductionFile("tmp", "pages");
    OpenFile open(path);
    fs::remove(path);
    EXPECT_EQ(open.read(), "pages");
    EXPECT_THROW(OpenFile{path}, base::SystemError);
}

TEST_F(InWorkFolder, RemovesAFileThatCannotBeWritten)
{
    // A file-size limit of zero makes every write fail after the file exists.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_THROW(writePreProductionFile("tmp", "bytes"), base::SystemError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace dravo::production
