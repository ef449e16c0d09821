#pragma once

#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::ops {

/// "/backup2" (Admins): queues one backup run as the task "/backup3" for every request that
/// passes the role test, a GET too, and shows "backup.html", which says that it was started.
class Backup2RequestHandler : public web::LicensedRequestHandler {
public:
    Backup2RequestHandler();

protected:
    bool prepare() override;
};

/// "/backup3": the task that runs the backup (internal requests only).
class Backup3RequestHandler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// "/backup" (Admins): the whole database as "backup.sqlite3", copied afresh for the request;
/// 503 "Retry later" when no copy could be made. Only the route table
/// "standalone.backup.BackupRoutes" names it, and no configuration names that by default.
class BackupRequestHandler : public web::LicensedRequestHandler {
public:
    BackupRequestHandler();

protected:
    void doGet() override;
    /// The download is a GET only: any other method gets the framework's 405.
    void post(const web::RouteArgs& args) override { web::RequestHandler::post(args); }
};

/// Enters the three handlers under "standalone.backup2.*" and "standalone.backup.*".
void registerBackupPages(base::Registry& registry);

} // namespace dravo::ops
