/*
 * Checks the header list and the reason phrases on their own, with no server: order, repeats and
 * lookup first, then the fields the list must refuse, then the phrase that goes with a status
 * code.
 */
#include "base/error.h"
#include "net/http_message.h"

#include <gtest/gtest.h>

using namespace dravo;
using net::HttpHeaders;

TEST(HttpHeaders, KeepOrderAndRepeatsAndCompareNamesWithoutCase)
{
    HttpHeaders headers;
    headers.add("Set-Cookie", "a=1");
    headers.add("Content-Type", "text/html");
    headers.add("set-cookie", "b=2");
    EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
    EXPECT_EQ(headers.all("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_EQ(headers.get("Missing", "none"), "none");

    // `set` keeps the first field's place and drops the rest of that name.
    headers.set("SET-COOKIE", "c=3");
    // Three fields have become two: the new one stands where a=1 stood, spelled as `set` was given
    // it, and b=2 is gone.
    ASSERT_EQ(headers.fields().size(), 2u);
    EXPECT_EQ(headers.fields()[0], HttpHeaders::Field("SET-COOKIE", "c=3"));
    EXPECT_EQ(headers.fields()[1].first, "Content-Type");

    headers.remove("content-type");
    EXPECT_FALSE(headers.has("Content-Type"));
}

TEST(HttpHeaders, RefuseFieldsThatWouldSplitAResponse)
{
    HttpHeaders headers;
    for (const char* value : {"a\r\nSet-Cookie: evil", "a\nb", "a\rb"}) {
        EXPECT_THROW(headers.add("Location", value), base::ValueError) << value;
        EXPECT_THROW(headers.set("Location", value), base::ValueError) << value;
    }
    // The length 3 keeps the NUL in the name; without it the string would end after "X-".
    EXPECT_THROW(headers.add(std::string("X-\0", 3), "v"), base::ValueError);
    for (const char* name : {"", "Bad Name", "Bad:Name", "Bad\r\nName"})
        EXPECT_THROW(headers.add(name, "v"), base::ValueError) << name;
    // A refused `add` or `set` must leave no field behind.
    EXPECT_TRUE(headers.empty());
    EXPECT_NO_THROW(headers.add("Content-Disposition", "attachment; filename=\"a b.pdf\""));
}

TEST(HttpMessage, ReasonPhrases)
{
    EXPECT_EQ(net::reasonPhrase(200), "OK");
    EXPECT_EQ(net::reasonPhrase(404), "Not Found");
    EXPECT_EQ(net::reasonPhrase(414), "URI Too Long");
    EXPECT_EQ(net::reasonPhrase(299), "Unknown");
}
