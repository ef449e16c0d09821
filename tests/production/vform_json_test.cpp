/*
 * Checks the JSON from which a label's input form is built: its entries, their order and values,
 * and the requests that are refused. A design is chosen by "id", or by a work id that a main
 * design leads to a label; its fields and those of its sub-labels then become entries, repeated
 * for each record of a data file. Designs that pull their form from elsewhere give an address in
 * place of entries. The answer also carries a token, and the last test follows it to a guarded
 * service to see whom it admits.
 */
#include "auth/tokens.h"
#include "base/log.h"
#include "base/registry.h"
#include "designs/identity.h"
#include "production/secured_service.h"
#include "production_fixture.h"

#include <gtest/gtest.h>

namespace dravo::production {
namespace {

using base::Json;

/// The JSON text of `text` as the server writes it, keys in the order given.
std::string written(const std::string& text)
{
    // Expected and actual text come from the same writer, so blanks in the literal do not matter,
    // while a different order of the keys still fails the comparison.
    return base::toJson(base::parseJson(text));
}

class VformJsonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.stored()["article"] = testing::articleDesign();
        server.stored()["master"] = "article,name\nA1,Apple\nB2,Pear\n";
    }
    testing::ProductionServer server;
};

TEST_F(VformJsonTest, TheFormListsParametersThenFieldsInTheirOrder)
{
    const auto answer = server.send("GET", "/vformjson", {{"id", "article"}, {"x", "1"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const Json form = answer.json();
    const base::JsonArray& elements = form.at("elements").items();
    // Two entries repeat the parameters "id" and "x", one is "labelData", and three are the fields
    // "article", "name" and "price".
    ASSERT_EQ(elements.size(), 6u) << answer.body();
    EXPECT_EQ(
        base::toJson(elements[0]),
        written(
            R"({"id":"id","type":"hidden","name":"id","value":"article","style":"display:none;"})"));
    EXPECT_EQ(elements[1].at("name"), Json("x"));
    EXPECT_EQ(base::toJson(elements[2]),
              written(R"({"id":"labelData","type":"hidden","name":"labelData",)"
                      R"("style":"display:none;","value":""})"));
    // The article has no value yet, which is written as null. Its prompt serves as the caption and
    // adds "hasPrompt" to the class.
    EXPECT_EQ(
        base::toJson(elements[3]),
        written(
            R"({"id":"article","name":"article","type":"text","value":null,"caption":"Article",)"
            R"("class":"hasXPath hasPrompt "})"));
    EXPECT_EQ(elements[4].at("name"), Json("name"));
    // "$labelNo" is never asked of the operator; a number with one bound must be given.
    EXPECT_EQ(
        base::toJson(elements[5]),
        written(R"({"id":"price","name":"price","type":"number","value":null,"caption":"data",)"
                R"("class":"hasXPath ","min":1,"validate":{"required":true}})"));
    // The first element is the token itself, which the last test takes from here.
    ASSERT_TRUE(form.at("_oauth").isArray());
    EXPECT_EQ(form.at("_oauth")[1], Json(3600));
}

TEST_F(VformJsonTest, ADataFileGivesOneGroupARecord)
{
    // The names differ from those in "master" on purpose: A1 must show "One" from this file and
    // not "Apple". C3 has no row in "master" at all.
    server.stored()["rows"] = "article,name\nA1,One\nB2,Two\nC3,Three\n";
    const auto answer = server.send("GET", "/vformjson", {{"id", "article"}, {"data", "rows"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const Json form = answer.json();
    const base::JsonArray& elements = form.at("elements").items();
    // Two parameters, then three groups of four entries, each group but the first behind a
    // separator, then a separator and the count.
    ASSERT_EQ(elements.size(), 2u + 3 * 4 + 2 + 2) << answer.body();
    // Entries 0 and 1 are the parameters and 2 is the first group's "labelData", so its fields
    // start at 3 and the separator is at 6. The last group takes 12 to 15, which puts "price.2"
    // third from the end of 18 entries.
    EXPECT_EQ(elements[3].at("name"), Json("article.0"));
    EXPECT_EQ(elements[3].at("value"), Json("A1"));
    EXPECT_EQ(elements[4].at("value"), Json("One"));
    EXPECT_EQ(base::toJson(elements[6]), written(R"({"type":"hr"})"));
    EXPECT_EQ(elements[elements.size() - 3].at("name"), Json("price.2"));
    // The count goes out as the text "3" under "_recCount", the name under which the production
    // routes read it back.
    EXPECT_EQ(base::toJson(elements.back()),
              written(R"({"id":"recCount","type":"hidden","name":"_recCount","value":"3",)"
                      R"("style":"display:none;"})"));
}

TEST_F(VformJsonTest, AWorkIdChoosesTheDesignThroughTheMainDesign)
{
    // W1 has the variant "big", which the mapping turns into "article". W2 has "small", which is
    // mapped to an empty id and so to no design.
    server.stored()["works"] = "work,variant\nW1,big\nW2,small\n";
    server.stored()["main"] = R"([{"type": "#Label", "form": {"label_page_format": "pt",
        "label_page_width": "300", "label_page_height": "100", "label_data": "works",
        "label_data_format": "csv", "label_key": {"type": "dynamic", "xPath": "work",
        "prompt": "Work"}}},
      {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 100, "height": 100},
       "form": {"sublabel": {"type": "dynamic", "xPath": "variant",
                "mapping": {"big": "article", "small": ""}}}}])";
    const auto answer =
        server.send("GET", "/vformjson", {{"wrkId", "W1"}, {"main", "main"}, {"id", "other"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const Json form = answer.json();
    const base::JsonArray& elements = form.at("elements").items();
    EXPECT_EQ(elements[0].at("name"), Json("id"));
    // The id found through the work id replaces the posted "other", which is not stored anywhere.
    EXPECT_EQ(elements[0].at("value"), Json("article"));
    EXPECT_EQ(elements[1].at("name"), Json("work"));
    // The work id is handed on under "work", the key name that the main design declares.
    EXPECT_EQ(elements[1].at("value"), Json("W1"));

    // A variant that names no design, and a work id without main design, are refused.
    for (const auto& params :
         {std::vector<std::pair<std::string, std::string>>{{"wrkId", "W2"}, {"main", "main"}},
          {{"wrkId", "W1"}},
          {}}) {
        // The last of these requests has no parameters at all and is refused in the same way.
        const auto refused = server.send("GET", "/vformjson", params);
        EXPECT_EQ(refused.status(), 400);
        EXPECT_EQ(refused.body(), "null");
    }
}

TEST_F(VformJsonTest, ADesignThatIsNotStoredOrADataFileWithoutDesignIsRefusedWithItsReason)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    // Where a main design is named, it is the one reported as missing. In the third case the data
    // file is stored and only the design is not, so the answer is about the design.
    const struct {
        Params params;
        int status;
        std::string body;
    } cases[] = {
        {{{"id", "nowhere"}}, 404, "There is no label design nowhere."},
        {{{"wrkId", "W1"}, {"main", "nowhere"}}, 404, "There is no label design nowhere."},
        {{{"id", "nowhere"}, {"data", "master"}}, 404, "There is no label design nowhere."},
        {{{"data", "master"}},
         400,
         "No label design is given to read the data file with: name it with the parameter id."},
    };
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    for (const auto& [params, status, body] : cases) {
        const auto answer = server.send("GET", "/vformjson", params);
        EXPECT_EQ(answer.status(), status) << body;
        EXPECT_EQ(answer.body(), body);
    }
    // These mistakes are the caller's, so they must leave no trace in the log.
    EXPECT_EQ(memory->text(), "");
}

TEST_F(VformJsonTest, DesignsThatPullEachOtherInAreWalkedOnceEach)
{
    // "a" embeds "b" and "b" embeds "a"; both ask for "name", which comes once.
    const auto design = [](const std::string& other) {
        // The sub-label stands before the fields, so an embedded design is walked before the
        // fields of the design around it. The last field is named after the other design, which
        // shows in the result where it came from.
        return R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "100",
            "label_page_height": "100"}},
          {"type": "sublabel", "position": {"top": 0, "left": 0, "width": 50, "height": 50},
           "form": {"sublabel": {"type": "static", "value": ")" +
               other + R"("}}},
          {"type": "field", "position": {"top": 50, "left": 0, "width": 100, "height": 20},
           "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
          {"type": "field", "position": {"top": 70, "left": 0, "width": 100, "height": 20},
           "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": ")" +
               other + R"(-only"}}}])";
    };
    server.stored()["a"] = design("b");
    server.stored()["b"] = design("a");
    const auto answer = server.send("GET", "/vformjson", {{"id", "a"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const Json form = answer.json();
    std::vector<std::string> names;
    for (const Json& entry : form.at("elements").items())
        names.push_back(entry.at("name").text());
    // The walk enters "b" from "a" first and does not go back into "a", which would never end. "b"
    // gives "name" and "a-only"; then "a" skips "name", which is already listed, and adds
    // "b-only".
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "a-only", "b-only"}));
}

