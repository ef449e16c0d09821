/*
 * Checks that a SecretBox gives back what it sealed and throws ValueError when the key or the
 * sealed text does not fit. One test takes the key from a file the box creates itself; the others
 * pass a fixed 32-byte key or a key file of the wrong size.
 */
#include "base/config.h"
#include "base/error.h"
#include "shelf/secret_box.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using dravo::base::ValueError;
using dravo::shelf::SecretBox;
using dravo::testing::TempDir;

TEST(SecretBox, SealsWithAFreshNonceAndOpensAgain)
{
    TempDir dir;
    // Nothing is written at this path beforehand, so the constructor has to create the key file
    // whose mode is checked below.
    const std::string keyPath = dir / "keys/secret.key";
    SecretBox box(keyPath);
    const std::string a = box.seal("client-secret-äöü");
    const std::string b = box.seal("client-secret-äöü");
    EXPECT_NE(a, b);
    EXPECT_TRUE(SecretBox::isSealed(a));
    EXPECT_EQ(a.find("client-secret"), std::string::npos);
    EXPECT_EQ(box.open(a), "client-secret-äöü");
    EXPECT_EQ(box.open(""), "");
    EXPECT_EQ(box.open(box.seal("")), "");

    struct stat st {};
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same file gives the same key at the next start.
    EXPECT_EQ(SecretBox(keyPath).open(a), "client-secret-äöü");
}

TEST(SecretBox, ReadsAnUnmarkedValueAsPlainText)
{
    SecretBox box = SecretBox::withKey(std::string(32, 'k'));
    EXPECT_EQ(box.open("legacy-refresh-token"), "legacy-refresh-token");
}

TEST(SecretBox, RefusesAnotherKeyOrADamagedValue)
{
    SecretBox mine = SecretBox::withKey(std::string(32, 'a'));
    SecretBox other = SecretBox::withKey(std::string(32, 'b'));
    std::string sealed = mine.seal("token");
    EXPECT_THROW(other.open(sealed), ValueError);
    std::string flipped = sealed;
    // Swaps in a letter that surely differs: 'A' becomes 'B', anything else becomes 'A'. A fixed
    // replacement could match the character already there and leave the value undamaged.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW(mine.open(flipped), ValueError);
    // The marker alone is not enough: a marked value that cannot be opened throws and is not
    // handed back as plain text.
    EXPECT_THROW(mine.open(std::string(SecretBox::marker()) + "AAAA"), ValueError);
    EXPECT_THROW(mine.open(std::string(SecretBox::marker()) + "***"), ValueError);
}

TEST(SecretBox, RefusesAKeyFileOfTheWrongSize)
{
    TempDir dir;
    dir.write("short.key", "too short");
    EXPECT_THROW(SecretBox(dir / "short.key"), ValueError);
}
