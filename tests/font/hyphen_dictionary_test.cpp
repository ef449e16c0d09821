#include "base/error.h"
#include "base/work_watch.h"
#include "font/hyphen_dictionary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace dravo::font {
namespace {

using Splits = std::vector<std::pair<std::string, std::string>>;

bool installed(const std::string& code)
{
    const auto codes = HyphenDictionary::installedLanguages();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

TEST(HyphenDictionary, GermanCompoundsSplitAtTheirSyllablesLongestHeadFirst)
{
    const auto de = HyphenDictionary::forLanguage("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->iterate("Silbentrennung"),
              (Splits{{"Silbentren", "nung"}, {"Silben", "trennung"}, {"Sil", "bentrennung"}}));
    // Upper case is looked up in lower case and cut as written; umlauts count as one letter
    // although the patterns are ISO 8859-1.
    const Splits shouting = de->iterate("SILBENTRENNUNG");
    ASSERT_FALSE(shouting.empty());
    EXPECT_EQ(shouting.back(), (std::pair<std::string, std::string>{"SIL", "BENTRENNUNG"}));
    const Splits umlaut = de->iterate("Kapitänsmütze");
    EXPECT_NE(std::find(umlaut.begin(), umlaut.end(),
                        std::pair<std::string, std::string>{"Kapitäns", "mütze"}),
              umlaut.end());
    // At least two letters on each side; words without a point give nothing.
    for (const auto& [head, tail] : de->iterate("Donaudampfschifffahrtsgesellschaftskapitän")) {
        EXPECT_GE(head.size(), 2u);
        EXPECT_GE(tail.size(), 2u);
    }
    EXPECT_TRUE(de->iterate("ab").empty());
    EXPECT_TRUE(de->iterate("").empty());
    // A character outside the patterns' encoding leaves the word whole.
    EXPECT_TRUE(de->iterate("Silben\u0416trennung").empty());
}

TEST(HyphenDictionary, UnicodePatternsCutWordsWithAccentsAtTheirSyllables)
{
    // The UTF-8 pattern files report their points by letter, not by byte.
    const auto fr = HyphenDictionary::forLanguage("fr");
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->iterate("électricité"),
              (Splits{{"électrici", "té"}, {"électri", "cité"}, {"élec", "tricité"}}));
    EXPECT_EQ(fr->iterate("ÉLECTRICITÉ").back(),
              (std::pair<std::string, std::string>{"ÉLEC", "TRICITÉ"}));
    const auto es = HyphenDictionary::forLanguage("es");
    ASSERT_TRUE(es);
    EXPECT_EQ(es->iterate("corazón"), (Splits{{"cora", "zón"}, {"co", "razón"}}));
    // Eight-bit files of other scripts are converted by the name on their first line.
    const auto ru = HyphenDictionary::forLanguage("ru");
    ASSERT_TRUE(ru);
    const Splits cyrillic = ru->iterate("Электричество");
    ASSERT_FALSE(cyrillic.empty());
    for (const auto& [head, tail] : cyrillic)
        EXPECT_EQ(head + tail, "Электричество");
}

// The work of the calling thread, ended at its first check.
class EndedWork final : public base::WorkWatch {
public:
    EndedWork() { setCurrent(this); }
    ~EndedWork() override { setCurrent(nullptr); }
    std::chrono::steady_clock::time_point deadline() const override { return {}; }
    void check() override { throw base::ValueError("ended"); }
};

TEST(HyphenDictionary, TheSplitsOfAHugeWordLookAtTheWorksWatch)
{
    const auto de = HyphenDictionary::forLanguage("de");
    ASSERT_TRUE(de);
    std::string word;
    while (word.size() < 5000)
        word += "Donaudampfschifffahrtsgesellschaft";
    const Splits all = de->iterate(word);
    EXPECT_GT(all.size(), 1000u);
    const EndedWork ended;
    EXPECT_THROW(de->iterate(word), base::ValueError);
    // A word of a few points is split before any look.
    EXPECT_EQ(de->iterate("Silbentrennung").size(), 3u);
}

// Hungarian is the second largest file, read in no other test: its reading takes far longer
// than the first look at the watch.
TEST(HyphenDictionary, AWorkEndedWhileItsFileIsReadLeavesTheFileReadForTheNext)
{
    {
        const EndedWork ended;
        EXPECT_THROW(HyphenDictionary::forLanguage("hu"), base::ValueError);
    }
    const auto hu = HyphenDictionary::forLanguage("hu");
    ASSERT_TRUE(hu);
    EXPECT_FALSE(hu->iterate("elválasztás").empty());
    const EndedWork ended;
    EXPECT_EQ(HyphenDictionary::forLanguage("hu_HU"), hu) << "a file read is given at once";
}

// Two threads ask at once for a file read in no other test: one whose work ends at its first
// look, one that waits for the file. Both share one reading, which serves the next caller.
TEST(HyphenDictionary, ThreadsAskingForOneFileAtOnceShareItsReading)
{
    std::shared_ptr<const HyphenDictionary> waited, seen;
    bool ended = false;
    std::thread ending([&] {
        const EndedWork work;
        try {
            seen = HyphenDictionary::forLanguage("nb");
        } catch (const base::ValueError&) {
            ended = true; // the file was still being read at its look
        }
    });
    std::thread waiting([&] { waited = HyphenDictionary::forLanguage("nb_NO"); });
    ending.join();
    waiting.join();
    ASSERT_TRUE(waited);
    EXPECT_TRUE(ended || seen == waited);
    EXPECT_EQ(HyphenDictionary::forLanguage("nb"), waited);
    EXPECT_FALSE(waited->iterate("orddeling").empty());
}

TEST(HyphenDictionary, CodesAreMatchedAgainstTheInstalledList)
{
    // Base codes are offered beside the regional ones and resolve to one of them.
    for (const char* code : {"de", "de_DE", "en", "en_US", "pl", "pl_PL", "sv"})
        EXPECT_TRUE(installed(code)) << code;
    EXPECT_EQ(HyphenDictionary::forLanguage("de"), HyphenDictionary::forLanguage("de_DE"));
    ASSERT_TRUE(HyphenDictionary::forLanguage("pl"));
    EXPECT_EQ(HyphenDictionary::forLanguage("pl"), HyphenDictionary::forLanguage("pl_PL"));
    EXPECT_EQ(HyphenDictionary::forLanguage("de_XX"), HyphenDictionary::forLanguage("de"));
    ASSERT_TRUE(HyphenDictionary::forLanguage("en"));
    EXPECT_FALSE(HyphenDictionary::forLanguage("en")->iterate("hyphenation").empty());
    for (const char* unknown : {"", "xx", "../hyphen/hyph_de_DE", "de/../de", "hyph_de_DE.dic"})
        EXPECT_FALSE(HyphenDictionary::forLanguage(unknown)) << unknown;
    const auto codes = HyphenDictionary::installedLanguages();
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

} // namespace
} // namespace dravo::font
