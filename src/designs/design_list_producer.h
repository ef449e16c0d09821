#pragma once

#include "auth/service_request.h"
#include "base/json.h"
#include "web/json_request_handler.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}
namespace dravo::records {
struct Design;
}
namespace dravo::store {
class Database;
}
namespace dravo::web {
class Services;
}

namespace dravo::designs {

/// What a dependency walk reports each resource it reaches to.
class ResourceTarget {
public:
    virtual ~ResourceTarget() = default;
    /// Takes one resource reached by the walk; `info` and `extension` describe it.
    virtual void writeResource(const std::string& id, const base::Json& info,
                               const std::string& extension) = 0;
    /// The file extension to give a graphic that the walk reaches.
    virtual std::string getExtension(const std::string& id) = 0;
};

/// The walk over a label design and everything it depends on (sub-labels, separators,
/// graphics, data files, fonts). The label engine provides it through `web::Services`;
/// without one, `DesignOnlyWalk` reports the design alone.
class DependencyWalk {
public:
    virtual ~DependencyWalk() = default;
    /// Reports the label design `id` and then each resource it depends on to `target`, each id
    /// once. A failure to load a design reaches the caller; a failure of `writeResource` is
    /// logged and the walk goes on.
    virtual void saveDesign(const std::string& id, ResourceTarget& target) const = 0;
};

/// The walk of a server without the label engine: the label design itself, when one is
/// stored under the id; a missing record or another kind fails as an unloadable design.
class DesignOnlyWalk : public DependencyWalk {
public:
    explicit DesignOnlyWalk(store::Database& db) : db_(db) {}
    void saveDesign(const std::string& id, ResourceTarget& target) const override;

private:
    store::Database& db_;
};

/// Gathers the resources a user can choose from, grouped by kind, into the design list map:
/// "Data", "Graphic", "Design" (always there), "dirChannel" (the user's top-level channel, or
/// null), then one member for each further kind met. Each list starts with the blank row
/// ["", "", ""]; each record adds [id, name, description, timestamp] (null for an absent name
/// or description). The user's own records and those the walk of `designId` reaches come newest
/// first; the templates of the language follow by name (a template of the user's own is so
/// listed twice).
class DesignListProducer : public ResourceTarget {
public:
    DesignListProducer(const base::Config& config, store::Database& db, const DependencyWalk& walk);

    /// Templates of `language` ("Template@" + language) join the map.
    bool includeTemplates = true;
    /// Only label designs among the own and walked records.
    bool designOnly = false;
    /// The page language whose templates are listed.
    std::string language;

    /// The map for `userId` (may be empty) and the walk of `designId` (may be empty). With
    /// `rootOnly`, own records and templates inside folders are left out. A failing walk adds
    /// what it reached before it failed; a failing query or channel name throws.
    base::Json analyze(const std::string& userId, const std::string& designId,
                       bool rootOnly = false);

    void writeResource(const std::string& id, const base::Json& info,
                       const std::string& extension) override;
    std::string getExtension(const std::string& id) override;

    /// What the last `analyze` collected, in order; nothing for an id that names no record.
    const std::vector<std::optional<records::Design>>& designs() const { return designs_; }

private:
    const base::Config& config_;
    store::Database& db_;
    const DependencyWalk& walk_;
    std::vector<std::optional<records::Design>> designs_;
    std::set<std::string> ids_;
};

/// "/designlistjson": the design list map of the request's owner (the signed-in user, else the
/// temporary identity) with the walk of `id`; `rootOnly=true` keeps to the top level and
/// `includeTemplates=false` leaves the templates out.
class DesignListJsonHandler : public web::JsonRequestHandler {
public:
    DesignListJsonHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/designlistservice": the label designs of the access token's user and the walk of
/// `designId`, without templates.
class DesignListServiceHandler : public auth::ServiceRequest {
protected:
    base::Json process() override;
};

/// The walk a handler uses: the one the server provides, else `DesignOnlyWalk`.
const DependencyWalk& dependencyWalk(const web::Services& services, DesignOnlyWalk& fallback);

} // namespace dravo::designs
