#pragma once

#include "base/json.h"
#include "label/canvas/value_source.h"

#include <string>
#include <string_view>

namespace dravo::label {

/// The value source of a job without data: the generator keeps the job's running values
/// ("$labelNo", "$pageNo", ...) itself. Numbers stay numbers: `inc` adds one to an integer
/// (giving an integer) or a real (giving a real), and does nothing at all for a name that was
/// never stored, unlike a data reader, which starts it at 1.
class GeneratorSource : public ValueSource {
public:
    using ValueSource::ValueSource;

    /// The value under `name`, null when none was stored.
    base::Json jobGet(std::string_view name) override;
    void store(std::string_view name, const base::Json& value) override;
    /// TypeError for a value that is no number (a boolean counts as 0 or 1).
    void inc(std::string_view name) override;

    const base::JsonObject& storage() const { return storage_; }

private:
    base::JsonObject storage_;
};

} // namespace dravo::label
