#pragma once

#include "label/description/shelf_records.h"
#include "store/database.h"

namespace dravo::records {

/// The shelf-label look-ups of a job over the record store: memberships, bindings and
/// stations read by parameterised queries in the store's order. Works as well on a read-only
/// database (a worker's). Holds only the database, which must outlive it; each call reads the
/// database as it is then.
class StoreShelfRecords final : public label::ShelfRecords {
public:
    explicit StoreShelfRecords(store::Database& db) : db_(db) {}

    std::vector<std::string> getGroups(const std::string& userId, bool includeUser) override;
    std::vector<label::ShelfBinding> bindings(const std::string& address,
                                              const std::string& owner) override;
    std::vector<label::ShelfStation> stations(const std::string& owner) override;

private:
    store::Database& db_;
};

} // namespace dravo::records
