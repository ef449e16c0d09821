/*
 * Runs the production routes in process, so that a test can send a request and inspect the answer.
 * ProductionServer first fills one service table and one handler registry, then creates the web
 * application over both, and each request goes through that application. Designs and data files
 * share one map in the generator fixture; the key lookup reads it too, by way of getDesignBlob, so
 * a test has a single place to store them. FakeDevice stands in for a printer and takes part only
 * where a test adds it to `devices`.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/records.h"
#include "base/config.h"
#include "base/registry.h"
#include "base/text.h"
#include "form/key_access.h"
#include "label/generator/generator_fixture.h"
#include "production/label_devices.h"
#include "production/registration.h"
#include "store/memory_cache.h"
#include "store/store_fixture.h"
#include "support/header_identity.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/local_exchange.h"
#include "web/page_handlers.h"
#include "web/page_templates.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

/// A label of 300 × 100 points whose article number is the key into the CSV master data
/// "master", showing the article, its name (sample "SAMPLE"), the label number, and the
/// value of "price".
inline std::string articleDesign()
{
    // The order of the fields is the order of the form entries made from them: article, name,
    // price, with none for "$labelNo". The price has a lower bound of 1 and an empty upper one, so
    // it counts as a number with one bound.
    return R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "300",
        "label_page_height": "100", "label_data": "master", "label_data_format": "csv",
        "label_key": {"type": "dynamic", "xPath": "article", "prompt": "Article"}}},
      {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "article",
                "prompt": "Article"}}},
      {"type": "field", "position": {"top": 30, "left": 5, "width": 90, "height": 20},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name",
                "sample": "SAMPLE"}}},
      {"type": "field", "position": {"top": 55, "left": 5, "width": 40, "height": 20},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "$labelNo"}}},
      {"type": "field", "position": {"top": 55, "left": 50, "width": 45, "height": 20},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "price",
                "fieldType": "NUMBER", "min": "1", "max": ""}}}])";
}

inline base::Json productionConfig()
{
    // Both devices are configured, but a device object exists only for the names that a test adds
    // to `devices`. A test that adds just "line1" therefore has in "plain" a device that is known
    // and still takes no labels.
    return base::parseJson(R"({
        "templates": {"globals": {"buildVersion": "1", "dravoSite": ""}, "dirs": ["templates"],
                      "supportedLanguages": ["en", "de"], "oldLanguages": {}, "countryMap": {}},
        "converter": {"function": "standalone.pdfiumpreview.PDFiumPreview"},
        "producer": {"resolve": {"name": "name"}, "maxRecords": 10000},
        "security": {"secureVision": true},
        "interfaces": {"devices": {"line1": {"entryPoint": "test", "resolution": 300},
                                   "plain": {"entryPoint": "test"}}}
    })");
}

/// A device that records what it is given.
class FakeDevice : public production::LabelDevice,
                   public production::PdfPrinter,
                   public production::RawConverter {
public:
    // The PDF is recorded before `fail` is looked at, so a job that ends in the exception also
    // counts in `printed`.
    bool printPdf(const std::string& pdf) override
    {
        printed.push_back(pdf);
        if (fail)
            throw base::SystemError("the printer went away");
        return accept;
    }
    // The size and the parameters are part of the text: a PDF of 1200 bytes gives "RAW 1200 "
    // followed by `parms` as JSON.
    std::string pdfToRaw(const std::string& pdf, const base::Json& parms) override
    {
        return "RAW " + std::to_string(pdf.size()) + " " + base::toJson(parms);
    }
    // Null says that the device cannot print. Otherwise the caller gets this very object and does
    // not own it.
    production::PdfPrinter* printer() override { return canPrint ? this : nullptr; }
    production::RawConverter* rawConverter() override { return canConvert ? this : nullptr; }
    const base::Json& parms() const override { return entry; }

    std::vector<std::string> printed;
    // What printPdf returns when it does not throw; false stands for a device that turns the job
    // down.
    bool accept = true;
    // Wins over `accept`, because printPdf throws before it comes to its return.
    bool fail = false;
    bool canPrint = true;
    bool canConvert = true;
    base::Json entry = base::parseJson(R"({"entryPoint": "test"})");
};

/// The production routes over stored designs, with a header sign-in, a memory cache and the
/// label devices; designs and data files are entered in `engine.designs.stored`.
class ProductionServer : public StoreFixture, private form::DesignBlobs {
public:
    ProductionServer() : generator(), config(productionConfig())
    {
        // `db` belongs to the StoreFixture base and is ready before this body runs. The tables
        // come first, so that Accounts is built over a database that has them.
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(config, db);
        services.provide(*accounts);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        services.provide(config);
        services.provide(cache);
        services.provide(*templates);
        // The explicit type enters the object under its interface and not under the fixture's own
        // class; the same is done for DesignBlobs below.
        services.provide<web::Identity>(identity);
        services.provide(generatorServices);
        services.provide(generator.engine.services);
        services.provide(keys);
        services.provide<form::DesignBlobs>(*this);
        services.provide(devices);
        web::registerPageHandlers(registry);
        production::registerHandlers(registry);
        // The pattern behind "/cached/" captures the key, so "/cached/job-7" asks for the output
        // kept as "job-7".
        web = std::make_unique<web::Application>(
            web::RouteList{{"/vform", "vform.VformHandler"},
                           {"/produceLabel", "vform.ProduceLabelHandler"},
                           {"/printLabel", "vform.PrintLabelHandler"},
                           {"/vformjson", "vform.VformJsonHandler"},
                           {"/cached/(.*)", "vform.CachedHandler"}},
            registry, services);
    }

    using Answer = LocalAnswer;

    /// A request with `params`, in the query for GET and as a form otherwise.
    Answer send(const std::string& method, const std::string& target, const Pairs& params = {},
                const std::string& user = "", const std::string& cookies = "")
    {
        return serveLocally(*web,
                            formRequest(method, target, params, sessionHeaders(user, cookies)));
    }

    // Gives the live map and no copy: assigning to a new name adds an entry, assigning to a known
    // one replaces it.
    std::map<std::string, std::string, std::less<>>& stored()
    {
        return generator.engine.designs.stored;
    }

    // Members are built in the order of their declaration. `generatorServices` takes `config` and
    // parts of `generator` and has to follow them; `web` stands last, so it is destroyed before
    // the registry and the services it was built over.
    GeneratorFixture generator;
    base::Config config;
    label::GeneratorServices generatorServices{config, generator.catalogue,
                                               generator.engine.services};
    store::MemoryCache cache;
    HeaderIdentity identity;
    form::KeyAccessors keys{*this};
    production::LabelDevices devices;
    std::unique_ptr<auth::Accounts> accounts;
    std::unique_ptr<web::PageTemplates> templates;
    base::Registry registry;
    web::Services services;
    std::unique_ptr<web::Application> web;

private:
    std::optional<std::string> getDesignBlob(std::string_view id) override
    {
        // Hands the lookup on to the generator's designs. The base is private, yet `*this` still
        // converts to it inside the class, which is how `keys` and the service table get it.
        return generator.engine.designs.getDesignBlob(id);
    }
};

} // namespace dravo::testing
