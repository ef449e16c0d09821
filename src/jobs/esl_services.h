#pragma once

#include "auth/service_request.h"
#include "jobs/job_record.h"
#include "web/json_request_handler.h"

#include <array>
#include <string_view>

namespace dravo::base {
class Registry;
}

namespace dravo::jobs {

/// "/getEslToken": tells an outside shelf-label system, by its user's access token, the name of
/// the push channel on which the updates of that user's jobs are announced. Answers `id` (the
/// token's user) and `token` (the channel name). Any valid access token will do.
class GetEslTokenHandler : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

/// "/getFirstESL" (`runId`): the next shelf-label job to send, for the local shelf-label device
/// that polls it in process: `id` and `href` of the first job in "Queued ESL", else in
/// "Downloading ESL", else in "Sending ESL"; "{}" when there is none and "null" for a caller
/// without this process's run id. The job is not reserved: the device reports "Sending ESL"
/// through "/updjob", and until then every poll returns the same job.
class GetFirstESLHandler : public web::JsonRequestHandler {
public:
    GetFirstESLHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/eslJobList": the shelf-label jobs still to be sent of the token's user and of the user's
/// groups, owner by owner, as a list of `id` and `href`.
class EslJobListHandler : public auth::ServiceRequest {
public:
    static constexpr std::array<std::string_view, 3> restartable = RESTARTABLE_ESL;

protected:
    base::Json process() override;
};

/// Registers "jobqueue.GetEslTokenHandler", "jobqueue.GetFirstESLHandler" and
/// "jobqueue.EslJobListHandler".
void registerEslServices(base::Registry& registry);

} // namespace dravo::jobs
