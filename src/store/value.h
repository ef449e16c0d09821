#pragma once

#include "base/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace dravo::store {

/// One value that goes into or comes out of a statement. Every column may hold any storage
/// kind, so a value read from a row is whatever the row held; the typed fields of a model
/// convert it when a record is loaded. Truth values become the integers 1 and 0; date-times
/// are bound in their stored text form ("%Y-%m-%d %H:%M:%S[.ffffff]"), so that they compare
/// as text both in rows and in conditions.
class Value {
public:
    enum class Kind { Null, Integer, Real, Text, Bytes, DateTime };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(std::int64_t{v ? 1 : 0}) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        Value(T v)
        : v_(static_cast<std::int64_t>(v))
    {
    }
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(Text{v}) {}
    Value(std::string_view v) : v_(Text{std::string(v)}) {}
    Value(std::string v) : v_(Text{std::move(v)}) {}
    Value(base::DateTime v) : v_(v) {}
    template <class T>
    Value(const std::optional<T>& v)
    {
        if (v)
            *this = Value(*v);
    }

    /// Raw bytes, bound as a blob.
    static Value bytes(std::string data);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    double real() const { return std::get<double>(v_); }
    /// The text or the bytes.
    const std::string& text() const&;
    /// The text or the bytes of a value that is about to go, moved out of it: a long text is
    /// never copied on its way from a row into a field.
    std::string text() &&;
    const base::DateTime& dateTime() const { return std::get<base::DateTime>(v_); }

    bool operator==(const Value&) const = default;

private:
    struct Text {
        std::string s;
        bool operator==(const Text&) const = default;
    };
    struct Bytes {
        std::string s;
        bool operator==(const Bytes&) const = default;
    };
    std::variant<std::monostate, std::int64_t, double, Text, Bytes, base::DateTime> v_;
};

/// Converts a value read from a row into the kind of a field. Null gives nothing. Other
/// storage kinds are taken where the meaning is plain (an integer in a text field becomes its
/// digits, digits in a number field their number, an empty text in a date-time field nothing);
/// anything else is a ValueError, which the record layer logs for that column.
template <class T>
std::optional<T> fieldValue(const Value& v);
/// The same for a value that is about to go: a text field takes its text over instead of a copy,
/// so that a row's long text is held once by the record and never twice on its way there.
template <class T>
std::optional<T> fieldValue(Value&& v)
{
    return fieldValue<T>(std::as_const(v));
}

template <>
std::optional<std::string> fieldValue<std::string>(const Value& v);
template <>
std::optional<std::string> fieldValue<std::string>(Value&& v);
template <>
std::optional<std::int64_t> fieldValue<std::int64_t>(const Value& v);
template <>
std::optional<double> fieldValue<double>(const Value& v);
template <>
std::optional<bool> fieldValue<bool>(const Value& v);
template <>
std::optional<base::DateTime> fieldValue<base::DateTime>(const Value& v);

} // namespace dravo::store
