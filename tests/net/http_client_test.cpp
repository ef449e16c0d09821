/*
 * Runs `net::HttpClient` against a live `TestServer` and checks what comes back, through both the
 * blocking `fetch` and the future-returning `fetchAsync`. The tests that need an answer share one
 * handler that picks its reply by the request target, except the concurrency test, which brings
 * its own. The expected bodies spell out that handler's echo format, so the two must change
 * together. Failures are told apart by type: `base::ValueError` for a request that is refused as
 * such, `base::SystemError` for one that fails under way.
 */
#include "base/error.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "test_server.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::TestServer;

namespace {

// Targets are compared whole, query included, so "/thing?x=1" or "/there" matches no special case
// and reaches the echo at the end. "/slow" gets there too, only later.
void answer(const std::shared_ptr<net::Exchange>& exchange)
{
    const auto& request = exchange->request();
    if (request.target == "/slow")
        std::this_thread::sleep_for(300ms);
    if (request.target == "/long") {
        net::HttpResponse response;
        response.body = std::string(5000, 'x');
        exchange->respond(std::move(response));
        return;
    }
    if (request.target == "/endless") {
        // A stream that announces no length and never ends by itself.
        auto stream = exchange->openStream(200, {});
        // With a bound of 4096 bytes the fifth piece, at 5000, is already too much. The loop stops
        // once `write` returns false, and after 200 pieces at the latest, so the handler cannot
        // run forever.
        for (int i = 0; i < 200 && stream->write(std::string(1000, 'y')); ++i)
            std::this_thread::sleep_for(1ms);
        stream->close();
        return;
    }
    if (request.target == "/moved") {
        net::HttpResponse response;
        response.status = 302;
        response.headers.add("Location", "/there");
        exchange->respond(std::move(response));
        return;
    }
    net::HttpResponse response;
    response.status = request.target == "/missing" ? 404 : 200;
    response.headers.add("Set-Cookie", "a=1");
    response.headers.add("Set-Cookie", "b=2");
    // "-" marks an absent Content-Type. With no request body the text ends in a space, as in "GET
    // /there - ".
    response.body = request.method + " " + request.target + " " +
                    request.headers.get("Content-Type", "-") + " " + request.body.str();
    exchange->respond(std::move(response));
}

} // namespace

TEST(HttpClient, FetchesWithMethodHeadersAndBody)
{
    TestServer server(answer);
    net::HttpClientRequest request;
    request.method = "PUT";
    request.url = server.url("/thing?x=1");
    request.headers.add("Content-Type", "application/json");
    request.body = R"({"a": 1})";
    auto response = net::HttpClient::fetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"(PUT /thing?x=1 application/json {"a": 1})");
    // The lower-case name finds headers added as "Set-Cookie", and repeated ones stay separate and
    // in order.
    EXPECT_EQ(response.headers.all("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));

    // Starting over drops the PUT, its header and its body.
    request = {};
    request.url = server.url("/missing");
    EXPECT_EQ(net::HttpClient::fetch(request).status, 404);

    request.url = server.url("/moved");
    EXPECT_EQ(net::HttpClient::fetch(request).status, 302);
    request.followRedirects = true;
    response = net::HttpClient::fetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "GET /there - ");
    EXPECT_EQ(response.headers.all("Location").size(), 0u) << "headers of the last response";

    // The handler still fills in a body for HEAD; the client must report none.
    request = {};
    request.method = "HEAD";
    request.url = server.url("/h");
    response = net::HttpClient::fetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

TEST(HttpClient, RunsRequestsConcurrently)
{
    // Each request is answered only once all eight are at the server: a client that sent them
    // one after the other would leave the first waiting for the rest, and it would fail.
    constexpr std::size_t count = 8;
    // Declared before the server, so that these outlive the handler that refers to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    TestServer server(
        [&](const std::shared_ptr<net::Exchange>& exchange) {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            // Waiting releases the mutex, which lets the other handlers count themselves in.
            // `arrived` never falls, so the condition stays true for each that wakes.
            const bool together =
                changed.wait_for(lock, dravo::testing::patience, [&] { return arrived == count; });
            lock.unlock();
            net::HttpResponse response;
            response.status = together ? 200 : 504;
            exchange->respond(std::move(response));
        },
        {}, count);
    net::HttpClient client(count);
    std::vector<std::future<net::HttpClientResponse>> responses;
    for (std::size_t i = 0; i < count; ++i) {
        net::HttpClientRequest request;
        request.url = server.url("/together");
        // Longer than the handler's own wait, so a missing request shows as status 504 rather than
        // as a client timeout.
        request.timeout = 2 * dravo::testing::patience;
        responses.push_back(client.fetchAsync(request));
    }
    for (auto& r : responses)
        EXPECT_EQ(r.get().status, 200);
}

TEST(HttpClient, ReportsFailuresWithoutTheQuery)
{
    TestServer server(answer);
    const auto port = server.port();
    server.shutdown(); // nothing listens there now
    net::HttpClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/x?token=s3cr3t";
    try {
        net::HttpClient::fetch(request);
        ADD_FAILURE() << "no error";
    } catch (const base::SystemError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("GET http://127.0.0.1:"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
    }

    net::HttpClient client(1);
    auto failed = client.fetchAsync(request);
    // The failure travels in the future and is thrown by `get`, not by `fetchAsync`.
    EXPECT_THROW(failed.get(), base::SystemError);

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x"}) {
        request.url = url;
        EXPECT_THROW(net::HttpClient::fetch(request), base::ValueError) << url;
    }
    request.url = "http://127.0.0.1:1/";
    // The line break would put a header line of the caller's making into the request. Expecting
    // `ValueError` tells this refusal from a failed connection.
    request.method = "GET /x HTTP/1.1\r\nEvil:";
    EXPECT_THROW(net::HttpClient::fetch(request), base::ValueError);
}

TEST(HttpClient, RefusesAnAnswerLongerThanTheBound)
{
    TestServer server(answer);
    net::HttpClientRequest request;
    request.maxBodyBytes = 4096;
    // "/long" is a complete response of 5000 bytes, while "/endless" announces no length, so there
    // the bound can only be applied to the bytes as they arrive.
    for (const char* path : {"/long", "/endless"}) {
        request.url = server.url(path);
        try {
            net::HttpClient::fetch(request);
            ADD_FAILURE() << path << ": no error";
        } catch (const base::SystemError& e) {
            EXPECT_NE(std::string(e.what()).find("longer than 4096 bytes"), std::string::npos)
                << e.what();
        }
    }
    request.maxBodyBytes = 5000;
    request.url = server.url("/long");
    EXPECT_EQ(net::HttpClient::fetch(request).body.size(), 5000u) << "exactly the bound is taken";
}

TEST(HttpClient, GivesUpAtTheTimeOut)
{
    TestServer server(answer);
    net::HttpClientRequest request;
    request.url = server.url("/slow");
    // Must stay well below the 300 ms the handler sleeps, or the answer could win.
    request.timeout = 50ms;
    EXPECT_THROW(net::HttpClient::fetch(request), base::SystemError);
}
