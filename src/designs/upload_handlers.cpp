#include "designs/upload_handlers.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/data_parser_handler.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "designs/upload_check.h"
#include "form/key_access.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "web/application.h"
#include "web/request.h"

#include <algorithm>

namespace dravo::designs {

namespace {

base::Logger& log()
{
    return base::logger("design");
}

constexpr const char* kReloadScript =
    "<script language='JavaScript'>window.parent.location.reload(true);</script>";

/// The message that refuses a replacement the uploader may not make.
constexpr const char* kForeignDesign = "You may not replace the content of this resource.";

/// Percent-encoding for the paths of the upload: "/" and "~" stay, digits are upper case.
std::string quote(std::string_view text)
{
    return base::percentEncode(text, "/");
}

/// Whether another design record still names the blob `key`.
bool blobInUse(store::Database& db, const std::string& key, const std::string& exceptId)
{
    for (const records::Design& other : store::Query<records::Design>(db).filter("blobKey =", key))
        if (other.id.value_or("") != exceptId)
            return true;
    return false;
}

} // namespace

bool refuseLongSlot(const web::Services& services, const web::Request& request,
                    web::Response& response, std::string_view successPath, bool json)
{
    if (successPath.size() <= kMaxSlotPathBytes)
        return false;
    log().info("Refused an upload slot of {} bytes for {}", successPath.size(),
               request.clientAddress());
    web::answerRefusal(services, request, response, 414, kSlotTooLongText, json);
    return true;
}

bool isJobUpload(std::string_view successPath)
{
    return successPath.starts_with("/job?");
}

std::optional<web::SignedInUser> UploadHandler::signedInUser()
{
    if (!userLooked_) {
        if (const auto* identity = services().find<web::Identity>())
            user_ = identity->currentUser(request(), response());
        userLooked_ = true;
    }
    return user_;
}

void UploadHandler::get(const web::RouteArgs&)
{
    if (std::string id = request().get("id"); !id.empty()) {
        response().setContentType("text/html; charset=utf-8");
        response().write("<script language='JavaScript'>window.parent.window.UploadComplete('" +
                         base::scriptStringEscape(id) + "');</script>");
        return;
    }
    const std::string kind = request().get("type");
    std::string userId = forceIdentity(signedInUser(), request(), response());
    // An Admin working on another user's design list uploads into that user's designs, where
    // the list shows the file; anybody else's `forUser` means nothing.
    if (std::string forUser = request().get("forUser");
        !forUser.empty() && isSignedInAdmin(services(), signedInUser()))
        userId = forUser;
    const std::string successPath = "/upload?type=" + quote(kind) + "&user=" + quote(userId) +
                                    "&scheme=" + quote(request().origin());
    if (refuseLongSlot(services(), request(), response(), successPath))
        return;
    auto* visitors = services().find<VisitorSpace>();
    const std::string group = web::addressGroup(request().clientAddress());
    if (visitors)
        visitors->openSlot(userId, group);
    std::string url;
    bool told = false;
    try {
        store::BlobStore& blobs = service<store::BlobStore>();
        // One block: the slot counts as made once its commit went through.
        store::DbAccess block(blobs.database());
        url = blobs.createUploadUrl(successPath);
        if (visitors) {
            const std::size_t start = std::string_view("/eeupload/").size();
            visitors->slotMade(userId, group, url.substr(start, url.find('?') - start));
            told = true;
        }
    } catch (...) {
        if (visitors && !told)
            visitors->slotNotMade(userId, group);
        throw;
    }
    response().setContentType("text/javascript");
    response().write(base::toJson(base::JsonObject{{"url", url}}));
}

void UploadHandler::post(const web::RouteArgs&)
{
    const std::vector<store::BlobInfo> list = uploads();
    if (list.empty())
        throw web::HttpError(400, "No upload slot was filled by this request.");

    const std::string id = base::uuid4();
    const std::string designId = request().get("designid");
    std::optional<std::string> error;
    for (const store::BlobInfo& upload : list)
        if (std::optional<std::string> refused = check(upload, id, designId))
            error = std::move(refused);

    // The redirects keep to this server unless the page named its own origin.
    const std::string scheme = request().get("scheme");
    const std::string prefix = scheme == request().origin() ? scheme : "";
    if (error)
        response().redirect(prefix + "/uploadError?error=" + quote(*error));
    else if (!designId.empty())
        response().write(kReloadScript);
    else
        response().redirect(prefix + "/upload?id=" + quote(id));
}

std::optional<std::string> UploadHandler::check(const store::BlobInfo& upload,
                                                const std::string& id, const std::string& designId)
{
    auto& blobs = service<store::BlobStore>();
    const std::string& uploadKey = upload.key();
    log().debug("Upload {}", uploadKey);
    if (!designId.empty())
        return replace(upload, designId);

    const std::string kind = upload.type.value_or("");
    CheckedUpload checked;
    try {
        checked = checkContent(upload, kind);
    } catch (const UploadRefused& refused) {
        blobs.remove(uploadKey);
        return refused.what();
    }

    std::string name = request().get("fileName");
    records::Design design = records::Design::make(id, upload.user.value_or(""), kind);
    design.description = request().get("fileDescription");
    design.blobKey = uploadKey;
    design.name = name.empty() ? kind : name;
    design.extension = checked.extension;
    try {
        DesignStore(services()).put(design, &prepaid_);
    } catch (const web::OutOfRoom&) {
        blobs.remove(uploadKey); // nothing of it stays
        throw;
    }
    if (checked.structure)
        service<store::MemoryCache>().set(kAnalyzerCache, id, *checked.structure);
    DesignStore(services()).announce(design);
    return std::nullopt;
}

CheckedUpload UploadHandler::checkContent(const store::BlobInfo& upload, std::string_view kind)
{
    return checkUpload(service<base::Config>(), kind,
                       service<store::BlobStore>().read(upload.key()).value_or(""));
}

std::optional<std::string> UploadHandler::replace(const store::BlobInfo& upload,
                                                  const std::string& designId)
{
    auto& blobs = service<store::BlobStore>();
    auto& db = service<store::Database>();
    const std::string& uploadKey = upload.key();
    const std::string kind = upload.type.value_or("");
    const std::string owner = upload.user.value_or("");

    // Only the owner, or the signed-in Admin who asked for the slot, replaces content, and only
    // with content of the record's own kind: a font is never replaced by an unchecked file.
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db, designId);
    const std::optional<web::SignedInUser> user = signedInUser();
    const bool admin = user && user->id == owner && isSignedInAdmin(services(), user);
    if (!design || !(design->owner.value_or("") == owner || admin) || !design->is(kind)) {
        blobs.remove(uploadKey);
        return std::string(kForeignDesign);
    }
    CheckedUpload checked;
    try {
        checked = checkContent(upload, kind);
    } catch (const UploadRefused& refused) {
        blobs.remove(uploadKey);
        return refused.what();
    }

