#pragma once

#include "label/description/shelf_records.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

/// Memberships, bindings and stations as the record store would give them, counting the
/// look-ups of groups and stations.
class FakeShelf : public label::ShelfRecords {
public:
    std::vector<std::string> getGroups(const std::string& userId, bool includeUser) override
    {
        ++groupQueries;
        std::vector<std::string> owners;
        if (includeUser)
            owners.push_back(userId);
        for (const std::string& group : memberships[userId])
            owners.push_back(group);
        return owners;
    }
    std::vector<label::ShelfBinding> bindings(const std::string& address,
                                              const std::string& owner) override
    {
        std::vector<label::ShelfBinding> found;
        for (const auto& [who, binding] : tags)
            if (who == owner && binding.address == address)
                found.push_back(binding);
        return found;
    }
    std::vector<label::ShelfStation> stations(const std::string& owner) override
    {
        ++stationQueries;
        return owned[owner];
    }

    /// User id to group ids.
    std::map<std::string, std::vector<std::string>> memberships;
    /// Owner and tag.
    std::vector<std::pair<std::string, label::ShelfBinding>> tags;
    /// Owner to base stations.
    std::map<std::string, std::vector<label::ShelfStation>> owned;
    int groupQueries = 0, stationQueries = 0;
};

} // namespace dravo::testing
