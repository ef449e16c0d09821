#pragma once

#include "push/push_server.h"
#include "web/live_resource.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::net {
class EventLoop;
class ResponseStream;
} // namespace dravo::net

namespace dravo::push {

/// Server-sent event streams under "/sse/" + topic. Every open GET is a subscriber of its path
/// topic and of the comma-separated "additionalTopics"; a message goes out as one event frame
/// whose id is this resource's own run UUID, "@" and a number counted over all topics. Recent
/// frames stay in a ring (`pubsub.sse.ringSize` entries, at most `pubsub.sse.lifeTime` seconds
/// old), so that a client reconnecting with "Last-Event-ID" (or the query "lastEventId") gets
/// the frames of its path topic that it missed, then live ones.
///
/// A message is filed under the last "/"-segment of its topic. Streams are never ended here:
/// they end when the client goes. Everything runs on the event loop thread.
class SseResource final : public web::LiveResource,
                          public PushServer,
                          public std::enable_shared_from_this<SseResource> {
public:
    /// Reads `pubsub.sse.ringSize` now (an integer, or null for no bound).
    SseResource(const base::Config& config, net::EventLoop& loop);

    void serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest) override;
    void dispatch(const std::string& topic, const base::Json& msg) override;

    const std::string& runId() const { return runId_; }
    /// Open subscribers of a topic (for tests and statistics).
    std::size_t subscriberCount(const std::string& topic) const;
    std::size_t ringSize() const { return ring_.size(); }

private:
    struct Subscriber {
        std::shared_ptr<net::ResponseStream> stream;
        std::vector<std::string> topics;
    };
    struct Entry {
        double timestamp;
        std::uint64_t id;
        std::string topic;
        std::string frame;
    };

    void subscribe(const std::shared_ptr<net::Exchange>& exchange, std::string_view rest);
    void replay(Subscriber& subscriber, const std::string& lastEventId);
    void remove(const std::shared_ptr<Subscriber>& subscriber);
    void housekeeping();
    void scheduleProbe(std::weak_ptr<Subscriber> subscriber, double delay);

    const base::Config& config_;
    net::EventLoop& loop_;
    std::string runId_;
    std::uint64_t id_ = 0;
    std::optional<std::size_t> capacity_;
    std::deque<Entry> ring_;
    std::map<std::string, std::set<std::shared_ptr<Subscriber>>, std::less<>> subscribers_;
};

} // namespace dravo::push
