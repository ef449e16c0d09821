#pragma once

#include "base/error.h"
#include "base/json.h"

#include <cstddef>
#include <optional>
#include <string>

namespace dravo::label {

/// The most of a fault's reason that its report keeps.
inline constexpr std::size_t kMostReasonBytes = 1000;

/// The entry of a design that a fault lies in: its place in the stored list of entries,
/// counted from 0 (the "#Label" entry is 0 in a well-formed design), and its command kind.
struct DesignItem {
    std::size_t index = 0;
    std::string kind;
    bool operator==(const DesignItem&) const = default;
};

/// Why a design, or the values it is drawn with, cannot be drawn: what the caller must mend.
/// This is the form in which it leaves a label worker and reaches the one who asked.
struct DesignFaultReport {
    /// The cause in words, naming the setting where it is one: `align: no alignment "C"`; at
    /// most `kMostReasonBytes` of it, and the count of the bytes left out.
    std::string reason;
    /// The stored design the fault lies in; none for a description given as text.
    std::optional<std::string> design;
    std::optional<DesignItem> item;

    /// One line for a person: the reason, led by the entry where one is named
    /// (`entry 3 (field): align: no alignment "C"`).
    std::string text() const;
    /// {"error": reason, "item": {"index": 3, "type": "field", "design": id}}; "item" only
    /// where an entry is named, and "design" only for a stored design.
    base::Json toJson() const;
    bool operator==(const DesignFaultReport&) const = default;
};

/// The mark of an error that the design causes, not the engine. It rides on the error as
/// raised (see `DesignError`), so a caller that catches `KeyError` still catches it, while the
/// place that answers a request catches `DesignFault` and tells the caller why.
class DesignFault {
public:
    explicit DesignFault(DesignFaultReport report) : report_(std::move(report)) {}
    virtual ~DesignFault() = default;
    const DesignFaultReport& report() const { return report_; }

private:
    DesignFaultReport report_;
};

/// An error of the kind `E` (ValueError, ParseError, TypeError or KeyError) marked as a fault
/// of the design.
template <class E>
class DesignError final : public E, public DesignFault {
public:
    DesignError(const E& error, DesignFaultReport report) : E(error), DesignFault(std::move(report))
    {
    }
};

/// Throws the fault `report` describes: a ValueError marked as that design fault.
[[noreturn]] void throwDesignFault(DesignFaultReport report);

/// Call within a catch block only. Raises the error being handled again: a ValueError (a
/// ParseError too), TypeError or KeyError marked as a fault of the design `design` at `item`,
/// the errors that a design's values cause; one marked already keeps the mark of the place
/// nearest to it, and any other error (of the system, a worker, a bug) passes unchanged.
[[noreturn]] void rethrowAsDesignFault(const std::optional<std::string>& design,
                                       std::optional<DesignItem> item = std::nullopt);

} // namespace dravo::label
