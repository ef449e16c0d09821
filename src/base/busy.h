#pragma once

#include "base/error.h"

#include <chrono>
#include <optional>

namespace dravo::base {

/// A refusal for now: the server's share of some resource (interpreters for data scripts,
/// fetches of pictures) is in use, and the same request may well succeed later. A request
/// answers it 503 with "Retry-After" and its message; queued work waits instead (see
/// `RefuseWhenBusy`).
class BusyError : public Error {
public:
    explicit BusyError(const std::string& message,
                       std::chrono::seconds retryAfter = std::chrono::seconds(2))
        : Error(message), retryAfter_(retryAfter)
    {
    }
    std::chrono::seconds retryAfter() const { return retryAfter_; }

private:
    std::chrono::seconds retryAfter_;
};

/// While one lives, work on the calling thread that finds a shared resource exhausted raises
/// BusyError at once instead of waiting for it: someone waits for an answer, and an answer now
/// serves him better than a thread held. The first refusal is kept, so that code which catches
/// errors on its way (a field drawn without its value) cannot hide it: `rethrowRefusal` raises
/// it again. Scopes nest; the innermost decides.
class RefuseWhenBusy {
public:
    RefuseWhenBusy();
    ~RefuseWhenBusy();
    RefuseWhenBusy(const RefuseWhenBusy&) = delete;
    RefuseWhenBusy& operator=(const RefuseWhenBusy&) = delete;

    /// Whether the calling thread is within a scope.
    static bool active();
    /// Keeps `error` as the scope's refusal (the first one stays) and raises it.
    [[noreturn]] static void refuse(const BusyError& error);
    /// Raises the refusal kept by the calling thread's scope, if there is one.
    static void rethrowRefusal();

private:
    RefuseWhenBusy* outer_;
    std::optional<BusyError> refusal_;
};

} // namespace dravo::base
