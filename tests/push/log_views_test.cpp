/*
 * Checks the two views of the push log pages: one turns a log text round line by line, the other
 * masks secret values in a configuration and leaves its shape alone.
 */
#include "base/json.h"
#include "push/log_views.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(PushLogViews, PutsTheNewestLineFirstAndKeepsEveryLineEnd)
{
    struct Case {
        const char* file;
        const char* shown;
    };
    // A last line without a line end gets none added, so `part` runs straight into `b` and shows
    // as `partb`.
    for (const Case& c : {Case{"a\nb\nc\n", "c\nb\na\n"}, Case{"a\nb\npart", "partb\na\n"},
                          Case{"", ""}, Case{"\n\n", "\n\n"}})
        EXPECT_EQ(push::newestFirst(c.file), c.shown) << c.file;
}

TEST(PushLogViews, MasksSecretsByKeyAtEveryDepthAndKeepsTheShape)
{
    const base::Json config = base::parseJson(R"({
        "runId": "r", "email": {"smtpPassword": "p", "smtpUser": "u"},
        "login": {"hmacKey": "k", "preApprovedClients": [{"id": "c", "clientSecret": "s"}]},
        "apiTokens": ["t1", "t2"], "manhole": {"users": {"admin": "x"}, "port": 5},
        "name": "Grüße"})");
    // A secret list keeps its length, with each text masked on its own. Under `manhole` the names
    // of the users stay readable and only their values go, while `port` is left as it is.
    const base::Json expected = base::parseJson(R"({
        "runId": "********", "email": {"smtpPassword": "********", "smtpUser": "u"},
        "login": {"hmacKey": "********",
                  "preApprovedClients": [{"id": "c", "clientSecret": "********"}]},
        "apiTokens": ["********", "********"], "manhole": {"users": {"admin": "********"},
        "port": 5}, "name": "Grüße"})");
    const base::Json shown = push::maskSecrets(config);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(base::toJson(shown), base::toJson(expected)); // member order stays
}
