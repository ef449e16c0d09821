/*
 * Renders a design fault as a line of text or as JSON, and raises errors that carry such a report.
 * Both throwing functions cut the reason to its limit before it enters the report. The error they
 * raise is at once of its ordinary kind and a `DesignFault`, so handlers for either catch it.
 */
#include "label/description/design_fault.h"

#include "base/format.h"
#include "base/text.h"

namespace dravo::label {

namespace {

/// `reason` as a report keeps it: a value that the design quotes may be megabytes long, and
/// the report goes to the log, into the job's failure report and to the caller.
std::string clipped(std::string_view reason)
{
    return base::clipped(reason, kMostReasonBytes);
}

} // namespace

std::string DesignFaultReport::text() const
{
    if (!item)
        return reason;
    return base::format("entry {} ({}): {}", item->index, item->kind, reason);
}

base::Json DesignFaultReport::toJson() const
{
    base::Json out = base::Json::object();
    out["error"] = reason;
    if (item) {
        base::Json where = base::Json::object();
        where["index"] = static_cast<std::int64_t>(item->index);
        where["type"] = item->kind;
        // The design is written only inside the entry; a report without an entry gives the reason
        // alone.
        if (design)
            where["design"] = *design;
        out["item"] = std::move(where);
    }
    return out;
}

void throwDesignFault(DesignFaultReport report)
{
    report.reason = clipped(std::move(report.reason));
    // Built from the reason already cut, so the error's own message is as short as the report's.
    const base::ValueError error(report.reason);
    throw DesignError<base::ValueError>(error, std::move(report));
}

void rethrowAsDesignFault(const std::optional<std::string>& design, std::optional<DesignItem> item)
{
    // Moving `item` out is sound because at most one handler below runs.
    const auto marked = [&](const std::exception& e) {
        return DesignFaultReport{
            .reason = clipped(e.what()), .design = design, .item = std::move(item)};
    };
    try {
        // Raises the current exception again to sort it by type. With none being handled, this
        // ends the program through `std::terminate`.
        throw;
    } catch (const DesignFault&) {
        // Must stay the first handler: a marked error is also a ValueError or one of the other
        // kinds, and would be marked again with a less exact place.
        throw;
    } catch (const base::ParseError& e) {
        // A ParseError is a ValueError too, so its handler has to come before that one to keep the
        // narrower type.
        throw DesignError<base::ParseError>(e, marked(e));
    } catch (const base::ValueError& e) {
        throw DesignError<base::ValueError>(e, marked(e));
    } catch (const base::TypeError& e) {
        throw DesignError<base::TypeError>(e, marked(e));
    } catch (const base::KeyError& e) {
        throw DesignError<base::KeyError>(e, marked(e));
    }
}

} // namespace dravo::label
