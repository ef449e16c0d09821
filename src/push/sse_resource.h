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
/// frames stay in a ring (`pubsub.sse.ringSize` entries of together at most
/// `pubsub.sse.ringBytes` bytes, none more than `pubsub.sse.lifeTime` seconds old), so that a
/// client reconnecting with "Last-Event-ID" (or the query "lastEventId") gets the frames of its
/// path topic that it missed, then live ones. The ring is shared by all topics, so that what is
/// published, however large, pins no more than the byte bound: the oldest frames make room, and
/// a frame larger than the whole bound goes out live only.
///
/// A message is filed under the last "/"-segment of its topic. Streams are never ended here:
/// they end when the client goes. Everything runs on the event loop thread.
class SseResource final : public web::LiveResource,
                          public PushServer,
                          public std::enable_shared_from_this<SseResource> {
public:
    /// Reads `pubsub.sse.ringSize` and `pubsub.sse.ringBytes` now (each a count, or null for no
    /// bound). Throws TypeError for anything else.
    SseResource(const base::Config& config, net::EventLoop& loop);

    void serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest) override;
    void dispatch(const std::string& topic, const base::Json& msg) override;

    const std::string& runId() const { return runId_; }
    /// Open subscribers of a topic (for tests and statistics).
    std::size_t subscriberCount(const std::string& topic) const;
    std::size_t ringSize() const { return ring_.size(); }
    /// What the frames in the ring take, in bytes of frame and topic.
    std::size_t ringBytes() const { return ringBytes_; }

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
    void keep(Entry entry);
    void dropOldest();
    void housekeeping();
    void scheduleProbe(std::weak_ptr<Subscriber> subscriber, double delay);

    const base::Config& config_;
    net::EventLoop& loop_;
    std::string runId_;
    std::uint64_t id_ = 0;
    std::optional<std::size_t> capacity_;
    std::optional<std::size_t> byteCapacity_;
    std::deque<Entry> ring_;
    std::size_t ringBytes_ = 0; ///< the sum of `weight` over `ring_`
    std::map<std::string, std::set<std::shared_ptr<Subscriber>>, std::less<>> subscribers_;
};

} // namespace dravo::push
