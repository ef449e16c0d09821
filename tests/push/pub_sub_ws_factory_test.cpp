/*
 * Runs the WebSocket push protocol without a network. Each `Client` ties a peer made by the
 * factory to a `FakeSocket`, requests go in through `onMessage`, and what `dispatch` sends lands
 * in one list shared by the sockets of a test. That shared list is what makes the order between
 * clients visible.
 */
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "net/websocket.h"
#include "push/pub_sub_ws_factory.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

/// A connection that records what is sent on it, or fails every send.
class FakeSocket : public net::WebSocket {
public:
    // `Refuse` reports failure by returning false and `Throw` by an exception; a broadcast has to
    // cope with both.
    enum class Mode { Accept, Refuse, Throw };
    explicit FakeSocket(std::vector<std::string>& log, std::string name, Mode mode = Mode::Accept)
        : log_(log), name_(std::move(name)), mode_(mode)
    {
    }

    bool send(std::string payload, bool binary) override
    {
        if (mode_ == Mode::Throw)
            throw base::SystemError("socket broke");
        if (mode_ == Mode::Refuse)
            return false;
        // A binary frame would be marked in the log, so the expected texts also prove that
        // broadcasts go out as text.
        log_.push_back(name_ + (binary ? " binary " : " ") + payload);
        return true;
    }
    void close(int, std::string) override {}
    bool isOpen() const override { return true; }
    std::string protocol() const override { return push::kPushProtocol; }
    std::string remoteAddress() const override { return name_; }
    std::size_t queuedBytes() const override { return 0; }

private:
    // A reference, so the list in the test has to outlive the sockets that write to it.
    std::vector<std::string>& log_;
    std::string name_;
    Mode mode_;
};

struct Client {
    std::shared_ptr<net::WebSocketPeer> peer;
    std::shared_ptr<FakeSocket> socket;

    // Follows the order of a real connection: the protocol is agreed first, and only then is the
    // socket handed over. Requests may follow after that.
    Client(push::PubSubWsFactory& factory, std::vector<std::string>& log, std::string name,
           FakeSocket::Mode mode = FakeSocket::Mode::Accept)
        : peer(factory.makeProtocol()),
          socket(std::make_shared<FakeSocket>(log, std::move(name), mode))
    {
        EXPECT_EQ(peer->onConnect({}), "DRAVOProtocol");
        peer->onOpen(socket);
    }
    void request(const std::string& json, bool binary = false) { peer->onMessage(json, binary); }
};

} // namespace

TEST(PubSubWs, BroadcastsToExactTopicsInSubscriptionOrderOnce)
{
    push::PubSubWsFactory factory;
    std::vector<std::string> sent;
    Client first(factory, sent, "first"), second(factory, sent, "second");
    // `second` subscribes before `first` and therefore gets the broadcast first, although it was
    // created later. The binary frame is read as JSON like a text frame.
    second.request(R"({"type": "subscribe", "subscriptions": ["a"]})", true);
    // Topic `a` is named twice here and once more on the next line, yet `first` receives its
    // broadcast once.
    first.request(R"({"type": "subscribe", "subscriptions": ["a", "b", "a"]})");
    first.request(R"({"type": "subscribe", "subscriptions": ["a"]})");
    // Type names are matched exactly, so `Subscribe` is ignored, as are an unknown type, a type
    // that is no text and an empty list. None of them throws.
    for (const char* ignored :
         {R"({"type": "nop"})", R"({"type": "Subscribe", "subscriptions": ["c"]})",
          R"({"type": 5, "subscriptions": ["c"]})",
          R"({"type": "subscribe", "subscriptions": []})"})
        first.request(ignored);
    EXPECT_FALSE(factory.hasTopic("c"));

    factory.dispatch("a", base::parseJson(R"({"n": 1})"));
    // Neither a longer topic nor another case reaches the subscribers of `a`.
    factory.dispatch("ab", 2);
    factory.dispatch("A", 3);
    factory.dispatch("b", "Grüße");
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  R"(second {"type": "broadcast", "topic": "a", "data": {"n": 1}})",
                  R"(first {"type": "broadcast", "topic": "a", "data": {"n": 1}})",
                  R"(first {"type": "broadcast", "topic": "b", "data": "Gr\u00fc\u00dfe"})"}));

    // Unsubscribing and closing leave the entries, empty; a later subscription appends.
    sent.clear();
    // Unsubscribing from a topic that nobody used is no error and does not create it.
    first.request(R"({"type": "unsubscribe", "subscriptions": ["a", "never"]})");
    EXPECT_FALSE(factory.hasTopic("never"));
    second.peer->onClose(true, 1000, "");
    factory.dispatch("a", 4);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(factory.hasTopic("a"));
    EXPECT_EQ(factory.subscriberCount("a"), 0u);
    first.request(R"({"type": "subscribe", "subscriptions": ["a"]})");
    factory.dispatch("a", 5);
    // Only `first` came back; the closed `second` stays out.
    EXPECT_EQ(sent.size(), 1u);
}

TEST(PubSubWs, AFailedSendIsLoggedAndTheBroadcastGoesOn)
{
    push::PubSubWsFactory factory;
    std::vector<std::string> sent;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    Client refusing(factory, sent, "refusing", FakeSocket::Mode::Refuse);
    Client broken(factory, sent, "broken", FakeSocket::Mode::Throw);
    Client reader(factory, sent, "reader");
    // The failing clients subscribe first, so the broadcast has to get past both of them to reach
    // `reader`.
    for (Client* c : {&refusing, &broken, &reader})
        c->request(R"({"type": "subscribe", "subscriptions": ["t"]})");
    factory.dispatch("t", true);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"(reader {"type": "broadcast", "topic": "t", "data": true})"}));
    EXPECT_TRUE(memory->contains("Broadcast on t to refusing failed"));
    EXPECT_TRUE(memory->contains("Broadcast on t to broken failed"));
}

TEST(PubSubWs, ABadRequestFailsWhereItBreaksAndKeepsWhatCameBefore)
{
    push::PubSubWsFactory factory;
    std::vector<std::string> sent;
    Client client(factory, sent, "client");
    EXPECT_THROW(client.request("not json"), base::ParseError);
    EXPECT_THROW(client.request("[1]"), base::ValueError);
    EXPECT_THROW(client.request(R"({"type": "subscribe"})"), base::AttributeError);
    EXPECT_THROW(client.request(R"({"type": "subscribe", "subscriptions": "ab"})"),
                 base::TypeError);
    // Names are taken one after the other: `x` is subscribed, the object then throws, and `y` is
    // never reached. There is no rollback.
    EXPECT_THROW(client.request(R"({"type": "subscribe", "subscriptions": ["x", {}, "y"]})"),
                 base::TypeError);
    EXPECT_EQ(factory.subscriberCount("x"), 1u);
    EXPECT_FALSE(factory.hasTopic("y"));
}
