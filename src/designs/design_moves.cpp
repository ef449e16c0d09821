/*
 * Answers the requests that copy a design to the caller, move one between folders, and wait for
 * one to arrive. Copying and moving load the records first, return early when there is nothing to
 * do, and store the design through DesignStore::put(), which keeps the visitors' space account. A
 * move also tells the folder pages on both sides, so it must work out the old channel before it
 * changes the record. The waiting page stores nothing: it polls the database and chooses its
 * template by what it found.
 */
#include "designs/design_moves.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "push/pub_sub.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"

#include <set>
#include <thread>

namespace dravo::designs {

namespace {

base::Logger& log()
{
    return base::logger("design");
}

/// A new blob with the content and content type of `key`'s; nothing when `key` holds none.
std::optional<std::string> copyBlob(store::BlobStore& blobs, const std::string& key)
{
    std::optional<std::string> content = blobs.read(key);
    if (!content)
        return std::nullopt;
    // The content decides whether there is a copy. Missing details do not stop it: the type falls
    // back to "application/octet-stream" and the file name stays unset.
    std::optional<store::BlobInfo> info = blobs.info(key);
    return blobs.add(*content,
                     info && info->mime_type ? *info->mime_type : "application/octet-stream",
                     info ? info->filename : std::nullopt);
}

/// Whether `folder` is `id` or lies below it: then `id` cannot move into it.
bool liesWithin(store::Database& db, std::string folder, const std::string& id)
{
    // Walks up the parents from `folder`. If c lies in b and b in a, asking whether c lies within
    // a visits c, b, a and answers true. `seen` ends the walk when stored parents already form a
    // ring, which would otherwise loop for ever.
    std::set<std::string> seen;
    while (!folder.empty() && seen.insert(folder).second) {
        if (folder == id)
            return true;
        std::optional<records::Design> up = store::getByKeyName<records::Design>(db, folder);
        if (!up)
            return false;
        folder = up->parentDesign.value_or("");
    }
    return false;
}

} // namespace

base::Json CopyToMeHandler::process()
{
    const std::string id = request().get("id");
    const std::string user = session.get("user", "");
    auto& db = service<store::Database>();
    std::optional<records::Design> source = store::getByKeyName<records::Design>(db, id);
    if (!source || source->owner.value_or("") == user)
        return id;

    // Charged before its blob is copied: a visitor's copies stop at the visitors' budget.
    const DesignStore designs(services());
    const std::string_view copyOf = "Copy of ";
    // "Copy of " has 8 characters, so 16 bytes are charged on top of what the source takes.
    VisitorSpace::Charge paid = designs.charge(
        user, VisitorSpace::bytesOf(db, *source) + 2 * static_cast<std::int64_t>(copyOf.size()));
    const std::string newId = base::uuid4();
    records::Design copy = records::Design::make(newId, user, source->status.value_or(""));
    copy.name = std::string(copyOf) + source->name.value_or("");
    copy.description = source->description;
    copy.code = source->code;
    copy.preview = source->preview;
    copy.numViews = 1;
    copy.isPublic = false;
    copy.isParent = false;
    // A blob is copied only for a record without code. When the source's blob cannot be read,
    // `blobKey` stays empty and the copy is stored all the same.
    if (!source->hasCode() && source->blobKey) {
        copy.blobKey = copyBlob(service<store::BlobStore>(), *source->blobKey);
        copy.extension = source->extension;
    }
    // Passing `paid` makes put() charge only what differs from the sum already charged.
    designs.put(copy, &paid);
    return newId;
}

void MoveDesignHandler::post(const web::RouteArgs& args)
{
    begin(args);
    auto& db = service<store::Database>();
    const std::string id = request().get("id");
    std::string parent = request().get("parent");
    const std::string sibling = request().get("sibling");

    // A sibling that is found overrides `parent`, even with the top level when it has no folder;
    // one that is not found leaves `parent` as sent.
    if (!sibling.empty())
        if (auto next = store::getByKeyName<records::Design>(db, sibling))
            parent = next->parentDesign.value_or("");
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db, id);
    if (!design)
        return;

