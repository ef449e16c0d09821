#pragma once

#include "jobs/job_record.h"

#include <string>

namespace dravo::auth {
struct TokenGrant;
}
namespace dravo::store {
class Database;
}
namespace dravo::web {
class Services;
}

namespace dravo::jobs {

/// Who acts on jobs: the acting identity, and whether it counts as an Admin.
struct JobCaller {
    /// A user id, or a temporary identity.
    std::string userId;
    /// True only for an authenticated user (signed in, or the user of an access token) who is
    /// no temporary identity and passes the role test for "Admin".
    bool admin = false;
};

/// The caller that an access token stands for: its user, an Admin when that user is one.
JobCaller tokenCaller(const web::Services& services, const auth::TokenGrant& grant);

/// Whether `caller` may change `job`. An Admin may change every job; anybody else a job that
/// is his own or one of his groups', or whose target is a printer that is his or one of his
/// groups' (a print server reports on the jobs of the printers it registered). A caller
/// without an id may change none.
bool mayChangeJob(store::Database& db, const JobCaller& caller, const JobQueue& job);

} // namespace dravo::jobs
