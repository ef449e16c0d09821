#include "label/text/hyphenation_languages.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

TEST(HyphenationLanguages, TheChoiceListSortsByDisplayText)
{
    EXPECT_EQ(hrLanguages().size(), 65u);
    const LanguageChoices expected{{"", " None"},
                                   {"en_US", "English (US)"},
                                   {"de", "German"},
                                   {"de_DE", "German (DE)"},
                                   {"xx_YY", "xx_YY"}};
    EXPECT_EQ(getLanguages({"de_DE", "xx_YY", "en_US", "de"}), expected);
    EXPECT_EQ(getLanguages({}), (LanguageChoices{{"", " None"}}));
    const LanguageChoices english{{"", " None"},
                                  {"en_GB", "English (GB)"},
                                  {"en_Latn_GB", "English (Latn_GB)"},
                                  {"en_Latn_US", "English (Latn_US)"},
                                  {"en_US", "English (US)"},
                                  {"nb_NO", "Norwegian (Bokmal) (NO)"},
                                  {"sr_Latn", "Serbian (Latn)"}};
    EXPECT_EQ(getLanguages({"sr_Latn", "en_US", "nb_NO", "en_Latn_US", "en_GB", "en_Latn_GB"}),
              english);
}

TEST(HyphenationLanguages, TheInstalledDictionariesAreOffered)
{
    const LanguageChoices& offered = dictLanguages();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), (std::pair<std::string, std::string>{"", " None"}));
    for (const char* code : {"de", "de_DE", "en", "en_US", "en_GB"})
        EXPECT_NE(std::find_if(offered.begin(), offered.end(),
                               [&](const auto& c) { return c.first == code; }),
                  offered.end())
            << code;
}

} // namespace
} // namespace dravo::label