    const std::string actor = forceIdentity(currentUser(), request(), response());
    const bool admin = isSignedInAdmin(services(), currentUser());
    auto mayChange = [&](const records::Design& d) {
        return admin || d.owner.value_or("") == actor;
    };
    if (!mayChange(*design))
        throw web::HttpError(403, "Only the owner moves a resource.");

    // All checks on the target come before the first put, so a refused move leaves both records as
    // they were.
    std::optional<records::Design> folder;
    if (!parent.empty()) {
        folder = store::getByKeyName<records::Design>(db, parent);
        if (!folder)
            return;
        if (!mayChange(*folder))
            throw web::HttpError(403, "Only the owner moves a resource into a folder.");
        // Also catches a record moved straight into itself, because the walk starts with `parent`.
        if (liesWithin(db, parent, id))
            throw web::HttpError(400, "A folder cannot move into itself.");
    }

    DesignStore notices(services());
    // Must be read before `parentDesign` changes, because the channel name is derived from the
    // folder, or from the owner at the top level.
    const std::optional<std::string> left = notices.dirChannel(*design);
    // The folder's id is kept with the design: a visitor's move is charged, and one past the
    // visitors' space moves nothing.
    design->parentDesign = parent;
    notices.put(*design);
    // Comes after the design's own put, so a move refused there does not mark the folder as a
    // parent.
    if (folder && !folder->isParent.value_or(false)) {
        folder->isParent = true;
        store::put(db, *folder);
    }

    // Both folders' pages hear of it, so that a list open elsewhere follows.
    const std::optional<std::string> entered = notices.dirChannel(*design);
    // A move within one folder has equal channels, and announce() below then sends the only
    // message. Otherwise the old folder's page is told here and the new one's there.
    if (auto* pubSub = services().find<push::PubSub>(); pubSub && left && left != entered)
        pubSub->publish(*left, changeMessage(*design));
    notices.announce(*design);
}

RelayHandler::RelayHandler()
{
    templateName = "relay.html";
    cacheable = false;
}

bool RelayHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    const std::string designId = request().get("design");
    const std::string dataId = request().get("data");
    base::StopSignal* stop = services().find<base::StopSignal>();
    if (stop)
        answering_ = base::StopSignal::Hold(*stop);
    // True when the server stops meanwhile; without a server's signal (a handler run on its
    // own) it is a plain sleep.
    const auto pause = [&] {
        if (stop)
            return stop->waitFor(wait);
        std::this_thread::sleep_for(wait);
        return false;
    };
    bool parsed = false;
    // With 15 tries and a wait of 1 second there are 14 pauses, so the page waits about 14 seconds
    // at most, besides the look-ups themselves.
    for (int attempt = 0; attempt < tries; ++attempt) {
        try {
            auto design =
                store::getByKeyName<records::Design>(service<store::Database>(), designId);
            if (design && design->code) {
                const base::Json code = base::parseJson(*design->code);
                // Set before the form is looked into, so a design that parses but lacks the
                // expected form still counts as found and gets "relay.html".
                parsed = true;
                const base::Json* data = code.items().at(0).at("form").find("label_data");
                if (data && data->isText() && data->text() == dataId)
                    break;
            }
        } catch (const std::exception&) {
            // An exception costs one try, not the page: the design may be complete at the next
            // look.
            log().debug("Relay: design {} is not readable yet", designId);
        }
        if (attempt + 1 >= tries)
            break;
        if (pause()) {
            log().debug("Relay: the server stops, design {} is not waited for", designId);
            break;
        }
    }
    if (!parsed)
        templateName = "missing.html";
    template_values["designId"] = designId;
    template_values["dataId"] = dataId;
    return true;
}

} // namespace dravo::designs
