/*
 * Checks the description of a model's table and moves values between records and rows. The
 * constructor puts key_name at index 0 and the declared fields after it, and that index is what
 * saved, load and the derived class's get and set share. Writing goes field by field through
 * saved; reading goes through load, which finds each field by its column name.
 */
#include "store/schema.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "store/database.h"

#include <exception>

namespace dravo::store {

namespace {

// Accepts ASCII letters, digits and underscores, with no digit in front, because these names are
// placed in SQL text without quoting.
bool isIdentifier(std::string_view s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (char c : s)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

TableSchema::TableSchema(std::string tableName, std::vector<FieldInfo> declared)
    : tableName_(std::move(tableName))
{
    if (!isIdentifier(tableName_))
        throw base::ValueError("\"" + tableName_ + "\" is no table name");
    // Added before the declared fields, so a model that declares "Key_Name" is refused below as
    // declared twice.
    fields_.push_back(FieldInfo{"key_name", FieldKind::Text, true, false, false});
    for (FieldInfo& f : declared) {
        if (!isIdentifier(f.name))
            throw base::ValueError(tableName_ + ": \"" + f.name + "\" is no field name");
        if (fieldIndex(f.name))
            throw base::ValueError(tableName_ + ": field \"" + f.name + "\" declared twice");
        // saved writes a date-time for such a field, so another kind would receive a value it
        // cannot hold.
        if ((f.autoNow || f.autoNowAdd) && f.kind != FieldKind::DateTime)
            throw base::ValueError(tableName_ + "." + f.name +
                                   ": only date-times are set by "
                                   "the store");
        fields_.push_back(std::move(f));
    }
}

std::optional<std::size_t> TableSchema::fieldIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (base::equalsIgnoreCase(fields_[i].name, name))
            return i;
    return std::nullopt;
}

// The derived constructor calls this, not the base one: get is pure virtual here and can be used
// only once the derived part and its fields exist.
void TableSchema::checkAutoTimes(const Record& fresh) const
{
    for (std::size_t i = 1; i < fields_.size(); ++i)
        if ((fields_[i].autoNow || fields_[i].autoNowAdd) && get(fresh, i).isNull())
            throw base::ValueError(tableName_ + "." + fields_[i].name +
                                   ": a field set by the store starts as base::DateTime::now()");
}

Value TableSchema::saved(const Record& record, std::size_t i) const
{
    // Only the row receives the new time; the record is const. An autoNowAdd field is written from
    // the record like any other.
    if (fields_[i].autoNow)
        return Value(base::DateTime::now());
    return get(record, i);
}

void TableSchema::load(const Statement& row, Record& record) const
{
    // Fields whose column is not in the row keep their value, which is how a query can leave some
    // out.
    for (int c = 0; c < row.columnCount(); ++c) {
        auto i = fieldIndex(row.columnName(c));
        if (!i)
            continue;
        // Caught column by column, so one unsuitable value does not stop the rest of the row from
        // loading.
        try {
            set(record, *i, row.column(c));
        } catch (const std::exception&) {
            base::logger("dbmod").exception("Loading {}", tableName_);
        }
    }
    record.stored = true;
}

} // namespace dravo::store
