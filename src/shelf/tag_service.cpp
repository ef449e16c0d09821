/*
 * Answers requests for one virtual tag out of the database. Both verbs first pass admit, which
 * sets up the request and checks the token; just then may `grant` be read for the user. The tag is
 * looked up by that user and the id in the route, and the reply is its status as JSON. A POST
 * stores the uploaded picture before it answers.
 */
#include "shelf/tag_service.h"

#include "base/text.h"
#include "shelf/virtual_tag.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::shelf {

namespace {

std::optional<VirtualTag> findTag(store::Database& db, const std::string& owner,
                                  const web::RouteArgs& args)
{
    const std::string tagId = args.empty() ? std::string() : args.front();
    // The owner is part of the filter, so another user's tag looks the same as one that does not
    // exist: both end as 404.
    return store::Query<VirtualTag>(db).filter("owner =", owner).filter("tagId =", tagId).get();
}

} // namespace

bool TagHandler::admit(const web::RouteArgs& args)
{
    begin(args);
    handleCrossDomain();
    return verify();
}

void TagHandler::answer(const VirtualTag& tag)
{
    response().setContentType("application/json");
    response().write(base::toJson(tagStatus(tag)));
}

void TagHandler::get(const web::RouteArgs& args)
{
    if (!admit(args))
        return;
    if (std::optional<VirtualTag> tag = findTag(service<store::Database>(), grant->user, args))
        answer(*tag);
    else
        response().error(404, "Not found");
}

void TagHandler::post(const web::RouteArgs& args)
{
    if (!admit(args))
        return;
    const web::UploadedFile* bitmap = request().file("bitmap");
    if (!bitmap) {
        response().error(400, "The file field \"bitmap\" is missing");
        return;
    }
    store::Database& db = service<store::Database>();
    std::optional<VirtualTag> tag = findTag(db, grant->user, args);
    if (!tag) {
        response().error(404, "Not found");
        return;
    }
    tag->image = base::base64Encode(bitmap->data);
    store::put(db, *tag); // a failed write throws, and the request ends with 500
    answer(*tag);
}

} // namespace dravo::shelf
