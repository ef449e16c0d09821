/*
 * Serves the job pages and job services in process, over the same database, blob store and job
 * store that the underlying job server uses, so a test can prepare records directly and then see
 * what a route does with them. The constructor creates the auth tables, builds accounts and page
 * templates, puts them with the inherited stores into the services, registers the handlers and
 * builds the application last. A test then seeds jobs, groups and printers, sends requests signed
 * in as a user or with a token, and reads the job's status back from the store.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "base/text.h"
#include "job_fixture.h"
#include "jobs/job_list.h"
#include "jobs/job_services.h"
#include "store/memory_cache.h"
#include "support/header_identity.h"
#include "support/local_requests.h"
#include "web/identity.h"
#include "web/local_exchange.h"
#include "web/page_handlers.h"
#include "web/page_templates.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

inline base::Json jobWebConfig()
{
    return base::parseJson(R"({
        "templates": {"globals": {"buildVersion": "1", "dravoSite": ""}, "dirs": ["templates"],
                      "supportedLanguages": ["en", "de"], "oldLanguages": {}, "countryMap": {}},
        "redir": {"redirUrl": ""},
        "openIdConnect": {"connectPartners": {}},
        "openIdConnectProvider": {"passwordKey": "password-key"}
    })");
}

/// The job list and job service routes over a job server, with a fake sign-in and tokens.
class JobWebServer : public JobServer {
public:
    JobWebServer() : JobServer(jobWebConfig())
    {
        // The auth tables come first, before anything built here could read accounts from them.
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(config, db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(config));
        services.provide(config);
        services.provide(db);
        services.provide(blobs);
        services.provide(cache);
        services.provide(*templates);
        // The explicit type provides the fake under the interface web::Identity; left to deduction
        // it would be provided as HeaderIdentity.
        services.provide<web::Identity>(identity);
        services.provide(*accounts);
        services.provide(*store);
        web::registerPageHandlers(registry);
        jobs::registerJobListHandlers(registry);
        jobs::registerJobServices(registry);
        web = std::make_unique<web::Application>(
            web::RouteList{{"/jobbase", "jobqueue.JobBaseHandler"},
                           {"/joblist2", "jobqueue.JobList2Handler"},
                           {"/joblist2service", "jobqueue.JobList2Service"},
                           {"/joblistToken", "jobqueue.JobListTokenHandler"},
                           {"/jobqueue", "jobqueue.JobQueueHandler"},
                           {"/assignJob", "jobqueue.AssignJobHandler"},
                           {"/updjob", "jobqueue.UpdJobHandler"},
                           {"/updjobservice", "jobqueue.UpdJobService"},
                           {"/deleteJobs", "jobqueue.DeleteJobsHandler"},
                           {"/printerJobList", "jobqueue.PrinterJobListHandler"}},
            registry, services);
    }

    using Answer = LocalAnswer;

    /// A request from a connection with `params` (in the query for GET, else as a form),
    /// signed in as `user` when it is given.
    Answer send(const std::string& method, const std::string& target, const Pairs& params = {},
                const std::string& user = "", const std::string& cookies = "")
    {
        return serveLocally(*web,
                            formRequest(method, target, params, sessionHeaders(user, cookies)));
    }

    /// An access token issued to `user`.
    std::string token(const std::string& user)
    {
        // The grant goes into the same cache that the routes were given, which is how a handler
        // can find the token again. No scope is set.
        auth::TokenGrant grant;
        grant.clientId = "printserver";
        grant.user = user;
        return auth::createAccessToken(cache, grant).first;
    }

    /// Stores a job of `owner` in `status` through the job store and gives its id.
    std::string add(const std::string& owner, std::string_view status,
                    const std::string& target = "")
    {
        // An empty `target` leaves the job's target as job() made it.
        jobs::JobQueue j = job(owner, status);
        if (!target.empty())
            j.target = target;
        store->storeJob(j);
        return *j.id;
    }

    /// A new group with `user` as its one member; gives its id.
    std::string groupOf(const std::string& user)
    {
        // The member record points to the group by its id, so the group is made first.
        records::UserGroup group = records::UserGroup::make(user);
        store::put(db, group);
        records::GroupMember member = records::GroupMember::make(*group.id, user, user);
        store::put(db, member);
        return *group.id;
    }

    /// A printer owned by `owner`.
    void printer(const std::string& id, const std::string& name, const std::string& owner)
    {
        // The record is put straight into the database without a registration, so no device type
        // or address is set here.
        records::Printer p = records::Printer::make(id);
        p.name = name;
        p.owner = owner;
        store::put(db, p);
    }

    // The job must exist, because the lookup is dereferenced unchecked; "(none)" stands for a
    // stored job without a status.
    std::string status(const std::string& id) { return get(id)->status.value_or("(none)"); }

    // Members are destroyed in reverse order and before the base class, so `web` goes first while
    // the objects it serves from still exist. A new service belongs above `web`.
    store::MemoryCache cache;
    HeaderIdentity identity;
    std::unique_ptr<auth::Accounts> accounts;
    std::unique_ptr<web::PageTemplates> templates;
    std::unique_ptr<web::Application> web;
};

} // namespace dravo::testing
