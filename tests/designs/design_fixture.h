/*
 * Runs a whole web application inside the test process, so that a test can send a request and then
 * look at the database, the queued tasks and the published messages. DesignServer takes its
 * database from StoreFixture, creates the tables, hands its members to a service container and
 * routes paths to handlers through a registry. A request goes from send() through the application
 * to a handler, and what that publishes reaches RecordingServer by way of an event loop on a
 * second thread. For that reason published() waits for the loop before it reads. The members build
 * on one another, so their order of declaration and the order of the constructor's steps both
 * matter.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/records.h"
#include "base/config.h"
#include "base/json.h"
#include "base/registry.h"
#include "base/text.h"
#include "designs/registration.h"
#include "net/event_loop.h"
#include "push/pub_sub.h"
#include "push/push_server.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/header_identity.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/identity.h"
#include "web/local_exchange.h"
#include "web/page_handlers.h"
#include "web/page_templates.h"
#include "web/request.h"
#include "web/services.h"
#include "web/task_queue.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dravo::testing {

// Parses a new tree at each call, so a test can change its own copy and pass it to DesignServer
// without touching the configuration of another test.
inline base::Json designConfig()
{
    return base::parseJson(R"({
        "runId": "run-4711",
        "templates": {"globals": {"buildVersion": "1", "dravoSite": ""}, "dirs": ["templates"],
                      "supportedLanguages": ["en", "de"], "oldLanguages": {}, "countryMap": {}},
        "redir": {"redirUrl": ""},
        "server": {"tempPrefix": "tmp", "producer": ""},
        "user": {"USER_NAME_KEY": "name-key", "CHANNEL_DIR_KEY": "channel-key"},
        "pubsub": {"relay": ""},
        "datasource": {"url": "http://127.0.0.1:9/cacheGet"},
        "openIdConnect": {"connectPartners": {}},
        "openIdConnectProvider": {"passwordKey": "password-key"},
        "fonts": {"glob": ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]}
    })");
}

/// Keeps every message the publish front hands over.
class RecordingServer : public push::PushServer {
public:
    // Called while the test thread may be reading, hence the lock. Topic and message are copied
    // into the vector, so they outlast the references passed in.
    void dispatch(const std::string& topic, const base::Json& msg) override
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(topic, msg);
    }
    // Guards messages; published() takes it too before it copies them.
    std::mutex mutex;
    std::vector<std::pair<std::string, base::Json>> messages;
};

using Answer = LocalAnswer;

/// The design store's handlers over a database in a fresh folder, with a publish front whose
/// messages are recorded, a task queue that holds its tasks, and a fake sign-in.
class DesignServer : public StoreFixture {
public:
    explicit DesignServer(base::Json tree = designConfig())
        : config(std::move(tree)), blobs(db), pubSub(config)
    {
        // The tables come first, so that whatever is built on db further down finds them in place.
        store::createTables(db, {});
        records::createTables(db);
        auth::createTables(db);
        blobs.createTables();
        accounts = std::make_unique<auth::Accounts>(config, db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        pubSub.addServer(recorder);
        pubSub.setLoop(loop);
        // Starts after the recorder and the loop have been set on pubSub, so that this set-up does
        // not run alongside the loop.
        loopThread = std::thread([this] { loop.run(); });
        services.provide(config);
        services.provide(db);
        services.provide(blobs);
        services.provide(cache);
        services.provide(pubSub);
        services.provide(*templates);
        // Provided under the interface type, so that a handler asking for web::Identity gets the
        // fake sign-in.
        services.provide<web::Identity>(identity);
        services.provide(*accounts);
        web::registerPageHandlers(registry);
        designs::registerHandlers(registry);
        // Keeps the routes whose handler the registry knows. routes() may therefore name a handler
        // that is not registered: its path is left out and the application is still built.
        web::RouteList known;
        for (auto& route : routes())
            if (registry.contains(route.handler))
                known.push_back(route);
        app = std::make_unique<web::Application>(known, registry, services);
        // The queue is built on the application, and the application on the services, so the queue
        // can be provided only after both exist. No request may be sent before that.
        tasks = std::make_unique<web::TaskQueue>(*app, config.runId());
        services.provide(*tasks);
    }

    // Ends the thread before any member is destroyed: it still uses loop, and a std::thread that
    // is destroyed while joinable terminates the program.
    ~DesignServer()
    {
        // Posted, so that it also ends a loop whose thread has not begun to run yet.
        loop.post([this] { loop.stop(); });
        loopThread.join();
    }

    // Pairs a path pattern with the name of its handler. The group in a pattern captures the rest
    // of the path, so /designBlob/png hands "png" to its handler.
    static web::RouteList routes()
    {
        return {{"/design", "design.DesignHandler"},
                {"/designjson", "design.DesignJsonHandler"},
                {"/designBlob/(.*)", "design.DesignBlobHandler"},
                {"/cacheGet", "design.CacheGetHandler"},
                {"/deletedesign", "design.DeleteDesignHandler"},
                {"/deleteChilds", "design.ProcessDeleteChilds"},
                {"/renamedesign", "design.RenameDesignHandler"},
                {"/createFolder", "design.CreateFolderHandler"},
                {"/designlistjson2", "design.DesignListJson2Handler"},
                {"/designlistjson2service", "design.DesignListJson2Service"},
                {"/uploadError", "design.UploadErrorHandler"},
                {"/font/(.*)", "fontserve.FontServeHandler"},
                {"/upload", "design.UploadHandler"},
                {"/eeupload/(.*)", "design.eeUploadHandler"},
                {"/designlist", "design.DesignListHandler"},
                {"/templatelist", "design.TemplateListHandler"},
                {"/devicelist", "design.DeviceListHandler"},
                {"/designlistjson", "design.DesignListJsonHandler"},
                {"/designlistservice", "design.DesignListServiceHandler"},
                {"/copyToMe", "design.CopyToMeHandler"},
                {"/movedesign", "design.MoveDesignHandler"},
                {"/relay", "design.RelayHandler"},
                {"/editLayout", "design.EditLayoutHandler"},
                {"/try", "tryhandler.TryHandler"},
                {"/show/(.*)", "tryhandler.ShowHandler"},
                {"/imgpreview", "preview.ImgPreviewHandler"},
                {"/preview2", "preview.Preview2Handler"},
                {"/createDesign", "trycreate.CreateDesignHandler"},
                {"/package", "package.PackageHandler"},
                {"/import", "package.ImportHandler"},
                {"/processImport", "package.ProcessImportHandler"},
                {"/importService", "design.ImportServiceHandler"}};
    }

    /// The messages published so far, once the loop has delivered them.
    std::vector<std::pair<std::string, base::Json>> published()
    {
        // The posted task is a marker: when the loop reaches it, the work queued earlier is done.
        // Calling this on the loop thread would block for good, since the marker could not run.
        std::promise<void> done;
        loop.post([&] { done.set_value(); });
        done.get_future().wait();
        // The copy is made under the lock, so the caller can walk through it while more messages
        // arrive.
        std::lock_guard lock(recorder->mutex);
        return recorder->messages;
    }

    /// A request with the query or form `params`, the cookies `cookies` and, when `user` is
    /// given, signed in as that user.
    Answer send(const std::string& method, const std::string& target, const Pairs& params = {},
                const std::string& user = "", const std::string& cookies = "",
                const std::string& body = "")
    {
        return serveLocally(
            *app, formRequest(method, target, params, sessionHeaders(user, cookies), body));
    }

    /// Stores a record of kind `status`.
    records::Design add(const std::string& id, const std::string& owner, std::string_view status,
                        const std::string& parent = "")
    {
        // The name follows from the id: "alices" gives "name of alices", which tests look for in
        // pages and records. A change to the returned record reaches the database only with
        // another store::put.
        records::Design d = records::Design::make(id, owner, status);
        d.name = "name of " + id;
        d.description = "";
        d.parentDesign = parent;
        d.isParent = status == records::design_status::Folder;
        store::put(db, d);
        return d;
    }

    // Reads from the database at each call, so it shows what a handler has stored; empty if there
    // is no such record.
    std::optional<records::Design> get(const std::string& id)
    {
        return store::getByKeyName<records::Design>(db, id);
    }

    // Declared before pubSub, whose initialiser uses it: members are built in the order of
    // declaration.
    base::Config config;
    store::MemoryCache cache;
    store::BlobStore blobs;
    // Declared before the thread and pubSub, so it is destroyed after both.
    net::EventLoop loop;
    std::thread loopThread;
    std::shared_ptr<RecordingServer> recorder = std::make_shared<RecordingServer>();
    push::PubSub pubSub;
    std::unique_ptr<web::PageTemplates> templates;
    HeaderIdentity identity;
    std::unique_ptr<auth::Accounts> accounts;
    base::Registry registry;
    web::Services services;
    // Declared after registry and services, so it is destroyed before them; tasks, which is built
    // on it, goes earlier still.
    std::unique_ptr<web::Application> app;
    std::unique_ptr<web::TaskQueue> tasks;
};

} // namespace dravo::testing
