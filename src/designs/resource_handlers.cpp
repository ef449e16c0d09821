/*
 * Deletes and renames design records and creates folders, answering each request with a change
 * message as JSON. The request handlers share one order: load the record, refuse a missing one,
 * settle the acting identity, test the right to change, and only then write through DesignStore.
 * Deleting a folder spreads downwards by tasks, one level for each task, so the request itself
 * returns without waiting for the contents. The task tests no rights of its own; that happened on
 * the folder where the delete began.
 */
#include "designs/resource_handlers.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/task_queue.h"

namespace dravo::designs {

namespace {

namespace status = records::design_status;

void answerJson(web::Response& response, const base::Json& value)
{
    response.setContentType("application/json");
    response.write(base::toJson(value));
}

void queueDeleteChilds(const web::Services& services, const records::Design& folder)
{
    // The queue is optional here: without one the folder is still deleted, but nothing below it
    // is.
    if (auto* tasks = services.find<web::TaskQueue>())
        tasks->add("/deleteChilds", {{"id", folder.id.value_or("")}});
}

} // namespace

void DeleteDesignHandler::get(const web::RouteArgs& args)
{
    begin(args);
    auto& db = service<store::Database>();
    std::optional<records::Design> design =
        store::getByKeyName<records::Design>(db, request().get("id"));
    // A deleted record still exists under its key, so its status has to be tested as well; a
    // second delete of the same id gets 404. This stands before the rights test, so an unknown id
    // is 404 for everyone.
    if (!design || design->is(status::Deleted))
        throw web::HttpError(404, "There is no such resource.");
    const std::string actingId = forceIdentity(currentUser(), request(), response());
    if (!mayChange(services(), currentUser(), actingId, *design))
        throw web::HttpError(403, "Only its owner may delete this resource.");
    base::Json msg = DesignStore(services()).markDeleted(*design, service<store::BlobStore>());
    // isParent and the id are read after markDeleted, which therefore has to leave both in the
    // record.
    if (design->isParent.value_or(false))
        queueDeleteChilds(services(), *design);
    answerJson(response(), msg);
}

void ProcessDeleteChilds::process()
{
    auto& db = service<store::Database>();
    const DesignStore designs(services());
    // One run covers the direct children only. With G in F and H in G, the task for F marks G and
    // queues G, whose own task marks H. Leaving out deleted records makes a repeated run harmless
    // and ends a loop: if F also lay in G, the task for G would no longer find F.
    for (records::Design child : store::Query<records::Design>(db)
                                     .filter("parentDesign =", request().get("id"))
                                     .filter("status !=", status::Deleted)) {
        designs.markDeleted(child, service<store::BlobStore>());
        if (child.isParent.value_or(false))
            queueDeleteChilds(services(), child);
    }
}

void RenameDesignHandler::post(const web::RouteArgs& args)
{
    begin(args);
    auto& db = service<store::Database>();
    std::optional<records::Design> design =
        store::getByKeyName<records::Design>(db, request().get("id"));
    if (!design || design->is(status::Deleted))
        throw web::HttpError(404, "There is no such resource.");
    const std::string actingId = forceIdentity(currentUser(), request(), response());
    if (!mayChange(services(), currentUser(), actingId, *design))
        throw web::HttpError(403, "Only its owner may rename this resource.");
    design->name = request().get("name");
    // An absent description keeps the old text, whereas one sent empty clears it.
    if (std::optional<std::string> description = request().find("description"))
        design->description = *description;
    const DesignStore designs(services());
    try {
        designs.storeDesign(*design);
    } catch (const DesignTooLarge& large) {
        throw designTooLarge(services(), request(), large.limit());
    } catch (const base::ValueError&) {
        throw web::HttpError(400, "The label description of this design has no form to hold "
                                  "its name.");
    }
    // Covers records without a preview, folders among them, which would otherwise be renamed
    // without their list hearing of it. An absent preview and an empty one count alike.
    if (!design->preview || design->preview->empty())
        designs.announce(*design);
    answerJson(response(), changeMessage(*design));
}

void CreateFolderHandler::post(const web::RouteArgs& args)
{
    begin(args);
    auto& db = service<store::Database>();
    std::string id = request().get("id");
    if (id.empty())
        id = base::uuid4();
    // No status is tested, so the id of a deleted record remains taken. The test must precede
    // storing, as the page may choose the id.
    if (store::getByKeyName<records::Design>(db, id))
        throw web::HttpError(409, "That id is taken.");
    const std::string actingId = forceIdentity(currentUser(), request(), response());
    const std::string parent = request().get("parent");
    // A folder's list holds its owner's records only, so a folder made inside another belongs
    // to that folder's owner, and one an Admin makes on another user's list to that user:
    // otherwise it would be stored where no list ever shows it.
    std::string owner = actingId;
    // A parent decides the owner alone, and `forUser` is then not read. An Admin adding to a
    // folder of user U creates a record owned by U. Without a parent, `forUser` from anyone but a
    // signed-in Admin is ignored rather than refused, and the folder goes to the acting user.
    if (!parent.empty()) {
        std::optional<records::Design> folder = store::getByKeyName<records::Design>(db, parent);
        if (!folder || !folder->is(status::Folder))
            throw web::HttpError(404, "There is no such folder.");
        if (!mayChange(services(), currentUser(), actingId, *folder))
            throw web::HttpError(403, "Only its owner may add to this folder.");
        owner = folder->owner.value_or(actingId);
    } else if (std::string forUser = request().get("forUser");
               !forUser.empty() && isSignedInAdmin(services(), currentUser())) {
        owner = forUser;
    }
    records::Design folder = records::Design::make(id, owner, status::Folder);
    folder.name = request().get("name");
    folder.description = "";
    folder.parentDesign = parent;
    // The delete handlers look at this flag, not at the status, when deciding whether to queue the
    // contents; a folder without it would leave its children behind.
    folder.isParent = true;
    const DesignStore designs(services());
    designs.storeDesign(folder, false, true);
    designs.announce(folder);
    answerJson(response(), changeMessage(folder));
}

} // namespace dravo::designs
