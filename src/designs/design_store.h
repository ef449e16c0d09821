#pragma once

#include "base/error.h"
#include "base/json.h"
#include "designs/visitor_space.h"
#include "web/request_handler.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}
namespace dravo::push {
class PubSub;
}
namespace dravo::records {
struct Design;
}
namespace dravo::store {
class BlobStore;
class Database;
} // namespace dravo::store
namespace dravo::web {
class Request;
class Services;
class TaskQueue;
} // namespace dravo::web

namespace dravo::designs {

/// The folder channel of a resource: the lower-case hexadecimal HMAC-MD5 under the setting
/// `user.CHANNEL_DIR_KEY` of `parent`, or of `id` when `parent` is empty. Callers pass a record's
/// `owner` and `parentDesign`, so a top-level resource is announced on its owner's channel and a
/// resource in a folder on the folder's. Nothing when the key is not set or both are empty.
std::optional<std::string> getDirChannelName(const base::Config& config, std::string_view id,
                                             std::string_view parent);

/// The design change message of a record: "id", "type" (its `status`), "name", "description",
/// "timestamp" (with a blank between date and time), "isParent" and "preview" (the address of
/// its preview picture). Absent texts are null.
base::Json changeMessage(const records::Design& design);

/// A text member of the first command's form of the label description `code` ("name" of the
/// "#Label" form), or "" when there is none.
std::string labelFormText(const base::Json& code, std::string_view key);

/// The most bytes that the description of a label design may hold. A description is text and
/// settings only: pictures, fonts and data files are resources of their own that it names. The
/// designs in use hold a few kilobytes, and a label of a thousand commands with all their
/// settings stays under 1 MiB; the limit leaves room for ten thousand, and keeps what reading,
/// migrating and drawing one design costs the server within bounds.
inline constexpr std::size_t kMaxDesignBytes = 4u << 20;

/// The most values (each element, member and the description itself counts one) that the
/// description of a label design may hold. Bytes alone do not bound what reading one costs: a
/// read value takes some 48 bytes or more, so 4 MiB of tiny values (`[0,0,...]`) would read
/// into 100 MiB, and each request thread reads its own copy. Real designs hold one value in 12
/// to 18 bytes of their text: the shipped example one in 18, the test labels one in 14 to 16,
/// a label of a thousand commands made in the editor (each with its box, name, font and data)
/// 12,400 values in 155 KB, one in 12.6, and 25,000 one-line fields at the byte limit 300,000
/// values. The densest of them would hold 333,000 values at the byte limit, a thousand commands
/// some 40 times fewer than the limit; half a million leaves room above both and holds the tree
/// that reading one design builds to some 24 MiB, six times the byte limit.
inline constexpr std::size_t kMaxDesignValues = 500000;

/// Which limit of a label description a text crosses.
enum class DesignLimit {
    bytes,  ///< `kMaxDesignBytes`
    values, ///< `kMaxDesignValues`
};

/// The limit that the label description `text` crosses, or nothing when it keeps both. Counted
/// as it is read, holding nothing of it, and ended at the first value past the limit; a text
/// that is no JSON crosses none (reading it says what is wrong with it).
std::optional<DesignLimit> designLimitCrossed(std::string_view text);
/// Whether the JSON text `text` holds more than `limit` values, counted as
/// `designLimitCrossed` counts them, whatever its length; a text that is no JSON does not.
bool holdsMoreValues(std::string_view text, std::size_t limit = kMaxDesignValues);

/// A label description above `kMaxDesignBytes` or `kMaxDesignValues`: nothing of it was stored.
class DesignTooLarge : public base::ValueError {
public:
    /// One longer than `kMaxDesignBytes`.
    explicit DesignTooLarge(std::size_t bytes);
    /// One that crosses `limit`, said in words.
    explicit DesignTooLarge(DesignLimit limit);

