#pragma once

#include "push/push_server.h"
#include "web/live_resource.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net

namespace dravo::push {

class LongPollTopic;

/// Long polling under "/longpoll/" + topic: a GET with `callback` (and `last`, the id of the
/// newest message the client saw) is answered at once with what it missed, or held until the
/// next message or `longpoll.requestTime`, then 204. Answers are JSONP scripts. A topic is made
/// by the first request on its name and goes `longpoll.resourceTime` seconds after its last
/// GET; messages for a topic nobody has asked for are dropped. "/longpoll/" itself is a test
/// page whose form posts a text to topic "1".
///
/// Everything runs on the event loop thread; a held poll costs no thread.
class LongPollDir final : public web::LiveResource,
                          public PushServer,
                          public std::enable_shared_from_this<LongPollDir> {
public:
    LongPollDir(const base::Config& config, net::EventLoop& loop);
    ~LongPollDir() override;

    void serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest) override;
    void dispatch(const std::string& topic, const base::Json& msg) override;

    bool hasTopic(const std::string& name) const { return topics_.contains(name); }

private:
    friend class LongPollTopic;
    std::shared_ptr<LongPollTopic> topic(const std::string& name);

    const base::Config& config_;
    net::EventLoop& loop_;
    std::map<std::string, std::shared_ptr<LongPollTopic>> topics_;
};

/// The test page of "/longpoll/".
extern const char* const kLongPollTestPage;

/// True for a JSONP callback name that is safe to write into a script: letters, digits, "_",
/// "$", ".", "[" and "]", not empty.
bool isSafeCallback(std::string_view name);

} // namespace dravo::push
