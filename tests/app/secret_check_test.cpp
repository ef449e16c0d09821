/*
 * Checks that a configuration is refused when a path from the list file leads to an absent, null
 * or empty value, and that the error names that path.
 */
#include "app/secret_check.h"
#include "base/config.h"
#include "base/error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(SecretCheck, RefusesAnAbsentOrEmptyKeyByName)
{
    dravo::testing::TempDir dir;
    // Each entry is a dotted path: "oauth.secret" is the member "secret" of the object "oauth".
    std::string list = dir.write("secret-keys.json", R"(["oauth.secret", "session.key"])");
    auto config = [](const char* json) { return base::Config(base::parseJson(json)); };

    EXPECT_NO_THROW(
        app::checkSecrets(config(R"({"oauth": {"secret": "s3"}, "session": {"key": "k"}})"), list));
    const char* refused[] = {
        R"({"oauth": {"secret": ""}, "session": {"key": "k"}})",
        R"({"oauth": {"secret": null}, "session": {"key": "k"}})",
        R"({"session": {"key": "k"}})",
    };
    for (const char* json : refused) {
        try {
            app::checkSecrets(config(json), list);
            ADD_FAILURE() << json;
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("\"oauth.secret\""), std::string::npos);
        }
    }
    // Later entries count as well: here the first is present and "session.key" is missing.
    EXPECT_THROW(app::checkSecrets(config(R"({"oauth": {"secret": "s"}})"), list),
                 base::ValueError);
    EXPECT_NO_THROW(app::checkSecrets(config("{}"), dir.write("none.json", "[]")));
    // An empty list demands nothing, but a missing list file is an error.
    EXPECT_THROW(app::checkSecrets(config("{}"), dir / "missing.json"), base::SystemError);
}
