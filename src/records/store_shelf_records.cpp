/*
 * Turns stored bindings and stations into the plain values the label code works with. Text that
 * must be present there becomes "" when the column is null, while unknown sizes and colours stay
 * empty.
 */
#include "records/store_shelf_records.h"

#include "records/groups.h"
#include "records/shelf_labels.h"
#include "store/query.h"

#include <limits>

namespace dravo::records {

namespace {

/// A stored pixel count that no display has reads as unknown rather than wrapping around.
std::optional<int> pixels(const std::optional<std::int64_t>& v)
{
    // The range is checked before the cast: 4294967546 would otherwise typically wrap to a
    // believable 250.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace

std::vector<std::string> StoreShelfRecords::getGroups(const std::string& userId, bool includeUser)
{
    // The qualifier is needed, since a bare `getGroups` would find this two-argument member and
    // not compile.
    return records::getGroups(db_, userId, includeUser);
}

std::vector<label::ShelfBinding> StoreShelfRecords::bindings(const std::string& address,
                                                             const std::string& owner)
{
    std::vector<label::ShelfBinding> out;
    for (const Binding& b :
         store::Query<Binding>(db_).filter("address =", address).filter("owner =", owner))
        out.push_back({b.address.value_or(""), b.baseStation.value_or(""), pixels(b.xSize),
                       pixels(b.ySize), b.colors, b.id.value_or(""), b.tagId.value_or("")});
    return out;
}

std::vector<label::ShelfStation> StoreShelfRecords::stations(const std::string& owner)
{
    std::vector<label::ShelfStation> out;
    // The client secret and refresh token are left out of the result.
    for (const Station& s : store::Query<Station>(db_).filter("owner =", owner))
        out.push_back({s.id.value_or(""), s.clientId.value_or(""), s.authUrl.value_or(""),
                       s.labelUrl.value_or("")});
    return out;
}

} // namespace dravo::records
