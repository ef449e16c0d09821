#pragma once

#include "store/database.h"
#include "store/schema.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::store {

/// The model-independent part of `Query`: the statement and its run.
class QueryBase {
public:
    /// The statement as it runs now (for logs and tests).
    std::string sql() const;

protected:
    QueryBase(Database& db, const TableSchema& schema) : db_(&db), schema_(&schema) {}
    void addFilter(std::string_view cond, Value value);
    void addOrder(std::string_view key);
    void leaveOut(std::string_view field);
    /// Runs the statement in one access block and hands at most `limit` rows to `take`.
    void run(std::size_t limit, const std::function<void(const Statement&)>& take) const;

    Database* db_;
    const TableSchema* schema_;

private:
    std::string where_;
    std::string order_;
    std::vector<Value> values_;
    /// The fields not read, by index.
    std::vector<std::size_t> leftOut_;
};

/// A selection of records of model `M`: `filter` narrows it, `order` sorts it, and `get`,
/// `fetch` or a loop runs it. Every run reads the database as it is then, in one access
/// block; a loop reads the whole result first, so its body may use the store freely.
/// Without `order`, records come in the table's own order (rowid or index order).
///
///     for (const Job& job : Query<Job>(db).filter("status =", "Queued").order("-timestamp"))
///
/// A query belongs to one thread.
template <class M>
class Query : public QueryBase {
public:
    explicit Query(Database& db) : QueryBase(db, M::schema()) {}

    /// Adds a condition that must hold with the others. `cond` is a field name (or
    /// "key_name") and one of the operators = == != <> < <= > >= like glob is "is not", with
    /// or without a blank between them ("status =", "key_name>"). Anything else is a
    /// ValueError: conditions are program text, and `value` is always a parameter. A
    /// date-time value compares in its stored text form; null matches nothing under "=".
    Query& filter(std::string_view cond, Value value) &
    {
        addFilter(cond, std::move(value));
        return *this;
    }
    /// On a temporary the query moves into the result, so that a chain can feed a loop.
    Query filter(std::string_view cond, Value value) &&
    {
        addFilter(cond, std::move(value));
        return std::move(*this);
    }
    /// Adds a sort key: a field name for ascending order, "-" and a field name for
    /// descending. Each key sorts within the keys before it. ValueError for another name.
    Query& order(std::string_view key) &
    {
        addOrder(key);
        return *this;
    }
    Query order(std::string_view key) &&
    {
        addOrder(key);
        return std::move(*this);
    }
    /// Leaves field `field` out of what is read: it stays empty in the records, which are for
    /// reading only then (stored again, they would lose it). A list that shows names need not
    /// read every record's long texts. ValueError for another name, or for "key_name".
    Query& without(std::string_view field) &
    {
        leaveOut(field);
        return *this;
    }
    Query without(std::string_view field) &&
    {
        leaveOut(field);
        return std::move(*this);
    }

    /// The first record, or nothing.
    std::optional<M> get() const
    {
        std::optional<M> out;
        run(1, [&](const Statement& row) { schema_->load(row, out.emplace()); });
        return out;
    }
    /// The first `limit` records. `offset` is accepted and not applied: paging callers start
    /// again at the first record, as `cursor` tells them.
    std::vector<M> fetch(std::size_t limit, std::size_t offset = 0) const
    {
        (void)offset;
        std::vector<M> out;
        if (limit > 0)
            run(limit, [&](const Statement& row) { schema_->load(row, out.emplace_back()); });
        return out;
    }
    /// Every record of the result.
    std::vector<M> all() const { return fetch(static_cast<std::size_t>(-1)); }

    /// A loop runs the query once, at `begin`, and hands out what it read.
    typename std::vector<M>::const_iterator begin()
    {
        buffer_ = all();
        return buffer_.cbegin();
    }
    typename std::vector<M>::const_iterator end() const { return buffer_.cend(); }

    /// Paging is not offered: there is never a cursor, and `withCursor` changes nothing.
    std::optional<std::string> cursor() const { return std::nullopt; }
    Query& withCursor(const std::optional<std::string>&) & { return *this; }

private:
    std::vector<M> buffer_;
};

} // namespace dravo::store
