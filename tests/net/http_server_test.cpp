/*
 * Drives a running HTTP server over real sockets, mostly with a raw client that sends exact bytes,
 * and with curl where an independent client is wanted. Requests pass through the server's parser
 * and limits to a handler, which answers through an exchange; the tests then judge the status,
 * headers and body that come back, and whether the connection stays open. Handlers and limit
 * callbacks run while the test's own thread waits on a socket, so lists they share with the test
 * are guarded by a mutex.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

/// Answers with the request's body and tells what arrived in headers.
void echo(const std::shared_ptr<net::Exchange>& exchange)
{
    // Request data that a client cannot otherwise see, such as its address as the server took it,
    // comes back as X- fields. Each X-Repeat value yields its own X-Seen field, so their number
    // and order can be checked too.
    const auto& request = exchange->request();
    net::HttpResponse response;
    response.headers.add("X-Method", request.method);
    response.headers.add("X-Target", request.target);
    response.headers.add("X-Remote", request.remoteAddress);
    response.headers.add("X-Local-Port", std::to_string(request.localPort));
    response.headers.add("X-Secure", request.secure ? "yes" : "no");
    for (const auto value : request.headers.all("X-Repeat"))
        response.headers.add("X-Seen", std::string(value));
    response.body = request.body;
    exchange->respond(std::move(response));
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

} // namespace

TEST(HttpServer, KeepsConnectionsAliveAcrossRequests)
{
    TestServer server(echo);
    RawClient client(server.port());
    // All three rounds use one client. A body read too short or too long would leave the next
    // request starting at the wrong byte, so the later rounds also check where each body ends.
    for (int i = 0; i < 3; ++i) {
        client.send("POST /n/" + std::to_string(i) +
                    "?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
        const auto response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_NE(response.head.find("X-Target: /n/" + std::to_string(i) + "?q=1\r\n"),
                  std::string::npos);
        EXPECT_NE(response.head.find("X-Remote: 127.0.0.1\r\n"), std::string::npos);
        EXPECT_NE(response.head.find("X-Local-Port: " + std::to_string(server.port())),
                  std::string::npos);
        EXPECT_NE(response.head.find("Date: "), std::string::npos);
        EXPECT_EQ(response.body, "hello");
    }
    // One connection after three requests shows that none of them opened another.
    EXPECT_EQ(server.server().connectionCount(), 1u);

    // Two requests sent at once are answered in turn.
    client.send(get("/a") + get("/b"));
    // Nothing in a response says which request it belongs to except X-Target, so the order of
    // arrival is what is checked here.
    EXPECT_NE(client.readResponse().head.find("X-Target: /a"), std::string::npos);
    EXPECT_NE(client.readResponse().head.find("X-Target: /b"), std::string::npos);

    // HTTP/1.0 closes unless asked to keep alive.
    client.send("GET /old HTTP/1.0\r\n\r\n");
    EXPECT_NE(client.readResponse().head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(client.closedByPeer());
}

TEST(HttpServer, KeepsRepeatedHeadersInOrder)
{
    TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
        net::HttpResponse response;
        response.headers.add("Set-Cookie", "a=1; Path=/");
        response.headers.add("X-Between", "x");
        response.headers.add("Set-Cookie", "b=2; HttpOnly");
        for (const auto value : exchange->request().headers.all("X-Repeat"))
            response.headers.add("X-Seen", std::string(value));
        exchange->respond(std::move(response));
    });
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nX-Repeat: one\r\nOther: o\r\nx-repeat: two\r\n\r\n");
    const auto head = client.readResponse().head;
    const auto a = head.find("Set-Cookie: a=1; Path=/\r\n");
    const auto between = head.find("X-Between: x\r\n");
    const auto b = head.find("Set-Cookie: b=2; HttpOnly\r\n");
    // `find` gives npos, the largest value, for text that is missing. Without these checks a
    // missing second cookie would still pass the comparison of `between` with `b`.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // The field added between the two cookies must also arrive between them: fields of one name
    // are neither merged nor moved together.
    EXPECT_LT(a, between);
    EXPECT_LT(between, b);
    EXPECT_LT(head.find("X-Seen: one"), head.find("X-Seen: two"));
}

TEST(HttpServer, DecodesChunkedBodiesAndHonoursExpectContinue)
{
    TestServer server(echo);
    {
        RawClient client(server.port());
        // The chunks hold 5 and 7 bytes, "hello" and ", world", 12 together. The extension after
        // the second size and the trailer after the last chunk must not end up in the body.
        client.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nTrailer: t\r\n\r\n");
        const auto response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "hello, world");
    }
    {
        RawClient client(server.port());
        client.send(
            "PUT /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
        // The four bytes are held back until the interim answer is read. A server that waited for
        // the body first would leave both sides waiting.
        EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
        client.send("data");
        const auto response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "data");
    }
    {
        RawClient client(server.port());
        client.send("PUT /e HTTP/1.1\r\nExpect: something-else\r\nContent-Length: 4\r\n\r\n");
        // An expectation the server does not know is refused from the header alone; the four
        // announced bytes are never sent.
        EXPECT_EQ(client.readResponse().status, 417);
    }
}

TEST(HttpServer, AnswersHeadWithTheHeadersOnly)
{
    TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
        dravo::testing::respondText(exchange, "twelve bytes");
    });
    RawClient client(server.port());
    client.send("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n");
    // The flag tells the client that this answers a HEAD: Content-Length says 12, but no bytes
    // follow it.
    const auto response = client.readResponse(/*head=*/true);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.head.find("Content-Length: 12\r\n"), std::string::npos);
    // Had a body been sent, it would stand before the next response.
    client.send(get("/next"));
    const auto next = client.readResponse();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "twelve bytes");
}

