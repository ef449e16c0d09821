#pragma once

#include "auth/oauth2_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravo::shelf {

/// One base station to ask for a tag, with the credentials its token client needs (plain).
struct StationQuery {
    std::string stationId;
    std::string owner;
    std::string labelUrl;
    auth::OAuth2Settings credentials;
};

/// What a station reported about a tag in a usable 200 answer.
struct TagReport {
    std::string stationId;
    std::string owner;
    std::int64_t signalStrength = 0;
    std::optional<std::int64_t> battery;
    /// The display, when the station names it.
    std::optional<std::int64_t> xSize;
    std::optional<std::int64_t> ySize;
    std::optional<std::string> colors;
};

/// The tag query address: `labelUrl`, "/", and the tag id encoded as one path segment.
std::string tagQueryUrl(const std::string& labelUrl, const std::string& tagId);

/// The report in a station's answer body, or nothing (with the reason in `why`) when the body
/// is not a JSON object with a whole-number "signalStrength".
std::optional<TagReport> readTagReport(const std::string& body, std::string& why);

/// Asks stations for one tag, `workers` at a time on threads of the search's own, token fetch
/// and resend after 403 included. `run` returns the usable reports in the order they came
/// once every station has answered or the time limit has passed, whichever is first. A
/// station that is unreachable, refuses, or answers something unusable is logged as a warning
/// and passed over. Workers still busy at the limit are not joined: each owns what it uses and
/// ends on its own with its request's time-out.
class StationSearch {
public:
    static constexpr std::size_t defaultWorkers = 10;

    explicit StationSearch(std::chrono::milliseconds limit = std::chrono::seconds(5),
                           std::size_t workers = defaultWorkers)
        : limit_(limit), workers_(workers)
    {
    }

    std::vector<TagReport> run(std::vector<StationQuery> stations, const std::string& tagId) const;

private:
    std::chrono::milliseconds limit_;
    std::size_t workers_;
};

} // namespace dravo::shelf
