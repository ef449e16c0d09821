/*
 * Turns content handed over by a caller into one stored design record, with text kinds kept in the
 * record itself and other kinds in the blob store. The steps run in a fixed order: look for the
 * id, read the required meta, fill the record, add up its size, charge that size, then write the
 * blob and the record. The blob comes before the record because the record has to name it.
 */
#include "designs/design_writer.h"

#include "base/error.h"
#include "base/log.h"
#include "designs/design_store.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"

namespace dravo::designs {

namespace {

// Asked twice by `writeBlob`, once for the size and once for the place of storage, so both always
// agree on a kind.
bool isTextKind(const std::string& type)
{
    namespace status = records::design_status;
    return type == status::Design || type == status::Master || type == status::Folder;
}

/// A text member of the meta; null stands as no value.
std::optional<std::string> required(const base::Json& meta, std::string_view key)
{
    const base::Json* value = meta.isObject() ? meta.find(key) : nullptr;
    // A meta that is no object ends here as well, as if the member were missing.
    if (!value)
        throw base::KeyError("the design meta has no \"" + std::string(key) + "\"");
    if (value->isNull())
        return std::nullopt;
    // A value that is neither null nor text is kept as its JSON text, so the number 12 is stored
    // as "12".
    return value->isText() ? value->text() : base::toJson(*value);
}

// More lenient than `required`: null, a number or an object gives the fallback, just as a missing
// member does.
std::string optionalText(const base::Json& meta, std::string_view key, std::string fallback)
{
    const base::Json* value = meta.isObject() ? meta.find(key) : nullptr;
    return value && value->isText() ? value->text() : fallback;
}

} // namespace

std::string writeBlob(store::Database& db, store::BlobStore& blobs, const std::string& id,
                      const std::string& userId, const std::string& type, const base::Json& meta,
                      const std::string& content, const std::string& parentDesign, bool isParent,
                      const DesignStore* designs)
{
    if (store::getByKeyName<records::Design>(db, id))
        return id;
    const std::optional<std::string> name = required(meta, "name");
    const std::optional<std::string> description = required(meta, "description");

    records::Design design = records::Design::make(id, userId, type);
    design.description = description;
    design.name = name;
    design.parentDesign = parentDesign;
    design.isParent = isParent;
    design.extension = optionalText(meta, "extension", "");
    // Charged as the design will count, before its blob is stored.
    const std::string mimeType = optionalText(meta, "mime_type", "application/octet-stream");
    // Measured while `code` and `blobKey` are still unset; the content's own share is added below,
    // so it counts once.
    std::int64_t bytes = VisitorSpace::recordBytes(design);
    if (isTextKind(type)) {
        bytes += static_cast<std::int64_t>(content.size());
    } else {
        // Describes the blob before it exists, so that its share can be charged first.
        store::BlobInfo blob;
        blob.size = static_cast<std::int64_t>(content.size());
        blob.mime_type = mimeType;
        bytes += VisitorSpace::blobBytes(blob);
    }
    VisitorSpace::Charge paid = designs ? designs->charge(userId, bytes) : VisitorSpace::Charge();
    if (isTextKind(type))
        design.code = content;
    else
        design.blobKey = blobs.add(content, mimeType);
    // The charge goes along with the record, so `put` knows that this growth is already paid for.
    if (designs)
        designs->put(design, &paid);
    else
        store::put(db, design);
    return id;
}

} // namespace dravo::designs
