#pragma once

#include "devices/local/local_printer.h"
#include "jobs/job_web_fixture.h"
#include "jobs/printer_queue.h"
#include "support/sample_pdf.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::testing {

constexpr const char* kKey = "AbCdEfGhIjKlMn";

/// A job server with the status route and local printer devices over the spooler given.
class LocalPrinterServer : public JobWebServer {
public:
    /// `spooler` must outlive the server.
    explicit LocalPrinterServer(devices::Spooler& spooler) : spooler(spooler)
    {
        ::setenv("COMPUTERNAME", "PC7", 1);
    }
    ~LocalPrinterServer() { shutdownDevices(); }

    /// Unplugs the devices and waits for their workers, before what they use goes away.
    void shutdownDevices()
    {
        devices.setPrinter(nullptr);
        for (const auto& device : made)
            device->shutdown();
    }

    std::shared_ptr<devices::LocalPrinter> device(const std::optional<std::string>& pattern)
    {
        deviceConfig = base::Json::object();
        if (pattern)
            deviceConfig["printerPattern"] = *pattern;
        auto printer = std::make_shared<devices::LocalPrinter>(
            devices::LocalPrinter::Services{loop, *web, db, blobs, pending, spooler}, deviceConfig,
            kKey);
        devices.setPrinter(printer);
        made.push_back(printer);
        return printer;
    }

    /// Registers, and lets the job store find the registered printers by their kind as the
    /// printer records tell it.
    std::shared_ptr<devices::LocalPrinter> registered(const std::string& pattern)
    {
        auto printer = device(pattern);
        printer->registerPrinters();
        for (const auto& [id, record] : printer->printers())
            printers.printers[id] = {"localprinter", std::nullopt};
        return printer;
    }

    /// Stores a queued job for `target` whose PDF has `pages` pages; gives its id.
    std::string queue(const std::string& target, int pages = 2, bool withPdf = true)
    {
        jobs::JobQueue j = job("owner1", "Queued");
        j.description = "Crate labels";
        j.target = target;
        j.href =
            "/blob/" + (withPdf ? blob(*j.id + "-pdf", samplePdf(std::vector(pages, markedPage())))
                                : std::string("gone"));
        store->storeJob(j);
        return *j.id;
    }

    /// The statuses the owner's channel received for job `id`, in order.
    std::vector<std::string> statusesOf(const std::string& id)
    {
        std::vector<std::string> out;
        for (const auto& [channelName, msg] : published())
            if (channelName == channel("owner1") && msg.at("id").text() == id)
                out.push_back(msg.at("status").text());
        return out;
    }

    jobs::StorePendingJobs pending{*store};
    devices::Spooler& spooler;
    base::Json deviceConfig;
    std::vector<std::shared_ptr<devices::LocalPrinter>> made;
};

} // namespace dravo::testing
