#include "base/log.h"
#include "master_server.h"
#include "production/master_files.h"
#include "production/master_handlers.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;

/// A label whose one data field asks for "price", and which pulls in nothing else.
std::string priceLabel(const std::string& settings = "")
{
    return R"([{"type": "#Label", "form": {"label_page_format": "mm", "label_data_format": "csv",
        "label_page_width": "60", "label_page_height": "40")" +
           settings + R"(}},
      {"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 30},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "price",
                "prompt": "Price", "sample": "1.00"}}}])";
}

class MasterHandlersTest : public ::testing::Test, public testing::MasterServer {
protected:
    MasterHandlersTest()
    {
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        addDesign("P", priceLabel());
    }

    Json storeMaster(const std::vector<std::pair<std::string, std::string>>& params)
    {
        const auto answer = send("GET", "/storeMaster", params);
        EXPECT_EQ(answer.status(), 200) << answer.body();
        return answer.status() == 200 ? answer.json() : Json();
    }
    Json record(const std::string& id) { return parseJson(storedCode(id)); }

    testing::TempDir files{fs::current_path()};
};

TEST_F(MasterHandlersTest, AResetKeepsOnlyTheMainDesignAndTheDevice)
{
    const std::string pdf = files.write("m-old.pdf", "%PDF");
    addRecord("m1", R"({"main": "P", "deviceId": "line1", "id": "P", "price": "2",
                        "$pdf": ")" +
                        pdf + R"("})");
    base::logger("audit").setLevel(base::LogLevel::Info);
    auto audit = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(audit, "audit");

    const Json version = storeMaster({{"master", "m1"}, {"reset", "0"}, {"price", "3"}});
    ASSERT_TRUE(version.isText());
    EXPECT_EQ(version.text().size(), 36u);
    const Json stored = record("m1");
    EXPECT_EQ(base::toJson(stored),
              R"({"$version": ")" + version.text() + R"(", "main": "P", "deviceId": "line1"})");
    EXPECT_EQ(*masters.masterGet("m1"), stored);
    EXPECT_FALSE(fs::exists(pdf));
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(base::toJson(published()[0].second),
              R"({"reset": {"main": "P", "deviceId": "line1"}})");
    EXPECT_TRUE(audit->contains("Setting master m1 to "));
    EXPECT_TRUE(audit->contains(" from 127.0.0.1"));
}

TEST_F(MasterHandlersTest, AStoreTakesTheRequestsValuesAndNoInternalOnes)
{
    testing::TempDir elsewhere;
    const std::string foreign = elsewhere.write("m1.pdf", "%PDF");
    addRecord("m1", R"({"main": "P", "deviceId": "line1", "$pdf": ")" + foreign + R"("})");
    Json handed;
    masters.masterSetNotify("m1", [&](const Json& values) { handed = values; });

    const Json version = storeMaster({{"master", "m1"},
                                      {"id", "P"},
                                      {"main", "P"},
                                      {"price", "2.50"},
                                      {"empty", ""},
                                      {"$pdf", "/etc/passwd"},
                                      {"$version", "old"},
                                      {"$pdfStart", "1"}});
    const Json stored = record("m1");
    EXPECT_EQ(base::toJson(stored), R"({"$version": ")" + version.text() +
                                        R"(", "master": "m1", "id": "P", "main": "P", )"
                                        R"("price": "2.50", "labelSize": "mm"})");
    EXPECT_EQ(handed, stored);
    EXPECT_TRUE(fs::exists(foreign)); // no file of the pre-production: left alone
    EXPECT_EQ(base::toJson(published().at(0).second),
              R"({"update": {"master": "m1", "id": "P", "main": "P", "price": "2.50", )"
              R"("labelSize": "mm"}})");

    // That store named no device, so a store without "id" keeps the main design alone.
    const Json kept = storeMaster({{"master", "m1"}, {"price", "3"}});
    EXPECT_EQ(base::toJson(record("m1")), R"({"$version": ")" + kept.text() +
                                              R"(", "master": "m1", "price": "3", "main": "P"})");

    // Without "id" the stored main design and device come last, whatever the request says,
    // and a failing change callback does not fail the store.
    addRecord("m1", R"({"main": "P", "deviceId": "line1"})");
    masters.masterSetNotify("m1", [](const Json&) { throw std::runtime_error("adapter gone"); });
    const Json next = storeMaster({{"master", "m1"}, {"price", "3"}, {"main", "X"}});
    EXPECT_EQ(base::toJson(record("m1")),
              R"({"$version": ")" + next.text() +
                  R"(", "master": "m1", "price": "3", "main": "P", "deviceId": "line1"})");
    EXPECT_EQ(base::toJson(published().back().second).substr(0, 10), R"({"reset": )");
}

