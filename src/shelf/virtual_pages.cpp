/*
 * Serves the pages around virtual tags: a list for the signed-in user, a form target that creates
 * tags, and a fixed picture. The first two run the base class's prepare before their own work and
 * stop when it returns false, because `userId` is read after that. Listing fills a template value
 * and lets the page go on, while creating ends in a redirect back to the list.
 */
#include "shelf/virtual_pages.h"

#include "base/crypto.h"
#include "base/text.h"
#include "shelf/virtual_tag.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::shelf {

namespace {

// An unset field becomes JSON null, so each tag object has the same keys.
template <class T>
base::Json orNull(const std::optional<T>& value)
{
    return value ? base::Json(*value) : base::Json();
}

// Spaces around the number are allowed. The error names the parameter, so the user can tell which
// of the four was refused.
std::int64_t wholeNumber(const web::Request& request, std::string_view name)
{
    if (std::optional<std::int64_t> v = base::parseInt(base::trim(request.get(name))))
        return *v;
    throw web::HttpError(400, std::string(name) + " must be a whole number");
}

} // namespace

bool ListVirtualsHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    base::Json tags = base::Json::array();
    for (const VirtualTag& t :
         store::Query<VirtualTag>(service<store::Database>()).filter("owner =", *userId))
        tags.push(base::JsonObject{{"id", orNull(t.id)},
                                   {"tagId", orNull(t.tagId)},
                                   {"xSize", orNull(t.xSize)},
                                   {"ySize", orNull(t.ySize)},
                                   {"levels", orNull(t.levels)},
                                   {"colors", orNull(t.colors)},
                                   {"battery", orNull(t.battery)},
                                   {"signalStrength", orNull(t.signalStrength)},
                                   {"image", orNull(t.image)}});
    template_values["virtualTags"] = std::move(tags);
    return true;
}

bool CreateVirtualTags::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    // Every value is checked before the first tag, so a refused request stores nothing.
    const std::int64_t count = wholeNumber(request(), "count");
    const std::int64_t xSize = wholeNumber(request(), "xSize");
    const std::int64_t ySize = wholeNumber(request(), "ySize");
    const std::int64_t levels = wholeNumber(request(), "levels");
    if (count > maxCount)
        throw web::HttpError(400, "At most 1000 tags can be made at once");

    store::Database& db = service<store::Database>();
    // A count of 0 stores nothing and still leads to the redirect.
    for (std::int64_t i = 0; i < count; ++i) {
        VirtualTag tag;
        tag.id = base::uuid4();
        // The random id doubles as the record's key, so a new tag does not replace an earlier one.
        tag.key_name = tag.id;
        tag.owner = *userId;
        tag.xSize = xSize;
        tag.ySize = ySize;
        tag.levels = levels;
        tag.colors = "GRAY";
        // Tags made here share this tag id, so for a user with several of them the tag service
        // answers with the first it finds.
        tag.tagId = "QLX1";
        store::put(db, tag); // a failed write throws: the request ends with 500
    }
    response().redirect("/listVirtuals");
    // The redirect is already the answer, so no page is to follow.
    return false;
}

void VirtualEslHandler::get(const web::RouteArgs&)
{
    response().redirect("/static/images/dravo.png");
}

} // namespace dravo::shelf
