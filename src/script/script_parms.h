#pragma once

#include "base/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravo::script {

/// The job-data source as data scripts see it: the global `parms`. Scripts call its members
/// by name; each call reaches this object synchronously, on the thread that runs the script,
/// and may itself run further scripts of the same session.
class ScriptParms {
public:
    virtual ~ScriptParms() = default;
    /// The member names a script may call: "jobGet", "store", "inc" and what the kind of
    /// source adds. Nothing that replaces or drives the label being drawn.
    virtual std::vector<std::string> members() const = 0;
    /// The member names a script reads as values rather than calls ("labelPath"): each read
    /// is a `call` without arguments, so the script sees the value as it is then.
    virtual std::vector<std::string> attributes() const { return {}; }
    /// A list or map that a script read as `attribute` and changed in place, written back
    /// when its run ends (also when it fails afterwards). An error it throws is logged.
    virtual void update(std::string_view attribute, const base::Json& value)
    {
        (void)attribute;
        (void)value;
    }
    /// Calls `member` with `args`. An error it throws becomes an ordinary exception in the
    /// script.
    virtual base::Json call(std::string_view member, const base::JsonArray& args) = 0;
};

} // namespace dravo::script
