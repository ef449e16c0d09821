/*
 * Offers the database backup in two ways: one page only queues a task, which makes the copy in a
 * request of its own, while the other copies within the request and sends the result back. Both
 * copying handlers build their backup object from the shared config and database services for that
 * one call.
 */
#include "ops/backup_pages.h"

#include "base/config.h"
#include "base/registry.h"
#include "ops/database_backup.h"
#include "ops/database_download.h"
#include "store/database.h"
#include "web/task_queue.h"

namespace dravo::ops {

Backup2RequestHandler::Backup2RequestHandler()
{
    templateName = "backup.html";
}

bool Backup2RequestHandler::prepare()
{
    // The base class decides first, so a request it turns down never queues a backup.
    if (!LicensedRequestHandler::prepare())
        return false;
    service<web::TaskQueue>().add("/backup3");
    return true;
}

void Backup3RequestHandler::process()
{
    DatabaseBackup(service<base::Config>(), service<store::Database>()).backupDatabase();
}

BackupRequestHandler::BackupRequestHandler()
{
    cacheable = false;
}

void BackupRequestHandler::doGet()
{
    std::optional<std::string> copy =
        DbBackup(service<base::Config>(), service<store::Database>()).save();
    // Returning here keeps the attachment headers off the 503 answer, which carries only the short
    // text.
    if (!copy) {
        response().setStatus(503);
        response().clear();
        response().write("Retry later");
        return;
    }
    response().setContentType("application/octet-stream");
    response().markAsContent();
    response().headers().set("Content-Disposition", "attachment; filename=\"backup.sqlite3\"");
    response().clear();
    response().write(*copy);
}

void registerBackupPages(base::Registry& registry)
{
    registry.addModule("standalone.backup2");
    registry.addModule("standalone.backup");
    registry.add("standalone.backup2.Backup2RequestHandler",
                 web::handlerFactory<Backup2RequestHandler>());
    registry.add("standalone.backup2.Backup3RequestHandler",
                 web::handlerFactory<Backup3RequestHandler>());
    registry.add("standalone.backup.BackupRequestHandler",
                 web::handlerFactory<BackupRequestHandler>());
}

} // namespace dravo::ops
