/*
 * Builds new design records in memory, ties their members to the property names of the store, and
 * hands the schemas of the record types to the store for table creation.
 */
#include "records/design.h"

#include "records/groups.h"
#include "records/shelf_labels.h"
#include "store/model.h"

namespace dravo::records {

// Fills in only the key, id, owner and status; the other members keep what a default-constructed
// Design holds, and nothing is stored here.
Design Design::make(std::string id, std::string owner, std::string_view status)
{
    Design d;
    // Copied before the next line moves `id` away; in the reverse order the key could end up
    // empty. An id "d1" gives both members "d1".
    d.key_name = id;
    d.id = std::move(id);
    d.owner = std::move(owner);
    d.status = std::string(status);
    return d;
}

const store::Schema<Design>& Design::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    using store::NotIndexed;
    // Built once, on the first call, so the returned reference stays valid. The quoted name may
    // differ from the member: `templateGroup` goes by "template", a reserved word in C++.
    // `key_name` is not among the properties.
    static const store::Schema<Design> s("Design",
                                         {
                                             {"id", &Design::id},
                                             {"name", &Design::name},
                                             {"description", &Design::description, NotIndexed},
                                             {"timestamp", &Design::timestamp, AutoNow},
                                             {"created", &Design::created, AutoNowAdd},
                                             {"owner", &Design::owner},
                                             {"status", &Design::status},
                                             {"code", &Design::code, NotIndexed},
                                             {"blobKey", &Design::blobKey},
                                             {"template", &Design::templateGroup},
                                             {"parentDesign", &Design::parentDesign},
                                             {"isParent", &Design::isParent},
                                             {"preview", &Design::preview, NotIndexed},
                                             {"numViews", &Design::numViews},
                                             {"isPublic", &Design::isPublic},
                                             {"driveId", &Design::driveId},
                                             {"extension", &Design::extension},
                                         });
    return s;
}

void createTables(store::Database& db)
{
    // A record type left out of this list gets no table from this call.
    store::createTables(db, {&Design::schema(), &UserGroup::schema(), &GroupMember::schema(),
                             &Route::schema(), &Printer::schema(), &Station::schema(),
                             &Binding::schema()});
}

} // namespace dravo::records
