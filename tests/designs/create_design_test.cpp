// A label design made from a data file: its label settings, one command a column, barcodes
// where the samples are EAN numbers, and the labels it prints.

#include "designs/create_design.h"
#include "designs/design_writer.h"
#include "support/pdf_tools.h"
#include "tryout_fixture.h"

#include <gtest/gtest.h>

namespace dravo::testing {
namespace {

// Both numbers carry valid check digits, which is what makes the column a barcode. For the first,
// weights 1 and 3 in turn over twelve digits give 89, and 1 more reaches 90. The second gives 92,
// so its last digit is 8.
const std::string kCsv = "name,ean,printerName\nApple,4006381333931,Z1\nPear,4006381333948,Z2\n";

class CreateDesign : public ::testing::Test {
protected:
    // The handlers see these two plain users; alice sends the requests and bob owns the file she
    // may not use.
    CreateDesign() { server.identity.roles = {{"alice", "User"}, {"bob", "User"}}; }

    /// Stores data file `id` of `owner`.
    void addData(const std::string& id, const std::string& owner, const std::string& content,
                 const std::string& extension = ".csv")
    {
        // Both name and description must be present, as writeBlob throws a KeyError when either is
        // missing. The name turns up again as the label's name and on the refusal page.
        base::Json meta = base::parseJson(R"({"name": "Fruit", "description": ""})");
        meta["extension"] = extension;
        designs::writeBlob(server.db, server.blobs, id, owner, "Data", meta, content);
    }

    /// The label description of the design that "/createDesign" made from `dataId`.
    base::Json create(const std::string& dataId, std::string* designId = nullptr)
    {
        const Answer answer = server.send("GET", "/createDesign", {{"id", dataId}}, "alice");
        EXPECT_EQ(answer.status(), 302) << answer.body();
        const std::string location = answer.header("Location");
        // EXPECT is used throughout this helper because the ASSERT macros return without a value
        // and so do not compile in a function that returns one.
        const std::size_t hash = location.find("/jqedit.html#");
        EXPECT_NE(hash, std::string::npos) << location;
        // The prefix "/jqedit.html#" is 13 characters long, so the rest of the address is the new
        // design's id.
        const std::string id = location.substr(hash + 13);
        if (designId)
            *designId = id;
        const std::optional<records::Design> design = server.get(id);
        EXPECT_TRUE(design && design->owner == "alice" && design->is("Design"));
        // A missing design gives a null value, and so does one without code, through the "null"
        // fallback.
        return design ? base::parseJson(design->code.value_or("null")) : base::Json();
    }

