/*
 * Gives readable names to hyphenation language codes and builds the sorted list of choices from
 * the installed dictionaries. The name table is put together once from two constant arrays, and
 * getLanguages looks the installed codes up in it. dictLanguages keeps the finished list for the
 * rest of the process.
 */
#include "label/text/hyphenation_languages.h"

#include "font/hyphen_dictionary.h"

#include <algorithm>
#include <map>

namespace dravo::label {

namespace {

const std::pair<const char*, const char*> kBaseNames[] = {
    {"af", "Afrikaans"}, {"bg", "Bulgarian"},
    {"ca", "Catalan"},   {"cs", "Czech"},
    {"da", "Danish"},    {"de", "German"},
    {"el", "Greek"},     {"en", "English"},
    {"es", "Spanish"},   {"et", "Estonian"},
    {"fr", "French"},    {"gl", "Galician"},
    {"hr", "Croatian"},  {"hu", "Hungarian"},
    {"it", "Italian"},   {"lt", "Lithuanian"},
    {"lv", "Latvian"},   {"nb", "Norwegian (Bokmal)"},
    {"nl", "Dutch"},     {"nn", "Norwegian (Nynorsk)"},
    {"pl", "Polish"},    {"pt", "Portuguese"},
    {"ro", "Romanian"},  {"ru", "Russian"},
    {"sk", "Slovak"},    {"sl", "Slovenian"},
    {"sr", "Serbian"},   {"sv", "Swedish"},
    {"te", "Telugu"},    {"uk", "Ukrainian"},
    {"zu", "Zulu"},
};

// The part before the first underscore must be a code in kBaseNames; otherwise base.at throws when
// the names are first built.
const char* const kRegionalCodes[] = {
    "af_ZA", "bg_BG", "cs_CZ",      "da_DK",      "de_DE",      "de_AT", "de_CH",
    "el_GR", "en_GB", "en_Latn_GB", "en_Latn_US", "en_US",      "et_EE", "hr_HR",
    "hu_HU", "it_IT", "lt_LT",      "lv_LV",      "nb_NO",      "nl_NL", "nn_NO",
    "pl_PL", "pt_BR", "pt_PT",      "pt_Latn_BR", "pt_Latn_PT", "ro_RO", "ru_RU",
    "sk_SK", "sl_SI", "sr_Latn",    "te_IN",      "uk_UA",      "zu_ZA",
};

LanguageChoices makeNames()
{
    LanguageChoices names;
    std::map<std::string, std::string> base;
    for (const auto& [code, name] : kBaseNames) {
        names.emplace_back(code, name);
        base.emplace(code, name);
    }
    for (const char* code : kRegionalCodes) {
        const std::string c = code;
        // The cut is at the first underscore only: "en_Latn_GB" becomes "English (Latn_GB)".
        const std::size_t cut = c.find('_');
        names.emplace_back(c, base.at(c.substr(0, cut)) + " (" + c.substr(cut + 1) + ")");
    }
    return names;
}

} // namespace

const LanguageChoices& hrLanguages()
{
    static const LanguageChoices names = makeNames();
    return names;
}

LanguageChoices getLanguages(std::vector<std::string> installed)
{
    std::map<std::string, std::string> names(hrLanguages().begin(), hrLanguages().end());
    // Sorting by code first lets the stable sort below keep entries of equal name in code order.
    // The list came by value, so the caller's own is untouched.
    std::sort(installed.begin(), installed.end());
    // The leading space sorts before every letter and so keeps this entry ahead of the names;
    // without it, "None" would land just before "Norwegian (Bokmal)".
    LanguageChoices choices{{"", " None"}};
    for (const std::string& code : installed) {
        const auto it = names.find(code);
        // A code without a name is shown as itself: "eo" stays "eo" and, being in small letters,
        // sorts after "Zulu".
        choices.emplace_back(code, it != names.end() ? it->second : code);
    }
    // std::string compares bytes, which for UTF-8 is code-point order.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return choices;
}

const LanguageChoices& dictLanguages()
{
    // The installed dictionaries are read at the first call only; one added later does not appear
    // until the process starts again.
    static const LanguageChoices choices =
        getLanguages(font::HyphenDictionary::installedLanguages());
    return choices;
}

} // namespace dravo::label
