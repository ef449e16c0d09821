/*
 * Builds a complete in-process web application for tests, so that requests run through real routes
 * and handlers without a network. The base fixture supplies configuration, database and masters;
 * the constructor adds accounts, templates and the label engine, offers them all as services, and
 * creates the application last. A test stores designs with addDesign, then calls send, or uses
 * members such as `generator` directly. Routes and tests share these objects, so a change made by
 * one is seen by the other.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/config.h"
#include "base/json.h"
#include "base/registry.h"
#include "base/text.h"
#include "font/font_catalogue.h"
#include "form/key_access.h"
#include "label/engine_fixture.h"
#include "label/generator/label_generator.h"
#include "master_fixture.h"
#include "production/master_labels.h"
#include "production/registration.h"
#include "store/memory_cache.h"
#include "support/header_identity.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/identity.h"
#include "web/local_exchange.h"
#include "web/page_templates.h"
#include "web/services.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

// The value 5 of "preProduce" makes a range cover five label numbers: a request for label 10
// yields a file for 10 to 14. Tests override single settings with config.set.
inline base::Json masterServerConfig()
{
    return base::parseJson(R"({
        "runId": "run-4711",
        "templates": {"globals": {"buildVersion": "1", "dravoSite": ""}, "dirs": ["templates"],
                      "supportedLanguages": ["en", "de"], "oldLanguages": {}, "countryMap": {}},
        "server": {"tempPrefix": "tmp"},
        "producer": {"resolve": {}, "preProduce": 5},
        "security": {"secureVision": false, "secureProvisioning": true},
        "provisioning": {"map": {}},
        "pubsub": {"relay": ""},
        "converter": {"function": "standalone.pdfiumpreview.PDFiumPreview"},
        "openIdConnectProvider": {"passwordKey": "password-key"}
    })");
}

using HttpAnswer = LocalAnswer;

/// The master and camera routes over a fresh database, with designs served by the label
/// engine's store of test designs, and published messages recorded.
class MasterServer : public MasterFixture {
public:
    // The tree is moved into the base, which is built before the members here, so `generator` can
    // already take `config` in its initialiser.
    explicit MasterServer(base::Json tree = masterServerConfig()) : MasterFixture(std::move(tree))
    {
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(config, db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        services.provide(config);
        services.provide(db);
        services.provide(cache);
        services.provide(pubSub);
        services.provide(*templates);
        // The explicit type offers the object under the interface web::Identity; deduction would
        // pick the concrete HeaderIdentity instead.
        services.provide<web::Identity>(identity);
        services.provide(*accounts);
        services.provide(masters);
        services.provide(generator);
        services.provide(engine.services);
        services.provide(keys);
        production::registerHandlers(registry);
        web::RouteList routes = {{"/masterLabel", "vform.MasterLabelHandler"},
                                 {"/storeMaster", "vform.StoreMasterHandler"},
                                 {"/visionControl", "vform.VisionControlHandler"},
                                 {"/visionStatus", "vform.VisionStatusHandler"},
                                 {"/visionNotify", "vform.VisionNotifyHandler"},
                                 {"/dataProvisioning", "provisioning.DataProvisioningHandler"},
                                 {"/pull", "pull.PullHandler"}};
        // Routes whose handler is not in the registry are dropped, so registerHandlers has to run
        // before this loop.
        web::RouteList known;
        for (auto& route : routes)
            if (registry.contains(route.handler))
                known.push_back(route);
        app = std::make_unique<web::Application>(known, registry, services);
    }

    /// A request with the query or form `params` and the headers `headers`.
    HttpAnswer send(const std::string& method, const std::string& target, const Pairs& params = {},
                    const Pairs& headers = {})
    {
        return serveLocally(*app, formRequest(method, target, params, headers));
    }

    /// Stores a label design for the engine and the routes alike.
    void addDesign(const std::string& id, const std::string& code)
    {
        // The engine draws from this map, whereas a look-up in the database finds the record added
        // next, so both need the same code.
        engine.designs.stored[id] = code;
        addRecord(id, code, records::design_status::Design);
    }

    /// A token of `user` for the services that ask for one.
    std::string token(const std::string& user)
    {
        auth::TokenGrant grant;
        grant.clientId = "camera";
        grant.user = user;
        // The token is created in the same cache that the services were given, which lets a
        // handler find it there.
        return auth::createAccessToken(cache, grant).first;
    }

    /// The engine's stored designs as the key look-ups read them.
    struct EngineBlobs : form::DesignBlobs {
        explicit EngineBlobs(StoredDesigns& designs) : designs(designs) {}
        std::optional<std::string> getDesignBlob(std::string_view id) override
        {
            return designs.getDesignBlob(id);
        }
        // A reference, not a copy: designs added after construction are visible to the key
        // look-ups as well.
        StoredDesigns& designs;
    };

    store::MemoryCache cache;
    // Declaration order matters from here on: `blobs` and `generator` refer to parts of `engine`,
    // and `keys` refers to `blobs`, so each has to follow what it uses.
    LabelEngine engine;
    EngineBlobs blobs{engine.designs};
    form::KeyAccessors keys{blobs};
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    label::GeneratorServices generator{config, catalogue, engine.services};
    // Held by pointer because it is built in the constructor body, as are `accounts`, which follow
    // the creation of their tables, and `app`.
    std::unique_ptr<web::PageTemplates> templates;
    HeaderIdentity identity;
    std::unique_ptr<auth::Accounts> accounts;
    base::Registry registry;
    web::Services services;
    // Declared last, so it is destroyed first, while the registry and the services it was given
    // still exist.
    std::unique_ptr<web::Application> app;
};

} // namespace dravo::testing