TEST(HttpServer, RefusesBadRequestsAndGoesOn)
{
    net::HttpServerOptions options;
    // Small enough to pass by a single byte: the cases below announce 1001 bytes, or send them as
    // one chunk of size 3e9, which is 1001 in hexadecimal.
    options.maxRequestBytes = 1000;
    TestServer server(echo, options);
    struct Case {
        std::string request;
        int status;
    };
    // Each request breaks one rule. The over-long targets are tried at two sizes, 7000 and 70000
    // characters, and must give the same status; two differing Content-Length fields are refused,
    // since they leave the body's end in doubt.
    const std::vector<Case> cases = {
        {get("/" + std::string(7000, 'a')), 414},
        {"GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'x') +
             "\r\n0\r\n\r\n",
         413},
        {"this is no request\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"GET / HTTP/1.1\r\nBad: a\rb\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        // Chunked not last: the body's end cannot be told.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400},
        // A coding the server does not decode.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
    };
    // Every refusal closes its connection, so each case needs a client of its own.
    for (const auto& c : cases) {
        RawClient client(server.port());
        client.send(c.request);
        const auto response = client.readResponse();
        EXPECT_EQ(response.status, c.status) << c.request.substr(0, 60);
        EXPECT_NE(response.head.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(client.closedByPeer());
    }
    // A new connection after all the refusals shows that they harmed only their own connections.
    RawClient client(server.port());
    client.send(get("/still/here"));
    EXPECT_EQ(client.readResponse().status, 200);
}

TEST(HttpServer, AnswersFailuresOfTheApplicationWith500)
{
    TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
        const auto& target = exchange->request().target;
        // Returning without an answer lets go of the exchange, and the client must then get a 500
        // instead of waiting.
        if (target == "/drop")
            return; // dropped unanswered
        if (target == "/twice") {
            dravo::testing::respondText(exchange, "first");
            // The second answer throws in the handler, while the first still reaches the client
            // unchanged.
            EXPECT_THROW(dravo::testing::respondText(exchange, "second"), base::Error);
            return;
        }
        if (target == "/stream") {
            // 42 is no valid HTTP status. Opening a stream with it must end in a 500, just as a
            // plain answer with it does below.
            exchange->openStream(42, {});
            return;
        }
        net::HttpResponse response;
        response.status = 42;
        exchange->respond(std::move(response));
    });
    RawClient client(server.port());
    // The three requests share one connection, so a 500 for a failed handler must leave it fit for
    // the next request.
    client.send(get("/drop"));
    EXPECT_EQ(client.readResponse().status, 500);
    client.send(get("/twice"));
    EXPECT_EQ(client.readResponse().body, "first");
    client.send(get("/status"));
    EXPECT_EQ(client.readResponse().status, 500);
    RawClient streaming(server.port());
    streaming.send(get("/stream"));
    EXPECT_EQ(streaming.readResponse().status, 500);
}

