#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dravo::label {

/// One shelf-label tag bound to an article, as a job addresses it.
struct ShelfBinding {
    /// The article address the tag is bound to.
    std::string address;
    std::string baseStation;
    /// The tag's image size in pixels; none until the tag's display is known.
    std::optional<int> xSize, ySize;
    /// The tag's colour set ("RGB", "GRAY", ...); none until known.
    std::optional<std::string> colors;
    /// The binding's own id, and the tag as the base stations know it.
    std::string id;
    std::string tagId;
};

/// What a shelf-label job needs of a base station to have its labels sent. The station's
/// credentials stay in the server's records: a job never carries them.
struct ShelfStation {
    std::string id;
    std::string clientId;
    /// The station's OAuth2 token address and the base address of its tag service.
    std::string authUrl;
    std::string labelUrl;
};

/// What a job label reads of the server's records to find the shelf labels of an article:
/// the groups its user belongs to, the tags bound to an address and the base stations of an
/// owner. The server plugs in its record store; a worker process reads the same database.
/// Calls may block on the database and raise its errors; they run on the thread that draws
/// the job.
class ShelfRecords {
public:
    virtual ~ShelfRecords() = default;

    /// The owner ids that stand for `userId`: the id itself first when `includeUser` is true,
    /// then the id of each group the user is a member of, in the store's order.
    virtual std::vector<std::string> getGroups(const std::string& userId,
                                               bool includeUser = false) = 0;

    /// The tags bound to `address` that belong to `owner`, in the store's order. Their state
    /// is not looked at.
    virtual std::vector<ShelfBinding> bindings(const std::string& address,
                                               const std::string& owner) = 0;

    /// The base stations that belong to `owner`, in the store's order. Records that keep no
    /// stations need not say so: by default there are none.
    virtual std::vector<ShelfStation> stations(const std::string& owner)
    {
        (void)owner;
        return {};
    }
};

} // namespace dravo::label
