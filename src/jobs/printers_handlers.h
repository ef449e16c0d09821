#pragma once

#include "auth/service_request.h"

namespace dravo::jobs {

/// "/registerPrinter" (`id`, `device`, `description`, `deviceType`): a print server makes one
/// printer known for the user of its access token and gets the printer's unfinished jobs again
/// (`RegisterPrinters`). Answers the printer id as JSON, whatever `output` says. A request
/// whose token check fails ends with that status (403 without a usable token, 401 for an
/// unknown one) and registers nothing.
class RegisterPrinterHandler : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

} // namespace dravo::jobs
