/*
 * Orders the moves of each station by ticket, with one mutex for the counters and one per station
 * held while a move runs.
 */
#include "shelf/station_moves.h"

namespace dravo::shelf {

StationMoves::Turn& StationMoves::turn(const std::string& stationId)
{
    std::lock_guard lock(mutex_);
    return turns_[stationId]; // map nodes stay where they are
}

std::uint64_t StationMoves::ticket(const std::string& stationId)
{
    Turn& t = turn(stationId);
    std::lock_guard lock(mutex_);
    return ++t.handedOut;
}

bool StationMoves::apply(const std::string& stationId, std::optional<std::uint64_t> ticket,
                         const std::function<void()>& move)
{
    Turn& t = turn(stationId);
    // Taken before mutex_, which is released again before move runs, so a slow move holds up only
    // its own station.
    std::lock_guard running(t.running);
    {
        std::lock_guard lock(mutex_);
        // With ticket 2 applied, a late ticket 1 is refused; an equal one runs again, so a
        // repeated task still moves.
        if (ticket && *ticket < t.applied)
            return false;
        if (ticket)
            t.applied = *ticket;
    }
    move();
    return true;
}

} // namespace dravo::shelf
