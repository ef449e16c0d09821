#pragma once

#include "form/field.h"

#include <string>

namespace dravo::label {

/// The design export's walker as the engine's commands report to it, besides the graphics that
/// every command field reports (`form::SaveTarget::saveGraphic`). Each call with an empty
/// id, or an id the walker has recorded before, does nothing, so a design that embeds itself
/// is written once and the walk ends.
class DesignSaveTarget : public form::SaveTarget {
public:
    /// Records the resource `id` of kind `info` ("Design", "Data", "Font", ...), written with
    /// `extension`. Returns `id`.
    virtual std::string save(const std::string& id, const std::string& info,
                             const std::string& extension = {}) = 0;
    /// Loads design `id` and walks it.
    virtual void saveDesign(const std::string& id) = 0;
};

/// The production-form builder as the engine's commands report to it.
class DesignFormTarget : public form::VFormTarget {
public:
    /// Loads design `id` and adds its inputs, once per design; nothing for an empty id.
    virtual void addLabel(const std::string& id) = 0;
};

} // namespace dravo::label
