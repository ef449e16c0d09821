/*
 * Maps base stations and the tags bound to label addresses to their tables, and makes new
 * bindings. The two record types meet in `baseStation`, which holds a station's `id` as plain
 * text, and in `owner`, by which `StoreShelfRecords` selects both.
 */
#include "records/shelf_labels.h"

#include "base/crypto.h"

namespace dravo::records {

const store::Schema<Station>& Station::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    // A station read through this schema carries `clientSecret` and `refreshToken` with the other
    // fields, so code that passes stations on should copy out just the fields it needs, as
    // `StoreShelfRecords::stations` does.
    static const store::Schema<Station> s("Station",
                                          {
                                              {"id", &Station::id},
                                              {"name", &Station::name},
                                              {"description", &Station::description},
                                              {"descriptionUrl", &Station::descriptionUrl},
                                              {"authUrl", &Station::authUrl},
                                              {"labelUrl", &Station::labelUrl},
                                              {"clientId", &Station::clientId},
                                              {"clientSecret", &Station::clientSecret},
                                              {"refreshToken", &Station::refreshToken},
                                              {"created", &Station::created, AutoNowAdd},
                                              {"updated", &Station::updated, AutoNow},
                                              {"owner", &Station::owner},
                                              {"user", &Station::user},
                                          });
    return s;
}

// Fills the identity and the three given values and leaves `status`, the display fields and
// `baseStation` null. Until those are set, `StoreShelfRecords::bindings` reports such a tag with
// an empty station and no size.
Binding Binding::make(std::string tagId, std::string address, std::string owner)
{
    Binding b;
    b.id = base::uuid4();
    b.key_name = b.id;
    b.tagId = std::move(tagId);
    b.address = std::move(address);
    b.owner = std::move(owner);
    return b;
}

const store::Schema<Binding>& Binding::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    // "address" and "owner" are also spelled out in the filters of `StoreShelfRecords::bindings`
    // and must stay the same in both places. `updated` moves with every `put`, whichever field
    // changed, while `created` keeps the first time.
    static const store::Schema<Binding> s("Binding",
                                          {
                                              {"id", &Binding::id},
                                              {"tagId", &Binding::tagId},
                                              {"address", &Binding::address},
                                              {"status", &Binding::status},
                                              {"battery", &Binding::battery},
                                              {"signalStrength", &Binding::signalStrength},
                                              {"xSize", &Binding::xSize},
                                              {"ySize", &Binding::ySize},
                                              {"colors", &Binding::colors},
                                              {"baseStation", &Binding::baseStation},
                                              {"owner", &Binding::owner},
                                              {"created", &Binding::created, AutoNowAdd},
                                              {"updated", &Binding::updated, AutoNow},
                                          });
    return s;
}

} // namespace dravo::records