TEST(HttpServer, HandlerThatThrowsOnTheLoopGets500)
{
    net::EventLoop loop;
    // The server is built straight on a loop here, without the TestServer helper, so that the
    // exception leaves the handler on the loop's own thread. Were it not caught there, it would
    // end that thread and the whole process with it.
    net::HttpServer server(
        loop, [](std::shared_ptr<net::Exchange>) { throw std::runtime_error("broken handler"); });
    // Port 0 lets the system pick a free port, and `listen` returns the one it got.
    const auto port = server.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
    std::thread thread([&] { loop.run(); });
    {
        RawClient client(port);
        client.send(get("/"));
        EXPECT_EQ(client.readResponse().status, 500);
    }
    // The stop is posted so that it runs on the loop's thread, and it is posted before the loop is
    // told to end.
    loop.post([&] { server.stop(); });
    loop.stop();
    // The thread uses `loop`, a local variable, so it must be joined before the test returns;
    // destroying a thread that is still joinable would also end the process.
    thread.join();
}

TEST(HttpServer, LimitsEachBodyAsItsRouteAsks)
{
    net::HttpServerOptions options;
    options.maxRequestBytes = 1000;
    // The limit callback fills `asked` while the server runs, and the test reads it at the end.
    // Both are declared before the server so that they outlive it.
    std::mutex mutex;
    std::vector<std::string> asked;
    options.bodyLimit = [&](std::string_view method, std::string_view target) -> std::uint64_t {
        std::lock_guard lock(mutex);
        asked.push_back(std::string(method) + " " + std::string(target));
        if (target == "/throws")
            throw std::runtime_error("no limit");
        return target.starts_with("/small") ? 10 : 5000; // 5000 is cut to the ceiling
    };
    TestServer server(echo, options);
    const auto post = [](std::string_view path, std::size_t length) {
        return "POST " + std::string(path) +
               " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Sends a body in two chunks whose sizes are written in hexadecimal, so a limit can be passed
    // by their sum although each chunk alone is below it.
    const auto chunked = [](std::string_view path, std::size_t first, std::size_t second) {
        const auto chunk = [](std::size_t size) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "%zx", size);
            return std::string(hex) + "\r\n" + std::string(size, 'c') + "\r\n";
        };
        return "POST " + std::string(path) +
               " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(first) +
               chunk(second) + "0\r\n\r\n";
    };
    struct Case {
        std::string request;
        int status;
    };
    // The limits are met exactly and then passed by one byte: for /small, 4 + 6 = 10 fits and 6 +
    // 5 = 11 does not; for /other, 600 + 401 = 1001 is over the ceiling of 1000. A callback that
    // throws gives a 500.
    const std::vector<Case> cases = {
        {post("/small?q=1", 10) + std::string(10, 'b'), 200},
        // Only the header is sent: the answer must not wait for a body.
        {post("/small", 11), 413},
        {"POST /small HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n", 413},
        {chunked("/small", 4, 6), 200},
        {chunked("/small", 6, 5), 413},
        {post("/other", 1000) + std::string(1000, 'b'), 200},
        {post("/other", 1001), 413},
        {chunked("/other", 600, 401), 413},
        {post("/throws", 1) + "b", 500},
    };
    for (const auto& c : cases) {
        // The short patience makes a server that waits for the missing body fail the test soon.
        RawClient client(server.port(), 3s);
        client.send(c.request);
        const auto response = client.readUntil("\r\n\r\n");
        // "HTTP/1.1 " takes 9 characters and the status the next 3, so a shorter answer could not
        // be read below.
        ASSERT_GE(response.size(), 12u) << c.request.substr(0, 60);
        EXPECT_EQ(std::stoi(response.substr(9, 3)), c.status) << c.request.substr(0, 60);
    }
    std::lock_guard lock(mutex);
    // The callback gets the target with its query, and the cases run one after another, so the
    // first case is the first entry.
    EXPECT_EQ(asked.front(), "POST /small?q=1");
    // A length above the ceiling is refused with the header, before any limit is asked.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "POST /other"), 2);
}

