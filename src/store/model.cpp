/*
 * Turns a TableSchema into SQL that creates or extends its table and that writes, reads and
 * deletes single records by key_name. Table and column names are joined into the statements as
 * text, which relies on the schema having accepted only plain identifiers; values are bound as
 * parameters. createTables has to run before records are used, since the other functions expect
 * the table to exist. The stored flag ties the record functions together: putRecord and loadRecord
 * set it, and removeRecord acts only when it is set.
 */
#include "store/model.h"

#include "base/log.h"
#include "base/text.h"

#include <exception>
#include <set>

namespace dravo::store {

namespace {

base::Logger& log()
{
    return base::logger("dbmod");
}

std::string indexName(const TableSchema& schema, const FieldInfo& field)
{
    return "index_" + schema.tableName() + "_" + field.name;
}

std::string indexStatement(const TableSchema& schema, const FieldInfo& field)
{
    return "create index " + indexName(schema, field) + " on " + schema.tableName() + "(" +
           field.name + ")";
}

// SQLite treats names that differ only in case as the same, so the lookup must do so too, or a
// table that exists would be created again.
bool schemaHas(DbAccess& access, std::string_view type, std::string_view name)
{
    Statement st(access, "select 1 from sqlite_master where type = ? and name = ? collate nocase");
    st.bind(1, type).bind(2, name);
    return st.step();
}

// Names come back in lower case, so callers must lower a name before looking it up here.
std::set<std::string> columnsOf(DbAccess& access, const std::string& table)
{
    std::set<std::string> names;
    Statement st(access, "select name from pragma_table_info(?)");
    st.bind(1, table);
    while (st.step())
        names.insert(base::toLower(st.columnBytes(0)));
    return names;
}

// Columns get no declared type, and only the first, key_name, is unique; that constraint is what
// makes "insert or replace" find the old row. TestModel gives "create table TestModel (key_name
// unique,a ,b ,c ,d ,e )".
void createNew(DbAccess& access, const TableSchema& schema)
{
    std::string sql = "create table " + schema.tableName() + " (";
    for (std::size_t i = 0; i < schema.fields().size(); ++i) {
        if (i)
            sql += ',';
        sql += schema.fields()[i].name + (i == 0 ? " unique" : " ");
    }
    access.execute(sql + ")");
    for (const FieldInfo& f : schema.fields())
        if (f.indexed)
            access.execute(indexStatement(schema, f));
}

void addMissing(DbAccess& access, const TableSchema& schema)
{
    // Read once before the loop; this suffices because a schema never holds two field names that
    // differ only in case.
    std::set<std::string> columns = columnsOf(access, schema.tableName());
    for (const FieldInfo& f : schema.fields()) {
        if (!columns.contains(base::toLower(f.name)))
            access.execute("alter table " + schema.tableName() + " add column " + f.name + " ");
        // The column has to be there before its index, so this check follows the one that adds the
        // column.
        if (f.indexed && !schemaHas(access, "index", indexName(schema, f))) {
            access.execute(indexStatement(schema, f));
            log().debug("Created index for {} {}", schema.tableName(), f.name);
        }
    }
}

} // namespace

void createTable(Database& db, const TableSchema& schema)
{
    try {
        DbAccess access(db);
        if (schemaHas(access, "table", schema.tableName()))
            addMissing(access, schema);
        else
            createNew(access, schema);
    } catch (const std::exception&) {
        log().exception("Creating table {}", schema.tableName());
        throw;
    }
}

void createTables(Database& db, std::initializer_list<const TableSchema*> schemas)
{
    createTable(db, TestModel::schema());
    for (const TableSchema* s : schemas)
        createTable(db, *s);
}

// For TestModel the statement names rowid and six columns and takes seven parameters. When no row
// has the key, or the key is null, the inner select yields NULL and SQLite assigns a new rowid.
void putRecord(Database& db, const TableSchema& schema, Record& record)
{
    const auto& fields = schema.fields();
    std::string names;
    std::string marks;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        names += (i ? "," : "") + fields[i].name;
        marks += i ? ",?" : "?";
    }
    // The new row takes the place (the rowid) of the row it replaces, so that an unsorted
    // query lists a record where it was first stored, not last changed.
    const std::string& table = schema.tableName();
    std::string sql = "insert or replace into " + table + " (rowid," + names +
                      ") values((select rowid from " + table + " where key_name=?)," + marks + ")";
    try {
        DbAccess access(db);
        Statement st(access, sql);
        // The key is bound twice: here for the inner select, and again as field 0 in the loop.
        // That is why field i goes to parameter i + 2.
        st.bind(1, Value(record.key_name));
        for (std::size_t i = 0; i < fields.size(); ++i)
            st.bind(static_cast<int>(i + 2), schema.saved(record, i));
        st.run();
    } catch (const DiskFullError&) {
        // Not this record's fault: the caller tells it, or waits for space.
        throw;
    } catch (const std::exception&) {
        // Handlers are tried in order, so a full disk is rethrown above and does not reach this
        // log line.
        log().exception("PUT error");
        throw;
    }
    // Set only after the statement has run, so a failed write leaves the flag alone.
    record.stored = true;
}

// When there is no row, `record` is left untouched. Otherwise load matches columns to fields by
// name, so columns added later by "alter table" may stand in any order.
bool loadRecord(Database& db, const TableSchema& schema, std::string_view key, Record& record)
{
    DbAccess access(db, Access::read);
    Statement st(access, "select * from " + schema.tableName() + " where key_name=?");
    st.bind(1, key);
    if (!st.step()) {
        log().debug("Row not found {} {}", schema.tableName(), key);
        return false;
    }
    schema.load(st, record);
    return true;
}

// The record is const, so its stored flag stays set afterwards; removing it again runs a delete
// that matches no row.
void removeRecord(Database& db, const TableSchema& schema, const Record& record)
{
    if (!record.stored)
        return;
    DbAccess access(db);
    Statement st(access, "delete from " + schema.tableName() + " where key_name=?");
    st.bind(1, Value(record.key_name));
    st.run();
}

// The schema is built on the first call and lives until the program ends, so references to it may
// be kept. Field d needs its default of the current time, because the constructor refuses an auto
// time field that starts out null.
const Schema<TestModel>& TestModel::schema()
{
    static const Schema<TestModel> s("TestModel", {
                                                      {"a", &TestModel::a},
                                                      {"b", &TestModel::b, NotIndexed},
                                                      {"c", &TestModel::c},
                                                      {"d", &TestModel::d, AutoNowAdd},
                                                      {"e", &TestModel::e},
                                                  });
    return s;
}

} // namespace dravo::store
