#pragma once

#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::designs {

/// Where the check of stored scripts writes its report, below the working folder.
inline constexpr const char* scriptReportPath = "data/log/scripts.txt";

/// "/verifyScripts" (Admins): starts a check of every data script stored in the label
/// designs of all users and says so on "verificationStarted.html". The check runs in the
/// background; its outcome is the report file and the log.
class VerifyScriptsHandler : public web::LicensedRequestHandler {
public:
    VerifyScriptsHandler();

protected:
    bool prepare() override;
};

/// "/verifyScripts2", the task that checks: every record of kind "Design" is walked with the
/// server's `form::ScriptVerifier`, which writes the report.
class VerifyScripts2Handler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// Enters both handlers as "testcomp.VerifyScriptsHandler" and "testcomp.VerifyScripts2Handler".
void registerScriptVerification(base::Registry& registry);

} // namespace dravo::designs
