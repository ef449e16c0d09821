/*
 * Writes small JSON files into a temporary folder and loads them as a configuration chain: the
 * first file, the files it names under "extends", then the defaults. The tests settle which layer
 * wins, how null and the "*" marker keep lower values out, and which exception each kind of
 * failure raises. Values are read back by dotted path. The last test loads the files under conf/
 * instead.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/version.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dravo::base;
using dravo::testing::TempDir;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    Config load(const std::string& first)
    {
        // The defaults are read anew from the test's own folder on each call, so a test must write
        // default.json before loading and may replace it between two loads.
        return Config::load(dir / first, Config::Options{.defaultsFile = dir / "default.json"});
    }
    TempDir dir;
};

} // namespace

TEST_F(ConfigTest, MergesTheChainOverTheDefaults)
{
    dir.write("default.json", R"({"cron": {"urls": ["a", "b"], "interval": 60},
                                  "web": {"plainServer": "", "sslServer": "", "index": "x"}})");
    dir.write("second.json", R"({"web": {"plainServer": "tcp:2", "sslServer": "ssl:3"},
                                 "cron": {"urls": ["only"]}})");
    // The leading three bytes are a UTF-8 byte order mark, which a configuration file may carry.
    // The file also tries to set runId and buildVersion, which the loader's own values must
    // override.
    dir.write("first.json",
              "\xEF\xBB\xBF{\"extends\": \"" + (dir / "second.json") +
                  "\", \"web\": {\"plainServer\": \"tcp:1\"}, \"runId\": \"mine\","
                  " \"templates\": {\"globals\": {\"buildVersion\": \"0\", \"x\": 1}}}");
    Config c = load("first.json");
    // The nearest file wins: "" in the defaults gives way to "tcp:2" and that to "tcp:1". A key
    // the first file leaves out, such as sslServer, comes from the second.
    EXPECT_EQ(c.text("web.plainServer"), "tcp:1");
    EXPECT_EQ(c.text("web.sslServer"), "ssl:3");
    EXPECT_EQ(c.text("web.index"), "x");
    // Arrays are replaced as a whole, not joined: one entry from the second file stands in place
    // of the two defaults, while interval beside it survives.
    EXPECT_EQ(c.at("cron.urls").size(), 1u);
    EXPECT_EQ(c.integer("cron.interval"), 60);
    // After loading, this key holds the path of the file that was asked for, not the parent it
    // named.
    EXPECT_EQ(c.text("extends"), dir / "first.json");
    EXPECT_EQ(c.text("templates.globals.buildVersion"), kBuildVersion);
    EXPECT_EQ(c.integer("templates.globals.x"), 1);
    EXPECT_NE(c.runId(), "mine");
    EXPECT_EQ(c.runId().size(), 36u);
    // Built-in keys first, then each file's new keys in its order.
    auto it = c.tree().members().begin();
    EXPECT_EQ((it++)->first, "extends");
    EXPECT_EQ((it++)->first, "runId");
    EXPECT_EQ((it++)->first, "templates");
}

TEST_F(ConfigTest, NullAboveHidesAndMarkerKeepsLowerFilesOut)
{
    dir.write("default.json", R"({"web": {"plainServer": "d", "sslServer": "d"}, "a": 1})");
    dir.write("first.json", R"({"*web": 0, "web": {"plainServer": "mine"}, "a": null})");
    Config c = load("first.json");
    EXPECT_FALSE(c.has("web.sslServer"));
    // The null stays in the tree as a value, so the 1 from the defaults does not show through.
    EXPECT_TRUE(c.at("a").isNull());
    EXPECT_TRUE(c.has("*web"));
}

TEST_F(ConfigTest, MarkerBeforeItsKeyKeepsTheFileItselfOut)
{
    dir.write("default.json", "{}");
    dir.write("first.json", R"({"*templates": 0, "templates": {"dirs": ["t"]}})");
    Config c = load("first.json");
    EXPECT_FALSE(c.has("templates.dirs"));
    // The built-in templates object is in place before the file is merged, so the marker leaves it
    // as it was and shuts out the dirs that follow.
    EXPECT_TRUE(c.has("templates.globals.buildVersion"));
}

TEST_F(ConfigTest, FailuresNameTheFile)
{
    dir.write("default.json", "{}");
    dir.write("a.json", "{\"extends\": \"" + (dir / "b.json") + "\"}");
    dir.write("b.json", "{\"extends\": \"" + (dir / "a.json") + "\"}");
    dir.write("bad.json", "{\"x\": }");
    dir.write("list.json", "[1]");
    dir.write("number.json", "{\"extends\": 3}");
    dir.write("clash.json", "{\"cron\": {\"x\": 1}}");
    // The two files extend each other, and the loop must end in an error instead of being followed
    // for ever.
    EXPECT_THROW(load("a.json"), ValueError);
    EXPECT_THROW(load("number.json"), ValueError);
    EXPECT_THROW(load("list.json"), TypeError);
    EXPECT_THROW(load("missing.json"), SystemError);
    try {
        load("bad.json");
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
    }
    // Now an object in the file meets a number in the defaults under the same key, and the two
    // cannot be merged.
    dir.write("default.json", R"({"cron": 5})");
    EXPECT_THROW(load("clash.json"), TypeError);
    // An empty file is a parse error, not an empty object.
    dir.write("default.json", "");
    EXPECT_THROW(load("clash.json"), ParseError);
}

TEST_F(ConfigTest, ReadsByPathWithAndWithoutFallback)
{
    Config c(parseJson(R"({"web": {"port": 8, "name": "n", "off": false}})"));
    EXPECT_EQ(c.integer("web.port"), 8);
    // Reading does not convert: the number 8 is not handed out as text.
    EXPECT_THROW(c.text("web.port"), TypeError);
    try {
        c.text("web.missing");
        FAIL();
    } catch (const AttributeError& e) {
        EXPECT_NE(std::string(e.what()).find("web.missing"), std::string::npos);
    }
    EXPECT_EQ(c.text("web.missing", "fb"), "fb");
    EXPECT_FALSE(c.flag("web.off"));
    EXPECT_TRUE(c.flag("nothing.here", true));
}

TEST(ConfigShipped, DefaultsAndStandaloneLoad)
{
    // The shipped files, read from the source tree as the server reads them.
    Config c = Config::load("conf/standalone.json");
    EXPECT_TRUE(c.has("web.plainServer"));
    EXPECT_TRUE(c.at("interfaces.devices").isObject());
    // The standalone server runs the nightly clean-ups.
    EXPECT_EQ(c.at("cron.urls.reorg.url").text(), "/reorg");
    EXPECT_EQ(c.at("cron.urls.tempReorg.url").text(), "/tempReorg");
    // Loaded by themselves, the defaults hold an array here, whereas the standalone configuration
    // has entries reached by name.
    EXPECT_TRUE(Config::load("conf/default.json").at("cron.urls").isArray());
}
