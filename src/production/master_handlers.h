#pragma once

#include "base/json.h"
#include "production/vform_json_handler.h"
#include "web/json_request_handler.h"

#include <optional>
#include <string>

namespace dravo::base {
class Registry;
}

namespace dravo::production {

/// "/masterLabel": the operator form of master `master` as JSON, from the master record (never
/// the cached set): "select" offers the labels the master may print, chosen by a record of the
/// main design's master data ("wrkId") or by a variant of its sub-labels ("id"); "input" is the
/// chosen label's form, filled with the master's values; then "deviceId". Only reads. No
/// `master` answers 400, and one that names no master record 404.
class MasterLabelHandler : public VformJsonHandler {
protected:
    base::Json proc() override;

private:
    /// The entries of the label and of what it pulls in, without the key field, each showing
    /// the master's value of its name where the master has one.
    base::JsonArray labelEntries(const std::string& labelId, const base::Json& values,
                                 const std::optional<std::string>& keyPath);
};

/// "/storeMaster" (GET): replaces the value set of master `master` whole with a new version,
/// either from the request's non-empty parameters (resolved through the label their "id"
/// names) or, with `reset`, with only the main design and the device. The old pre-produced
/// file is removed; the new set is written, cached and pushed, then the master's change
/// callback gets it. Answers the new version. Parameters whose name begins with "$" are never
/// copied. A request without `master` (400), with one that names no master record (404), or
/// whose `id` or `main` names no stored design (404) changes nothing.
class StoreMasterHandler : public web::JsonRequestHandler {
public:
    StoreMasterHandler() { cacheable = false; }

protected:
    base::Json proc() override;

private:
    base::Json newValues(const std::string& version, const base::Json& stored);
    void removePreProduced(const base::Json& values);
};

/// Registers "vform.MasterLabelHandler" and "vform.StoreMasterHandler".
void registerMasterHandlers(base::Registry& registry);

} // namespace dravo::production
