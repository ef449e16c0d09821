#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "store/schema.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::records {

/// A registered shelf-label base station: an outside HTTP service that answers for the tags
/// within its reach, and which this server calls as an OAuth2 client. Keyed by `id`, a random
/// UUID made at registration. A new station has `owner` equal to `user`; a hand-over gives it
/// to a group and the take-back returns it.
///
/// `clientSecret` and `refreshToken` are credentials. Nothing outside the registration and
/// the tag look-up may read them, and nothing may log or show them.
struct Station : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    /// The station's system description, read at registration.
    std::optional<std::string> descriptionUrl;
    /// The station's OAuth2 token address.
    std::optional<std::string> authUrl;
    /// Base address of the station's tag service: a tag is asked for at `labelUrl`/tag id.
    std::optional<std::string> labelUrl;
    std::optional<std::string> clientId;
    std::optional<std::string> clientSecret;
    /// Offline refresh token for the label scope.
    std::optional<std::string> refreshToken;
    std::optional<base::DateTime> created = base::DateTime::now();
    std::optional<base::DateTime> updated = base::DateTime::now();
    /// The current holder: the registering user, or a group while handed over.
    std::optional<std::string> owner;
    /// The registering user; never changes.
    std::optional<std::string> user;

    static const store::Schema<Station>& schema();
};

/// The states of a `Binding`, as stored in `status`.
namespace binding_status {
inline constexpr std::string_view Init = "Init";         ///< no station has reported the tag
inline constexpr std::string_view Found = "Found";       ///< reached through `baseStation`
inline constexpr std::string_view Reinit = "Reinit";     ///< the user asked for a new search
inline constexpr std::string_view NotFound = "notFound"; ///< no station reports the tag
} // namespace binding_status

/// One shelf-label tag bound to a label address. A shelf-label job finds the tags of a label
/// by `address` and `owner` and sends the label through `baseStation`. Keyed by `id`, a
/// random UUID made when the tag is first bound. `battery`, `signalStrength` and
/// `baseStation` stay empty until a station reports the tag; `xSize`, `ySize` and `colors`
/// until the tag's display is known.
struct Binding : store::Record {
    std::optional<std::string> id;
    /// The tag as the base stations know it.
    std::optional<std::string> tagId;
    std::optional<std::string> address;
    std::optional<std::string> status;
    std::optional<std::int64_t> battery;
    /// The strongest among the stations that answered; higher is better.
    std::optional<std::int64_t> signalStrength;
    /// The tag's display in pixels.
    std::optional<std::int64_t> xSize;
    std::optional<std::int64_t> ySize;
    /// The display's colour kind ("RGB", "GRAY", ...).
    std::optional<std::string> colors;
    /// The `id` of the `Station` that hears the tag best.
    std::optional<std::string> baseStation;
    /// The binding user at first; then the owner of the reporting station, which it follows
    /// through hand-overs.
    std::optional<std::string> owner;
    std::optional<base::DateTime> created = base::DateTime::now();
    std::optional<base::DateTime> updated = base::DateTime::now();

    /// A new binding of `tagId` to `address` for `owner` under a fresh id.
    static Binding make(std::string tagId, std::string address, std::string owner);

    static const store::Schema<Binding>& schema();
};

} // namespace dravo::records
