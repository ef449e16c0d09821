#pragma once

#include "records/shelf_labels.h"
#include "shelf/secret_box.h"
#include "shelf/station_search.h"

namespace dravo::shelf {

/// Seals `clientSecret` and `refreshToken` of a station about to be stored. A value that is
/// sealed already stays as it is, so a record read and stored again (a hand-over) keeps the
/// credentials it had, even ones that no longer open.
void sealCredentials(const SecretBox& box, records::Station& station);

/// The query of a stored station for the tag search, its credentials opened. Throws
/// ValueError when they do not open under this installation's key.
StationQuery stationQuery(const SecretBox& box, const records::Station& station);

} // namespace dravo::shelf