    DesignLimit limit() const { return limit_; }

private:
    DesignLimit limit_;
};

/// The refusal of a label description that crosses `limit`: 413, with the limit in the words
/// of the request's language.
web::HttpError designTooLarge(const web::Services& services, const web::Request& request,
                              DesignLimit limit = DesignLimit::bytes);
/// Answers that refusal: in words, as `{"error": ...}` for a caller that accepts JSON.
void answerDesignTooLarge(const web::Services& services, const web::Request& request,
                          web::Response& response, DesignLimit limit = DesignLimit::bytes);

/// The name that a label design saved without one is stored under.
inline constexpr std::string_view kUnnamedDesign = "Design";

/// Whether `design` is a label design saved without a name, which is stored (record and code)
/// under `kUnnamedDesign`. Pages show such a design as "Untitled".
bool isUntitled(const records::Design& design);

/// Every field of a record as a JSON object for templates and answers, under the field names
/// (`template` for the template group). Absent values are null.
base::Json designValues(const records::Design& design);
/// The same, taking over the record's code (most of a design) instead of copying it.
base::Json designValues(records::Design&& design);

/// The group in whose turns the preview of a design that `owner` stores from `request` is
/// drawn (`web::TaskQueue::addOnce`): a user is a group of his own, and the temporary
/// identities of one client address are one group (an IPv6 client's /64, an IPv4 client of a
/// listener for both its IPv4 address; behind a trusted proxy the client it forwards for,
/// `web::Request::clientAddress`), since a client that drops its cookie is a new visitor each
/// time and would otherwise take a turn of his own with every design.
std::string previewGroup(std::string_view owner, const web::Request& request);

/// The previews of visitors of one group that wait at most (some 2 KB of memory each); the
/// design of one more is stored without a new preview, as if it could not be drawn. Given as
/// the group's limit, it also makes the visitors' groups take their turns apart from the users'.
inline constexpr std::size_t kVisitorPreviewsWaiting = 1000;

/// Stores `Design` records and tells open pages of each change on the record's folder channel.
/// Made per request from the server's services; needs `base::Config` and `store::Database`, and
/// announces and queues previews only when `push::PubSub` and `web::TaskQueue` are provided,
/// and keeps the visitors' sum only when a `VisitorSpace` is.
class DesignStore {
public:
    explicit DesignStore(const web::Services& services);
    DesignStore(const base::Config& config, store::Database& db, push::PubSub* pubSub,
                web::TaskQueue* tasks, VisitorSpace* visitors = nullptr);

    /// Writes the record as it stands (`store::put`) and charges what it adds to the designs of
    /// temporary identities, or frees from them, to the visitors' sum: growth past the visitors'
    /// budget is `web::OutOfRoom`, and nothing is stored. The record as it was and its put are
    /// read and written in one write block. `prepaid` is growth already charged for the record
    /// (an upload's file, charged before the file was stored); it is kept with the record, and
    /// given up when the put fails.
    void put(records::Design& design, VisitorSpace::Charge* prepaid = nullptr) const;
    /// Charges growth of `bytes` for `owner`'s designs before it is stored elsewhere (a blob
    /// that a record will name): `web::OutOfRoom` past the visitors' budget.
    VisitorSpace::Charge charge(std::string_view owner, std::int64_t bytes) const;

    /// The folder channel of `design` (`getDirChannelName` of its owner and parent).
    std::optional<std::string> dirChannel(const records::Design& design) const;

    /// Stores a changed record (`put`) and announces it. For a label design the record's name and
    /// description are first written into the form of the first command of `code` ("name",
    /// "label_description"); a `code` that is no list whose first entry has a form object is a
    /// ValueError, and one above `kMaxDesignBytes` or `kMaxDesignValues` a DesignTooLarge (counted
    /// before it is read): nothing is stored. A
    /// record with a preview is announced with its change message; one without is announced by the
    /// preview task's store once the preview exists. With `createPreview` the task "/preview2"
    /// (`id`, `channel`) is queued in its lane (`web::TaskQueue::addOnce`): previews are drawn
    /// one at a time, the designs' owners taking turns, and once for a design stored again
    /// before its preview was drawn; `group` is the owner's group (`previewGroup`), none for
    /// a group of his own. `createLink` asks for a cloud-drive copy, which this server does
    /// not keep.
    void storeDesign(records::Design& design, bool createPreview = false, bool createLink = false,
                     std::string_view group = {}) const;

    /// Publishes the change message of `design` on its folder channel, for the changes that
    /// `storeDesign` leaves to the preview task, which resources without a preview never get.
    void announce(const records::Design& design) const;

    /// What an owner's delete does: the record stays with `status` "Deleted" until the purge,
    /// its blob is removed unless another record still names it, `blobKey` is cleared, and the
    /// removal is announced as `deleteDesign` announces it. Gives the message.
    base::Json markDeleted(records::Design& design, store::BlobStore& blobs) const;

    /// Removes the record at once and announces {"id", "type": "Deleted"} on its folder
    /// channel. Its blob is left alone.
    void deleteDesign(const records::Design& design) const;

private:
    const base::Config& config_;
    store::Database& db_;
    push::PubSub* pubSub_;
    web::TaskQueue* tasks_;
    VisitorSpace* visitors_;
};

} // namespace dravo::designs
