#pragma once

#include "base/json.h"
#include "production/secured_service.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}

namespace dravo::production {

/// "/dataProvisioning" (POST): other systems and the line adapters set the field values of
/// master `master`. The values come from the attributes of an XML body (a body whose first byte
/// is "<"), else from every request parameter in order; `provisioning.map` renames them, and
/// names beginning with "$" and the authorising `runId` and `oauth_token` never enter. The
/// value `itemId` picks the label through the main design's sub-label mapping unless `id`
/// names it; the label's dynamic defaults fill what is missing, the configured look-ups
/// resolve, and the new value set replaces the old one whole, with a new "$version", in the
/// record and the cache together. The old pre-produced file goes, and the set is pushed.
///
/// With `security.secureProvisioning` set, a request needs the server's run id or a valid
/// token.
class DataProvisioningHandler : public SecuredService {
public:
    DataProvisioningHandler() { guardKey = "security.secureProvisioning"; }

    /// Enters one attribute or parameter into the new value set by the naming rule above.
    void enterValue(const std::string& name, const std::string& text);

protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
    bool verify() override;

private:
    /// Logs "CODE MESSAGE" as a warning and answers it.
    void errorMsg(int code, std::string_view content);
    /// Fills the new value set from the XML body's attributes; false when it does not parse.
    bool readXml(std::string_view body);
    void addDefaults(const base::Json& description);
    void removePreProduced(const base::Json& values);

    base::JsonObject parm_;
    const base::Json* map_ = nullptr;
};

/// Registers "provisioning.DataProvisioningHandler".
void registerProvisioningHandler(base::Registry& registry);

} // namespace dravo::production
