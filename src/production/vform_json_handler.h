#pragma once

#include "base/json.h"
#include "label/description/walk_targets.h"
#include "web/json_request_handler.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::base {
class Registry;
}
namespace dravo::data {
class JobParser;
}
namespace dravo::label {
class LabelDescription;
}

namespace dravo::production {

/// "/vformjson": the operator form of design `id` as JSON, never cached. The answer is
/// {"elements": [...], "_oauth": [token, 3600]}: a hidden entry for every request parameter,
/// in request order, then one entry for each dynamic data field of the design and of every
/// design it pulls in (separators, sub-labels), the first of a name winning. With `data` (a
/// stored data file) the entries come once per record, their names suffixed ".0", ".1", ...,
/// followed by the count as `_recCount`. With `wrkId` and `main` the design is the one that
/// the main design's master data names for that work id. A design with a pull URL answers
/// [{"pullUrl": ..., "oauth": [...]}] instead. Null with 400 without a design to use; 400 with
/// its reason for a data file without `id`, 404 for an `id` or `main` that names no stored
/// design, and 413 in words for a data file of more records than one production draws
/// (`producer.maxRecords`) or more than 100,000 entries in its groups together.
///
/// The token is issued to the signed-in user, else to the visitor's temporary identity.
///
/// The handler is also the collection target of the engine's form walk. One object serves
/// one request; `getForm` is the core that the master form reuses.
class VformJsonHandler : public web::JsonRequestHandler, public label::DesignFormTarget {
public:
    VformJsonHandler();
    ~VformJsonHandler() override;

    /// The entries of design `id` (and of what it pulls in), or with `data` its record groups.
    /// Every name placed is appended to `ignore` when given, and names already there stay out.
    /// The engine's errors for a design that cannot be walked; a data file that breaks off
    /// yields the groups read so far, logged as a warning; HttpError 413 past the groups' bounds.
    base::JsonArray getForm(const std::string& id, const std::optional<std::string>& data,
                            std::vector<std::string>* ignore = nullptr);

    // ---- the engine's form walk ----
    void addLabel(const std::string& id) override;
    void appendForm(base::JsonObject record) override;

protected:
    base::Json proc() override;

    /// Loads design `id` and walks it; null for an empty id or one walked before. A design that
    /// is not stored leaves an empty description.
    label::LabelDescription* walkDesign(const std::string& id);
    /// One record group from the reader at the end of a record.
    void createLabel(data::JobParser& reader);

    /// The design chosen through the main design's master data for a work id, with its two
    /// hidden entries appended to `form`; the request's own id without a key look-up.
    std::string designOfWork(const std::string& wrkId, const std::string& main,
                             base::JsonArray& form);
    /// A new access token for the request's user or temporary identity.
    base::Json accessToken();

private:
    std::vector<std::string> ownFields_;
    std::vector<std::string>* fieldList_ = &ownFields_;
    std::vector<std::string> labelList_;
    std::vector<std::unique_ptr<label::LabelDescription>> loaded_;
    base::JsonArray wrk_;
    base::JsonArray wrk1_;
    int records_ = 0;
    std::size_t maxRecords_ = 0; // the most record groups of a form, `producer.maxRecords`
};

/// A hidden form entry: "id", "type", "name", "value", "style" in this order.
base::Json hiddenEntry(const std::string& name, base::Json value);

/// The design stored under `id` as JSON (a byte order mark is skipped); ValueError when the
/// store has none.
base::Json storedDesign(const web::Services& services, const std::string& id);

/// Registers "vform.VformJsonHandler".
void registerVformJsonHandler(base::Registry& registry);

} // namespace dravo::production
