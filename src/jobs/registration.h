#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::jobs {

/// Registers the handlers of printers, groups and routes, and of job submission, under their
/// route names ("printer.RegisterPrinterHandler", "jobqueue.SubmitJobHandler", ...).
void registerHandlers(base::Registry& registry);

} // namespace dravo::jobs
