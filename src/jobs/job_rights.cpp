/*
 * Settles who may change a job: a token becomes a caller, whose id and groups are compared first
 * with the job's owner, then with the owner of its target printer.
 */
#include "jobs/job_rights.h"

#include "auth/tokens.h"
#include "designs/identity.h"
#include "records/groups.h"
#include "records/printer.h"
#include "store/model.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace dravo::jobs {

JobCaller tokenCaller(const web::Services& services, const auth::TokenGrant& grant)
{
    return {grant.user,
            designs::isSignedInAdmin(services, web::SignedInUser{grant.user, "", "", ""})};
}

bool mayChangeJob(store::Database& db, const JobCaller& caller, const JobQueue& job)
{
    if (caller.admin)
        return true;
    if (caller.userId.empty())
        return false;
    // The caller's own id is not compared separately, so his own jobs pass only when this list
    // holds it beside his groups.
    const std::vector<std::string> owners = records::getGroups(db, caller.userId, true);
    const auto isOwner = [&](const std::optional<std::string>& owner) {
        return owner && !owner->empty() &&
               std::find(owners.begin(), owners.end(), *owner) != owners.end();
    };
    if (isOwner(job.owner))
        return true;
    // A job without a target waits for no printer, whoever registered one under the empty id.
    if (!job.target || job.target->empty())
        return false;
    // A target that names no printer record leaves this empty, and the answer is no.
    const std::optional<records::Printer> printer =
        store::getByKeyName<records::Printer>(db, *job.target);
    return printer && isOwner(printer->owner);
}

} // namespace dravo::jobs
