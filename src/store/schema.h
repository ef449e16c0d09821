#pragma once

#include "store/value.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravo::store {

class Statement;

/// The part every record shares: its key and whether it is known to be stored. A model is a
/// plain struct derived from `Record` whose fields are `std::optional` members (every field
/// may be null, and null is not ""), described once by a `Schema`.
struct Record {
    /// The record's key, the identity of its row. The store never makes one.
    std::optional<std::string> key_name;
    /// True once the record was stored by `put` or read from the store; `remove` of a record
    /// that is not does nothing.
    bool stored = false;
};

/// The kind of a field, taken from its member's type.
enum class FieldKind { Text, Integer, Real, Boolean, DateTime };

/// Options of a field in a schema.
enum FieldOption : unsigned {
    /// No index on the column (long texts, sizes, anything never searched).
    NotIndexed = 1,
    /// Every `put` writes the current UTC time, whatever the record holds; the record itself
    /// keeps its value until it is read again. Give the member `= base::DateTime::now()`.
    AutoNow = 2,
    /// Set at construction and kept: give the member `= base::DateTime::now()`.
    AutoNowAdd = 4,
};

struct FieldInfo {
    std::string name;
    FieldKind kind = FieldKind::Text;
    bool indexed = true;
    bool autoNow = false;
    bool autoNowAdd = false;
};

/// One field of a model: a member of `M` with its column name and options.
template <class M>
struct Field {
    template <class T>
    Field(std::string name, std::optional<T> M::*member, unsigned options = 0);

    FieldInfo info;
    std::function<Value(const M&)> get;
    /// Takes the value over: a text moves into the member.
    std::function<void(M&, Value&&)> set;
};

/// The table of one model: its name (the model's name) and its fields, `key_name` first and
/// then the declared ones in order. Names are program text and must be plain identifiers.
class TableSchema {
public:
    virtual ~TableSchema() = default;
    TableSchema(const TableSchema&) = delete;
    TableSchema& operator=(const TableSchema&) = delete;

    const std::string& tableName() const { return tableName_; }
    /// `key_name` first.
    const std::vector<FieldInfo>& fields() const { return fields_; }
    /// The field of that column name (SQLite compares names without case).
    std::optional<std::size_t> fieldIndex(std::string_view name) const;

    /// The value of field `i` as written by `put` (the current time for `AutoNow`).
    Value saved(const Record& record, std::size_t i) const;
    /// Fills `record` from the current row of `row`, by column name. A column without a field
    /// is passed over; a value the field cannot take is logged as "Loading TABLE" and the
    /// field keeps its value. Marks the record stored. A text is copied out of the row once,
    /// into the field that keeps it.
    void load(const Statement& row, Record& record) const;

protected:
    TableSchema(std::string tableName, std::vector<FieldInfo> declared);
    virtual Value get(const Record& record, std::size_t i) const = 0;
    /// Takes `v` over, so that a long text is held once, by the record.
    virtual void set(Record& record, std::size_t i, Value&& v) const = 0;
    /// Throws ValueError unless an auto time field holds a time in a new record.
    void checkAutoTimes(const Record& fresh) const;

private:
    std::string tableName_;
    std::vector<FieldInfo> fields_;
};

/// The schema of model `M`:
///
///     const store::Schema<Printer>& Printer::schema()
///     {
///         static const store::Schema<Printer> s("Printer", {
///             {"id", &Printer::id},
///             {"description", &Printer::description, store::NotIndexed},
///             {"updated", &Printer::updated, store::AutoNow},
///         });
///         return s;
///     }
template <class M>
class Schema final : public TableSchema {
public:
    Schema(std::string tableName, std::vector<Field<M>> fields);

protected:
    Value get(const Record& record, std::size_t i) const override;
    void set(Record& record, std::size_t i, Value&& v) const override;

private:
    static std::vector<FieldInfo> infos(const std::vector<Field<M>>& fields);
    std::vector<Field<M>> fields_;
};

// ---- templates ----

namespace detail {
template <class T>
constexpr FieldKind kindOf()
{
    if constexpr (std::is_same_v<T, std::string>)
        return FieldKind::Text;
    else if constexpr (std::is_same_v<T, bool>)
        return FieldKind::Boolean;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return FieldKind::Integer;
    else if constexpr (std::is_same_v<T, double>)
        return FieldKind::Real;
    else if constexpr (std::is_same_v<T, base::DateTime>)
        return FieldKind::DateTime;
    else
        static_assert(sizeof(T) == 0, "a field is std::string, bool, std::int64_t, double or "
                                      "base::DateTime in a std::optional");
}
} // namespace detail

template <class M>
template <class T>
Field<M>::Field(std::string name, std::optional<T> M::*member, unsigned options)
    : info{std::move(name), detail::kindOf<T>(), (options & NotIndexed) == 0,
           (options & AutoNow) != 0, (options & AutoNowAdd) != 0},
      get([member](const M& m) { return Value(m.*member); }),
      set([member](M& m, Value&& v) { m.*member = fieldValue<T>(std::move(v)); })
{
}

template <class M>
std::vector<FieldInfo> Schema<M>::infos(const std::vector<Field<M>>& fields)
{
    std::vector<FieldInfo> out;
    for (const Field<M>& f : fields)
        out.push_back(f.info);
    return out;
}

template <class M>
Schema<M>::Schema(std::string tableName, std::vector<Field<M>> fields)
    : TableSchema(std::move(tableName), infos(fields)), fields_(std::move(fields))
{
    static_assert(std::is_base_of_v<Record, M>, "a model derives from store::Record");
    checkAutoTimes(M{});
}

template <class M>
Value Schema<M>::get(const Record& record, std::size_t i) const
{
    if (i == 0)
        return Value(record.key_name);
    return fields_[i - 1].get(static_cast<const M&>(record));
}

template <class M>
void Schema<M>::set(Record& record, std::size_t i, Value&& v) const
{
    if (i == 0)
        record.key_name = fieldValue<std::string>(std::move(v));
    else
        fields_[i - 1].set(static_cast<M&>(record), std::move(v));
}

} // namespace dravo::store
