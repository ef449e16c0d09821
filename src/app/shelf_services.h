#pragma once

#include "shelf/secret_box.h"
#include "shelf/station_moves.h"

namespace dravo::base {
class Config;
}

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// What the shelf-label pages share in one server: the box that seals station credentials,
/// under the key file that `esl.secretKeyFile` names, by default one beside the database (made at
/// the first start), and the order
/// of station hand-overs.
class ShelfServices {
public:
    /// Throws SystemError or ValueError when the key file can neither be read nor made.
    explicit ShelfServices(const base::Config& config);

    void provideTo(web::Services& services);

private:
    shelf::SecretBox box_;
    shelf::StationMoves moves_;
};

} // namespace dravo::app
