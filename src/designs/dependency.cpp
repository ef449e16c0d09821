/*
 * Loads label descriptions and lets each one save itself into the walk, which passes the ids on to
 * the target. The set of recorded ids is shared by the root and all embedded designs, so it bounds
 * the recursion.
 */
#include "designs/dependency.h"

#include "base/error.h"
#include "base/log.h"
#include "label/description/label_description.h"

namespace dravo::designs {

std::string Dependency::save(const std::string& id, const std::string& info,
                             const std::string& extension)
{
    if (id.empty() || recorded_.contains(id))
        return id;
    try {
        target_.writeResource(id, base::Json(info), extension);
    } catch (const std::exception&) {
        base::logger("design").exception("Could not save resource {}", id);
    }
    // Recorded after a failed write too, so a resource the target refused is not tried again when
    // another command names it.
    recorded_.insert(id);
    return id;
}

void Dependency::saveDesign(const std::string& id)
{
    if (id.empty() || recorded_.contains(id))
        return;
    label::LabelDescription description(engine_);
    // The description records its own id first, which ends the walk of a design that embeds
    // itself.
    if (description.loadCode({.id = id}))
        description.save(*this);
}

void Dependency::saveGraphic(const std::string& reference)
{
    if (reference.empty() || recorded_.contains(reference))
        return;
    // `save` does the recording; the check above spares asking the target for the extension of a
    // graphic already handled.
    save(reference, "Graphic", target_.getExtension(reference));
}

void DescriptionWalk::saveDesign(const std::string& id, ResourceTarget& target) const
{
    label::LabelDescription description(engine_);
    if (!description.loadCode({.id = id}))
        throw base::KeyError("no label design " + id);
    Dependency walk(engine_, target);
    description.save(walk);
}

} // namespace dravo::designs
