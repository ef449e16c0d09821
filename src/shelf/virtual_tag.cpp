/*
 * Maps the VirtualTag record to its stored fields and to the JSON a station would answer. The
 * schema is the one link between members and field names: the tag service and the pages filter by
 * "owner" and "tagId", so a name changed here must change in those queries too.
 */
#include "shelf/virtual_tag.h"

#include "store/model.h"

namespace dravo::shelf {

namespace {

template <class T>
base::Json orNull(const std::optional<T>& value)
{
    return value ? base::Json(*value) : base::Json();
}

} // namespace

const store::Schema<VirtualTag>& VirtualTag::schema()
{
    using store::NotIndexed;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this first initialization thread-safe.
    static const store::Schema<VirtualTag> s("VirtualTag",
                                             {
                                                 {"id", &VirtualTag::id},
                                                 {"image", &VirtualTag::image, NotIndexed},
                                                 {"battery", &VirtualTag::battery},
                                                 {"signalStrength", &VirtualTag::signalStrength},
                                                 {"xSize", &VirtualTag::xSize},
                                                 {"ySize", &VirtualTag::ySize},
                                                 {"levels", &VirtualTag::levels},
                                                 {"colors", &VirtualTag::colors},
                                                 {"tagId", &VirtualTag::tagId},
                                                 {"owner", &VirtualTag::owner},
                                             });
    return s;
}

base::Json tagStatus(const VirtualTag& tag)
{
    // The status is a constant, because the caller has already found the tag. A tag fresh from the
    // create page has no battery value, so it answers "battery" with null.
    return base::JsonObject{{"status", "OK"},
                            {"battery", orNull(tag.battery)},
                            {"signalStrength", orNull(tag.signalStrength)},
                            {"xSize", orNull(tag.xSize)},
                            {"ySize", orNull(tag.ySize)},
                            {"levels", orNull(tag.levels)},
                            {"colors", orNull(tag.colors)}};
}

void createTables(store::Database& db)
{
    store::createTables(db, {&VirtualTag::schema()});
}

} // namespace dravo::shelf
