/*
 * Seals a station's two secrets for storage and opens them again into the query that StationSearch
 * takes.
 */
#include "shelf/station_credentials.h"

namespace dravo::shelf {

namespace {

void seal(const SecretBox& box, std::optional<std::string>& field)
{
    // Sealing twice would make open return sealed text, as it takes off one layer. Absent and
    // empty values stay as they are.
    if (field && !field->empty() && !SecretBox::isSealed(*field))
        field = box.seal(*field);
}

std::string open(const SecretBox& box, const std::optional<std::string>& field)
{
    return field ? box.open(*field) : std::string();
}

} // namespace

void sealCredentials(const SecretBox& box, records::Station& station)
{
    seal(box, station.clientSecret);
    seal(box, station.refreshToken);
}

StationQuery stationQuery(const SecretBox& box, const records::Station& station)
{
    StationQuery q;
    q.stationId = station.id.value_or("");
    q.owner = station.owner.value_or("");
    q.labelUrl = station.labelUrl.value_or("");
    q.credentials.clientId = station.clientId.value_or("");
    q.credentials.clientSecret = open(box, station.clientSecret);
    q.credentials.refreshToken = open(box, station.refreshToken);
    q.credentials.authUrl = station.authUrl.value_or("");
    return q;
}

} // namespace dravo::shelf
