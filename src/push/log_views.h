#pragma once

#include "base/json.h"
#include "web/user_request_handler.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}

namespace dravo::push {

/// "/logView" (Admins): the log file named by `logging.conf.handlers.file.filename`, newest
/// line first, and the live log topic that the page follows for new lines.
class LogViewHandler : public web::LicensedRequestHandler {
public:
    LogViewHandler();

protected:
    bool prepare() override;
};

/// "/configView" (Admins): the effective configuration as JSON, secrets masked, keys in their
/// stored order; "/sortedConfigView" sorts the keys of every object.
class ConfigViewHandler : public web::LicensedRequestHandler {
public:
    ConfigViewHandler();

protected:
    bool prepare() override;

    bool sorted_keys = false;
    std::string msg;
};

class SortedConfigViewHandler : public ConfigViewHandler {
public:
    SortedConfigViewHandler();
};

/// The lines of `text`, each with its line end, newest first; a last line without an end comes
/// first and joins the one above it.
std::string newestFirst(std::string_view text);

/// A copy of `config` with every value under a key that names a secret ("key", "secret",
/// "password", "token" in any case, and `runId`) and everything under `manhole.users` replaced
/// by a mask, at every depth and inside arrays.
base::Json maskSecrets(const base::Json& config);

/// Enters the three views under "standalone.logviewer.*".
void registerLogViews(base::Registry& registry);

} // namespace dravo::push
