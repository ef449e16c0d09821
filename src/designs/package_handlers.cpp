/*
 * Packs stored designs into zip archives for download and imports uploaded ones, either through a
 * queue or at once. The queued way takes two requests: ImportHandler checks the stored package and
 * adds a task carrying just its id and user, then ProcessImportHandler loads the bytes again and
 * stores the resources. ImportServiceHandler does the same work within one request and returns the
 * result to the caller. Both halves of the queued way fetch their bytes through packageBytes, so
 * the ownership test runs again when the task does.
 */
#include "designs/package_handlers.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "designs/package.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "web/task_queue.h"

namespace dravo::designs {

namespace status = records::design_status;

namespace {

base::Logger& log()
{
    return base::logger("package");
}

/// The package `id` of `owner` and its bytes, or nothing.
std::optional<std::string> packageBytes(const web::Services& services, const std::string& id,
                                        const std::string& owner)
{
    const std::optional<records::Design> package =
        store::getByKeyName<records::Design>(services.get<store::Database>(), id);
    // The tests run left to right, so the record is dereferenced after it is known to exist, and
    // blobKey is known to be set before the read below. A record without an owner is refused too,
    // because an empty optional never equals a string.
    if (!package || !package->is(status::Package) || package->owner != owner || !package->blobKey)
        return std::nullopt;
    return services.get<store::BlobStore>().read(*package->blobKey);
}

} // namespace

void PackageHandler::get(const web::RouteArgs& args)
{
    begin(args);
    const std::string id = request().get("id");
    const std::optional<records::Design> design =
        store::getByKeyName<records::Design>(service<store::Database>(), id);
    if (!design || design->is(status::Deleted))
        throw web::HttpError(404, "No such design");
    const std::string acting = forceIdentity(currentUser(), request(), response());
    if (!mayChange(services(), currentUser(), acting, *design))
        throw web::HttpError(403, "Only the owner of a design may export it");
    std::string zip;
    try {
        zip =
            exportPackage(services(), id,
                          {.userId = acting, .admin = isSignedInAdmin(services(), currentUser())});
    } catch (const base::KeyError& e) {
        // Catch clauses are tried in order: a KeyError has to be met here to become 404 before the
        // general clause turns the remaining errors into a logged 500.
        throw web::HttpError(404, e.what());
    } catch (const base::Error& e) {
        log().exception("Package of {}", id);
        throw web::HttpError(500, std::string("The package could not be made: ") + e.what());
    }
    // A missing name and an empty one both fall back to the id, so a nameless design "a1"
    // downloads as "a1.zip".
    const std::string name = design->name.value_or("").empty() ? id : *design->name;
    response().setContentType("application/zip");
    response().markAsContent();
    // The `filename*` form takes percent-encoded UTF-8, which lets a name outside ASCII pass
    // through a header: "Ä" travels as %C3%84.
    response().headers().set("Content-Disposition", "attachment; filename*=UTF-8''" +
                                                        base::percentEncode(name + ".zip", ""));
    response().write(zip);
}

bool ImportHandler::prepare()
{
    // The base step has to succeed first, since userId is dereferenced right below it.
    if (!UserRequestHandler::prepare())
        return false;
    const std::string id = request().get("id");
    const std::optional<std::string> zip = packageBytes(services(), id, *userId);
    if (!zip)
        throw web::HttpError(404, "No such package of yours");
    // Checked here as well, so that the page can say at once what is wrong with a package.
    try {
        checkPackage(config(), *zip);
    } catch (const base::ValueError& e) {
        throw web::HttpError(400, e.what());
    }
    service<web::TaskQueue>().add("/processImport", {{"id", id}, {"userId", *userId}});
    response().setContentType("application/json");
    response().write(R"({"queued": true})");
    // The answer is already complete here, so success also ends in false; this method never
    // returns true.
    return false;
}

void ProcessImportHandler::process()
{
    const std::string id = request().get("id");
    const std::string userId = request().get("userId");
    const std::optional<std::string> zip = packageBytes(services(), id, userId);
    // The user's request was answered when the task was queued, so a package deleted in between
    // can only be logged.
    if (!zip) {
        log().warning("Package {} of {} is not there to import", id, userId);
        return;
    }
    try {
        const ImportResult result = importPackage(services(), "", *zip, userId);
        for (const std::string& skipped : result.skipped)
            log().warning("Package {}: {}", id, skipped);
    } catch (const base::ValueError& e) {
        log().error("Package {} of {} was not imported: {}", id, userId, e.what());
    }
}

base::Json ImportServiceHandler::process()
{
    // Read where it arrived: a large package is not copied into memory.
    std::optional<std::string_view> zip = request().findBytesView("package");
    // The field "package" wins, then the first uploaded file under whatever field name, then the
    // raw body. After these steps `zip` has a value, so the dereference below holds even for a
    // request that carried no file.
    if (!zip && !request().files().empty())
        zip = request().files().front().data;
    if (!zip)
        zip = request().body();
    try {
        // A visitor's token is his identity's: his previews wait in his address's turns.
        return importPackage(services(), "", *zip, grant->user, {},
                             previewGroup(grant->user, request()))
            .toJson();
    } catch (const base::ValueError& e) {
        throw web::HttpError(400, e.what());
    }
}

} // namespace dravo::designs
