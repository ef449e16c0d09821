#pragma once

#include "store/database.h"
#include "store/query.h"
#include "store/schema.h"

#include <initializer_list>
#include <optional>
#include <string_view>

namespace dravo::store {

/// Creates the table of `schema` with its indexes, or adds to an existing table the columns
/// and indexes it lacks (new columns are NULL in the rows already there; nothing is ever
/// dropped or renamed). Any SQL failure is logged and thrown: a start must not go on with a
/// table that cannot hold its records.
void createTable(Database& db, const TableSchema& schema);

/// The one start-up step that brings every model's table up to date, after the configuration
/// is loaded: `TestModel` first, then the given schemas in order.
void createTables(Database& db, std::initializer_list<const TableSchema*> schemas);

/// Writes the whole record as the row of its key ("insert or replace": columns the model no
/// longer declares become NULL; a null key adds one more row). On failure logs "PUT error",
/// leaves `stored` as it was and throws DatabaseError.
void putRecord(Database& db, const TableSchema& schema, Record& record);
/// Reads the row of `key` into `record`; false, with the debug line "Row not found", when
/// there is none.
bool loadRecord(Database& db, const TableSchema& schema, std::string_view key, Record& record);
/// Deletes the row of the record's key when the record is stored; otherwise does nothing.
void removeRecord(Database& db, const TableSchema& schema, const Record& record);

template <class M>
void put(Database& db, M& record)
{
    putRecord(db, M::schema(), record);
}

template <class M>
std::optional<M> getByKeyName(Database& db, std::string_view key)
{
    M record;
    if (!loadRecord(db, M::schema(), key, record))
        return std::nullopt;
    return record;
}

template <class M>
void remove(Database& db, const M& record)
{
    removeRecord(db, M::schema(), record);
}

/// The store's own model, present in every database.
struct TestModel : Record {
    std::optional<std::string> a;
    std::optional<std::string> b;
    std::optional<std::string> c;
    std::optional<base::DateTime> d = base::DateTime::now();
    std::optional<base::DateTime> e;

    static const Schema<TestModel>& schema();
};

} // namespace dravo::store
