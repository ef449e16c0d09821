/*
 * Checks how gettext catalogues are parsed, how a request's language is chosen, and whether the
 * shipped catalogues cover the text users see. The coverage tests collect messages from the
 * templates, the command forms and the page formats into a set, then look each up in the German
 * and English catalogues. An unknown message comes back unchanged, so a German result equal to its
 * message counts as a gap, while English has to return the message itself. The catalogues and
 * templates are opened by relative path, so these tests must run from the folder that holds
 * "locale" and "templates".
 */
#include "base/config.h"
#include "base/error.h"
#include "base/text.h"
#include "form/form_class.h"
#include "label/commands/bar_command.h"
#include "label/commands/command_forms.h"
#include "label/commands/shape_commands.h"
#include "label/description/json_cmd_table.h"
#include "pdf/page_format.h"
#include "web/catalogue.h"
#include "web/language.h"
#include "web/page_templates.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using dravo::base::Json;
using dravo::base::parseJson;
using namespace dravo::web;

TEST(Catalogue, ReadsEntriesPluralsAndContexts)
{
    // The entry with the empty msgid is the header, and its Plural-Forms line, continued over two
    // strings, selects among the three Polish forms. The other entries each stand for one case:
    // joined strings, fuzzy, untranslated, with a context, plural and obsolete.
    const char* po = R"(# a comment
msgid ""
msgstr ""
"Language: pl\n"
"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
"n%100>=20) ? 1 : 2);\n"

#: layout.html:3
msgid "Sign in"
msgstr "Zaloguj"

msgid "Two "
"lines"
msgstr "Dwie\n"
"\"linie\""

#, fuzzy
msgid "Guessed"
msgstr "Zgadnięte"

msgid "Untranslated"
msgstr ""

msgctxt "menu"
msgid "File"
msgstr "Plik"

msgid "%(num)s file"
msgid_plural "%(num)s files"
msgstr[0] "%(num)s plik"
msgstr[1] "%(num)s pliki"
msgstr[2] "%(num)s plików"

#~ msgid "Old"
#~ msgstr "Stare"
)";
    Catalogue c = Catalogue::parse(po, "pl.po");
    EXPECT_EQ(c.gettext("Sign in"), "Zaloguj");
    EXPECT_EQ(c.gettext("Two lines"), "Dwie\n\"linie\"");
    // A fuzzy entry, an empty msgstr and an entry commented out with "#~" all count as
    // untranslated, so the message itself is returned.
    EXPECT_EQ(c.gettext("Guessed"), "Guessed");
    EXPECT_EQ(c.gettext("Untranslated"), "Untranslated");
    EXPECT_EQ(c.gettext("Old"), "Old");
    // A message stored with a context is found only through `pgettext` with that context; the
    // plain lookup must not return "Plik".
    EXPECT_EQ(c.gettext("File"), "File");
    EXPECT_EQ(c.pgettext("menu", "File"), "Plik");
    struct Plural {
        int n;
        const char* text;
    };
    // The rule looks at the last two digits. 22 ends in 2 and 22 % 100 is at least 20, so it takes
    // form 1; 12 also ends in 2, but 12 is neither below 10 nor at least 20, so it takes form 2.
    for (Plural p :
         {Plural{1, "%(num)s plik"}, Plural{3, "%(num)s pliki"}, Plural{5, "%(num)s plików"},
          Plural{22, "%(num)s pliki"}, Plural{12, "%(num)s plików"}})
        EXPECT_EQ(c.ngettext("%(num)s file", "%(num)s files", p.n), p.text) << p.n;
    // Without an entry the catalogue's own rule is not used: 1 gives the singular and 2 the plural
    // of the messages passed in. An empty catalogue behaves the same.
    EXPECT_EQ(c.ngettext("%(x)s dog", "%(x)s dogs", 2), "%(x)s dogs");
    EXPECT_EQ(Catalogue().ngettext("a", "b", 1), "a");
}