TEST_F(MasterHandlersTest, ChangesNothingWithoutAMasterRecordOrWhenTheWriteFails)
{
    // A master that the caller does not name, or that is no master record, is his mistake: both
    // routes say so, and the log has no error for it.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(memory);
    for (const char* route : {"/masterLabel", "/storeMaster"}) {
        const auto missing = send("GET", route, {{"reset", "1"}});
        EXPECT_EQ(missing.status(), 400) << route;
        EXPECT_EQ(missing.body(), "No master is given: name it with the parameter master.");
        for (const char* master : {"none", "P"}) {
            const auto unknown = send("GET", route, {{"master", master}, {"id", "P"}});
            EXPECT_EQ(unknown.status(), 404) << route;
            EXPECT_EQ(unknown.body(), "There is no master " + std::string(master) + ".");
        }
    }
    EXPECT_EQ(memory->text(), "");
    EXPECT_EQ(storedCode("P"), priceLabel());
    EXPECT_EQ(send("POST", "/storeMaster", {{"master", "m1"}, {"reset", "1"}}).body(), "");

    // A store that names a design that is not stored would leave a master without a form.
    const std::string pdf = files.write("m-kept.pdf", "%PDF");
    const std::string before = R"({"main": "P", "deviceId": "line1", "$pdf": ")" + pdf + R"("})";
    addRecord("m0", before);
    for (const auto& [id, main] : {std::pair{"gone", "P"}, std::pair{"P", "gone"}}) {
        const auto refused =
            send("GET", "/storeMaster", {{"master", "m0"}, {"id", id}, {"main", main}});
        EXPECT_EQ(refused.status(), 404);
        EXPECT_EQ(refused.body(), "There is no label design gone.");
    }
    EXPECT_EQ(storedCode("m0"), before);
    EXPECT_TRUE(fs::exists(pdf));

    addRecord("m1", R"({"$version": "v1", "main": "P", "deviceId": "line1"})");
    sqlite("create trigger no_write before insert on Design begin select raise(abort, 'full'); "
           "end;");
    EXPECT_EQ(send("GET", "/storeMaster", {{"master", "m1"}, {"reset", "1"}}).status(), 500);
    EXPECT_EQ(masters.masterGet("m1")->at("$version").text(), "v1");
    EXPECT_TRUE(published().empty());
}

TEST_F(MasterHandlersTest, AMasterNeverLosesItsMainDesign)
{
    const std::string pdf = files.write("m-kept.pdf", "%PDF");
    const std::string before =
        R"({"main": "P", "deviceId": "line1", "$pdf": ")" + pdf + R"(", "$version": "v1"})";
    addRecord("m1", before);
    const auto refused = send("GET", "/storeMaster", {{"master", "m1"}, {"id", "P"}});
    EXPECT_EQ(refused.status(), 400);
    EXPECT_NE(refused.body().find("must name the master's main design"), std::string::npos)
        << refused.body();
    EXPECT_EQ(storedCode("m1"), before);
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(published().empty());

    // A master that lost it earlier says so, and is mended by a store that names both.
    addRecord("m2", R"({"id": "P", "price": "2"})");
    for (const auto& [route, params] :
         std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
             {"/masterLabel", {{"master", "m2"}}},
             {"/storeMaster", {{"master", "m2"}, {"price", "3"}}},
             {"/storeMaster", {{"master", "m2"}, {"reset", "1"}}}}) {
        const auto answer = send("GET", route, params);
        EXPECT_EQ(answer.status(), 409) << route;
        EXPECT_NE(answer.body().find("The master m2 has no main design"), std::string::npos)
            << answer.body();
    }
    storeMaster({{"master", "m2"}, {"id", "P"}, {"main", "P"}});
    EXPECT_EQ(send("GET", "/masterLabel", {{"master", "m2"}}).status(), 200);
}

