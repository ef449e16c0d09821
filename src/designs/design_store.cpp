/*
 * Stores and deletes design records, tells open pages about the changes and keeps the account of
 * the space that visitors' records take. Writes made through DesignStore pass through put(), which
 * charges the difference between the old and the new record in the same write turn as the store
 * itself. Around it stand helpers that derive push channel names, turn records into JSON and word
 * the answer for a design that is too large. Push, task queue and visitor accounting are optional:
 * without them the records are still stored, only the extra step falls away.
 */
#include "designs/design_store.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"
#include "designs/identity.h"
#include "net/http_server.h"
#include "push/pub_sub.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/request.h"
#include "web/services.h"
#include "web/task_queue.h"

#include <utility>

namespace dravo::designs {

namespace {

// Keeps "not set" apart from "empty": a missing value becomes JSON null, an empty text stays "".
base::Json textOrNull(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

/// Writes the record's name and description into the form of the first command.
void writeNameIntoCode(records::Design& design)
{
    base::Json code = base::parseJson(design.code.value_or(""));
    base::Json* form = nullptr;
    // `form` points into `code`, so the edits below change `code` itself; `code` must not be
    // reassigned or resized while the pointer is in use.
    if (code.isArray() && code.size() > 0 && code[0].isObject())
        form = code[0].find("form");
    if (!form || !form->isObject())
        throw base::ValueError("the label description of design " + design.id.value_or("") +
                               " has no form in its first command");
    form->members().set("label_description", textOrNull(design.description));
    form->members().set("name", textOrNull(design.name));
    // The text is written anew from the parsed values, so its length can differ from what came in.
    // Callers must measure it after this step.
    design.code = base::toJson(code);
}

base::Json deletedMessage(const records::Design& design)
{
    base::Json msg = base::Json::object();
    msg["id"] = textOrNull(design.id);
    msg["type"] = records::design_status::Deleted;
    return msg;
}

} // namespace

std::optional<std::string> getDirChannelName(const base::Config& config, std::string_view id,
                                             std::string_view parent)
{
    // Without a configured key there are no channels at all, and the callers then skip publishing.
    const base::Json* key = config.find("user.CHANNEL_DIR_KEY");
    if (!key || !key->isText() || key->text().empty())
        return std::nullopt;
    // The folder wins over the owner: owner "u1" and folder "f7" give the channel of "f7", while
    // the same owner at the top level gives that of "u1".
    std::string_view subject = parent.empty() ? id : parent;
    if (subject.empty())
        return std::nullopt;
    // HMAC-MD5 yields 16 bytes, hence 32 hex digits. The same key and subject give the same name
    // each time, so sender and listener can derive it independently.
    return base::toHex(base::hmacMd5(key->text(), subject));
}

base::Json changeMessage(const records::Design& design)
{
    base::Json msg = base::Json::object();
    msg["id"] = textOrNull(design.id);
    msg["type"] = textOrNull(design.status);
    msg["name"] = textOrNull(design.name);
    msg["description"] = textOrNull(design.description);
    msg["timestamp"] = design.timestamp ? base::Json(design.timestamp->toText()) : base::Json();
    // An unset flag is sent as false here, whereas designValues() passes it on as null.
    msg["isParent"] = design.isParent.value_or(false);
    msg["preview"] = "/imgpreview?designId=" + design.id.value_or("");
    return msg;
}

std::string labelFormText(const base::Json& code, std::string_view key)
{
    // Every shape that does not fit yields "", so a caller cannot tell a missing field from an
    // empty one or from one that is not text.
    if (!code.isArray() || code.size() == 0 || !code[0].isObject())
        return "";
    const base::Json* form = code[0].find("form");
    const base::Json* value = form && form->isObject() ? form->find(key) : nullptr;
    return value && value->isText() ? value->text() : "";
}

bool isUntitled(const records::Design& design)
{
    // A record with no name at all does not count as untitled, because an unset optional never
    // equals a value.
    return design.is(records::design_status::Design) && design.name == kUnnamedDesign;
}

base::Json designValues(const records::Design& design)
{
    auto time = [](const std::optional<base::DateTime>& t) {
        return t ? base::Json(t->toText()) : base::Json();
    };
    auto flag = [](const std::optional<bool>& b) { return b ? base::Json(*b) : base::Json(); };
    base::Json v = base::Json::object();
    v["id"] = textOrNull(design.id);
    v["name"] = textOrNull(design.name);
    v["description"] = textOrNull(design.description);
    v["timestamp"] = time(design.timestamp);
    v["created"] = time(design.created);
    v["owner"] = textOrNull(design.owner);
    v["status"] = textOrNull(design.status);
    v["code"] = textOrNull(design.code);
    v["blobKey"] = textOrNull(design.blobKey);
    v["template"] = textOrNull(design.templateGroup);
    v["parentDesign"] = textOrNull(design.parentDesign);
    v["isParent"] = flag(design.isParent);
    v["preview"] = textOrNull(design.preview);
    v["numViews"] = design.numViews ? base::Json(*design.numViews) : base::Json();
    v["isPublic"] = flag(design.isPublic);
    v["driveId"] = textOrNull(design.driveId);
    v["extension"] = textOrNull(design.extension);
    return v;
}

base::Json designValues(records::Design&& design)
{
    // Takes the code out before the other fields are copied, so that a long label description is
    // moved into the result and not duplicated. exchange() also leaves the record's `code` unset;
    // a plain move would leave it set, with unspecified text. The null that the copying overload
    // writes for "code" is replaced below.
    std::optional<std::string> code = std::exchange(design.code, std::nullopt);
    base::Json v = designValues(std::as_const(design));
    v["code"] = code ? base::Json(std::move(*code)) : base::Json();
    return v;
}

std::string previewGroup(std::string_view owner, const web::Request& request)
{
    // A signed-in owner is a group of one. Temporary identities are grouped by client address, so
    // that many identities from one address group share a turn.
    if (!isTmpIdentity(owner))
        return std::string(owner);
    return "visitors at " + web::addressGroup(request.clientAddress());
}

// Configuration and database are fetched with get(); the other three come from find() as pointers
// that may be null, which is why the methods test them before use.
DesignStore::DesignStore(const web::Services& services)
    : DesignStore(services.get<base::Config>(), services.get<store::Database>(),
                  services.find<push::PubSub>(), services.find<web::TaskQueue>(),
                  services.find<VisitorSpace>())
{
}

DesignStore::DesignStore(const base::Config& config, store::Database& db, push::PubSub* pubSub,
                         web::TaskQueue* tasks, VisitorSpace* visitors)
    : config_(config), db_(db), pubSub_(pubSub), tasks_(tasks), visitors_(visitors)
{
}

void DesignStore::put(records::Design& design, VisitorSpace::Charge* prepaid) const
{
    if (!visitors_) {
        store::put(db_, design);
        // Nothing is charged without an account, but the caller's charge is still marked as kept,
        // as on the other path.
        if (prepaid)
            prepaid->keep();
        return;
    }
    // Declared outside the block, so it is destroyed only after `block` has ended, also when the
    // put throws.
    VisitorSpace::Charge change;
    {
        // One write turn: another store of the same record cannot come between the look at
        // what it held and the put, so that each change is charged once.
        store::DbAccess block(db_);
        // The account to charge, which is not always the record's new owner: it switches back to
        // the old one when a visitor's record passes to a user.
        std::string owner = design.owner.value_or("");
        std::int64_t before = 0;
        if (design.key_name)
            if (const std::optional<records::Design> old =
                    store::getByKeyName<records::Design>(db_, *design.key_name);
                old && isTmpIdentity(old->owner.value_or(""))) {
                before = VisitorSpace::bytesOf(db_, *old);
                if (!isTmpIdentity(owner))
                    owner = *old->owner; // leaves the visitors: what it held is freed
            }
        const std::int64_t after =
            isTmpIdentity(design.owner.value_or("")) ? VisitorSpace::bytesOf(db_, design) : 0;
        // Examples: a visitor's record growing from 1000 to 1500 bytes is charged 500. The same
        // record handed to a user has `after` 0, so -1000 goes to the visitor. A new record of
        // 1500 with 1500 prepaid is charged 0. The charge comes before the put, so that a refusal
        // stores nothing, and is kept only once the put has returned.
        change = visitors_->charge(owner, after - before - (prepaid ? prepaid->bytes() : 0));
        store::put(db_, design);
        change.keep();
        if (prepaid)
            prepaid->keep();
    }
}

VisitorSpace::Charge DesignStore::charge(std::string_view owner, std::int64_t bytes) const
{
    return visitors_ ? visitors_->charge(owner, bytes) : VisitorSpace::Charge();
}

std::optional<std::string> DesignStore::dirChannel(const records::Design& design) const
{
    // Uses the owner and folder the record holds at this moment, so a caller that changes either
    // must ask for the old channel first.
    return getDirChannelName(config_, design.owner.value_or(""), design.parentDesign.value_or(""));
}

bool holdsMoreValues(std::string_view text, std::size_t limit)
{
    // The `base::` is needed: without it the call would find this function again and never end.
    return base::holdsMoreValues(text, limit);
}

std::optional<DesignLimit> designLimitCrossed(std::string_view text)
{
    // The length is compared first because it costs nothing, while counting values has to go
    // through the text. A text of exactly `kMaxDesignBytes` passes.
    if (text.size() > kMaxDesignBytes)
        return DesignLimit::bytes;
    if (holdsMoreValues(text))
        return DesignLimit::values;
    return std::nullopt;
}

DesignTooLarge::DesignTooLarge(std::size_t bytes)
    : base::ValueError("A label description of " + std::to_string(bytes) +
                       " bytes is longer than the " + std::to_string(kMaxDesignBytes) +
                       " bytes a design may hold"),
      limit_(DesignLimit::bytes)
{
}

DesignTooLarge::DesignTooLarge(DesignLimit limit)
    : base::ValueError(limit == DesignLimit::bytes
                           ? "A label description is longer than the " +
                                 std::to_string(kMaxDesignBytes) + " bytes a design may hold"
                           : "A label description holds more than the " +
                                 std::to_string(kMaxDesignValues) + " values a design may hold"),
      limit_(limit)
{
}

web::HttpError designTooLarge(const web::Services& services, const web::Request& request,
                              DesignLimit limit)
{
    const bool values = limit == DesignLimit::values;
    const std::string_view text =
        values ? "The label design holds more values than a design may (at most %(limit)s). "
                 "Pictures, fonts and data belong in files of their own: upload them and name "
                 "them in the design."
               : "The label design is larger than a design may be (at most %(limit)s). Pictures, "
                 "fonts and data belong in files of their own: upload them and name them in the "
                 "design.";
    // The number goes in after translation, so each translated text must keep "%(limit)s" as it
    // stands. Values appear as a plain count, bytes as a formatted size.
    return web::HttpError(413,
                          base::replaceAll(web::translated(services, request, text), "%(limit)s",
                                           values ? std::to_string(kMaxDesignValues)
                                                  : net::byteSize(kMaxDesignBytes)));
}

void answerDesignTooLarge(const web::Services& services, const web::Request& request,
                          web::Response& response, DesignLimit limit)
{
    const std::string text = designTooLarge(services, request, limit).what();
    response.error(413, text);
    // Looks for the type anywhere in the header, so "text/html, application/json" also gets JSON.
    // It runs after error(), because it replaces the body and content type of the plain answer.
    if (request.headers().get("Accept", "").find("application/json") != std::string::npos) {
        response.setContentType("application/json");
        response.body() = base::toJson(base::JsonObject{{"error", text}});
    }
}

void DesignStore::storeDesign(records::Design& design, bool createPreview, bool createLink,
                              std::string_view group) const
{
    (void)createLink; // no cloud-drive client: `driveId` stays empty
    if (design.is(records::design_status::Design)) {
        // Counted before it is read: tiny values read into many times their bytes.
        if (design.code && holdsMoreValues(*design.code))
            throw DesignTooLarge(DesignLimit::values);
        writeNameIntoCode(design);
        // Measured after the name and description are written in: a text just below the limit can
        // cross it through a long description. Both checks come before put(), so a design that is
        // too large leaves the stored one untouched.
        if (design.code && design.code->size() > kMaxDesignBytes)
            throw DesignTooLarge(design.code->size());
    }
    put(design);
    const std::optional<std::string> channel = dirChannel(design);
    // Published after the put, so a page that reacts by loading the record finds the new state. A
    // design without a preview is not announced here; its channel name travels with the preview
    // task instead, empty if there is none.
    if (channel && pubSub_ && design.preview && !design.preview->empty())
        pubSub_->publish(*channel, changeMessage(design));
    // One preview at a time in the background, the owners' (and their groups') in turn, so
    // that one owner's many designs keep another's preview back by one drawing at most; a
    // design stored again before its preview was drawn is drawn once, as it then is. The
    // visitors' groups, limited, take turns apart from the users': a user waits for one at most.
    if (createPreview && tasks_)
        tasks_->addOnce("/preview2",
                        {{"id", design.id.value_or("")}, {"channel", channel.value_or("")}},
                        design.owner.value_or(""), std::string(group),
                        isTmpIdentity(design.owner.value_or("")) ? kVisitorPreviewsWaiting : 0);
}

void DesignStore::announce(const records::Design& design) const
{
    // Unlike storeDesign(), this asks for no preview, so moves of folders and files are told as
    // well.
    if (const std::optional<std::string> channel = dirChannel(design); channel && pubSub_)
        pubSub_->publish(*channel, changeMessage(design));
}

base::Json DesignStore::markDeleted(records::Design& design, store::BlobStore& blobs) const
{
    {
        // What its blob held leaves the visitors' sum with the blob, in the block that removes it.
        store::DbAccess block(db_);
        VisitorSpace::Charge freed;
        if (design.blobKey && !design.blobKey->empty()) {
            // Copies made before each copy had a blob of its own may still share one.
            const bool shared = store::Query<records::Design>(db_)
                                    .filter("blobKey =", *design.blobKey)
                                    .filter("key_name !=", design.id.value_or(""))
                                    .get()
                                    .has_value();
            if (!shared) {
                // The details must be read before the removal, since the size to give back is
                // worked out from them.
                const std::optional<store::BlobInfo> blob = blobs.info(*design.blobKey);
                blobs.remove(*design.blobKey);
                if (blob)
                    freed = charge(design.owner.value_or(""), -VisitorSpace::blobBytes(*blob));
            }
        }
        design.blobKey.reset();
        design.status = std::string(records::design_status::Deleted);
        // With visitor accounting, put() opens a DbAccess of its own inside this one, so these
        // blocks have to nest. The record itself stays in the database with the status "Deleted".
        put(design);
        freed.keep();
    }
    // Built and sent after the block has ended, so the write turn is not held during the push. The
    // caller gets the same message as its answer.
    base::Json msg = deletedMessage(design);
    if (const std::optional<std::string> channel = dirChannel(design); channel && pubSub_)
        pubSub_->publish(*channel, msg);
    return msg;
}

void DesignStore::deleteDesign(const records::Design& design) const
{
    // Here the record itself is removed, not just marked, and the listeners are told before that
    // happens.
    if (const std::optional<std::string> channel = dirChannel(design); channel && pubSub_)
        pubSub_->publish(*channel, deletedMessage(design));
    store::DbAccess block(db_);
    VisitorSpace::Charge freed;
    if (visitors_ && isTmpIdentity(design.owner.value_or("")))
        freed = visitors_->charge(*design.owner, -VisitorSpace::bytesOf(db_, design));
    store::remove(db_, design);
    // Reached only when the removal did not throw, so the bytes are not given back for a record
    // that is still there.
    freed.keep();
}

} // namespace dravo::designs
