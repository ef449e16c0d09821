#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "store/schema.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::records {

/// How a queued job reaches a printer, as stored in `Printer::deviceType`. The field is
/// stored as registered and never checked: any other value delivers nothing.
namespace device_type {
/// A print server elsewhere listens on the push channel named by the printer id.
inline constexpr std::string_view PrintServer = "printserver";
/// A printer of this machine, printed by the local printer device.
inline constexpr std::string_view LocalPrinter = "localprinter";
/// The job's PDF is mailed to `deviceAddress`.
inline constexpr std::string_view EPrint = "eprint";
} // namespace device_type

/// One output device that jobs can be addressed to: a job's `target` is the printer's `id`.
/// A printer comes into being only through registration, which never changes it afterwards;
/// only assignment moves its `owner`, and only deletion removes it. Keyed by `id`, chosen by
/// the registering party and treated as opaque text (it may be "").
struct Printer : store::Record {
    std::optional<std::string> id;
    /// The device name given at registration.
    std::optional<std::string> name;
    std::optional<std::string> description;
    /// UTC time of the first registration.
    std::optional<base::DateTime> timestamp = base::DateTime::now();
    /// A user id, a `UserGroup` id after assignment, "" after unassignment, or null when the
    /// printer was registered for nobody. Neither null nor "" matches a user.
    std::optional<std::string> owner;
    /// See `device_type`.
    std::optional<std::string> deviceType;
    /// The mail address of an e-mail printer; null when the registration gave none.
    std::optional<std::string> deviceAddress;

    /// A new printer under `id`.
    static Printer make(std::string id);

    static const store::Schema<Printer>& schema();
};

} // namespace dravo::records