TEST(Catalogue, BrokenTextNamesFileAndLine)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"msgid \"a\"\nmsgstr \"b", "x.po:2: expected a quoted text"},
        {"msgid \"a\"\nmsgstr \"b\\q\"", "x.po:2: unknown escape \"\\q\""},
        {"\n\nmsgstr \"b\"", "x.po:3: \"msgstr\" without \"msgid\""},
        {"msgid \"a\"\nmsgfoo \"b\"", "x.po:2: unknown keyword \"msgfoo\""},
        {"\"loose\"", "x.po:1: text outside an entry"},
    };
    for (const Case& c : cases) {
        try {
            Catalogue::parse(c.text, "x.po");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const dravo::base::ParseError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(compilePluralRule("n ! 1"), dravo::base::ParseError);
    // A comparison yields the form index directly, false being 0. With "n != 1" the number 1 takes
    // form 0; with "(n > 1)" zero takes form 0 as well.
    EXPECT_EQ(compilePluralRule("n != 1")(1), 0);
    EXPECT_EQ(compilePluralRule("(n > 1)")(0), 0);
}

TEST(Language, ChoiceOrderPathCookieBrowserEnglish)
{
    LanguageSettings s = LanguageSettings::fromConfig(
        parseJson(R"({"supportedLanguages": ["en", "de", "cn"], "oldLanguages": {"zh": "cn"}})"));
    struct Case {
        const char* path;
        const char* cookie; // null: none
        const char* accept;
        const char* expected;
    };
    // The path counts only as a whole first segment, so "/designlist" doesn't select "de". An
    // unsupported choice passes on to the next source: "/fr/" to the cookie, the cookie "fr" to
    // the browser's list. There the highest supported weight wins, de at 0.8 over cn at 0.5, and a
    // weight of 0 excludes a language. "zh-TW" is shortened to "zh" and then mapped to "cn" by
    // `oldLanguages`.
    const Case cases[] = {
        {"/de/index.html", "en", "en", "de"},
        {"/de", nullptr, "", "de"},
        {"/fr/index.html", "de", "", "de"},
        {"/designlist", nullptr, "", "en"},
        {"/", "DE", "en", "de"},
        {"/", "fr", "de-AT,de;q=0.9", "de"},
        {"/", nullptr, "fr;q=1, cn;q=0.5, de;q=0.8", "de"},
        {"/", nullptr, "de;q=0, cn", "cn"},
        {"/", nullptr, "zh-TW", "cn"},
        {"/", nullptr, "fr, *", "en"},
        {"/", nullptr, "garbage;;q=x,,", "en"},
    };
    for (const Case& c : cases) {
        // The optional keeps "no cookie" apart from an empty one. The null check is needed because
        // a string_view must not be built from a null pointer.
        std::optional<std::string_view> cookie;
        if (c.cookie)
            cookie = c.cookie;
        EXPECT_EQ(chooseLanguage(s, c.path, cookie, c.accept), c.expected)
            << c.path << " " << (c.cookie ? c.cookie : "-") << " " << c.accept;
    }
    LanguageSettings germanOnly =
        LanguageSettings::fromConfig(parseJson(R"({"supportedLanguages": ["de"]})"));
    // English is not offered here, so neither path, cookie nor browser may select it, and the
    // final fallback is German too.
    EXPECT_EQ(chooseLanguage(germanOnly, "/en/", "en", "en"), "de");
}

namespace {

/// The messages the templates ask for: `_("...")`, `_('...')` and `{% trans %}` blocks, the
/// latter with "%(name)s" for each value as the engine makes them.
std::set<std::string> templateMessages(const std::string& dir)
{
    // Being a set, it holds a message used on several pages once.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::string text = dravo::base::readFile(entry.path().string());
        for (std::size_t at = text.find("_("); at != std::string::npos;
             at = text.find("_(", at + 2)) {
            char quote = text[at + 2];
            // Only literal messages can be collected. A call with a variable, or another name that
            // merely ends in "_(", has no quote here and is skipped; the loop step still moves on.
            if (quote != '"' && quote != '\'')
                continue;
            // The text is taken as written up to the next quote of the same kind, so it has to
            // match the catalogue's msgid character for character.
            std::size_t end = text.find(quote, at + 3);
            found.insert(text.substr(at + 3, end - at - 3));
        }
        for (std::size_t at = text.find("{% trans"); at != std::string::npos;
             at = text.find("{% trans", at + 1)) {
            std::size_t start = text.find("%}", at) + 2;
            std::size_t end = text.find("{% endtrans %}", start);
            std::string message;
            for (std::size_t i = start; i < end; ++i) {
                // Each `{{ name }}` becomes "%(name)s", with the spaces trimmed, because that is
                // the key the engine looks up. In "Hi {{ x }}!" the braces open at 3 and close at
                // 8, giving "Hi %(x)s!".
                if (text.compare(i, 2, "{{") == 0) {
                    std::size_t close = text.find("}}", i);
                    message += "%(" +
                               std::string(dravo::base::trim(text.substr(i + 2, close - i - 2))) +
                               ")s";
                    // Stops on the second closing brace; the loop's own increment then moves to
                    // the character behind it.
                    i = close + 1;
                } else {
                    message += text[i];
                }
            }
            found.insert(message);
        }
    }
    return found;
}

} // namespace