TEST(HttpServer, EchoesA100MegabyteUploadUnchanged)
{
    dravo::testing::TempDir dir;
    const std::string upload = dir / "upload.bin";
    {
        // A fixed seed gives the same bytes on each run, and random content makes lost, doubled or
        // swapped blocks show. The size is a multiple of 8, so the loop fills it to the end.
        std::mt19937_64 random(5);
        std::string data(100u << 20, '\0');
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const auto v = random();
            std::memcpy(&data[i], &v, 8);
        }
        // The stream is a temporary: it is closed, and so flushed, at the end of this statement,
        // before curl reads the file.
        std::ofstream(upload, std::ios::binary) << data;
    }
    TestServer server(echo);
    // curl as an independent client, once with a length and once chunked.
    for (const std::string extra : {"", " -H 'Transfer-Encoding: chunked'"}) {
        int status = -1;
        // The body goes to a file, so the only standard output is the status code that -w prints.
        const std::string code = dravo::testing::runCommand(
            "curl -sS -o " + dir / "back.bin" + " -w '%{http_code}' --data-binary @" + upload +
                " -H 'Content-Type: application/octet-stream'" + extra + " " +
                server.url("/upload"),
            &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(code, "200");
        int same = -1;
        // cmp ends with 0 only if both files hold the same bytes.
        dravo::testing::runCommand("cmp -s " + upload + " " + dir / "back.bin", &same);
        EXPECT_EQ(same, 0) << "body changed" << extra;
    }
}

TEST(HttpServer, StalledClientHoldsNoPoolThread)
{
    net::HttpServerOptions options;
    // Were the stalled connections to hold the one pool thread, the others would be answered
    // only once these time-outs had closed them.
    options.requestTimeout = 8s;
    options.ioTimeout = 8s;
    // With a single pool thread, one stalled connection holding it would be enough to keep every
    // other request waiting.
    TestServer server(echo, options, /*poolThreads=*/1);
    RawClient stalledHeader(server.port(), dravo::testing::patience);
    // The blank line that ends the header is never sent, so this request stalls in its header. The
    // next one stalls in its body, with 9 of 100 bytes sent.
    stalledHeader.send("GET /slow HTTP/1.1\r\nHost: x\r\n");
    RawClient stalledBody(server.port(), dravo::testing::patience);
    stalledBody.send("POST /slow HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly part");

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        int status = -1;
        const auto body = dravo::testing::runCommand("curl -sS --max-time 60 --data-binary ok" +
                                                         std::to_string(i) + " " + server.url(),
                                                     &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(body, "ok" + std::to_string(i));
    }
    // All five requests must be done before the first time-out could have freed a thread, or their
    // success would prove nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.requestTimeout);

    // The time-outs then close both stalled connections.
    EXPECT_TRUE(stalledHeader.closedByPeer());
    EXPECT_TRUE(stalledBody.closedByPeer());
}

TEST(HttpServer, ReportsAPortInUseAndAnInterfaceThatIsNoAddress)
{
    TestServer first(echo);
    net::EventLoop loop;
    // This loop is never run: `listen` must report its failures from the call itself.
    net::HttpServer second(loop, [](std::shared_ptr<net::Exchange>) {});
    const std::string description = "tcp:" + std::to_string(first.port()) + ":interface=127.0.0.1";
    try {
        second.listen(net::Endpoint::parse(description));
        ADD_FAILURE() << "a port in use was taken";
    } catch (const base::SystemError& e) {
        // The message must name the endpoint as it was written, so that a reader of the log can
        // tell which setting to change.
        EXPECT_NE(std::string(e.what()).find(description), std::string::npos) << e.what();
    }
    // "localhost" is a name, not an address, and is refused as a wrong value and not as a system
    // error.
    EXPECT_THROW(second.listen(net::Endpoint::parse("tcp:0:interface=localhost")),
                 base::ValueError);
}