    const std::string oldKey = design->blobKey.value_or("");
    design->blobKey = uploadKey;
    design->extension = checked.extension;
    DesignStore(services()).put(*design, &prepaid_);
    if (checked.structure)
        service<store::MemoryCache>().set(kAnalyzerCache, designId, *checked.structure);
    if (auto* keyed = services().find<form::KeyAccessors>())
        keyed->clear();
    if (!oldKey.empty() && oldKey != uploadKey && !blobInUse(db, oldKey, designId))
        blobs.remove(oldKey);
    DesignStore(services()).announce(*design);
    return std::nullopt;
}

namespace {

/// Whether `slot` is an upload slot that waits for its content.
bool isOpenSlot(store::BlobStore& blobs, const std::optional<store::BlobInfo>& slot)
{
    return slot && slot->success_path && !slot->success_path->empty() &&
           !blobs.hasContent(slot->key());
}

const char* const kNoUploadExpected = "No upload is expected here.";

} // namespace

void EeUploadHandler::checkHead(const web::RouteArgs& args)
{
    UploadHandler::checkHead(args);
    if (request().method() != "POST")
        return;
    auto& blobs = service<store::BlobStore>();
    if (!isOpenSlot(blobs, blobs.info(args.at(0))))
        throw web::HttpError(404, kNoUploadExpected);
}