TEST_F(VformJsonTest, APullDesignAnswersItsAddressAndAToken)
{
    server.stored()["pull"] = R"([{"type": "#Label", "form": {"label_page_format": "pt",
        "label_page_width": "100", "label_page_height": "100",
        "label_pull_url": "https://pull.example/form"}}])";
    // Here the whole answer is an array, not the object with "elements" that other designs give.
    const Json answer = server.send("GET", "/vformjson", {{"id", "pull"}}).json();
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0].at("pullUrl"), Json("https://pull.example/form"));
    EXPECT_EQ(answer[0].at("oauth")[1], Json(3600));
}

/// A line service behind the vision guard, as the camera routes are.
class GuardedService : public SecuredService {
protected:
    // Runs only when the guard has let the request through, so a 200 or a 403 shows the guard's
    // decision and nothing else.
    base::Json process() override { return Json(base::JsonObject{{"ok", true}}); }
};

TEST_F(VformJsonTest, AVisitorsTokenDoesNotReachGuardedLineServices)
{
    // The fixture's routes do not include this service. Its handler is registered first, and then
    // a new application takes the place of the old one over the same registry and services.
    server.registry.add<web::HandlerFactory>("test.Guarded", web::handlerFactory<GuardedService>());
    server.web = std::make_unique<web::Application>(
        web::RouteList{{"/vformjson", "vform.VformJsonHandler"}, {"/guarded", "test.Guarded"}},
        server.registry, server.services);

    // A cookie that is no temporary identity is not taken as the token's user.
    const auto visitor =
        server.send("GET", "/vformjson", {{"id", "article"}}, "", "QLX_TMP_USER=admin");
    ASSERT_EQ(visitor.status(), 200);
    const std::string token = visitor.json().at("_oauth")[0].text();
    const std::string cookie = visitor.header("Set-Cookie");
    // The visitor gets a new temporary identity that starts with "T", and the token belongs to
    // that one, not to "admin".
    EXPECT_NE(cookie.find("QLX_TMP_USER=T"), std::string::npos) << cookie;
    // The token was just issued by the server itself, and still it does not open the service,
    // because it stands for a visitor.
    EXPECT_EQ(server.send("GET", "/guarded", {{"oauth_token", token}}).status(), 403);

    const auto signedIn = server.send("GET", "/vformjson", {{"id", "article"}}, "operator");
    const std::string userToken = signedIn.json().at("_oauth")[0].text();
    const auto admitted = server.send("GET", "/guarded", {{"oauth_token", userToken}});
    // The token alone admits this request: no user is named in it, but the token was issued to a
    // signed-in one.
    EXPECT_EQ(admitted.status(), 200) << admitted.body();
    EXPECT_EQ(server.send("GET", "/guarded").status(), 403);

    // The setting takes effect on the running application, so the same request without a token,
    // refused just above, is now answered.
    server.config.set("security.secureVision", Json(false));
    EXPECT_EQ(server.send("GET", "/guarded").status(), 200);
}

} // namespace
} // namespace dravo::production
