#pragma once

#include "auth/service_request.h"
#include "web/base_request_handler.h"

#include <string>
#include <vector>

namespace dravo::base {
class Registry;
}

namespace dravo::jobs {

/// "/submit": the web service through which other systems hand in a job with its data
/// (`title`, `format`, `data`, `status`, `jobParms`, `user`, `printerId`, `redirect`). Admits
/// the holder of an access token, or a caller of this process that passes the run id. The job
/// belongs to `user` when that is sent (even empty), else to the token's user, and goes to
/// `printerId` when sent, else to the token's printer. Only a run-id caller and an Admin's
/// token may name a user other than the token's own (403 otherwise, and nothing is stored);
/// the token of a visitor's temporary identity only ever submits for that identity. Answers `id`,
/// `blob` and `result` as JSON or as the page "submitted.html", as a redirect to `redirect` when
/// one is given. A PDF job (`format` "pdf") without data is refused with 400. A job that was
/// stored but whose printer failed at once is answered 500 the same ways, without a redirect:
/// its `id` and `blob`, `result` "Error" and the reason in `error`.
class SubmitJobHandler : public auth::ServiceRequest {
public:
    SubmitJobHandler() { templateName = "submitted.html"; }
    /// `data` may be any bytes: a PDF, or a file in whatever encoding the design reads.
    std::vector<std::string> byteParameters() const override { return {"data"}; }

protected:
    bool verify() override;
    base::Json process() override;

private:
    /// The owner the job gets, or 403 for a token that names a user it may not act for.
    std::string owner();
};

/// "/newjob" (`owner`): stores a sample job of the design `sample.sampleDesign`, to be produced
/// from the data file that design names, and answers an empty body. The job belongs to the
/// caller (the signed-in user, else the visitor's temporary identity); only a signed-in Admin
/// may name another `owner` (403 otherwise, and nothing is stored). While `sample.sampleDesign`
/// names no design, nothing is stored and the answer is 409 with what to set, in the request's
/// language.
class NewJobHandler : public web::BaseRequestHandler {
public:
    NewJobHandler() { cacheable = false; }

protected:
    bool prepare() override;

private:
    std::string owner();
};

/// "/init": sends the browser to "/". It clears no cache: the cache also keeps the access
/// tokens and sessions, which a visitor must not be able to end for everyone.
class InitHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// Registers "jobqueue.SubmitJobHandler", "jobqueue.NewJobHandler" and "jobqueue.InitHandler".
void registerSubmitHandlers(base::Registry& registry);

} // namespace dravo::jobs
