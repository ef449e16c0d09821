#pragma once

#include "auth/service_request.h"
#include "web/base_request_handler.h"
#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::designs {

/// "/package?id=": downloads the design package of a label design, or of a folder with
/// everything below it, with all they depend on. Only for the owner and a signed-in Admin:
/// others get 403, an id without a record 404.
class PackageHandler : public web::BaseRequestHandler {
public:
    PackageHandler() { cacheable = false; }

protected:
    bool takesBody(std::string_view) const override { return false; }
    void get(const web::RouteArgs& args) override;
};

/// POST "/import?id=": checks the signed-in user's own uploaded package `id` and queues its
/// import ("/processImport"), answering {"queued": true}. 404 for an id that names no package
/// of the user; 400 with the reason for a package that the import would refuse.
class ImportHandler : public web::UserRequestHandler {
public:
    ImportHandler()
    {
        cacheable = false;
        signInBeforeBody = true;
    }

protected:
    bool prepare() override;
};

/// "/processImport" (task, `id`, `userId`): imports the package `id` for its owner
/// `userId`. What is imported and what is left out is logged; a package that cannot be
/// imported is logged and stores nothing.
class ProcessImportHandler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// "/importService": imports the posted package (the uploaded file, else the request body)
/// at once for the access token's user and answers {"main", "ids", "skipped"}. A package that
/// cannot be imported is answered 400 with the reason.
class ImportServiceHandler : public auth::ServiceRequest {
public:
    std::vector<std::string> byteParameters() const override { return {"package"}; }

protected:
    base::Json process() override;
};

} // namespace dravo::designs