    TryOutServer server;
};

TEST(Ean, ValidNumbersAreThoseWithTheirCheckDigit)
{
    // The eight-digit form weights from 3: 9638507 gives 27+6+9+8+15+0+21 = 86, so the check digit
    // is 4. The later cases fail on length, a trailing space, letters and empty input, with no
    // trimming applied.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"4006381333931", true}, {"4006381333932", false},
        {"96385074", true},      {"96385075", false},
        {"400638133393", false}, {"4006381333931 ", false},
        {"abcdefgh", false},     {"", false}};
    for (const auto& [value, valid] : cases)
        EXPECT_EQ(designs::isValidEan(value), valid) << value;
}

TEST_F(CreateDesign, MakesOneCommandAColumnAndPrintsTheFile)
{
    addData("fruit", "alice", kCsv);
    std::string id;
    const base::Json code = create("fruit", &id);
    // The three entries are the label settings, the barcode and the text field. The size must hold
    // before entries 1 and 2 are read.
    ASSERT_EQ(code.size(), 3u); // the integration field "printerName" gets no command
    const base::Json& label = code[0].at("form");
    EXPECT_EQ(label.at("label_data").text(), "fruit");
    EXPECT_EQ(label.at("label_data_format").text(), "csv");
    EXPECT_EQ(label.at("label_xpath").text(), "/");
    EXPECT_EQ(label.at("label_edited").text(), "NO");
    EXPECT_EQ(label.at("name").text(), "Fruit");

    // The barcode comes before the text field although its column is second in the file.
    EXPECT_EQ(code[1].at("type").text(), "bar");
    EXPECT_EQ(code[1].at("form").at("barcodeType").text(), "EAN-13");
    EXPECT_EQ(code[2].at("type").text(), "field");
    const base::Json& data = code[2].at("form").at("data");
    std::vector<std::string> keys;
    for (const auto& [key, value] : data.members())
        keys.push_back(key);
    // Comparing the keys as a list fixes their order as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"value", "type", "prompt", "xPath", "sample",
                                              "fieldType", "min", "max", "textmapping",
                                              "dataScript", "dataMapping", "dataScriptSelect"}));
    EXPECT_EQ(data.at("type").text(), "dynamic");
    EXPECT_EQ(data.at("xPath").text(), "name");
    // The sample is the value from the first data row.
    EXPECT_EQ(data.at("sample").text(), "Apple");
    EXPECT_EQ(server.tasks->pending(), 1u); // the preview

    label::ProduceArgs args;
    args.id = id;
    // Selects the design's own data file as the source, so both rows have to appear in the printed
    // text.
    args.data = label::DesignDataFile{};
    const label::ProduceResult result = server.generator.produce(args);
    // Stops here without pages, since the PDF is dereferenced on the next line; the message then
    // shows what was returned in its place.
    ASSERT_GT(result.pageCount, 0) << result.pdf.value_or("");
    const std::string text = PdfFile(*result.pdf).text();
    EXPECT_NE(text.find("Apple"), std::string::npos) << text;
    EXPECT_NE(text.find("Pear"), std::string::npos) << text;
}

TEST_F(CreateDesign, FindsTheLabelPathOfStructuredFiles)
{
    // The list under "items" is what repeats, one label for each element, while "shop" occurs
    // once. The expected path therefore leads into the list.
    addData("json", "alice", R"({"shop": "Corner", "items": [{"sku": "A1"}, {"sku": "B2"}]})",
            ".json");
    const base::Json json = create("json");
    EXPECT_EQ(json[0].at("form").at("label_data_format").text(), "json");
    EXPECT_EQ(json[0].at("form").at("label_xpath").text(), "@items/");

    addData("xml", "alice", "<orders><order><id>7</id></order><order><id>8</id></order></orders>",
            ".xml");
    const base::Json xml = create("xml");
    EXPECT_EQ(xml[0].at("form").at("label_data_format").text(), "xml");
    // The path names the root element, whose repeated children are the label records.
    EXPECT_EQ(xml[0].at("form").at("label_xpath").text(), "/orders/");
}

TEST_F(CreateDesign, OnlyFromOnesOwnDataFile)
{
    addData("bobs", "bob", kCsv);
    // Counted after bob's file is stored, so that record is part of the baseline and the last
    // check sees only what the requests add.
    const std::size_t before = store::Query<records::Design>(server.db).all().size();
    const Answer foreign = server.send("GET", "/createDesign", {{"id", "bobs"}}, "alice");
    // A foreign file is answered with an explaining page that names the file, not with an error
    // status; an unknown id gives 404, and a visitor is sent to sign in.
    EXPECT_EQ(foreign.status(), 200);
    EXPECT_NE(foreign.body().find("belongs to another user"), std::string::npos);
    EXPECT_NE(foreign.body().find("Fruit"), std::string::npos);

    EXPECT_EQ(server.send("GET", "/createDesign", {{"id", "none"}}, "alice").status(), 404);
    const Answer visitor = server.send("GET", "/createDesign", {{"id", "bobs"}});
    EXPECT_EQ(visitor.status(), 302);
    EXPECT_NE(visitor.header("Location").find("/login"), std::string::npos);
    EXPECT_EQ(store::Query<records::Design>(server.db).all().size(), before);
}

} // namespace
} // namespace dravo::testing
