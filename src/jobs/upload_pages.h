#pragma once

#include "web/blob_handlers.h"
#include "web/user_request_handler.h"

#include <string>
#include <string_view>

namespace dravo::jobs {

/// "/job": GET shows the job upload page ("job.html", `forUser`: the parameter, else the
/// caller). POST makes a job of the first file of the field `data` for `owner` with the
/// design `type` and the text `description`, and sends the browser to the job list of `owner`
/// on the site `scheme`. The file comes handed over by the upload receiver of an address from
/// "/jobtarget", or as a part of a multipart post to "/job" itself. Only the signed-in owner, or
/// an Admin, may make the job: anybody else's post stores nothing and leaves no blob behind.
class JobHandler : public web::UserRequestHandler, public web::HandedUploads {
public:
    JobHandler()
    {
        templateName = "job.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;

private:
    /// The blob key of the job file, or nothing when the post carries none.
    std::optional<std::string> jobFile();
    /// `scheme` when it is this server's own address, else "" (a relative redirect).
    std::string siteOf(const std::string& scheme);
};

/// "/jobtarget" (`forUser`, honoured for an Admin): answers {"user", "target"}, the upload
/// address of a job file for that user whose success path leads to "/job" on this site.
class JobTargetHandler : public web::UserRequestHandler {
public:
    JobTargetHandler() { cacheable = false; }

protected:
    bool prepare() override;
};

/// "/printdata": GET (`id`, a stored data file) shows "printdata.html", where the caller picks
/// one of their designs to print the file with; a caller without any design is sent to make
/// one from the file ("/createDesign?id="). POST (`blob`, `owner`, `description`, `type`)
/// makes the job when `owner` is the signed-in user, and shows the job list.
class PrintDataHandler : public web::UserRequestHandler {
public:
    PrintDataHandler()
    {
        templateName = "printdata.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

/// `text` in the form encoding of HTML forms: unreserved characters stay, a blank becomes "+",
/// every other byte %XX with upper-case digits.
std::string formEncode(std::string_view text);

} // namespace dravo::jobs
