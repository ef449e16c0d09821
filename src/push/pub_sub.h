#pragma once

#include "base/json.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::net {
class EventLoop;
} // namespace dravo::net

namespace dravo::push {

class PushServer;

/// The one way to publish a push message: any room hands a channel name and a message to
/// `publish`, from any thread, and the front delivers it.
///
/// When `pubsub.relay` (read at every publish; the key must exist) names a URL, the message is
/// posted there as the form fields `topic` and `msg`, holding the publishing thread for at most
/// ten seconds; otherwise it is handed to every push server added here, in the order added, as
/// calls of `dispatch` queued onto the event loop thread. Nothing is delivered in-process until
/// `setLoop` ran: the start sequence calls it once the initial data is loaded.
///
/// The servers are added while the server starts; the front must outlive the loop's queue.
class PubSub {
public:
    explicit PubSub(const base::Config& config);
    ~PubSub();
    PubSub(const PubSub&) = delete;
    PubSub& operator=(const PubSub&) = delete;

    void addServer(std::shared_ptr<PushServer> server);
    void setLoop(net::EventLoop& loop);

    /// Copies `msg` and delivers it as above. Never throws: failures are logged.
    void publish(const std::string& channel, const base::Json& msg) noexcept;

    /// Hands a relayed message, JSON text, to this process's own push servers, whatever
    /// `pubsub.relay` says. Throws ParseError before anything is handed over when `msgText` is
    /// no JSON and there is a server to read it; does nothing before `setLoop`.
    void deliverRelayed(const std::string& channel, std::string_view msgText);

    /// The push servers added so far, in the order added: the ones a device that dispatches
    /// its status events itself hands them to.
    std::vector<std::shared_ptr<PushServer>> servers();

private:
    void publishLocal(const std::string& channel, const base::Json& msg);
    void publishRelay(const std::string& url, const std::string& channel, const base::Json& msg);

    const base::Config& config_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<PushServer>> servers_;
    std::atomic<net::EventLoop*> loop_{nullptr};
};

/// The body of a relay post: `topic` and `msg` form-encoded, `msg` as one-line ASCII JSON.
std::string relayForm(const std::string& channel, const base::Json& msg);

} // namespace dravo::push
