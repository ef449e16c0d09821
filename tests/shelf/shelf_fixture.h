/*
 * Runs the shelf-label handlers in process, on top of the store, cache and services of AuthServer.
 * The constructor provides the services, builds the application from its routes and then starts
 * the task queue on a serial executor. Tests store stations, groups and tokens with the helpers,
 * send requests through as(), and call runTasks() before checking what a queued task did.
 */
#pragma once

#include "auth/auth_fixture.h"
#include "auth/tokens.h"
#include "records/design.h"
#include "records/groups.h"
#include "records/shelf_labels.h"
#include "shelf/registration.h"
#include "shelf/secret_box.h"
#include "shelf/station_moves.h"
#include "shelf/virtual_tag.h"
#include "support/header_identity.h"
#include "support/serial_executor.h"
#include "web/task_queue.h"

#include <memory>
#include <string>

namespace dravo::testing {

inline base::Json shelfConfig()
{
    base::Json tree = authConfig();
    tree["runId"] = "shelf-test-run";
    // Replaces the whole "esl" object; a test that needs other values changes the returned tree
    // and passes it to ShelfServer.
    tree["esl"] =
        base::JsonObject{{"secretKeyFile", ""}, {"testConcurrentUrls", base::Json::array()}};
    return tree;
}

/// The shelf-label pages over a fresh store, signed in by the header "X-User", with the
/// hand-over tasks on a queue of their own.
class ShelfServer : public AuthServer {
public:
    explicit ShelfServer(base::Json tree = shelfConfig()) : AuthServer(std::move(tree))
    {
        // The tables come first, since the helpers and handlers store records in them. The
        // services are provided by reference, so the members behind them have to live as long as
        // requests and tasks can run.
        records::createTables(db);
        shelf::createTables(db);
        services.provide<web::Identity>(identity);
        services.provide(box);
        services.provide(moves);
        shelf::registerHandlers(registry);
        // "/tag/(.*)" also matches a path with two parts such as "/tag/a/b", so the two-group
        // pattern stands ahead of it.
        app = std::make_unique<web::Application>(
            web::RouteList{{"/listStations", "esl.ListStationsHandler"},
                           {"/addStation", "esl.AddStationHandler"},
                           {"/deleteStation", "esl.DeleteStationHandler"},
                           {"/addBinding", "esl.AddBindingHandler"},
                           {"/unbind", "esl.UnbindHandler"},
                           {"/retry", "esl.RetryHandler"},
                           {"/registerAuthorized", "esl.RegisterAuthorizedHandler"},
                           {"/applicationAuthorized", "esl.ApplicationAuthorizedHandler"},
                           {"/listProblems", "esl.ListProblemsHandler"},
                           {"/assignStation", "esl.AssignStationHandler"},
                           {"/unassignStation", "esl.UnassignStationHandler"},
                           {"/testConcurrent", "esl.TestConcurrentHandler"},
                           {"/tag/(.*)/(.*)", "virtual.TagHandler"},
                           {"/tag/(.*)", "virtual.TagHandler"},
                           {"/virtualesl/(.*)/(.*)", "virtual.VirtualEslHandler"},
                           {"/listVirtuals", "virtual.ListVirtualsHandler"},
                           {"/createVirtualTags", "virtual.CreateVirtualTags"},
                           {"/moveBinding", "esl.MoveBindingHandler"}},
            registry, services);
        // The queue needs the finished application, so it is built after it and provided last.
        // Tasks can run only once start() has been given the executor.
        tasks = std::make_unique<web::TaskQueue>(*app, config.runId());
        services.provide(*tasks);
        tasks->start(executor.executor());
    }

    // Stops the queue before draining the executor, while the members are still alive. Without
    // this, work left on the executor could reach the box, the moves or the application during
    // their destruction.
    ~ShelfServer()
    {
        tasks->stop();
        executor.drain();
    }

    /// Waits for the queued hand-over tasks.
    void runTasks() { executor.drain(); }

    /// A request of `user` ("" for nobody), with `form` in the query for GET.
    Answer as(const std::string& user, const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& form = {})
    {
        // For an empty user the header is left out altogether, not sent with an empty value.
        return send(method, target, form, nullptr,
                    user.empty()
                        ? std::vector<std::pair<std::string, std::string>>{}
                        : std::vector<std::pair<std::string, std::string>>{{"X-User", user}});
    }

    /// A station of `owner` registered by `user`, reached at `labelUrl` with the stand-in's
    /// credentials, stored with them sealed.
    records::Station station(const std::string& owner, const std::string& labelUrl,
                             const std::string& tokenUrl, const std::string& name = "station",
                             std::string user = "")
    {
        records::Station s;
        s.id = base::uuid4();
        s.key_name = s.id;
        s.name = name;
        s.owner = owner;
        // The registering user defaults to the owner: station("ann", labelUrl, tokenUrl) gives
        // "ann" for both.
        s.user = user.empty() ? owner : user;
        s.labelUrl = labelUrl;
        s.authUrl = tokenUrl;
        s.clientId = "dravo-at-station";
        // Sealed with the same box that is provided as a service, so a handler can open both
        // values. The returned record holds the sealed text too.
        s.clientSecret = box.seal("station-client-secret-7f3a");
        s.refreshToken = box.seal("station-refresh-token-91bc");
        store::put(db, s);
        return s;
    }

    // Stores a new group and makes the user a member of it, then gives the group's id. The id is
    // dereferenced for the member, so it has to be set by then.
    std::string groupOf(const std::string& user)
    {
        records::UserGroup group = records::UserGroup::make(user);
        store::put(db, group);
        records::GroupMember member = records::GroupMember::make(*group.id, user, user);
        store::put(db, member);
        return *group.id;
    }

    // Creates the token in the fixture's own cache, without a sign-in request. Its client id is
    // "station", not the "dravo-at-station" that station() stores for the opposite direction.
    std::string tokenOf(const std::string& user)
    {
        auth::TokenGrant grant;
        grant.clientId = "station";
        grant.user = user;
        return auth::createAccessToken(cache, grant).first;
    }

    HeaderIdentity identity;
    // A fixed key keeps the fixture independent of a key file.
    shelf::SecretBox box = shelf::SecretBox::withKey(std::string(32, 'k'));
    shelf::StationMoves moves;
    SerialExecutor executor;
    // Declared after the executor and so destroyed before it.
    std::unique_ptr<web::TaskQueue> tasks;
};

} // namespace dravo::testing
