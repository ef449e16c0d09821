#include "base/error.h"
#include "base/json.h"
#include "form/key_access.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace dravo::form;
using dravo::base::Json;

namespace {

/// Data designs in memory, counting the reads of each. Tables may be built on several threads
/// at once, as the design store's reads are, so the count takes a lock.
class Designs : public DesignBlobs {
public:
    std::optional<std::string> getDesignBlob(std::string_view id) override
    {
        {
            std::lock_guard lock(mutex);
            ++reads[std::string(id)];
        }
        if (onRead)
            onRead();
        auto it = files.find(std::string(id));
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::string> files{
        {"prices.csv", "sku,price,name\nA1,1.50,Apple\nB2,2.00,Bean\nA1,1.75,Apricot\n7,9.99,"
                       "Seven\n"},
        {"stock.xml", "<stock><item><sku>A1</sku><qty>3</qty></item><item><qty>5</qty></item>"
                      "<item><qty>8</qty></item></stock>"},
        {"broken.json", "{\"items\": [1, "},
    };
    std::map<std::string, int> reads;
    std::mutex mutex;
    std::function<void()> onRead;
};

std::string text(const Json& v)
{
    return v.isText() ? v.text() : dravo::base::toJson(v);
}

} // namespace

TEST(KeyAccess, FindsTheLastRecordOfEachKey)
{
    Designs designs;
    KeyAccessors accessors(designs);
    const auto csv = accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    struct Case {
        Json key;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {Json("A1"), "name", "Apricot"}, // the later record of a key wins
        {Json("B2"), "price", "2.00"},   {Json("B2"), "colour", ""}, {Json("Z9"), "name", ""},
        {Json("7"), "name", "Seven"},    {Json(7), "name", ""}, // a number is no text key
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(csv->getData(c.key, c.path)), c.expected) << text(c.key) << c.path;
    EXPECT_EQ(csv->record().size(), 3u);

    // Records without a value at the key path are filed under null, the last one winning.
    const auto xml =
        accessors.get("stock.xml", "jparser.ReadXmlJob", "/stock/item/", "/stock/item/sku/");
    EXPECT_EQ(text(xml->getData(Json("A1"), "/stock/item/qty/")), "3");
    EXPECT_EQ(text(xml->getData(Json(), "/stock/item/qty/")), "8");
}

TEST(KeyAccess, SharesOneTableForEqualArgumentsUntilCleared)
{
    Designs designs;
    KeyAccessors accessors(designs);
    const auto first = accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku"), first);
    EXPECT_NE(accessors.get("prices.csv", "jparser.ReadCsvJob", "", "name"), first);
    EXPECT_EQ(designs.reads["prices.csv"], 2);

    accessors.clear();
    const auto again = accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    EXPECT_NE(again, first);
    EXPECT_EQ(designs.reads["prices.csv"], 3);
    // A table handed out earlier stays whole after it left the cache.
    EXPECT_EQ(text(first->getData(Json("A1"), "price")), "1.75");

    // Twenty other tables push out the one built first, however much it was used.
    for (int i = 0; i < 20; ++i)
        accessors.get("prices.csv", "jparser.ReadCsvJob", std::to_string(i), "sku");
    accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(designs.reads["prices.csv"], 24);
}

TEST(KeyAccess, KeepsNoTableThatFailedOrCouldNotBeRead)
{
    Designs designs;
    KeyAccessors accessors(designs);
    const auto missing = accessors.get("gone", "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(text(missing->getData(Json("A1"), "name")), "");
    accessors.get("gone", "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(designs.reads["gone"], 2); // an unreadable design is asked again

    EXPECT_THROW(accessors.get("prices.csv", "ReadCsvJob", "", "sku"), dravo::base::ValueError);
    EXPECT_THROW(accessors.get("prices.csv", "other.ReadCsvJob", "", "sku"), dravo::base::KeyError);
    EXPECT_THROW(accessors.get("prices.csv", "jparser.ReadPdfJob", "", "sku"),
                 dravo::base::KeyError);
    EXPECT_THROW(accessors.get("broken.json", "jparser.ReadJsonJob", "/items/", "x"),
                 dravo::base::Error);
    EXPECT_THROW(accessors.get("broken.json", "jparser.ReadJsonJob", "/items/", "x"),
                 dravo::base::Error);
    EXPECT_EQ(designs.reads["broken.json"], 2);

    // A table read while the cache is cleared may hold the file as it was: not kept.
    const int before = designs.reads["prices.csv"];
    bool cleared = false;
    designs.onRead = [&] {
        if (!std::exchange(cleared, true))
            accessors.clear();
    };
    accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    accessors.get("prices.csv", "jparser.ReadCsvJob", "", "sku");
    EXPECT_EQ(designs.reads["prices.csv"], before + 2);
}

TEST(KeyAccess, ServesManyThreadsAtOnce)
{
    Designs designs;
    KeyAccessors accessors(designs);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto table = accessors.get("prices.csv", "jparser.ReadCsvJob",
                                                 std::to_string((i + t) % 25), "sku");
                EXPECT_EQ(text(table->getData(Json("B2"), "name")), "Bean");
            }
        });
    for (auto& t : threads)
        t.join();
}
