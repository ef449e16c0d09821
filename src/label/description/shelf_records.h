#pragma once

#include <string>
#include <vector>

namespace dravo::label {

/// One shelf-label tag bound to an article, as a job addresses it.
struct ShelfBinding {
    /// The article address the tag is bound to.
    std::string address;
    std::string baseStation;
    /// The tag's image size in pixels.
    int xSize = 0, ySize = 0;
    /// The tag's colour set ("Mono", ...).
    std::string colors;
};

/// What a job label reads of the server's records to find the shelf labels of an article:
/// the groups its user belongs to and the tags bound to an address. The server plugs in its
/// record store; a worker process reads the same database. Calls may block on the database and
/// raise its errors; they run on the thread that draws the job.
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
};

} // namespace dravo::label
