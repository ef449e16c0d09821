/*
 * Pins the exact text that the push helpers produce, without opening a socket. The tests pass
 * strings or parsed JSON straight to free functions and compare whole strings, so a change in
 * spacing, key order or escaping fails here.
 */
#include "base/error.h"
#include "base/json.h"
#include "push/pub_sub_ws_factory.h"
#include "push/push_client.h"
#include "push/wamp_server.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(PushWire, WritesBroadcastsAndSubscriptionsInTheOneLineAsciiForm)
{
    // The emoji lies beyond U+FFFF, so it takes two escapes, a surrogate pair, while 2.0 must keep
    // its fraction.
    EXPECT_EQ(push::broadcastText("a/b", base::parseJson(R"({"text": "Grüße 😀", "n": [1, 2.0]})")),
              R"({"type": "broadcast", "topic": "a/b", "data": {"text": "Gr\u00fc\u00dfe )"
              R"(\ud83d\ude00", "n": [1, 2.0]}})");
    EXPECT_EQ(push::subscribeRequest("Grüße"),
              R"({"type": "subscribe", "subscriptions": ["Gr\u00fc\u00dfe"]})");
}

TEST(PushWire, PrintsABroadcastAsTopicAndData)
{
    struct Case {
        const char* message;
        const char* line;
    };
    // String data is printed bare and other values as JSON; a null value still counts as data.
    for (const Case& c :
         {Case{R"({"type": "broadcast", "topic": "t", "data": "plain"})", "t plain"},
          Case{R"({"topic": "t", "data": {"op": "x"}, "extra": 1})", R"(t {"op": "x"})"},
          Case{R"({"topic": "t", "data": null})", "t null"},
          Case{R"({"topic": "t", "data": "Grüße"})", "t Grüße"}})
        EXPECT_EQ(push::broadcastLine(base::parseJson(c.message)), c.line) << c.message;
    // All four parse as JSON, so the error comes from their shape: a missing key or no object at
    // all.
    for (const char* bad : {R"({"topic": "t"})", R"({"data": 1})", "[1]", R"("text")"})
        EXPECT_THROW(push::broadcastLine(base::parseJson(bad)), base::ValueError) << bad;
}

TEST(PushWire, BuildsTheJobStatusRequestFormEncodedInTheEventsOrder)
{
    // A space becomes + and ü its two UTF-8 bytes, %C3%BC.
    EXPECT_EQ(push::updateStatusUrl(base::parseJson(
                  R"({"status": "Queued ESL", "id": "a&b=c/ü", "tries": 3, "retry": true})")),
              "/updjob?status=Queued+ESL&id=a%26b%3Dc%2F%C3%BC&tries=3&retry=true");
    EXPECT_EQ(push::updateStatusUrl(base::Json::object()), "/updjob?");
    EXPECT_THROW(push::updateStatusUrl(base::Json::array()), base::TypeError);
}

TEST(PushWire, SignsAChallengeWithBase64OfItsHmacSha256)
{
    // RFC 4231, test case 2.
    EXPECT_EQ(push::wampCraSignature("Jefe", "what do ya want for nothing?"),
              "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}
