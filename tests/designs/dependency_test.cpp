// The walk over a label design's dependencies: each resource once, embedded designs walked in
// turn, self-embedding designs ended, and resources that cannot be written passed over.

#include "base/error.h"
#include "designs/dependency.h"
#include "label/engine_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::designs {
namespace {

/// Records each resource as "id:info:extension"; refuses the ids in `broken`.
struct Written : ResourceTarget {
    std::vector<std::string> rows;
    std::set<std::string> broken;
    void writeResource(const std::string& id, const base::Json& info,
                       const std::string& extension) override
    {
        if (broken.contains(id))
            throw base::SystemError("disk full");
        rows.push_back(id + ":" + info.text() + ":" + extension);
    }
    std::string getExtension(const std::string&) override { return ".png"; }
};

const std::string kPos = R"("position": {"left": 0, "top": 0, "width": 50, "height": 50})";

TEST(Dependency, WalksEachResourceOnceAndEmbeddedDesignsInTurn)
{
    testing::LabelEngine engine;
    engine.designs.stored["A"] =
        R"([{"type": "#Label", "form": {"label_data": "D", "label_data_format": "csv",
            "label_background": "G", "label_job_header": "B"}},
            {"type": "sublabel", "form": {"sublabel": {"type": "static", "value": "A",
             "mapping": {"x": "C", "y": "B"}}}, )" +
        kPos + "}]";
    engine.designs.stored["B"] =
        R"([{"type": "#Label", "form": {"label_page_header": "A", "label_background": "G"}},
            {"type": "bitmap", "form": {"bitmap": {"type": "static", "value": "P"}}, )" +
        kPos + R"(},
            {"type": "container", "form": {"guid": "outer"}, )" +
        kPos + R"(},
            {"type": "container", "form": {"guid": "inner", "container": "outer"}, )" +
        kPos +
        R"(},
            {"type": "sublabel", "form": {"container": "inner",
             "sublabel": {"type": "static", "value": "N"}}, )" +
        kPos + "}]";
    engine.designs.stored["N"] = R"([{"type": "#Label", "form": {"label_background": "Q"}}])";
    Written written;
    DescriptionWalk(engine.services).saveDesign("A", written);
    // "C" is no stored design: passed over. "A" embeds itself and is named by "B": once. "N"
    // sits in a container inside a container of "B".
    EXPECT_EQ(written.rows, (std::vector<std::string>{
                                "A:Design:.tmd", "B:Design:.tmd", "N:Design:.tmd", "Q:Graphic:.png",
                                "G:Graphic:.png", "P:Graphic:.png", "D:Data:.csv"}));

    EXPECT_THROW(DescriptionWalk(engine.services).saveDesign("C", written), base::KeyError);
}

TEST(Dependency, AResourceThatCannotBeWrittenIsPassedOver)
{
    testing::LabelEngine engine;
    engine.designs.stored["A"] =
        R"([{"type": "#Label", "form": {"label_data": "D", "label_data_format": "xml",
            "label_background": "G"}}])";
    Written written;
    written.broken = {"D"};
    DescriptionWalk(engine.services).saveDesign("A", written);
    EXPECT_EQ(written.rows, (std::vector<std::string>{"A:Design:.tmd", "G:Graphic:.png"}));
}

} // namespace
} // namespace dravo::designs
