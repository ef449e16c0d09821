#pragma once

#include "designs/design_list_producer.h"
#include "label/description/walk_targets.h"

#include <set>
#include <string>

namespace dravo::label {
struct DescriptionServices;
}

namespace dravo::designs {

/// One walk over a label design and everything it depends on: each resource the design's
/// commands name goes to the target once, embedded designs are loaded and walked in turn, and
/// a design that embeds itself, directly or through others, is written once.
class Dependency : public label::DesignSaveTarget {
public:
    Dependency(const label::DescriptionServices& engine, ResourceTarget& target)
        : engine_(engine), target_(target)
    {
    }

    /// Records `id` and hands it to the target: nothing for an empty id or one recorded
    /// before; a failure of the target is logged "Could not save resource ID" and the walk
    /// goes on. Returns `id`.
    std::string save(const std::string& id, const std::string& info,
                     const std::string& extension = {}) override;
    /// Loads design `id` and walks it, once; a design that cannot be read is passed over.
    /// Errors of loading reach the caller.
    void saveDesign(const std::string& id) override;
    /// Records the graphic `reference` with the extension the target gives it.
    void saveGraphic(const std::string& reference) override;

    /// The ids recorded so far, each handed to the target once.
    const std::set<std::string>& idList() const { return recorded_; }

private:
    const label::DescriptionServices& engine_;
    ResourceTarget& target_;
    std::set<std::string> recorded_;
};

/// The walk of a server with the label engine, which `app/` enters in the services.
class DescriptionWalk : public DependencyWalk {
public:
    explicit DescriptionWalk(const label::DescriptionServices& engine) : engine_(engine) {}
    /// KeyError when design `id` cannot be read.
    void saveDesign(const std::string& id, ResourceTarget& target) const override;

private:
    const label::DescriptionServices& engine_;
};

} // namespace dravo::designs
