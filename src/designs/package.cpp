/*
 * Packs a stored design, or a folder with what lies below it, into one zip archive, and unpacks
 * such an archive into new records under new ids. On export, `walkResource` drives a `Dependency`
 * walk built on a `PackageWriter`, which gathers contents and manifest entries until `finish`
 * writes them out. On import, `loadPackage` reads and checks the whole archive before the store is
 * touched; `importPackage` then reads the members a second time, stores them, and announces them
 * last. Both directions share the manifest's fields and the digest of `hexSha1`, so a change to
 * one side needs the same change on the other.
 */
#include "designs/package.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"
#include "designs/dependency.h"
#include "designs/design_content.h"
#include "designs/design_store.h"
#include "designs/design_writer.h"
#include "designs/upload_check.h"
#include "label/description/label_description.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/services.h"

#include <algorithm>
#include <optional>
#include <set>

namespace dravo::designs {

namespace status = records::design_status;

namespace {

base::Logger& log()
{
    return base::logger("package");
}

// The kinds held as text. A folder counts among them although its member in a package is empty.
bool isTextKind(std::string_view type)
{
    return type == status::Design || type == status::Master || type == status::Folder;
}

/// The kinds a package may hold: everything a user keeps, but no deleted record and no
/// package inside a package.
bool isPackageKind(std::string_view type)
{
    return isTextKind(type) || type == status::Graphic || type == status::Font ||
           type == status::Data;
}

// The writer records this digest and `loadPackage` compares it, so both must go on hashing the
// unpacked bytes of the member.
std::string hexSha1(std::string_view content)
{
    return base::toHex(base::sha1(content));
}

} // namespace

// ---- export ---------------------------------------------------------------------------------

void PackageWriter::writeResource(const std::string& id, const base::Json& info,
                                  const std::string& extension)
{
    (void)info; // the record's own kind is what the package keeps
    const std::optional<records::Design> design =
        store::getByKeyName<records::Design>(services_.get<store::Database>(), id);
    // A deleted record is answered like a missing one, so the caller cannot tell them apart by the
    // exception.
    if (!design || design->is(status::Deleted))
        throw base::KeyError("no resource " + id);
    const DesignContent content(services_);
    std::string bytes;
    // A folder has no content of its own: `bytes` stays empty, yet an empty member and its digest
    // are still written, because the import expects a member for each resource it reads.
    if (!design->is(status::Folder)) {
        // Code held in the record wins over the blob; the blob is read only when the record has no
        // code. Content that is empty but present passes, while content found in neither place
        // throws.
        std::optional<std::string> read = design->hasCode() ? design->code : std::nullopt;
        if (!read && design->blobKey && !design->blobKey->empty())
            read = services_.get<store::BlobStore>().read(*design->blobKey);
        if (!read)
            throw base::KeyError("no content of resource " + id);
        bytes = std::move(*read);
    }
    const std::optional<base::Json> meta = content.getDesignMeta(id);
    if (!meta)
        throw base::KeyError("no description of resource " + id);

    // The entry is built only after the record, its content and its description have been found. A
    // resource that throws above therefore leaves no trace in `members_` or `resources_`, and the
    // manifest names no member that is missing from the archive.
    base::Json entry = base::Json::object();
    entry["id"] = id;
    entry["type"] = design->status.value_or("");
    entry["file"] = id + extension;
    entry["sha1"] = hexSha1(bytes);
    // A missing parent is written as empty text, which the import reads as no parent. The id is
    // kept as it is even when the parent is not in the package; the import sorts that out.
    entry["parentDesign"] = design->parentDesign.value_or("");
    entry["isParent"] = design->isParent.value_or(false);
    entry["meta"] = *meta;
    members_.emplace_back(id + extension, std::move(bytes));
    resources_.push_back(std::move(entry));
}

// An unknown id gives the empty extension here instead of throwing; it is `writeResource` that
// refuses a missing record.
std::string PackageWriter::getExtension(const std::string& id)
{
    const std::optional<records::Design> design =
        store::getByKeyName<records::Design>(services_.get<store::Database>(), id);
    return design ? design->extension.value_or("") : "";
}

// To be called once, after the last resource: the contents are moved into the archive and
// `members_` is emptied, while `resources_` stays as it was.
std::string PackageWriter::finish(const std::string& mainId)
{
    base::Json manifest = base::Json::object();
    manifest["main"] = mainId;
    // `mainId` is written without a test that it is among the resources. The import refuses a
    // package where it is not.
    manifest["resources"] = base::Json(base::JsonArray(resources_));
    base::ZipWriter zip;
    base::JsonWriteOptions options;
    options.ensureAscii = false;
    zip.add(std::string(kManifestName), base::toJson(manifest, options));
    for (auto& [name, content] : members_)
        zip.add(name, std::move(content));
    members_.clear();
    return zip.finish();
}

// A record without an owner is compared as if its owner were the empty text.
bool PackageReader::mayList(const records::Design& design) const
{
    return admin || design.owner.value_or("") == userId;
}

namespace {

/// Hands `id` to the walk: a label design with what it depends on, a folder with everything
/// below it that `reader` may list, any other resource as it is.
void walkResource(Dependency& walk, store::Database& db, const records::Design& design,
                  const PackageReader& reader)
{
    const std::string id = design.id.value_or("");
    // A label design goes through `saveDesign` in place of `save`, so that what it depends on
    // comes along, and it is not searched for children.
    if (design.is(status::Design)) {
        walk.saveDesign(id);
        return;
    }
    // The folder itself is saved before its children are looked up. If that throws, none of its
    // children are visited.
    walk.save(id, design.status.value_or(""), design.extension.value_or(""));
    if (!design.is(status::Folder))
        return;
    // The query finds direct children only; deeper levels are reached by the recursion below. A
    // folder in a folder in `id` thus takes two further calls.
    const std::vector<records::Design> children =
        store::Query<records::Design>(db).filter("parentDesign =", id).all();
    // A child may already be on the walk's list, for example as something a design saved earlier
    // depends on. It is passed over, since `readManifest` refuses a package that lists an id
    // twice.
    for (const records::Design& child : children) {
        if (child.is(status::Deleted) || walk.idList().contains(child.id.value_or("")))
            continue;
        // Another user's record in this folder is not on the reader's list, so its id is not
        // theirs to know.
        if (!reader.mayList(child)) {
            log().warning("The package of {} for {} leaves out {}, which belongs to {}", id,
                          reader.userId, child.id.value_or(""), child.owner.value_or(""));
            continue;
        }
        // One design of a folder that cannot be read does not keep the others at home.
        try {
            // The catch stands at each level, so a failing grandchild is logged by the call for
            // its own folder and its siblings still follow. A failure of the topmost resource has
            // no such catch and reaches the caller of `exportPackage`.
            walkResource(walk, db, child, reader);
        } catch (const std::exception&) {
            log().exception("Could not save resource {}", child.id.value_or(""));
        }
    }
}

} // namespace

std::string exportPackage(const web::Services& services, const std::string& id,
                          const PackageReader& reader)
{
    auto& db = services.get<store::Database>();
    const std::optional<records::Design> design = store::getByKeyName<records::Design>(db, id);
    if (!design || design->is(status::Deleted))
        throw base::KeyError("no design " + id);
    PackageWriter writer(services);
    Dependency walk(services.get<label::DescriptionServices>(), writer);
    walkResource(walk, db, *design, reader);
    // Without this test, a walk that saved nothing would give an archive whose main resource is
    // not listed, which the import would refuse.
    if (writer.size() == 0)
        throw base::KeyError("design " + id + " could not be read");
    return writer.finish(id);
}

// ---- import ---------------------------------------------------------------------------------

base::Json ImportResult::toJson() const
{
    base::Json out = base::Json::object();
    out["main"] = main;
    base::Json map = base::Json::object();
    for (const auto& [from, to] : ids)
        map[from] = to;
    out["ids"] = std::move(map);
    base::Json left = base::Json::array();
    for (const std::string& reason : skipped)
        left.push(reason);
    out["skipped"] = std::move(left);
    return out;
}

// Replaces a text only when the whole of it is an id, in object keys as well as values. With `ids`
// mapping "a1" to "b7", {"a1": ["a1", "xa1"]} becomes {"b7": ["b7", "xa1"]}. Each text is looked
// up once, so a new id is not replaced again; numbers, booleans and null stay as they are.
void replaceIds(base::Json& value, const std::map<std::string, std::string>& ids)
{
    if (value.isText()) {
        if (auto it = ids.find(value.text()); it != ids.end())
            value = it->second;
    } else if (value.isArray()) {
        for (base::Json& item : value.items())
            replaceIds(item, ids);
    } else if (value.isObject()) {
        // Keys may change, so the object is built anew. Each member is finished before it is moved
        // across, and `value` is overwritten only after the loop over its old members has ended.
        base::JsonObject renamed;
        for (auto& [key, member] : value.members()) {
            replaceIds(member, ids);
            const auto it = ids.find(key);
            renamed.set(it == ids.end() ? key : it->second, std::move(member));
        }
        value = base::Json(std::move(renamed));
    }
}

namespace {

/// One resource of the manifest, checked.
struct Resource {
    std::string id;
    std::string type;
    std::string file;
    // Lower-cased by `readManifest`, for the comparison with `hexSha1`.
    std::string sha1;
    // The parent's id as the exporting side knew it; empty when there is none.
    std::string parent;
    bool isParent = false;
    base::Json meta;
    // Filled only while the resource is being checked or stored, and empty between the two passes.
    std::string content;
    // Turned false by `loadPackage` when the digest or the content check fails. Such a resource
    // gets no new id and is not stored.
    bool matches = true;
};

// `why` is a clause without a full stop: "it is no zip archive" gives "This is no usable design
// package: it is no zip archive." Callers rely on this not returning, as they use the pointers
// they have just tested right after it.
[[noreturn]] void refuse(const std::string& why)
{
    throw base::ValueError("This is no usable design package: " + why + ".");
}

// `index` counts from 0 and the message from 1, so index 0 is reported as resource 1. When the
// member is not required, a missing or null value gives empty text, but a value of another type,
// such as a number, is still refused.
std::string textMember(const base::Json& entry, std::string_view key, std::size_t index,
                       bool required = true)
{
    const base::Json* value = entry.find(key);
    if (value && value->isText())
        return value->text();
    if (!required && (!value || value->isNull()))
        return "";
    refuse(base::format("resource {} of the manifest has no text \"{}\"", index + 1, key));
}

std::vector<Resource> readManifest(const base::Json& manifest, std::string& mainId)
{
    if (!manifest.isObject())
        refuse("its manifest is no JSON object");
    const base::Json* main = manifest.find("main");
    const base::Json* list = manifest.find("resources");
    if (!main || !main->isText() || main->text().empty())
        refuse("its manifest names no main resource");
    if (!list || !list->isArray())
        refuse("its manifest lists no resources");
    mainId = main->text();

    std::vector<Resource> resources;
    std::set<std::string> ids;
    std::set<std::string> files;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const base::Json& entry = (*list)[i];
        if (!entry.isObject())
            refuse(base::format("resource {} of the manifest is no object", i + 1));
        Resource r;
        r.id = textMember(entry, "id", i);
        r.type = textMember(entry, "type", i);
        r.file = textMember(entry, "file", i);
        r.sha1 = base::toLower(textMember(entry, "sha1", i));
        r.parent = textMember(entry, "parentDesign", i, false);
        const base::Json* isParent = entry.find("isParent");
        r.isParent = isParent && isParent->truthy();
        const base::Json* meta = entry.find("meta");
        if (r.id.empty() || r.file.empty())
            refuse(base::format("resource {} of the manifest has an empty id or file", i + 1));
        // Members are only ever read by name, but a name that could lead elsewhere on a disk
        // is no name this format writes.
        if (r.file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
            r.file == "." || r.file == "..")
            refuse(base::format("the member name \"{}\" is no plain file name", r.file));
        if (!isPackageKind(r.type))
            refuse(base::format("resource {} is of the unknown kind \"{}\"", r.id, r.type));
        if (!meta || !meta->isObject() || !meta->contains("name") || !meta->contains("description"))
            refuse(base::format("resource {} has no name and description", r.id));
        // `newIds` and the replacement of references use the id as a map key, so two resources
        // with one id could not be told apart.
        if (!ids.insert(r.id).second)
            refuse(base::format("resource {} is listed twice", r.id));
        if (!files.insert(r.file).second)
            refuse(base::format("member {} is named by two resources", r.file));
        r.meta = *meta;
        resources.push_back(std::move(r));
    }
    // `importPackage` looks up the main resource's new id with `at`, which counts on this test.
    if (!ids.contains(mainId))
        refuse("its main resource is not among its resources");
    return resources;
}

/// Reads member `name` whole, within the member's bound and what is left of the package's.
std::string readMember(const base::ZipReader& zip, const std::string& name, std::size_t limit,
                       std::size_t& total, const PackageLimits& limits)
{
    if (!zip.has(name))
        refuse("the member " + name + " is missing");
    // The inner `min` keeps the unsigned subtraction from wrapping when `total` has passed the
    // bound; `left` is then 0. With a `maxTotal` of 100, a `total` of 70 and a `limit` of 50, the
    // member may unpack to 30 bytes.
    const std::size_t left = limits.maxTotal - std::min(total, limits.maxTotal);
    std::string out;
    try {
        zip.stream(
            name, [&out](std::string_view slice) { out.append(slice); }, std::min(limit, left));
    } catch (const base::ValueError& e) {
        refuse("the member " + name + " cannot be read: " + e.what());
    }
    // `total` belongs to the caller and grows with each member read, which is what makes the
    // package's bound hold across calls.
    total += out.size();
    return out;
}

/// The new id of each resource that is imported.
std::map<std::string, std::string> newIds(const std::vector<Resource>& resources,
                                          const std::string& mainId, const std::string& target)
{
    // Only the main resource can take `target`; an empty `target` gives it a random id like the
    // others. Skipped resources get no entry, so `replaceIds` leaves references to them as they
    // were.
    std::map<std::string, std::string> ids;
    for (const Resource& r : resources)
        if (r.matches)
            ids[r.id] = (r.id == mainId && !target.empty()) ? target : base::uuid4();
    return ids;
}

/// The content to store: descriptions with the package's ids replaced.
std::string storedContent(Resource& r, const std::map<std::string, std::string>& ids)
{
    // Graphics, fonts, data and folders pass through byte for byte; only the two JSON kinds are
    // parsed and written again.
    if (r.type != status::Design && r.type != status::Master)
        return std::move(r.content);
    base::Json code = base::parseJson(r.content);
    r.content.clear();
    replaceIds(code, ids);
    base::JsonWriteOptions options;
    options.ensureAscii = false;
    return base::toJson(code, options);
}

/// Removes what an import stored before it failed.
void undo(store::Database& db, store::BlobStore& blobs, const DesignStore& designs,
          const std::vector<std::string>& stored)
{
    for (const std::string& id : stored) {
        // The try is inside the loop so that one record that cannot be removed does not keep the
        // rest in the store.
        try {
            store::DbAccess block(db);
            std::optional<records::Design> design = store::getByKeyName<records::Design>(db, id);
            if (!design)
                continue;
            // The size is taken while record and blob still exist, and negated to give the space
            // back to the owner. `keep` comes after the removal, so the charge is not kept when
            // removing either of them throws.
            VisitorSpace::Charge freed =
                designs.charge(design->owner.value_or(""), -VisitorSpace::bytesOf(db, *design));
            // The blob goes first, while the record that names its key is still there.
            if (design->blobKey && !design->blobKey->empty())
                blobs.remove(*design->blobKey);
            store::remove(db, *design);
            freed.keep();
        } catch (const std::exception&) {
            log().exception("Could not remove {} of a failed import", id);
        }
    }
}

} // namespace

