#pragma once

#include "base/log.h"

#include <string>

namespace dravo::push {

class PubSub;

/// A log handler that publishes every record it gets, formatted, as a JSON string on the live
/// log topic, so that the log page shows lines as they are written. It drops records until the
/// first `startPublishing`; the logging configuration makes it under the class name
/// "standalone.logviewer.LogPublishingHandler". All instances share one topic and one front.
class LogPublishingHandler : public base::LogHandler {
public:
    /// Switches publishing on through `pubSub` (the first call's front stays) and returns the
    /// topic: a random UUID made once per process. Safe from any thread.
    static std::string startPublishing(PubSub& pubSub);
    /// Switches publishing off when `pubSub` is the front in use; for a server that goes.
    static void stopPublishing(const PubSub& pubSub);

protected:
    void emit(const base::LogRecord& record) override;
    /// Not what is logged while this thread publishes: the failure of a publish, logged under
    /// the front's lock, would otherwise wait for the lock of the next publishing handler.
    bool takes(const base::LogRecord& record) const override;
};

/// Enters the handler class in the logging set-up.
void registerLogPublishingHandler();

} // namespace dravo::push
