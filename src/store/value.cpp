#include "store/value.h"

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

#include <cmath>
#include <limits>
#include <utility>

namespace dravo::store {

Value Value::bytes(std::string data)
{
    Value v;
    v.v_ = Bytes{std::move(data)};
    return v;
}

Value::Kind Value::kind() const
{
    return static_cast<Kind>(v_.index());
}

const std::string& Value::text() const&
{
    if (const Text* t = std::get_if<Text>(&v_))
        return t->s;
    return std::get<Bytes>(v_).s;
}

std::string Value::text() &&
{
    if (Text* t = std::get_if<Text>(&v_))
        return std::move(t->s);
    return std::move(std::get<Bytes>(v_).s);
}

namespace {

std::string realText(double d)
{
    return base::toJson(base::Json(d));
}

[[noreturn]] void unusable(const Value& v, std::string_view what)
{
    std::string shown = v.kind() == Value::Kind::Text ? "\"" + v.text() + "\"" : "a value";
    throw base::ValueError(shown + " is not " + std::string(what));
}

} // namespace

template <>
std::optional<std::string> fieldValue<std::string>(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return std::nullopt;
    case Value::Kind::Integer:
        return std::to_string(v.integer());
    case Value::Kind::Real:
        return realText(v.real());
    case Value::Kind::DateTime:
        return v.dateTime().toText();
    default:
        return v.text();
    }
}

template <>
std::optional<std::string> fieldValue<std::string>(Value&& v)
{
    if (v.kind() == Value::Kind::Text || v.kind() == Value::Kind::Bytes)
        return std::move(v).text();
    return fieldValue<std::string>(std::as_const(v));
}

template <>
std::optional<std::int64_t> fieldValue<std::int64_t>(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return std::nullopt;
    case Value::Kind::Integer:
        return v.integer();
    case Value::Kind::Real:
        if (v.real() == std::floor(v.real()) && std::fabs(v.real()) < 9.2e18)
            return static_cast<std::int64_t>(v.real());
        unusable(v, "a whole number");
    case Value::Kind::Text:
        if (auto n = base::parseInt(base::trim(v.text())))
            return n;
        unusable(v, "a whole number");
    default:
        unusable(v, "a whole number");
    }
}

template <>
std::optional<double> fieldValue<double>(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return std::nullopt;
    case Value::Kind::Integer:
        return static_cast<double>(v.integer());
    case Value::Kind::Real:
        return v.real();
    case Value::Kind::Text:
        if (auto d = base::parseReal(base::trim(v.text())))
            return d;
        unusable(v, "a number");
    default:
        unusable(v, "a number");
    }
}

template <>
std::optional<bool> fieldValue<bool>(const Value& v)
{
    if (v.isNull())
        return std::nullopt;
    if (auto n = fieldValue<double>(v))
        return *n != 0;
    return std::nullopt;
}

template <>
std::optional<base::DateTime> fieldValue<base::DateTime>(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return std::nullopt;
    case Value::Kind::DateTime:
        return v.dateTime().truncatedToSeconds();
    case Value::Kind::Text:
        if (v.text().empty())
            return std::nullopt;
        return base::DateTime::parseSeconds(v.text());
    default:
        unusable(v, "a date-time");
    }
}

} // namespace dravo::store
