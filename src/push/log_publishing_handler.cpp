#include "push/log_publishing_handler.h"

#include "base/crypto.h"
#include "base/json.h"
#include "push/pub_sub.h"

#include <mutex>

namespace dravo::push {

namespace {

/// Held while publishing, so that a server going away waits for a record on its way.
struct Publishing {
    std::mutex mutex;
    PubSub* pubSub = nullptr;
    std::string topic;
};

Publishing& publishing()
{
    static Publishing state;
    return state;
}

/// True while this thread publishes a record. What the front logs meanwhile (a failing publish)
/// is not published again, by this instance or another: two handlers would otherwise hand each
/// other's failure records back and forth without end.
thread_local bool publishingHere = false;

} // namespace

std::string LogPublishingHandler::startPublishing(PubSub& pubSub)
{
    Publishing& state = publishing();
    std::lock_guard lock(state.mutex);
    if (!state.pubSub)
        state.pubSub = &pubSub;
    if (state.topic.empty())
        state.topic = base::uuid4();
    return state.topic;
}

void LogPublishingHandler::stopPublishing(const PubSub& pubSub)
{
    Publishing& state = publishing();
    std::lock_guard lock(state.mutex);
    if (state.pubSub == &pubSub)
        state.pubSub = nullptr;
}

bool LogPublishingHandler::takes(const base::LogRecord&) const
{
    return !publishingHere;
}

void LogPublishingHandler::emit(const base::LogRecord& record)
{
    Publishing& state = publishing();
    std::lock_guard lock(state.mutex);
    if (!state.pubSub)
        return;
    publishingHere = true;
    struct Reset {
        ~Reset() { publishingHere = false; }
    } reset;
    state.pubSub->publish(state.topic, base::Json(formatted(record)));
}

void registerLogPublishingHandler()
{
    base::registerLogHandlerClass("standalone.logviewer.LogPublishingHandler",
                                  [](const base::Json&) -> std::shared_ptr<base::LogHandler> {
                                      return std::make_shared<LogPublishingHandler>();
                                  });
}

} // namespace dravo::push
