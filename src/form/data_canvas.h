#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::form {

/// The job-data source of the label being drawn: a job data reader, the label generator or a
/// production-form producer.
class JobData {
public:
    virtual ~JobData() = default;
    /// The value under the data path `name`, or null when the source holds none. A producer
    /// gives "" rather than null.
    virtual base::Json jobGet(std::string_view name) = 0;
};

/// What a data field needs of the label canvas it is evaluated for.
class DataCanvas {
public:
    virtual ~DataCanvas() = default;
    /// The job-data source of the current label, or null.
    virtual JobData* parms() = 0;
    /// The language of the current label; none before the label has set one.
    virtual std::optional<std::string> language() const = 0;
    /// Runs the data script `statements` on `value` in the canvas's confined interpreter and
    /// gives the script's `val`: a failing script gives "Script Error: " and the reason.
    virtual base::Json runScript(const std::string& statements, base::Json value) = 0;
};

} // namespace dravo::form
