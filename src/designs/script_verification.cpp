/*
 * Splits the script check into a quick request and a queued task. The first handler only puts the
 * task's path in the queue; the second gathers the stored designs and hands them to the verifier
 * in one call. They share no state, so the task reads the records as they stand when it runs.
 */
#include "designs/script_verification.h"

#include "base/log.h"
#include "base/registry.h"
#include "form/script_verifier.h"
#include "records/design.h"
#include "store/database.h"
#include "store/query.h"
#include "web/task_queue.h"

namespace dravo::designs {

VerifyScriptsHandler::VerifyScriptsHandler()
{
    templateName = "verificationStarted.html";
    // Every visit starts a check, so no visit may be answered from the page cache.
    cacheable = false;
}

bool VerifyScriptsHandler::prepare()
{
    // When the base class returns false, nothing is queued.
    if (!LicensedRequestHandler::prepare())
        return false;
    service<web::TaskQueue>().add("/verifyScripts2");
    return true;
}

void VerifyScripts2Handler::process()
{
    std::vector<form::StoredDesign> designs;
    // A record without an id or code still goes in, with "" in its place.
    for (const records::Design& design : store::Query<records::Design>(service<store::Database>())
                                             .filter("status =", records::design_status::Design))
        designs.push_back({design.id.value_or(""), design.code.value_or("")});
    service<form::ScriptVerifier>().run(designs, scriptReportPath);
}

void registerScriptVerification(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("testcomp.VerifyScriptsHandler",
                                      web::handlerFactory<VerifyScriptsHandler>());
    registry.add<web::HandlerFactory>("testcomp.VerifyScripts2Handler",
                                      web::handlerFactory<VerifyScripts2Handler>());
}

} // namespace dravo::designs
