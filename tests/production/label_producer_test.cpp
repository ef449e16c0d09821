#include "base/error.h"
#include "label/description/json_label.h"
#include "production/label_producer.h"
#include "production_fixture.h"

#include <gtest/gtest.h>
#include <map>

namespace dravo::production {
namespace {

using base::Json;
using testing::ProductionServer;

/// A producer whose hook answers from a fixed table: a name it lacks gives "" (the road to
/// the keyed data file), and the text "null" gives null.
class TableProducer : public LabelProducer {
public:
    using LabelProducer::LabelProducer;
    std::map<std::string, std::string, std::less<>> offered;
    int keyEvaluations = 0;
    bool failKey = false;

protected:
    Json parmAccess(std::string_view xpath) override
    {
        const auto it = offered.find(xpath);
        if (it == offered.end())
            return Json("");
        return it->second == "null" ? Json() : Json(it->second);
    }
    Json evalKey() override
    {
        ++keyEvaluations;
        if (failKey)
            throw base::ValueError("the key script failed");
        return LabelProducer::evalKey();
    }
};

class LabelProducerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.stored()["article"] = testing::articleDesign();
        server.stored()["master"] = "article,name\nA1,Apple\nB2,Pear\n";
    }
    ProducerServices services() { return {server.generatorServices, &server.keys}; }

    ProductionServer server;
};

TEST_F(LabelProducerTest, JobGetTakesTheValueSetThenTheHookThenTheKeyedDataFile)
{
    TableProducer producer(services(), base::JsonObject{{"article", "B2"}, {"empty", ""}});
    producer.offered = {{"given", "from the hook"}, {"none", "null"}};
    producer.prepareJsonLabel("article");
    ASSERT_FALSE(producer.keyAccessPrevented());

    struct Case {
        const char* key;
        Json expected;
        int keyEvaluations;
    };
    for (const Case& c :
         {Case{"empty", Json(""), 0}, Case{"given", Json("from the hook"), 0},
          Case{"none", Json(), 0}, Case{"name", Json("Pear"), 1}, Case{"colour", Json(""), 1}}) {
        producer.keyEvaluations = 0;
        EXPECT_EQ(producer.jobGet(c.key), c.expected) << c.key;
        EXPECT_EQ(producer.keyEvaluations, c.keyEvaluations) << c.key;
    }
    // Counters and texts stay the JSON values they were stored as.
    producer.store("$labelNo", Json(0));
    producer.inc("$labelNo");
    producer.store("code", Json("12"));
    EXPECT_EQ(producer.jobGet("$labelNo"), Json(1));
    EXPECT_EQ(producer.jobGet("code"), Json("12"));
}

TEST_F(LabelProducerTest, TheKeyIsEvaluatedWithoutALookUpOfItsOwn)
{
    // The key's field is empty in the hook's view, so only the guard keeps evaluating the
    // key from looking the key up again.
    TableProducer producer(services());
    producer.offered = {{"article", "A1"}};
    producer.prepareJsonLabel("article");
    EXPECT_EQ(producer.jobGet("name"), Json("Apple"));
    EXPECT_EQ(producer.keyEvaluations, 1);
}

TEST_F(LabelProducerTest, AFailedLookUpLeavesLaterLookUpsOpen)
{
    TableProducer producer(services(), base::JsonObject{{"article", "A1"}});
    producer.prepareJsonLabel("article");
    producer.failKey = true;
    EXPECT_THROW(producer.jobGet("name"), base::ValueError);
    EXPECT_FALSE(producer.keyAccessPrevented());
    producer.failKey = false;
    EXPECT_EQ(producer.jobGet("name"), Json("Apple"));
}

TEST_F(LabelProducerTest, ADesignWithoutDataFileMakesNoLookUps)
{
    server.stored()["plain"] = testing::gridDesign();
    TableProducer producer(services());
    producer.prepareJsonLabel("plain");
    EXPECT_TRUE(producer.keyAccessPrevented());
    EXPECT_EQ(producer.jobGet("name"), Json(""));
    EXPECT_EQ(producer.keyEvaluations, 0);
}

