/*
 * Keeps a job's running values in one in-memory JSON object, which jobGet copies from and inc
 * updates by writing the new number back through store.
 */
#include "label/generator/generator_source.h"

#include "base/error.h"

#include <limits>

namespace dravo::label {

using base::Json;

Json GeneratorSource::jobGet(std::string_view name)
{
    const Json* value = storage_.find(name);
    return value ? *value : Json();
}

void GeneratorSource::store(std::string_view name, const Json& value)
{
    storage_.set(std::string(name), value);
}

void GeneratorSource::inc(std::string_view name)
{
    const Json* value = storage_.find(name);
    if (!value)
        return;
    if (value->isReal()) {
        store(name, value->asReal() + 1);
    } else if (value->isBool()) {
        // The boolean is replaced by an integer, false by 1 and true by 2, so the next call counts
        // on from there as an integer.
        store(name, value->asBool() ? 2 : 1);
    } else if (value->isInt() && !value->isBigInt() &&
               value->asInt() < std::numeric_limits<std::int64_t>::max()) {
        store(name, value->asInt() + 1);
    } else {
        // Big integers and the largest 64-bit integer end here too, since adding one to the latter
        // would overflow; the stored value stays as it was.
        throw base::TypeError("cannot count up " + std::string(name) + ": " +
                              std::string(base::kindName(value->kind())) + " " +
                              base::toJson(*value));
    }
}

} // namespace dravo::label
