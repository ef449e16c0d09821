/*
 * Fetches the label editor's command list through a real Application and compares it with the
 * command table the handler works from. CommandListServer provides the services, registers the
 * handler and then builds the application; list() sends one GET with an Accept-Language header and
 * parses the answer. The page cache belongs to the server object, so calls within one test share
 * the kept answers and separate tests do not.
 */
#include "base/config.h"
#include "base/json.h"
#include "base/registry.h"
#include "design_fixture.h"
#include "designs/editor_commands.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "pdf/page_format.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/page_cache.h"
#include "web/page_templates.h"
#include "web/services.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

using namespace dravo;

namespace {

/// Keeps answers in a map, as the memory cache would.
struct MapCache : web::PageCache {
    std::optional<std::string> get(std::string_view key) override
    {
        // The map compares std::string keys only, so the view has to be copied before the search.
        const auto it = kept.find(std::string(key));
        return it == kept.end() ? std::nullopt : std::optional(it->second);
    }
    void set(std::string_view key, std::string value) override
    {
        // A second answer under the same key replaces the first, so the size of the map is the
        // number of different keys the handler used.
        kept[std::string(key)] = std::move(value);
    }
    std::map<std::string, std::string> kept;
};

/// The command list alone, over the real command table and catalogues.
struct CommandListServer {
    CommandListServer()
    {
        services.provide(config);
        services.provide(templates);
        services.provide(kinds);
        // The interface is named because the type would otherwise be deduced as MapCache, and the
        // cache has to be found as a web::PageCache.
        services.provide<web::PageCache>(cache);
        designs::registerEditorCommandsHandler(registry);
        app = std::make_unique<web::Application>(
            web::RouteList{{"/labeleditorcommands", "tryhandler.LabelEditorCommandsHandler"}},
            registry, services);
    }

    base::Json list(const std::string& language)
    {
        const net::HttpResponse answer =
            dravo::testing::serveLocally(
                *app, dravo::testing::rawRequest("GET", "/labeleditorcommands",
                                                 {{"Accept-Language", language}}))
                .raw;
        // EXPECT and not ASSERT, because the fatal macros return without a value and cannot stand
        // in a function that returns Json.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers.get("Content-Type", ""), "application/json");
        return base::parseJson(answer.body);
    }

    // The order of these members matters, as they are initialised from top to bottom: templates
    // reads config, and kinds takes forms and formats. The application comes last and so is
    // destroyed first, before the services and the registry it was built with.
    base::Config config{dravo::testing::designConfig()};
    web::PageTemplates templates{web::PageTemplates::optionsFrom(config)};
    label::CommandForms forms;
    pdf::PageFormats formats{base::Json()};
    label::JsonCmdTable kinds{forms, label::LabelCommandSettings{true, true}, formats};
    MapCache cache;
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> app;
};

/// The names of the tabs a rendered form shows, in order.
std::vector<std::string> tabNames(const base::Json& form)
{
    std::vector<std::string> names;
    // An element without a type reads as "" and is passed over. Names from several tabs elements
    // would end up in one list.
    for (const base::Json& node : form.at("elements").items())
        if (node.get("type", "") == std::string("tabs"))
            for (const auto& [name, entry] : node.at("entries").members())
                names.push_back(name);
    return names;
}

} // namespace

TEST(LabelEditorCommands, ListsEveryKindInTableOrderWithBothViews)
{
    CommandListServer s;
    const base::Json list = s.list("en");
    ASSERT_EQ(list.size(), s.kinds.kinds().size());
    // Entry i is held against kind i of the table, so the order is checked along with the content.
    // The size must be asserted first, or the index could run past the table.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const label::CommandKind& kind = s.kinds.kinds()[i];
        const base::Json& entry = list[i];
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.members())
            keys.push_back(key);
        // Comparing the keys as a vector also fixes their order, from type to wizard.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"type", "name", "title", "icon", "form", "wizard"}));
        EXPECT_EQ(entry.at("type").text(), kind.kind);
        EXPECT_EQ(entry.at("name").text(), kind.title);
        EXPECT_EQ(entry.at("title").text(), kind.paletteTitle);
        EXPECT_EQ(entry.at("icon").text(), kind.icon);
        const form::FormClass& form = s.kinds.make(kind.kind)->formClass();
        EXPECT_EQ(entry.at("form"), form.render()) << kind.kind;
        EXPECT_EQ(entry.at("wizard"), form.render({.isWiz = true})) << kind.kind;
    }
    // The loop takes its expectations from the table and would follow any change there. These
    // literals hold the first, second and last places to known values.
    EXPECT_EQ(list[0].at("type").text(), "field");
    EXPECT_EQ(list[1].at("title").text(), "Add a barcode");
    EXPECT_EQ(list[1].at("icon").text(), "barcode");
    EXPECT_EQ(list[list.size() - 1].at("type").text(), "#Label");

    // The settings entry: its ten tabs in the normal view, the one wizard page in the other.
    const base::Json& label = list[list.size() - 1];
    EXPECT_EQ(tabNames(label.at("form")),
              (std::vector<std::string>{"pageTab", "dataTab", "copiesTab", "languageTab",
                                        "separatorTab", "tocTab", "generalTab", "scriptTab",
                                        "lookupTab", "referenceTab"}));
    EXPECT_EQ(tabNames(label.at("wizard")), std::vector<std::string>{"WizardGeneralTab"});
}

TEST(LabelEditorCommands, SpeaksTheRequestsLanguage)
{
    CommandListServer s;
    const base::Json german = s.list("de");
    EXPECT_EQ(german[1].at("name").text(), "Strichcode");
    EXPECT_EQ(german[1].at("title").text(), "Strichcode hinzufügen");
    EXPECT_EQ(german[3].at("name").text(), "Mehrzeiliges Feld");
    // The settings entry is called "#Label" in German too.
    EXPECT_EQ(german[german.size() - 1].at("name").text(), "#Label");
    // The forms are translated as well: the data tab of a text field.
    const base::Json& entries = german[0].at("form").at("elements")[0].at("entries");
    EXPECT_EQ(entries.at("dataTab").at("caption").text(), "Daten");

    // One language's answer, kept in the page cache, is not served for the other.
    EXPECT_EQ(s.list("en")[1].at("name").text(), "Barcode");
    // The third request repeats the first one's language after an English answer was kept. A cache
    // key without the language would return "Barcode" here.
    EXPECT_EQ(s.list("de")[1].at("name").text(), "Strichcode");
    // Three requests, de, en and de, leave two entries, as the repeated one uses the key of the
    // first.
    EXPECT_EQ(s.cache.kept.size(), 2u);
}