TEST(Language, EveryPageTextHasItsGermanAndEnglishTranslation)
{
    Catalogue de = Catalogue::load("locale/de/LC_MESSAGES/dravo.po");
    Catalogue en = Catalogue::load("locale/en/LC_MESSAGES/dravo.po");
    std::set<std::string> messages = templateMessages("templates");
    // Guards against a search that finds nothing, in which case the loop below would check nothing
    // and pass. ASSERT ends the test here.
    ASSERT_GT(messages.size(), 10u);
    for (const std::string& m : messages) {
        EXPECT_NE(de.gettext(m), m) << "no German for: " << m;
        EXPECT_EQ(en.gettext(m), m) << m;
    }
    EXPECT_EQ(de.gettext("Sign in"), "Anmelden");
}

TEST(Language, EveryLabelCommandFormTextHasItsGermanAndEnglishTranslation)
{
    using namespace dravo::label;
    // What the designer shows translated: captions, hints and option labels of every field and
    // tab, and the palette titles. The direction labels and the barcode kinds are shown as
    // they are.
    CommandForms forms(CommandSettings{.visionSupported = true});
    const dravo::pdf::PageFormats formats{Json()};
    const JsonCmdTable kinds(forms, {}, formats);
    std::set<std::string> messages;
    for (const CommandKind& kind : kinds.kinds()) {
        if (kind.kind == "#Label" || kinds.make(kind.kind)->prepareCommand || kind.kind == "input")
            continue; // checked below with the label settings
        messages.insert(kind.title);
        messages.insert(kind.paletteTitle);
        for (const auto& [name, field] : kinds.make(kind.kind)->formClass().fields()) {
            const dravo::base::JsonObject& input = field->input();
            // Both keys are optional, and `find` gives null for one that is absent, so a field
            // without a caption or hint adds nothing.
            for (const char* key : {"captionOri", "titleOri"})
                if (const Json* text = input.find(key))
                    messages.insert(text->text());
            // Only the label of an option is shown to the user; its value is the stored setting
            // and needs no translation.
            if (const Json* options = input.find("optionsOri"))
                for (const auto& [value, label] : options->members())
                    messages.insert(label.text());
        }
    }
    messages.erase("Tabs"); // the tab strip's caption is never shown
    // The price formats are shown as examples of themselves, and the regional dictionaries
    // that have no name of their own by their code ("es_MX").
    std::erase_if(messages, [](const std::string& m) {
        // The length is tested first, so the fixed positions exist. "es_MX" passes with "_" at 2,
        // a lower-case first letter and capitals at 3 and 4.
        const bool localeCode = m.size() == 5 && m[2] == '_' && std::islower(m[0]) &&
                                std::isupper(m[3]) && std::isupper(m[4]);
        return localeCode || m.starts_with("$ ") || std::isdigit(static_cast<unsigned char>(m[0]));
    });
    ASSERT_GT(messages.size(), 100u);
    Catalogue de = Catalogue::load("locale/de/LC_MESSAGES/dravo.po");
    Catalogue en = Catalogue::load("locale/en/LC_MESSAGES/dravo.po");
    // German says these as English does.
    const std::set<std::string> same{"Container"};
    for (const std::string& m : messages) {
        if (!same.contains(m)) {
            // A word in `same` is excused only from differing in German. The English check below
            // still covers it.
            EXPECT_NE(de.gettext(m), m) << "no German for: " << m;
        }
        EXPECT_EQ(en.gettext(m), m) << m;
    }
    EXPECT_EQ(de.gettext("Lower Middle (S)"), "Unten Mitte (S)");
}

