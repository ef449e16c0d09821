/*
 * Checks that web::Router tries its patterns in table order against the whole path and returns the
 * row number with the captured groups.
 */
#include "base/error.h"
#include "web/router.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(Router, FirstWholeMatchWinsAndGroupsAreGreedy)
{
    web::Router router({{"/([^/]*).html", "a"},
                        {"/blob/(.*)/(.*)", "b2"},
                        {"/blob/(.*)", "b"},
                        {"/opt(x)?", "o"},
                        {"/(.*).md", "md"}});
    struct Case {
        const char* path;
        int row; // -1: no row
        std::vector<std::string> args;
    };
    // The dot is a wildcard, so /ahtml fits row 0: the group is empty and the dot takes the a.
    // /blob/k1 lacks the second slash of row 1 and falls to row 2. A group that takes no part
    // gives an empty string.
    const Case cases[] = {
        {"/index.html", 0, {"index"}}, {"/ahtml", 0, {""}},
        {"/de/index.html", -1, {}},    {"/blob/k1/a/b.pdf", 1, {"k1/a", "b.pdf"}},
        {"/blob/k1", 2, {"k1"}},       {"/opt", 3, {""}},
        {"/optx", 3, {"x"}},           {"/help/intro.md", 4, {"help/intro"}},
        {"/INDEX.HTML", -1, {}},       {"/index.html/", -1, {}},
        {"x/index.html", -1, {}},
    };
    for (const Case& c : cases) {
        auto m = router.match(c.path);
        if (c.row < 0) {
            EXPECT_FALSE(m) << c.path;
            continue;
        }
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->row, static_cast<std::size_t>(c.row)) << c.path;
        EXPECT_EQ(m->args, c.args) << c.path;
    }
}

TEST(Router, LongPathsAndBadPatterns)
{
    web::Router router(web::RouteList{{"/(.*)/(.*)", "x"}});
    // A matcher that recurses for each character could exhaust the stack on a path this long.
    std::string longPath = "/" + std::string(200000, 'a') + "/b";
    auto m = router.match(longPath);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->args[1], "b");
    // As bytes this would fit the pattern, but a path that is not UTF-8 matches no row.
    EXPECT_FALSE(router.match("/\xFF/x"));
    EXPECT_THROW(web::Router(web::RouteList{{"/(unclosed", "x"}}), base::ValueError);
}