TEST_F(MasterHandlersTest, FormOfAMasterWithoutChoiceIsTheMainDesign)
{
    addRecord("m1", R"({"main": "P", "price": "2.50"})");
    const Json answer = send("GET", "/masterLabel", {{"master", "m1"}}).json();
    EXPECT_EQ(base::toJson(answer.at("select")),
              R"({"elements": [{"type": "hidden", "name": "master", "id": "master", )"
              R"("value": "m1", "style": "display:none;"}, {"type": "hidden", "name": "main", )"
              R"("id": "main", "value": "P", "style": "display:none;"}, {"type": "hidden", )"
              R"("name": "deviceId", "id": "deviceId", "value": ""}, {"type": "hidden", )"
              R"("name": "id", "value": "P", "id": "id"}]})");
    const auto& input = answer.at("input").at("elements").items();
    ASSERT_EQ(input.size(), 5u);
    EXPECT_EQ(input[0].at("name").text(), "price");
    EXPECT_EQ(input[0].at("value").text(), "2.50");
    EXPECT_EQ(base::toJson(input[4]), R"({"type": "hidden", "name": "deviceId", "value": ""})");
    EXPECT_EQ(answer.at("deviceId").text(), "");
}

TEST_F(MasterHandlersTest, OffersTheVariantsOfTheSubLabels)
{
    addDesign("D1", priceLabel());
    addDesign("D2", priceLabel());
    addDesign("MAIN", R"([{"type": "#Label", "form": {"label_page_format": "mm",
        "label_page_width": "60", "label_page_height": "40"}},
      {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
       "form": {"sublabel": {"prompt": "Product", "xPath": "variant", "value": "D1",
                             "mapping": {"B": "D2", "A": "D1"}}}}])");
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1", "id": "D2"})");
    const Json answer = send("GET", "/masterLabel", {{"master", "m1"}}).json();
    const Json& choice = answer.at("select").at("elements")[std::size_t{3}];
    EXPECT_EQ(base::toJson(choice),
              R"({"type": "select", "caption": "Product", "name": "id", "title": "Product", )"
              R"("options": {"": "Select Label", "D1": "A", "D2": {"html": "B", )"
              R"("selected": "selected"}}, "id": "id"})");
    EXPECT_EQ(answer.at("input").at("elements")[std::size_t{1}].at("value").text(), "D2");

    addRecord("m2", R"({"main": "MAIN", "deviceId": "line1"})");
    const Json unchosen = send("GET", "/masterLabel", {{"master", "m2"}}).json();
    EXPECT_FALSE(unchosen.contains("input"));
    EXPECT_EQ(base::toJson(unchosen).find("selected"), std::string::npos);
}

TEST_F(MasterHandlersTest, OffersTheRecordsOfTheMasterDataAndSurvivesALostWorkId)
{
    addDesign("D1", priceLabel());
    addDesign("D2", priceLabel());
    engine.designs.stored["data"] = "nr,kind,name\n20,b,Brot\n10,a,Apfel\n30,z,Unlisted\n,a,\n";
    addDesign("MAIN", R"([{"type": "#Label", "form": {"label_page_format": "mm",
        "label_page_width": "60", "label_page_height": "40", "label_data": "data",
        "label_data_format": "csv", "label_key": {"prompt": "Work", "xPath": "nr"}}},
      {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
       "form": {"sublabel": {"prompt": "Product", "xPath": "kind", "value": "D1",
                             "mapping": {"a": "D1", "b": "D2"}}}}])");
    addRecord("m1", R"({"main": "MAIN", "deviceId": "line1", "wrkId": "20"})");
    const Json answer = send("GET", "/masterLabel", {{"master", "m1"}}).json();
    const Json& choice = answer.at("select").at("elements")[std::size_t{3}];
    EXPECT_EQ(base::toJson(choice.at("options")),
              R"({"": "Select Label", "10": "10", "20": {"html": "20", "selected": "selected"}})");
    EXPECT_EQ(choice.at("name").text(), "wrkId");
    const auto& input = answer.at("input").at("elements").items();
    EXPECT_EQ(input[input.size() - 6].at("value").text(), "D2");
    EXPECT_EQ(base::toJson(input.back()), R"({"type": "hidden", "name": "nr", "value": "20"})");

    // A work id whose record left the master data leaves the operator a choice, not an error.
    addRecord("m2", R"({"main": "MAIN", "deviceId": "line1", "wrkId": "99"})");
    const auto lost = send("GET", "/masterLabel", {{"master", "m2"}});
    EXPECT_EQ(lost.status(), 200);
    EXPECT_FALSE(lost.json().contains("input"));
    EXPECT_EQ(lost.json().at("select").at("elements").size(), 4u);
}

} // namespace
} // namespace dravo::production