void EeUploadHandler::post(const web::RouteArgs& args)
{
    auto& blobs = service<store::BlobStore>();
    const std::string& key = args.at(0);
    std::optional<store::BlobInfo> slot = blobs.info(key);
    if (!isOpenSlot(blobs, slot))
        throw web::HttpError(404, kNoUploadExpected);
    const std::string successPath = *slot->success_path;
    // A job file comes in the job page's own field, with its own file name; the job checks it.
    const bool toJob = isJobUpload(successPath);
    const web::UploadedFile* file = request().file(toJob ? "data" : "fileContent");
    if (!file)
        throw web::HttpError(400, "The upload holds no file.");
    // Checked before the store takes any of it, and outside the block, which a large file would
    // hold for long.
    bool refused = false;
    if (!toJob) {
        try {
            checked_ = checkUpload(service<base::Config>(), slot->type.value_or(""), file->data);
        } catch (const UploadRefused& refusal) {
            checked_ = refusal;
            refused = true;
        }
    }
    // Charged before the store takes any of it, so that visitors' files stop at their budget:
    // the file with its name and type, and the design's record that will name it.
    if (!toJob && !refused) {
        store::BlobInfo filled;
        filled.size = static_cast<std::int64_t>(file->data.size());
        filled.filename = request().get("fileName");
        filled.mime_type = file->contentType.empty() ? slot->mime_type : file->contentType;
        const std::size_t name = std::max(filled.filename->size(), slot->type.value_or("").size());
        prepaid_ = DesignStore(services())
                       .charge(slot->user.value_or(""),
                               kRecordBytes + VisitorSpace::blobBytes(filled) +
                                   static_cast<std::int64_t>(
                                       2 * name + request().get("fileDescription").size()));
    }
    {
        // One block: the test for an open slot and its filling cannot be split by another post.
        store::DbAccess claim(blobs.database());
        slot = blobs.info(key);
        if (!isOpenSlot(blobs, slot))
            throw web::HttpError(404, kNoUploadExpected);
        slot->filename = toJob ? file->fileName : request().get("fileName");
        if (!file->contentType.empty())
            slot->mime_type = file->contentType;
        slot->size = static_cast<std::int64_t>(file->data.size());
        if (refused) {
            blobs.remove(key);
        } else {
            blobs.putInfo(*slot);
            // What the store has taken of a spooled upload need not stay in memory.
            blobs.write(key, file->data,
                        [this](std::string_view piece) { request().releaseBody(piece); });
        }
        if (auto* visitors = services().find<VisitorSpace>())
            visitors->slotClosed(slot->user.value_or(""), key);
    }
    if (toJob) {
        handOn(key, successPath);
        return;
    }
    blobKey_ = key;
    claimed_ = std::move(slot);
    UploadHandler::post(args);
}

CheckedUpload EeUploadHandler::checkContent(const store::BlobInfo& upload, std::string_view kind)
{
    if (upload.key() != blobKey_)
        return UploadHandler::checkContent(upload, kind);
    if (const auto* refusal = std::get_if<UploadRefused>(&checked_))
        throw *refusal;
    return std::get<CheckedUpload>(checked_);
}

void EeUploadHandler::handOn(const std::string& key, const std::string& successPath)
{
    auto& blobs = service<store::BlobStore>();
    const auto q = successPath.find('?');
    web::RouteArgs args;
    std::unique_ptr<web::RequestHandler> target = app().handlerFor(successPath.substr(0, q), args);
    auto* receiver = dynamic_cast<web::HandedUploads*>(target.get());
    if (!receiver) {
        blobs.remove(key);
        throw web::HttpError(500, "The upload has no receiver.");
    }
    // The address's own query ("type", "user", both empty for a job) came first; the job
    // reads what the form sent under those names.
    for (const char* name : {"type", "user"})
        if (const std::vector<std::string> values = request().getAll(name); values.size() > 1)
            request().setParam(name, values[1]);
    // The success path's parameters stand over what the form sent, as the slot's maker set them.
    for (const std::string& pair : base::split(successPath.substr(q + 1), '&')) {
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        request().setParam(
            base::percentDecode(pair.substr(0, eq), true),
            eq == std::string::npos ? "" : base::percentDecode(pair.substr(eq + 1), true));
    }
    std::optional<store::BlobInfo> stored = blobs.info(key);
    receiver->handOver("data", stored ? std::vector<store::BlobInfo>{*stored}
                                      : std::vector<store::BlobInfo>{});
    target->dispatch(app(), request(), response(), args);
}

std::vector<store::BlobInfo> EeUploadHandler::uploads(const std::string&)
{
    // The slot as claimed: one whose content was refused is already gone from the store.
    if (blobKey_.empty() || !claimed_)
        return {};
    return {*claimed_};
}

} // namespace dravo::designs
