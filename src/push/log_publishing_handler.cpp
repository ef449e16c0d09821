#include "push/log_publishing_handler.h"

#include "base/crypto.h"
#include "base/json.h"
#include "push/pub_sub.h"

#include <mutex>

namespace dravo::push {

namespace {

/// Held while publishing, so that a server going away waits for a record on its way; recursive,
/// because the front may log through another instance of this class.
struct Publishing {
    std::recursive_mutex mutex;
    PubSub* pubSub = nullptr;
    std::string topic;
};

Publishing& publishing()
{
    static Publishing state;
    return state;
}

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

void LogPublishingHandler::emit(const base::LogRecord& record)
{
    Publishing& state = publishing();
    std::lock_guard lock(state.mutex);
    if (state.pubSub)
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