namespace {

/// A package read whole and checked: its resources, without their contents. A package of many
/// members unpacks into far more than it is sent as, and a description parsed into many times
/// its text: the import reads each member again as it stores it, so that it holds one at a time.
struct LoadedPackage {
    std::optional<base::ZipReader> zip;
    std::string mainId;
    std::vector<Resource> resources;
    /// The resources left out, each with the reason.
    std::vector<std::string> skipped;
};

/// Why a graphic, font or data file of a package fails the check its upload would get, or
/// nothing when it passes: an import brings no content that an upload could not.
std::optional<std::string> contentRefusal(const base::Config& config, const Resource& r)
{
    if (r.type == status::Design)
        if (const std::optional<DesignLimit> crossed = designLimitCrossed(r.content))
            return *crossed == DesignLimit::bytes
                       ? base::format("its label description is larger than a design may be (at "
                                      "most {} bytes)",
                                      kMaxDesignBytes)
                       : base::format("its label description holds more values than a design "
                                      "may (at most {})",
                                      kMaxDesignValues);
    // A master's value set is read as a design is, and held to its values.
    if (r.type == status::Master && holdsMoreValues(r.content))
        return base::format("its value set holds more values than a design may (at most {})",
                            kMaxDesignValues);
    // Folders, and descriptions that passed the limits above, end here without a refusal.
    if (r.type != status::Graphic && r.type != status::Font && r.type != status::Data)
        return std::nullopt;
    try {
        // An import may be queued work: its members wait for their turns rather than be refused.
        checkUpload(config, r.type, r.content, CheckTurn::Wait::untilFree);
    } catch (const UploadRefused& e) {
        // Only `UploadRefused` becomes a reason for skipping. Another exception from the check
        // leaves this function and ends the whole load.
        return std::string(e.what());
    }
    return std::nullopt;
}

/// A package opened and its manifest read and checked, with no other member read yet.
struct OpenedPackage {
    base::ZipReader zip;
    std::string mainId;
    std::vector<Resource> resources;
    /// What the manifest took of the package's bound on unpacked bytes.
    std::size_t unpacked = 0;
};

// The tests run from cheap to costly: the archive's form, its number of members, then the
// manifest. The other members stay packed, which lets `checkPackageDirectory` stop here.
OpenedPackage openPackage(std::string_view zipBytes, const PackageLimits& limits)
{
    if (!base::isZipArchive(zipBytes))
        refuse("it is no zip archive");
    // The optional lets the reader be made inside the try, where a failure becomes a refusal, and
    // still be used after it.
    std::optional<base::ZipReader> opened;
    try {
        opened.emplace(base::ZipReader::fromMemory(zipBytes, limits.maxMembers));
    } catch (const base::ValueError& e) {
        refuse(std::string("it cannot be opened (") + e.what() + ")");
    }
    OpenedPackage package{std::move(*opened), {}, {}, 0};
    const base::ZipReader& zip = package.zip;
    if (zip.names().size() > limits.maxMembers)
        refuse(base::format("it has more than {} members", limits.maxMembers));
    if (!zip.has(std::string(kManifestName)))
        refuse("it has no manifest.json");

    base::Json manifest;
    try {
        manifest = base::parseJson(readMember(zip, std::string(kManifestName), limits.maxManifest,
                                              package.unpacked, limits),
                                   base::JsonReadOptions{.maxValues = limits.maxManifestValues});
    } catch (const base::ParseError& e) {
        // The parser's message is searched for this wording: with a bound of 1000, "more than 1000
        // values". If the two wordings ever differ, the package is still refused, but as no JSON
        // text.
        const std::string bound = base::format("more than {} values", limits.maxManifestValues);
        if (std::string_view(e.what()).find(bound) != std::string_view::npos)
            refuse("its manifest.json holds " + bound);
        refuse("its manifest.json is no JSON text");
    }
    package.resources = readManifest(manifest, package.mainId);
    return package;
}

LoadedPackage loadPackage(const base::Config& config, std::string_view zipBytes,
                          const PackageLimits& limits)
{
    OpenedPackage opened = openPackage(zipBytes, limits);
    // Starts from what the manifest took, so manifest and members together stay within `maxTotal`.
    std::size_t total = opened.unpacked;
    LoadedPackage package;
    package.zip.emplace(std::move(opened.zip));
    const base::ZipReader& zip = *package.zip;
    package.mainId = std::move(opened.mainId);
    package.resources = std::move(opened.resources);
    for (Resource& r : package.resources) {
        r.content = readMember(zip, r.file, limits.maxMember, total, limits);
        std::optional<std::string> refusal;
        // The digest is tested first; content that differs from it is not looked at further.
        if (hexSha1(r.content) != r.sha1)
            refusal = "the content does not match its digest";
        else
            refusal = contentRefusal(config, r);
        // A package without its main resource has nothing to open, so that refusal ends the load.
        // Any other resource is left out with its reason and the loop goes on.
        if (refusal) {
            if (r.id == package.mainId)
                refuse("its main resource " + r.id + " is refused: " + *refusal);
            r.matches = false;
            r.content.clear();
            package.skipped.push_back(r.file + ": " + *refusal);
            continue;
        }
        // The parsed value is thrown away. Parsing here means that broken JSON refuses the package
        // before anything is stored, not halfway through the import, when `storedContent` parses
        // the text again.
        if (r.type == status::Design || r.type == status::Master) {
            try {
                (void)base::parseJson(r.content);
            } catch (const base::Error&) {
                refuse("the description of " + r.id + " is no JSON text");
            }
        }
        r.content.clear();
        // `clear` alone may keep the buffer; the shrink asks for the memory back before the next
        // member is read.
        r.content.shrink_to_fit();
    }
    return package;
}

} // namespace

