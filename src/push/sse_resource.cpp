#include "push/sse_resource.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "net/event_loop.h"
#include "web/file_resource.h"
#include "web/request.h"

#include <chrono>

namespace dravo::push {

namespace {

base::Logger& log()
{
    return base::logger("pubsubsse");
}

double monotonicNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Every later probe follows at this interval; the configuration sets only the first delay.
constexpr double kProbeInterval = 15;

void addCrossOrigin(net::HttpHeaders& headers)
{
    headers.add("Access-Control-Allow-Origin", "*");
    headers.add("Access-Control-Max-Age", "86400");
    headers.add("Access-Control-Allow-Headers", "Content-Type, Origin, Authorization");
    headers.add("Access-Control-Allow-Credentials", "true");
}

std::chrono::steady_clock::duration seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value));
}

/// A bound of the ring: a count, or null for none.
std::optional<std::size_t> ringBound(const base::Config& config, const std::string& key)
{
    const base::Json& value = config.at(key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isInt() || value.asInt() < 0)
        throw base::TypeError(key + " must be a count or null");
    return static_cast<std::size_t>(value.asInt());
}

/// What an entry of the ring pins: its texts. The rest is the same small amount for every entry.
std::size_t weight(const std::string& topic, const std::string& frame)
{
    return topic.size() + frame.size();
}

std::string_view filingTopic(std::string_view topic)
{
    const std::size_t slash = topic.rfind('/');
    return slash == std::string_view::npos ? topic : topic.substr(slash + 1);
}

} // namespace

SseResource::SseResource(const base::Config& config, net::EventLoop& loop)
    : config_(config), loop_(loop), runId_(base::uuid4()),
      capacity_(ringBound(config, "pubsub.sse.ringSize")),
      byteCapacity_(ringBound(config, "pubsub.sse.ringBytes"))
{
}

std::size_t SseResource::subscriberCount(const std::string& topic) const
{
    auto it = subscribers_.find(topic);
    return it == subscribers_.end() ? 0 : it->second.size();
}

void SseResource::serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest)
{
    const std::string& method = exchange->request().method;
    if (method == "HEAD") {
        net::HttpResponse answer;
        addCrossOrigin(answer.headers);
        exchange->respond(std::move(answer));
    } else if (method == "GET") {
        subscribe(exchange, rest);
    } else {
        exchange->respond(web::plainAnswer(405));
    }
}

void SseResource::subscribe(const std::shared_ptr<net::Exchange>& exchange, std::string_view rest)
{
    std::optional<web::Request> request;
    try {
        request.emplace(exchange->request());
    } catch (const base::ValueError&) {
        exchange->respond(web::plainAnswer(400));
        return;
    }
    net::HttpHeaders headers;
    addCrossOrigin(headers);
    headers.add("Content-Type", "text/event-stream; charset=utf-8");
    headers.add("Transfer-Encoding", "identity");
    headers.add("Connection", "keep-alive");
    headers.add("Keep-Alive", "timeout=" +
                                  std::to_string(static_cast<std::int64_t>(
                                      config_.at("pubsub.sse.timeout").asReal())) +
                                  ", max=0");
    headers.add("Cache-Control", "no-cache");
    const double firstProbe = config_.at("pubsub.sse.dummySend").asReal();

    // The header wins, even when empty; only without it the query is asked.
    const auto header = request->headers().get("Last-Event-ID");
    const std::string lastEventId = header ? std::string(*header) : request->get("lastEventId", "");

    // The path topic is taken as sent: it is not percent-decoded, and may hold "/".
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->topics.emplace_back(rest.empty() ? rest : rest.substr(1));
    if (auto extra = request->find("additionalTopics"))
        for (std::string& piece : base::split(*extra, ','))
            subscriber->topics.push_back(std::move(piece));

    subscriber->stream = exchange->openStream(200, std::move(headers));
    for (const std::string& topic : subscriber->topics)
        subscribers_[topic].insert(subscriber);
    subscriber->stream->onClose(
        [weak = weak_from_this(), subscriber = std::weak_ptr<Subscriber>(subscriber)] {
            auto self = weak.lock();
            auto s = subscriber.lock();
            if (self && s)
                self->remove(s);
        });
    if (!lastEventId.empty())
        replay(*subscriber, lastEventId);
    scheduleProbe(subscriber, firstProbe);
}

void SseResource::replay(Subscriber& subscriber, const std::string& lastEventId)
{
    const std::size_t at = lastEventId.find('@');
    if (!base::isRunId(std::string_view(lastEventId).substr(0, at), runId_))
        return; // an earlier run of the process, or no id of ours
    const auto seen =
        at == std::string::npos ? std::nullopt : base::parseInt(lastEventId.substr(at + 1));
    if (!seen || *seen < 0) {
        log().warning("Last event id without a message number: {}", lastEventId);
        return;
    }
    housekeeping();
    const std::string& topic = subscriber.topics.front();
    for (const Entry& entry : ring_)
        if (entry.topic == topic && entry.id > static_cast<std::uint64_t>(*seen))
            subscriber.stream->write(entry.frame);
}

void SseResource::dispatch(const std::string& topic, const base::Json& msg)
{
    const std::string filing(filingTopic(topic));
    const std::uint64_t number = ++id_;
    std::string frame = "data: ";
    base::appendJson(frame, msg);
    frame += "\nid: " + runId_ + "@" + std::to_string(number) + "\nretry: " +
             std::to_string(static_cast<std::int64_t>(config_.at("pubsub.sse.retry").asReal())) +
             "\n\n";
    housekeeping();
    keep({monotonicNow(), number, filing, frame});
    auto it = subscribers_.find(filing);
    if (it == subscribers_.end())
        return;
    const auto snapshot = it->second;
    for (const auto& subscriber : snapshot) {
        if (!subscriber->stream->write(frame)) {
            log().error("Write SSE: the client of {} has gone", filing);
            remove(subscriber);
        }
    }
}

void SseResource::remove(const std::shared_ptr<Subscriber>& subscriber)
{
    for (const std::string& topic : subscriber->topics) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end())
            continue; // gone already: a failed write removed it before its end
        it->second.erase(subscriber);
        if (it->second.empty())
            subscribers_.erase(it);
    }
}

void SseResource::keep(Entry entry)
{
    const std::size_t size = weight(entry.topic, entry.frame);
    if (capacity_ == 0u || (byteCapacity_ && size > *byteCapacity_))
        return;
    if (capacity_ && ring_.size() >= *capacity_)
        dropOldest();
    while (byteCapacity_ && ringBytes_ + size > *byteCapacity_)
        dropOldest();
    ring_.push_back(std::move(entry));
    ringBytes_ += size;
}

void SseResource::dropOldest()
{
    ringBytes_ -= weight(ring_.front().topic, ring_.front().frame);
    ring_.pop_front();
}

void SseResource::housekeeping()
{
    const double limit = monotonicNow() - config_.at("pubsub.sse.lifeTime").asReal();
    while (!ring_.empty() && ring_.front().timestamp <= limit)
        dropOldest();
}

void SseResource::scheduleProbe(std::weak_ptr<Subscriber> subscriber, double delay)
{
    // The probe writes nothing: an empty piece would end a chunked body, and a
    // close-delimited one needs no bytes. It keeps the chain that notices an ended stream.
    loop_.callLater(seconds(delay), [weak = weak_from_this(), subscriber] {
        auto self = weak.lock();
        auto s = subscriber.lock();
        if (!self || !s || !s->stream->isOpen())
            return;
        s->stream->write(std::string());
        self->scheduleProbe(subscriber, kProbeInterval);
    });
}

} // namespace dravo::push
