#include "jobs/job_claims.h"

namespace dravo::jobs {

JobClaims::Claim::Claim(JobClaims& claims, std::string id) : claims_(claims), id_(std::move(id))
{
    std::lock_guard lock(claims_.mutex_);
    held_ = claims_.held_.insert(id_).second;
}

JobClaims::Claim::~Claim()
{
    if (!held_)
        return;
    std::lock_guard lock(claims_.mutex_);
    claims_.held_.erase(id_);
}

} // namespace dravo::jobs