// Runs the same load as an import and drops the result. It throws where the import would refuse
// the contents, while resources that would merely be skipped go unreported.
void checkPackage(const base::Config& config, std::string_view zip, const PackageLimits& limits)
{
    loadPackage(config, zip, limits);
}

// Tests the manifest and the presence of its members by name only. Digests and contents are not
// read, so a package that passes here can still be refused by `checkPackage`.
void checkPackageDirectory(std::string_view zip, const PackageLimits& limits)
{
    const OpenedPackage package = openPackage(zip, limits);
    for (const Resource& r : package.resources)
        if (!package.zip.has(r.file))
            refuse("the member " + r.file + " is missing");
}

ImportResult importPackage(const web::Services& services, const std::string& target,
                           std::string_view zipBytes, const std::string& userId,
                           const PackageLimits& limits, std::string_view group)
{
    LoadedPackage package = loadPackage(services.get<base::Config>(), zipBytes, limits);
    const std::string& mainId = package.mainId;
    std::vector<Resource>& resources = package.resources;
    ImportResult result;
    result.skipped = std::move(package.skipped);
    for (const std::string& skipped : result.skipped)
        log().warning("Package import for {}: {} skipped", userId, skipped);

    auto& db = services.get<store::Database>();
    auto& blobs = services.get<store::BlobStore>();
    // Tested before the first write, so an existing design is not overwritten, and `undo` is not
    // reached for it.
    if (!target.empty() && store::getByKeyName<records::Design>(db, target))
        refuse("the design " + target + " exists already");
    // The ids of all resources to be imported are settled before the first is stored, because a
    // description may refer to a resource that comes later in the manifest.
    result.ids = newIds(resources, mainId, target);
    result.main = result.ids.at(mainId);

    const DesignStore designs(services);
    std::vector<std::string> stored;
    try {
        for (Resource& r : resources) {
            if (!r.matches)
                continue;
            // A parent that is empty, outside the package or skipped has no entry, so the resource
            // is stored without one. A design exported from the middle of a folder tree lands at
            // the top in this way.
            const auto parent = result.ids.find(r.parent);
            const std::string newParent = parent == result.ids.end() ? "" : parent->second;
            // Read again, one at a time; the bounds held when the package was checked.
            std::size_t unpacked = 0;
            r.content = readMember(*package.zip, r.file, limits.maxMember, unpacked, limits);
            // `storedContent` moves or clears `r.content`, so the contents of earlier resources do
            // not pile up in `resources`.
            const std::string content = storedContent(r, result.ids);
            const std::string& id = result.ids.at(r.id);
            writeBlob(db, blobs, id, userId, r.type, r.meta, content, newParent, r.isParent,
                      &designs);
            // Added only after `writeBlob` has returned, so the list holds the records whose
            // writing was completed, in manifest order.
            stored.push_back(id);
        }
    } catch (...) {
        // `undo` logs its own failures, so the caller gets the exception that stopped the import.
        undo(db, blobs, designs, stored);
        throw;
    }

    // Now that all is stored: previews for the label designs, and open pages told.
    for (const std::string& id : stored) {
        // Read back from the store, since `writeBlob` left no record in hand. One that has gone in
        // the meantime is passed over.
        std::optional<records::Design> design = store::getByKeyName<records::Design>(db, id);
        if (!design)
            continue;
        // From here on a failure no longer undoes the import: the records are complete, and only
        // the preview or the notice of this one is lost.
        try {
            if (design->is(status::Design))
                designs.storeDesign(*design, true, false, group);
            else
                designs.announce(*design);
        } catch (const std::exception&) {
            log().exception("Imported design {} could not be announced", id);
        }
    }
    log().info("Package imported for {}: {} resources, {} skipped", userId, stored.size(),
               result.skipped.size());
    return result;
}

} // namespace dravo::designs