TEST(Language, EveryLabelSettingAndLayoutTextHasItsGermanAndEnglishTranslation)
{
    using namespace dravo::label;
    CommandForms forms;
    const dravo::pdf::PageFormats formats{Json()};
    // Lookup and reference support are switched on here, unlike in the test above, so that texts
    // depending on them are collected too.
    const JsonCmdTable kinds(forms, {.lookupSupported = true, .referenceSupported = true}, formats);
    // The editor's palette titles, and what the "#Label" entry and the layout commands show.
    std::set<std::string> messages;
    for (const CommandKind& kind : kinds.kinds())
        if (kind.kind != "#Label") {
            messages.insert(kind.title);
            messages.insert(kind.paletteTitle);
        }
    for (const char* kind : {"#Label", "container", "sublabel", "input"})
        for (const auto& [name, field] : kinds.make(kind)->formClass().fields()) {
            // Compares addresses, not names: a field is skipped only if it is the very object the
            // named command holds. One that a kind defines anew under the same name is still
            // checked.
            if (forms.namedCommand().field(name) == field.get())
                continue; // the shared fields, checked with the commands above
            const dravo::base::JsonObject& input = field->input();
            // Captions and hints are taken from plain fields only, while the option labels further
            // down are collected whatever the field's kind.
            for (const char* key : {"captionOri", "titleOri"})
                if (const Json* text = input.find(key);
                    text && field->kind() == dravo::form::FieldKind::Field)
                    messages.insert(text->text());
            if (const Json* options = input.find("optionsOri"))
                for (const auto& [value, label] : options->members())
                    messages.insert(label.text());
        }
    // The built-in page formats and units are chosen in the same list (with no configured
    // printer types here, that list is all of them).
    for (const auto& [name, text] : formats.formatList())
        messages.insert(text);
    ASSERT_GT(messages.size(), 60u);
    Catalogue de = Catalogue::load("locale/de/LC_MESSAGES/dravo.po");
    Catalogue en = Catalogue::load("locale/en/LC_MESSAGES/dravo.po");
    // German says these as English does.
    const std::set<std::string> same{"Container", "Version", "XPath", "Pixel X", "Pixel Y",
                                     "Guid",      "X",       "Y",     "Print",   "ESL",
                                     "Email",     "Mono",    "Color", "Barcode", " "};
    for (const std::string& m : messages) {
        if (!same.contains(m)) {
            EXPECT_NE(de.gettext(m), m) << "no German for: " << m;
        }
        EXPECT_EQ(en.gettext(m), m) << m;
    }
    EXPECT_EQ(de.gettext("Labels per Page"), "Etiketten je Seite");
}

TEST(Language, EachLanguageGetsItsOwnEnvironmentOnce)
{
    PageTemplates::Options options;
    options.languages =
        LanguageSettings::fromConfig(parseJson(R"({"supportedLanguages": ["en", "de"]})"));
    PageTemplates pages(options);
    // The reference is used again after environments for other languages have been requested, so
    // creating those must not move or replace this one.
    const TemplateEnvironment& de = pages.environment("de");
    // Addresses are compared to prove identity: a second request returns the same environment, and
    // another language gets a different one.
    EXPECT_EQ(&pages.environment("de"), &de);
    EXPECT_NE(&pages.environment("en"), &de);
    // A language that is not offered gets the fallback's environment.
    EXPECT_EQ(&pages.environment("xx"), &pages.environment("en"));
    // Uses both ways of marking text, the function and the block, to show that each reaches the
    // German catalogue. The English environment then has to leave the same message as it is.
    auto page = de.fromString("{{ _('Sign in') }}|{% trans %}Sign out{% endtrans %}");
    EXPECT_EQ(page->render(Json()), "Anmelden|Abmelden");
    EXPECT_EQ(pages.environment("en").fromString("{{ _('Sign in') }}")->render(Json()), "Sign in");
}
