#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dravo::shelf {

/// Keeps the hand-overs of one station in the order they were asked for. Each hand-over takes
/// a ticket when its task is queued; the tasks may then run at once on several threads. A task
/// moves the bindings under the station's turn, and one whose ticket is older than a move that
/// has already taken effect changes nothing, so the last hand-over asked for always wins. Any
/// thread may call; `app/` owns the one object of a server.
class StationMoves {
public:
    /// The next ticket of `stationId`, counting from 1.
    std::uint64_t ticket(const std::string& stationId);

    /// Runs `move` for `stationId` unless a later ticket than `ticket` has moved already; a task
    /// without a ticket always moves. Answers whether `move` ran.
    bool apply(const std::string& stationId, std::optional<std::uint64_t> ticket,
               const std::function<void()>& move);

private:
    struct Turn {
        std::uint64_t handedOut = 0;
        std::uint64_t applied = 0;
        std::mutex running;
    };
    Turn& turn(const std::string& stationId);

    std::mutex mutex_;
    std::map<std::string, Turn> turns_;
};

} // namespace dravo::shelf
