/*
 * Tests a page that fetches a configured list of addresses at the same time. Small local servers
 * with different delays are the targets; configWith puts their addresses into the configuration
 * from which the server under test is built.
 */
#include "net/test_server.h"
#include "shelf_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

/// Answers every path after `delay`; "/moved" sends the client on to "/landed".
dravo::testing::TestServer page(std::chrono::milliseconds delay)
{
    // The delay is captured by value because the handler runs long after this function has
    // returned.
    return dravo::testing::TestServer([delay](const std::shared_ptr<net::Exchange>& exchange) {
        std::this_thread::sleep_for(delay);
        net::HttpResponse r;
        if (exchange->request().target == "/moved") {
            r.status = 302;
            r.headers.set("Location", "/landed");
        } else {
            r.status = exchange->request().target == "/missing" ? 404 : 200;
            r.body = "page";
        }
        exchange->respond(std::move(r));
    });
}

base::Json configWith(const std::vector<std::string>& urls)
{
    base::Json tree = dravo::testing::shelfConfig();
    base::Json list = base::Json::array();
    for (const std::string& u : urls)
        list.push(u);
    tree["esl"]["testConcurrentUrls"] = std::move(list);
    return tree;
}

} // namespace

TEST(TestConcurrent, ListsTheFetchesInTheOrderTheyFinished)
{
    // Listed slowest first, they finish in the other order only when they run at the same time.
    auto slow = page(std::chrono::milliseconds(1200));
    auto quick = page(std::chrono::milliseconds(0));
    auto middle = page(std::chrono::milliseconds(500));
    dravo::testing::ShelfServer server(
        configWith({slow.url("/first"), quick.url("/moved"), middle.url("/missing")}));
    dravo::testing::Answer a = server.send("GET", "/testConcurrent");
    EXPECT_EQ(a.status(), 200);
    // Expected finishing times are about 0, 500 and 1200 ms. The redirected fetch is listed under
    // its final address, and a 404 counts as a finished fetch.
    EXPECT_EQ(a.body(), quick.url("/landed") + "\n" + middle.url("/missing") + "\n" +
                            slow.url("/first") + "\n");
}

TEST(TestConcurrent, FailsWhenOneFetchGetsNoAnswer)
{
    auto quick = page(std::chrono::milliseconds(0));
    // The dead address stands between two good ones: a single missing answer fails the whole page.
    dravo::testing::ShelfServer server(
        configWith({quick.url("/a"), "http://127.0.0.1:9/closed", quick.url("/b")}));
    EXPECT_EQ(server.send("GET", "/testConcurrent").status(), 500);
}
