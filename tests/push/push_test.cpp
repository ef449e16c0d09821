/*
 * Tests the push channels over real loopback sockets. `PushSite` runs the event stream and the
 * long poll on one loop thread, while the test thread publishes through `PubSub` and reads raw
 * HTTP. Publishing only posts work to the loop, so a test has to wait for a response head, a topic
 * or an `onLoop` call before it relies on the state there. The later tests cover the relay between
 * processes and the live log built on the same front.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/registry.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/test_server.h"
#include "push/log_publishing_handler.h"
#include "push/long_poll_dir.h"
#include "push/pub_sub.h"
#include "push/relay_receiver.h"
#include "push/sse_resource.h"
#include "support/eventually.h"
#include "web/application.h"
#include "web/services.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace dravo;
using dravo::testing::RawClient;

namespace {

/// `ring` holds the two bounds of the event stream ring.
base::Config pushConfig(double requestTime = 5,
                        const std::string& ring = R"("ringSize": 4, "ringBytes": null)")
{
    // `ring` is spliced in as JSON members, which lets a test set either bound to null. The retry
    // of 500.7 is fractional on purpose: the frames have to show 500.
    return base::Config(base::parseJson(R"({"pubsub": {"relay": "", "sse": {)" + ring + R"(,
        "retry": 500.7, "lifeTime": 60, "timeout": 30, "dummySend": 1}},
        "longpoll": {"queueSize": 10, "resourceTime": 60, "requestTime": )" +
                                        std::to_string(requestTime) + "}}"));
}

/// Both channels behind one loopback listener, served on the loop thread as the root serves
/// them, and a publish front that reaches them.
class PushSite {
public:
    // The site keeps a reference to the configuration, not a copy, so the caller's object has to
    // outlive it. Changes made to it later take effect in a running site.
    explicit PushSite(const base::Config& config)
        : config_(config), sse_(std::make_shared<push::SseResource>(config_, loop_)),
          longPoll_(std::make_shared<push::LongPollDir>(config_, loop_)), pubSub_(config_),
          server_(loop_, [this](std::shared_ptr<net::Exchange> e) { route(std::move(e)); }, {})
    {
        // The servers, the loop and the listener are set up before the thread starts, so nothing
        // here runs alongside the loop.
        pubSub_.addServer(sse_);
        pubSub_.addServer(longPoll_);
        pubSub_.setLoop(loop_);
        // Port 0 lets the system choose a free port, so tests can run side by side.
        port_ = server_.listen(net::Endpoint::parse("tcp:0:interface=127.0.0.1"));
        thread_ = std::thread([this] { loop_.run(); });
    }

    // The loop thread has to be stopped and joined before the members go, because they are used on
    // it.
    ~PushSite() { dravo::testing::stopOnLoop(loop_, server_, thread_); }

    std::uint16_t port() const { return port_; }
    push::PubSub& pubSub() { return pubSub_; }
    const std::string& runId() const { return sse_->runId(); }

    /// Runs `work` on the loop and waits for it, so that what was posted before has run.
    template <class F>
    auto onLoop(F work)
    {
        // The packaged task carries the result, or an exception, back to the calling thread. Never
        // call this from the loop thread: it would wait for work that only it can run.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        loop_.post([&task] { task(); });
        return result.get();
    }

public:
    // The counters belong to the loop thread, so they are read there and not from the test thread.
    std::size_t subscribers(const std::string& topic)
    {
        return onLoop([&] { return sse_->subscriberCount(topic); });
    }
    std::size_t ringBytes()
    {
        return onLoop([&] { return sse_->ringBytes(); });
    }
    /// True once a long poll asked for `topic`: the first one is held from then on.
    bool hasLongPollTopic(const std::string& topic)
    {
        return onLoop([&] { return longPoll_->hasTopic(topic); });
    }

private:
    void route(std::shared_ptr<net::Exchange> exchange)
    {
        std::string_view target = exchange->request().target;
        // Without a `?`, `find` gives `npos` and the whole target is the path.
        std::string_view path = target.substr(0, target.find('?'));
        // Each server gets the path without its own prefix: `/sse/abc` is handed on as `/abc`, and
        // `/longpoll/t`, less nine characters, as `/t`.
        if (path.starts_with("/sse"))
            sse_->serve(exchange, path.substr(4));
        else
            longPoll_->serve(exchange, path.substr(9));
    }

    const base::Config& config_;
    // Declared before what uses it: members are destroyed in reverse order, so the loop outlives
    // the server and both channels.
    net::EventLoop loop_;
    std::shared_ptr<push::SseResource> sse_;
    std::shared_ptr<push::LongPollDir> longPoll_;
    push::PubSub pubSub_;
    net::HttpServer server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// `json` is the text exactly as sent, with non-ASCII characters already escaped. `id` is the run
// id and the number of the message, as in `<run>@3`.
std::string frame(const std::string& json, const std::string& id)
{
    return "data: " + json + "\nid: " + id + "\nretry: 500\n\n";
}

/// Opens a stream and waits until the server has subscribed it.
std::unique_ptr<RawClient> openStream(PushSite& site, const std::string& target,
                                      const std::string& extraHeaders = "")
{
    // `extraHeaders` has to end each header with CR LF, since only the empty line is added here.
    // Once the response head has arrived the stream is subscribed, so whatever is published next
    // reaches it.
    auto client = std::make_unique<RawClient>(site.port());
    client->send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n");
    client->readUntil("\r\n\r\n");
    return client;
}

} // namespace

TEST(PushSse, SendsOneCloseDelimitedFrameFiledUnderTheLastSegment)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    RawClient client(site.port());
    // The stream listens on the last segment of its path and on the two additional topics.
    client.send("GET /sse/abc?additionalTopics=d,e HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head = client.readUntil("\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: text/event-stream; charset=utf-8"), std::string::npos);
    EXPECT_NE(head.find("Transfer-Encoding: identity"), std::string::npos);
    EXPECT_EQ(head.find("chunked"), std::string::npos);
    EXPECT_NE(head.find("Keep-Alive: timeout=30, max=0"), std::string::npos);

    // `base/abc` is filed under `abc` and reaches the stream, `abc/x` is filed under `x` and does
    // not.
    site.pubSub().publish("base/abc", base::parseJson(R"({"op": "Grüße"})"));
    site.pubSub().publish("abc/x", base::Json("not for abc"));
    site.pubSub().publish("e", base::Json(7));
    const std::string id = site.runId();
    // The ids jump from 1 to 3: message numbers count over all topics, and number 2 went to the
    // topic nobody here listens to.
    EXPECT_EQ(client.readUntil("\n\n"), frame(R"({"op": "Gr\u00fc\u00dfe"})", id + "@1"));
    EXPECT_EQ(client.readUntil("\n\n"), frame("7", id + "@3"));
}

TEST(PushSse, ReplaysTheMissedFramesOfItsPathTopicAfterAReconnect)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    // Nobody is connected yet, so these messages survive only in the ring, which keeps the last
    // four.
    for (int i = 1; i <= 6; ++i)
        site.pubSub().publish(i == 4 ? "other" : "abc", base::Json(i));
    // An empty task that waits its turn behind the six publishes, so the ring is filled before the
    // first client connects.
    site.onLoop([] { return 0; });
    const std::string id = site.runId();
    // A position of this run replays what came after it: from 3 that is 5 and 6. Position 6 has
    // missed nothing, and an id of another run or without a readable number replays nothing, so
    // these start with the live 7. An empty header still counts and hides the id in the query.
    struct Case {
        std::string headers;
        std::string target;
        std::string first;
    };
    // The ring holds 3 to 6; 4 went to another topic.
    const Case cases[] = {
        {"Last-Event-ID: " + id + "@3\r\n", "/sse/abc", frame("5", id + "@5")},
        {"", "/sse/abc?lastEventId=" + id + "%401", frame("3", id + "@3")},
        {"Last-Event-ID: " + id + "@6\r\n", "/sse/abc", frame("7", id + "@7")},
        {"Last-Event-ID: earlier-run@1\r\n", "/sse/abc", frame("7", id + "@7")},
        {"Last-Event-ID: " + id + "@x\r\n", "/sse/abc", frame("7", id + "@7")},
        {"Last-Event-ID: \r\n", "/sse/abc?lastEventId=" + id + "%401", frame("7", id + "@7")},
    };
    // All streams are opened before 7 is published, so that it is live for each of them.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Case& c : cases)
        clients.push_back(openStream(site, c.target, c.headers));
    site.pubSub().publish("abc", base::Json(7));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(clients[i]->readUntil("\n\n"), cases[i].first) << i;
    // The replay goes on in order: after 5 comes 6, ahead of the live 7.
    EXPECT_EQ(clients[0]->readUntil("\n\n"), frame("6", id + "@6"));
}

TEST(PushSse, KeepsNoMoreBytesThanItsBoundWhateverIsPublished)
{
    // With `ringSize` null only the bytes limit the ring.
    const base::Config config = pushConfig(5, R"("ringSize": null, "ringBytes": 3000)");
    PushSite site(config);
    const std::string id = site.runId();
    // Builds the JSON text of a string of `n` equal characters, to match the frame of such a
    // message.
    auto quoted = [](char c, std::size_t n) { return "\"" + std::string(n, c) + "\""; };
    // Connected from the start, this stream has to see every message, whatever the ring drops.
    auto live = openStream(site, "/sse/abc");
    // Each frame takes some 1070 bytes: two fit, the oldest make room for the newer.
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        site.pubSub().publish("abc", base::Json(std::string(1000, c)));
    // Larger than the whole bound: it goes out live, and the ring keeps what it had.
    site.pubSub().publish("abc", base::Json(std::string(5000, 'f')));
    // Message n carries the n-th letter: `'a' + 1 - 1` is `a`, `'a' + 5 - 1` is `e`.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(live->readUntil("\n\n"),
                  frame(quoted('a' + n - 1, 1000), id + "@" + std::to_string(n)));
    EXPECT_EQ(live->readUntil("\n\n"), frame(quoted('f', 5000), id + "@6"));
    const std::size_t kept = site.ringBytes();
    // More than 2000 bytes means two frames are still there, so the oversized message did not push
    // them out.
    EXPECT_GT(kept, 2000u);
    EXPECT_LE(kept, 3000u);

    // Position 0 asks for everything there is. Only 4 and 5 are still kept; 6 was never put into
    // the ring, so 7 follows next.
    auto again = openStream(site, "/sse/abc", "Last-Event-ID: " + id + "@0\r\n");
    site.pubSub().publish("abc", base::Json(7));
    EXPECT_EQ(again->readUntil("\n\n"), frame(quoted('d', 1000), id + "@4"));
    EXPECT_EQ(again->readUntil("\n\n"), frame(quoted('e', 1000), id + "@5"));
    EXPECT_EQ(again->readUntil("\n\n"), frame("7", id + "@7"));
}

TEST(PushSse, ForgetsAClosedStream)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    auto client = openStream(site, "/sse/abc?additionalTopics=d");
    EXPECT_EQ(site.subscribers("d"), 1u);
    // Destroying the client closes its socket. The server notices in its own time, so the next
    // line polls instead of checking once.
    client.reset();
    dravo::testing::eventually([&] { return site.subscribers("abc") == 0; });
    EXPECT_EQ(site.subscribers("abc"), 0u);
    // Checked without another wait: the path topic and the additional one go in the same step.
    EXPECT_EQ(site.subscribers("d"), 0u);
    // Publishing to a topic whose earlier stream is gone has to work, and the numbers start at 1
    // because nothing was published before.
    auto other = openStream(site, "/sse/abc");
    site.pubSub().publish("abc", base::Json(1));
    site.pubSub().publish("abc", base::Json(2));
    other->readUntil("\n\n");
    EXPECT_EQ(other->readUntil("\n\n"), frame("2", site.runId() + "@2"));
}

TEST(PushLongPoll, HoldsAPollUntilTheNextMessageAndCatchesUpFromLast)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    RawClient held(site.port());
    held.send("GET /longpoll/t?callback=cb&last=none HTTP/1.1\r\nHost: x\r\n\r\n");
    // The message may only be published once the poll is held, otherwise the test would not show
    // that a waiting request is answered.
    ASSERT_TRUE(dravo::testing::eventually([&] { return site.hasLongPollTopic("t"); }));
    site.pubSub().publish("t", base::Json("one"));
    const auto answer = held.readResponse();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: text/javascript"), std::string::npos);
    ASSERT_TRUE(answer.body.starts_with("cb(") && answer.body.ends_with(")"));
    // Cuts off `cb(` in front and `)` behind, four characters in all, which leaves the bare JSON.
    const base::Json first = base::parseJson(answer.body.substr(3, answer.body.size() - 4));
    EXPECT_EQ(first.at("msg"), base::parseJson(R"(["one"])"));

    // No poll is open now, so both messages have to wait in the queue of the topic.
    site.pubSub().publish("t", base::Json("two"));
    site.pubSub().publish("t", base::Json("three"));
    // Waits until the loop has queued both; a poll arriving in between would be answered with
    // `two` alone.
    site.onLoop([] { return 0; });
    RawClient late(site.port());
    // The id of the first answer marks what the client already has, so `one` is not sent again.
    late.send("GET /longpoll/t?callback=cb&last=" + first.at("id").text() +
              " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto catchUp = late.readResponse();
    const base::Json reply = base::parseJson(catchUp.body.substr(3, catchUp.body.size() - 4));
    EXPECT_EQ(reply.at("msg"), base::parseJson(R"(["two", "three"])"));
    EXPECT_TRUE(catchUp.body.starts_with(R"(cb({"msg": )"));
}

TEST(PushLongPoll, RefusesUnsafeCallbacksAndEndsAHeldPollWith204)
{
    // A short request time lets the held poll at the end run out after 0.2 seconds.
    const base::Config config = pushConfig(0.2);
    PushSite site(config);
    // A callback that is more than a name is refused, and so is a poll without one.
    for (const char* target : {"/longpoll/t?callback=alert(1)//", "/longpoll/t"}) {
        RawClient client(site.port());
        client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.readResponse().status, 400) << target;
    }
    RawClient client(site.port());
    // Dots and indexes are allowed in a callback. Nothing is published, so the poll ends empty.
    client.send("GET /longpoll/t?callback=a.b[0] HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = client.readResponse();
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.body, "");
}

TEST(PushLongPoll, TestPagePostsToTopicOne)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    RawClient page(site.port());
    page.send("GET /longpoll/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.readResponse().body, push::kLongPollTestPage);
    RawClient post(site.port());
    // The body `msg=hi+yo` is nine bytes long, which the Content-Length has to match.
    post.send("POST /longpoll/1 HTTP/1.1\r\nHost: x\r\nContent-Type: "
              "application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nmsg=hi+yo");
    const auto answer = post.readResponse();
    EXPECT_EQ(answer.status, 302);
    EXPECT_NE(answer.head.find("Location: /longpoll/"), std::string::npos);
    // Shows that the loop still runs after the post was handled.
    EXPECT_TRUE(site.onLoop([] { return true; }));
}

TEST(PushFront, EncodesTheRelayFormAndStaysSilentWithoutALoop)
{
    EXPECT_EQ(push::relayForm("abc", base::parseJson(R"({"op": "x"})")),
              "topic=abc&msg=%7B%22op%22%3A+%22x%22%7D");
    EXPECT_EQ(push::relayForm("a b", base::Json("Grüße")),
              "topic=a+b&msg=%22Gr%5Cu00fc%5Cu00dfe%22");
    // This configuration has no `pubsub` section and the front gets no loop, so publishing has
    // nowhere to go.
    const base::Config broken(base::parseJson("{}"));
    push::PubSub front(broken);
    front.publish("abc", base::Json(1)); // logged, never thrown
}

TEST(PushFront, RelaysOnlyForLoopbackAndListedPeers)
{
    const base::Json peers = base::parseJson(R"(["10.1.2.3"])");
    struct Case {
        const char* address;
        bool accepted;
    };
    for (const Case& c :
         {Case{"127.0.0.1", true}, Case{"127.9.9.9", true}, Case{"::1", true},
          Case{"::ffff:127.0.0.1", true}, Case{"10.1.2.3", true}, Case{"10.1.2.30", false},
          Case{"::ffff:10.1.2.4", false}, Case{"", false}})
        EXPECT_EQ(push::isRelayPeer(c.address, peers), c.accepted) << c.address;
}

/// A request from a peer of a given address, answered in memory.
class PeerExchange final : public net::Exchange {
public:
    PeerExchange(std::string address, std::string target)
    {
        request_.method = "POST";
        request_.target = std::move(target);
        request_.remoteAddress = std::move(address);
    }
    const net::HttpRequest& request() const override { return request_; }
    void respond(net::HttpResponse response) override { response_ = std::move(response); }
    // An exchange in memory has no connection to stream on; the handler tested here answers
    // through `respond`.
    std::shared_ptr<net::ResponseStream> openStream(int, net::HttpHeaders) override
    {
        return nullptr;
    }
    bool answered() const override { return response_.has_value(); }
    // Only valid once `respond` was called, since the optional is read without a check.
    const net::HttpResponse& response() const { return *response_; }

private:
    net::HttpRequest request_;
    std::optional<net::HttpResponse> response_;
};

TEST(PushFront, TheRelayReceiverAnswersOnlyLoopbackAndListedPeers)
{
    base::Config config = pushConfig();
    config.set("pubsub.relayPeers", base::parseJson(R"(["10.1.2.3"])"));
    PushSite site(config);
    // Opened before the posts, so that the stream records which of them got through.
    auto client = openStream(site, "/sse/abc");
    base::Registry registry;
    push::registerPushHandlers(registry);
    web::Services services;
    services.provide(config);
    services.provide(site.pubSub());
    // The route names its handler by text, which the registry filled above resolves; the
    // configuration and the front reach the handler through the services.
    web::Application app({{"/wampPublish", "standalone.qlxpubsub.WampPublishHandler"}}, registry,
                         services);
    struct Case {
        const char* address;
        int status;
    };
    for (const Case& c : {Case{"10.1.2.30", 403}, Case{"192.168.1.5", 403}, Case{"10.1.2.3", 200},
                          Case{"127.0.0.1", 200}}) {
        // The message decodes to `"from"` with its quotes, which makes it a JSON string.
        PeerExchange exchange(c.address, "/wampPublish?topic=abc&msg=%22from%22");
        app.serve(exchange);
        EXPECT_EQ(exchange.response().status, c.status) << c.address;
    }
    // A message that is no JSON, or none at all, is the sender's fault and reaches no one.
    for (const char* target : {"/wampPublish?topic=abc&msg=%7Bnot", "/wampPublish?topic=abc"}) {
        // Sent from loopback, so the address is accepted and the 400 comes from the message alone.
        PeerExchange exchange("127.0.0.1", target);
        app.serve(exchange);
        EXPECT_EQ(exchange.response().status, 400) << target;
        EXPECT_NE(exchange.response().body.find("msg is not JSON"), std::string::npos) << target;
    }
    // Only the two accepted posts reached the stream.
    const std::string id = site.runId();
    // The ids are 1 and 2, so the refused posts did not even use up a number.
    EXPECT_EQ(client->readUntil("\n\n"), frame(R"("from")", id + "@1"));
    EXPECT_EQ(client->readUntil("\n\n"), frame(R"("from")", id + "@2"));
}

TEST(PushFront, HandsARelayedMessageToEveryServerOrRefusesItWhole)
{
    const base::Config config = pushConfig();
    PushSite site(config);
    auto client = openStream(site, "/sse/abc");
    // The text is parsed before any server sees it. The next message still gets number 1, which
    // shows that nothing was delivered.
    EXPECT_THROW(site.pubSub().deliverRelayed("abc", "{not json"), base::ParseError);
    site.pubSub().deliverRelayed("abc", R"({"op": "x"})");
    EXPECT_EQ(client->readUntil("\n\n"), frame(R"({"op": "x"})", site.runId() + "@1"));
}

TEST(PushLiveLog, PublishesFormattedRecordsOnceSwitchedOnAndNeverItsOwnFailures)
{
    base::Config config = pushConfig();
    PushSite site(config);
    auto handler = std::make_shared<push::LogPublishingHandler>();
    handler->setFormatter(std::make_shared<base::LogFormatter>("%(levelname)s %(message)s"));
    base::ScopedLogHandler scoped(handler, "livelog");
    // The info records below have to pass the logger's own level before the handler sees them.
    base::logger("livelog").setLevel(base::LogLevel::Info);
    base::logger("livelog").info("before");
    const std::string topic = push::LogPublishingHandler::startPublishing(site.pubSub());
    // Switching on a second time is harmless and gives the same topic.
    EXPECT_EQ(push::LogPublishingHandler::startPublishing(site.pubSub()), topic);
    auto client = openStream(site, "/sse/" + topic);
    base::logger("livelog").warning("after");
    // Number 1 proves that the record `before`, logged ahead of the switch, was not published.
    EXPECT_EQ(client->readUntil("\n\n"), frame(R"("WARNING after")", site.runId() + "@1"));

    // A failing relay logs "publish" through the front; that record is not published again.
    base::ScopedLogHandler onFront(handler, "pubsub");
    // While a relay is set, messages go there and not to the servers of this process. Nothing
    // answers at that address, so `lost` fails to go out and uses no number, and `again` gets
    // number 2.
    config.set("pubsub.relay", base::Json("http://127.0.0.1:1/wampPublish"));
    base::logger("livelog").info("lost");
    config.set("pubsub.relay", base::Json(""));
    base::logger("livelog").info("again");
    EXPECT_EQ(client->readUntil("\n\n"), frame(R"("INFO again")", site.runId() + "@2"));
    // Publishing is switched through static functions and not per handler, so it is turned off
    // here before the site goes away.
    push::LogPublishingHandler::stopPublishing(site.pubSub());
}

TEST(PushLiveLog, TwoHandlersDoNotPublishEachOthersFailures)
{
    // Without "pubsub.relay" every publish fails and is logged "publish"; with two handlers on
    // that logger, each would publish the other's failure record without end.
    const base::Config broken(base::parseJson("{}"));
    push::PubSub pubSub(broken);
    // Collects what the front logs, so that the failures can be counted afterwards.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    auto first = std::make_shared<push::LogPublishingHandler>();
    auto second = std::make_shared<push::LogPublishingHandler>();
    base::ScopedLogHandler scopedMemory(memory, "pubsub");
    base::ScopedLogHandler scopedFirst(first, "pubsub");
    base::ScopedLogHandler scopedSecond(second, "pubsub");
    // Switched on only after the handlers are in place, and off again before the records are
    // counted.
    push::LogPublishingHandler::startPublishing(pubSub);
    base::logger("pubsub").error("one record");
    push::LogPublishingHandler::stopPublishing(pubSub);
    std::size_t failures = 0;
    // The comparison adds 1 for each record whose message is exactly `publish`; the record `one
    // record` itself does not count.
    for (const base::LogRecord& record : memory->records())
        failures += record.message == "publish";
    EXPECT_EQ(failures, 2u); // the record, once through each handler
}
