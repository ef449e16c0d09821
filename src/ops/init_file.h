#pragma once

#include "web/user_request_handler.h"

#include <string_view>

namespace dravo::base {
class Registry;
}

namespace dravo::web {
class Services;
}

namespace dravo::ops {

/// How the init file reaches the help wiki: the wiki room enters an implementation in
/// `web::Services`. Without one, an "importWiki" command fails its run.
class WikiArchiveImport {
public:
    virtual ~WikiArchiveImport() = default;
    /// Imports a help-wiki export (a zip archive) whole; throws what the import throws.
    virtual void importWiki(std::string_view zip) = 0;
};

/// Runs the init file named by `init.initFile`: a JSON list of provisioning commands
/// ("addUser", "deleteUser", "importPackage", "importWiki", "createApplication"), one after
/// another on the caller's thread. Commands of another type are skipped. An import whose
/// source exists is deleted once it has been imported; a source that does not exist is
/// skipped with a warning, so that a file run before still runs to its end.
///
/// The first failure ends the run and reaches the caller; what was done before stays done. The
/// file itself is never changed. Messages name positions and members, never values of the file,
/// which carries plain passwords and client secrets; only e-mail addresses and source paths are
/// logged.
void doInit(const web::Services& services);

/// The start-up run: when `init.initFile` names a regular file, runs it and deletes it after a
/// run without failure. Lets no failure out: each is logged as "init" with its cause, and the
/// file then stays for the next start.
void init(web::Services& services);

/// "/executeInit" (Admins): runs the init file at once and leaves it in place, then redirects
/// to the main page. Without a configured init file, or when it is not there, answers 404 with
/// a text that says so; a failure of the run ends the request with the error answer, without a
/// redirect.
class ExecuteInitHandler : public web::LicensedRequestHandler {
protected:
    bool prepare() override;
};

/// Registers "init.init" (the start sequence's hook) and "init.ExecuteInitHandler".
void registerInit(base::Registry& registry);

} // namespace dravo::ops