TEST(HttpServer, LogsMethodAndPathButNeverTheQuery)
{
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    base::logger("net.http").setLevel(base::LogLevel::Debug);
    {
        TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
            dravo::testing::respondText(exchange, "", 404);
        });
        RawClient client(server.port());
        client.send(get("/secret/place?runId=s3cr3t&oauth_token=t0k3n"));
        EXPECT_EQ(client.readResponse().status, 404);
        // This request is refused for its length, so the log must be free of the query on that
        // path too.
        client.send(get("/" + std::string(5000, 'p') + "?runId=s3cr3t"));
        EXPECT_EQ(client.readResponse().status, 414);
    }
    // Undoes the Debug level set above, which would otherwise stay for later tests in the same
    // process.
    base::logger("net.http").setLevel(base::LogLevel::NotSet);
    // Shows that requests did reach the captured log; with an empty log the two checks after it
    // would pass for nothing.
    EXPECT_TRUE(captured->contains("GET /secret/place 404"));
    EXPECT_FALSE(captured->text().find("s3cr3t") != std::string::npos);
    EXPECT_FALSE(captured->text().find("t0k3n") != std::string::npos);
}

TEST(HttpServer, StopsWithOpenConnectionsAtOnce)
{
    // Holding the exchanges keeps them unanswered: letting go of one would bring a 500. The list
    // is declared before the server because the handler adds to it.
    std::vector<std::shared_ptr<net::Exchange>> held;
    std::mutex mutex;
    auto server = std::make_unique<TestServer>([&](const std::shared_ptr<net::Exchange>& e) {
        std::lock_guard lock(mutex);
        held.push_back(e); // never answered while the server runs
    });
    // The three clients stand at different points: nothing sent, a full request without an answer,
    // and half a request line.
    RawClient idle(server->port());
    RawClient waiting(server->port());
    waiting.send(get("/wait"));
    RawClient partial(server->port());
    partial.send("GET /par");
    // Connecting can succeed before the server has taken the connection, so the stop must wait
    // until all three are counted.
    while (server->server().connectionCount() < 3)
        std::this_thread::sleep_for(5ms);

    const auto start = std::chrono::steady_clock::now();
    server->shutdown();
    // Well within the connections' own time-outs (a minute), which a stop that waited for
    // them would have to reach.
    EXPECT_LT(std::chrono::steady_clock::now() - start, net::HttpServerOptions{}.ioTimeout / 2);
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_TRUE(waiting.closedByPeer());
    EXPECT_TRUE(partial.closedByPeer());
    // The exchanges are let go after the shutdown but while the server object still exists, so
    // late answers meet connections that are already closed.
    held.clear(); // their late 500s go nowhere
    server.reset();
}

TEST(HttpServer, TakesItsBodyLimitFromTheConfiguration)
{
    dravo::testing::TempDir dir;
    const auto file = dir.write("small.json", R"({"web": {"maxRequestBytes": 10}})");
    EXPECT_EQ(net::HttpServerOptions::fromConfig(base::Config::load(file)).maxRequestBytes, 10u);
    const auto defaults = base::Config::load("conf/default.json");
    // The default is 1 GiB, 1073741824 bytes. The path is relative, so the test must run from the
    // folder that holds conf.
    EXPECT_EQ(net::HttpServerOptions::fromConfig(defaults).maxRequestBytes, 1u << 30);
    const auto zero = dir.write("zero.json", R"({"web": {"maxRequestBytes": 0}})");
    // Zero is refused when the configuration is read, not taken as "no limit" or "no bodies".
    EXPECT_THROW(net::HttpServerOptions::fromConfig(base::Config::load(zero)), base::ValueError);
}