TEST_F(LabelProducerTest, AGivenResolutionReplacesTheDesignsOwn)
{
    server.stored()["fine"] = testing::gridDesign(R"("label_resolution": "300")");
    LabelProducer producer(services());
    EXPECT_EQ(producer.prepareJsonLabel("fine").resolution, 300);
    EXPECT_EQ(producer.prepareJsonLabel("fine", Json(203)).resolution, 203);
}

TEST_F(LabelProducerTest, ADesignThatIsNotStoredIsRefused)
{
    LabelProducer producer(services());
    EXPECT_THROW(producer.prepareJsonLabel("nowhere"), base::ValueError);
    EXPECT_THROW(producer.prepareJsonLabel(""), base::ValueError);
}

TEST_F(LabelProducerTest, WholeNumbersAreTruncatedTowardZero)
{
    LabelProducer producer(services(), base::JsonObject{{"a", "12.7"},
                                                        {"b", "-3.9"},
                                                        {"c", 5},
                                                        {"d", 2.5},
                                                        {"e", " 7 "},
                                                        {"empty", ""},
                                                        {"none", nullptr},
                                                        {"word", "12a"}});
    EXPECT_EQ(producer.jobGetInt("a"), 12);
    EXPECT_EQ(producer.jobGetInt("b"), -3);
    EXPECT_EQ(producer.jobGetInt("c"), 5);
    EXPECT_EQ(producer.jobGetInt("d"), 2);
    EXPECT_EQ(producer.jobGetInt("e"), 7);
    for (const char* bad : {"empty", "none", "word"})
        EXPECT_THROW(producer.jobGetInt(bad), base::ValueError) << bad;
}

TEST_F(LabelProducerTest, CountingNeedsAStoredNumber)
{
    LabelProducer producer(services(), base::JsonObject{{"text", "3"}});
    producer.store("n", Json(0));
    producer.inc("n");
    EXPECT_EQ(producer.values["n"], Json(1));
    EXPECT_THROW(producer.inc("never"), base::KeyError);
    EXPECT_THROW(producer.inc("text"), base::TypeError);
}

TEST_F(LabelProducerTest, ResolvingFillsEmptyConfiguredKeysFromTheDataFile)
{
    // Without an id nothing changes.
    LabelProducer idle(services(), base::JsonObject{{"name", ""}});
    idle.handleResolve(server.config);
    EXPECT_EQ(base::toJson(Json(idle.values)), base::toJson(base::parseJson(R"({"name":""})")));

    LabelProducer producer(services(),
                           base::JsonObject{{"id", "article"}, {"article", "B2"}, {"name", ""}});
    producer.handleResolve(server.config);
    EXPECT_EQ(base::toJson(Json(producer.values)),
              base::toJson(base::parseJson(
                  R"({"id":"article","article":"B2","name":"Pear","labelSize":"pt"})")));

    LabelProducer kept(services(), base::JsonObject{{"id", "article"},
                                                    {"article", "B2"},
                                                    {"name", "Quince"},
                                                    {"labelSize", "A4"}});
    kept.handleResolve(server.config);
    EXPECT_EQ(kept.values["name"], Json("Quince"));
    EXPECT_EQ(kept.values["labelSize"], Json("A4"));
}

TEST_F(LabelProducerTest, ScriptsReachTheValueSetThroughItsOperations)
{
    LabelProducer producer(services(), base::JsonObject{{"n", 4}});
    EXPECT_EQ(producer.members(),
              (std::vector<std::string>{"jobGet", "store", "inc", "jobGetInt"}));
    producer.call("inc", base::JsonArray{Json("n")});
    EXPECT_EQ(producer.call("jobGetInt", base::JsonArray{Json("n")}), Json(5));
    EXPECT_THROW(producer.call("prepareJsonLabel", base::JsonArray{Json("x")}), base::KeyError);
}

} // namespace
} // namespace dravo::production
