/*
 * Holds JSON values in memory: an ordered member list with a hash index built on demand, and a
 * variant that checks its kind before giving out what it holds. Object look-ups on a value go
 * through `find`, which leads to the member list and its position search; `at`, `get` and the key
 * subscript differ only in what they do when nothing is found. Big integers share the integer kind
 * with 64-bit ones but sit in another variant slot, so code that reads an integer has to tell the
 * two apart first.
 */
#include "base/json.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <cmath>
#include <cstdlib>

namespace dravo::base {

namespace {

// Objects with fewer members are searched front to back; the list is faster than a hash there.
constexpr std::size_t kIndexThreshold = 16;

} // namespace

// ---- JsonObject -------------------------------------------------------------------------------

JsonObject::JsonObject(std::initializer_list<Member> members)
{
    // Going through `set` keeps keys unique: a:1, b:2, a:3 ends as a:3, b:2.
    for (const Member& m : members)
        set(m.first, m.second);
}

// The index is not copied; the copy builds its own at its first look-up that needs one.
JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {}

JsonObject& JsonObject::operator=(const JsonObject& other)
{
    if (this != &other) {
        members_ = other.members_;
        // The old index maps keys to positions in the list that was just replaced.
        dropIndex();
    }
    return *this;
}

JsonObject::~JsonObject() = default;

// Position of `key` in the list, or -1. From 16 members on, the first look-up builds the index,
// even on a const object, which is why `index_` is mutable. Whatever moves members afterwards has
// to drop or update the index, or look-ups would return wrong positions.
std::ptrdiff_t JsonObject::indexOf(std::string_view key) const
{
    if (members_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].first == key)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    if (!index_) {
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        index_->reserve(members_.size() * 2);
        for (std::size_t i = 0; i < members_.size(); ++i)
            index_->emplace(members_[i].first, i);
    }
    auto it = index_->find(std::string(key));
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

const Json* JsonObject::find(std::string_view key) const
{
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

Json* JsonObject::find(std::string_view key)
{
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

// The returned reference, like the pointers from `find`, points into the vector: a later append or
// erase can leave it dangling.
Json& JsonObject::set(std::string key, Json value)
{
    if (Json* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    // The new member's position is the size before the append. The index also has to copy the key
    // here, before the next statement moves it away.
    if (index_)
        index_->emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

Json& JsonObject::operator[](std::string_view key)
{
    if (Json* existing = find(key))
        return *existing;
    return set(std::string(key), Json());
}

bool JsonObject::erase(std::string_view key)
{
    std::ptrdiff_t i = indexOf(key);
    if (i < 0)
        return false;
    members_.erase(members_.begin() + i);
    // Members behind the erased one moved down a place, so their indexed positions are off by one.
    dropIndex();
    return true;
}

void JsonObject::clear()
{
    members_.clear();
    dropIndex();
}

bool JsonObject::operator==(const JsonObject& other) const
{
    if (size() != other.size())
        return false;
    // Keys are unique within an object, so with equal sizes, finding each member of one side in
    // the other is enough; order plays no part.
    for (const Member& m : members_) {
        const Json* o = other.find(m.first);
        if (!o || !(*o == m.second))
            return false;
    }
    return true;
}

// ---- Json -------------------------------------------------------------------------------------

std::string_view kindName(Json::Kind kind)
{
    switch (kind) {
    case Json::Kind::Null:
        return "null";
    case Json::Kind::Boolean:
        return "boolean";
    case Json::Kind::Integer:
        return "integer";
    case Json::Kind::Real:
        return "real";
    case Json::Kind::Text:
        return "text";
    case Json::Kind::Array:
        return "array";
    case Json::Kind::Object:
        return "object";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

namespace {

[[noreturn]] void wrongKind(std::string_view wanted, Json::Kind got)
{
    throw TypeError(format("expected {}, found {}", wanted, kindName(got)));
}

} // namespace

// One shared null that lives until the program ends, so a reference to it can be returned freely.
const Json& Json::null()
{
    static const Json value;
    return value;
}

bool Json::asBool() const
{
    if (!isBool())
        wrongKind("boolean", kind());
    return std::get<bool>(value_);
}

std::int64_t Json::asInt() const
{
    // Has to come first: `isInt` is true for big integers too, and the 64-bit slot is empty for
    // them.
    if (isBigInt())
        throw RangeError("the integer " + std::get<BigInteger>(value_).digits +
                         " does not fit 64 bits");
    if (isInt())
        return std::get<std::int64_t>(value_);
    if (isReal()) {
        double d = std::get<double>(value_);
        // Takes whole reals, so 3.0 gives 3 and 3.5 throws. The bound lies just under 2^63 (about
        // 9.223e18), which keeps the cast within range; converting a larger double would be
        // undefined behaviour.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
        throw TypeError(format("expected integer, found {}", d));
    }
    wrongKind("integer", kind());
}

std::string Json::integerText() const
{
    if (isBigInt())
        return std::get<BigInteger>(value_).digits;
    // A whole real passes as well: 3.0 gives "3".
    return std::to_string(asInt());
}

double Json::asReal() const
{
    if (isReal())
        return std::get<double>(value_);
    // Rounds to the nearest double; digits beyond the range of double give infinity.
    if (isBigInt())
        return std::strtod(std::get<BigInteger>(value_).digits.c_str(), nullptr);
    if (isInt())
        return static_cast<double>(std::get<std::int64_t>(value_));
    wrongKind("number", kind());
}

const std::string& Json::text() const
{
    if (!isText())
        wrongKind("text", kind());
    return std::get<std::string>(value_);
}

const JsonArray& Json::items() const
{
    if (!isArray())
        wrongKind("array", kind());
    return std::get<JsonArray>(value_);
}

JsonArray& Json::items()
{
    if (!isArray())
        wrongKind("array", kind());
    return std::get<JsonArray>(value_);
}

const JsonObject& Json::members() const
{
    if (!isObject())
        wrongKind("object", kind());
    return std::get<JsonObject>(value_);
}

JsonObject& Json::members()
{
    if (!isObject())
        wrongKind("object", kind());
    return std::get<JsonObject>(value_);
}

bool Json::truthy() const
{
    switch (kind()) {
    case Kind::Null:
        return false;
    case Kind::Boolean:
        return std::get<bool>(value_);
    case Kind::Integer:
        return isBigInt() || std::get<std::int64_t>(value_) != 0;
    case Kind::Real:
        // NaN differs from 0.0 and so counts as true.
        return std::get<double>(value_) != 0.0;
    case Kind::Text:
        return !std::get<std::string>(value_).empty();
    case Kind::Array:
        return !std::get<JsonArray>(value_).empty();
    case Kind::Object:
        return !std::get<JsonObject>(value_).empty();
    }
    return false;
}

const Json* Json::find(std::string_view key) const
{
    return isObject() ? std::get<JsonObject>(value_).find(key) : nullptr;
}

Json* Json::find(std::string_view key)
{
    return isObject() ? std::get<JsonObject>(value_).find(key) : nullptr;
}

const Json& Json::at(std::string_view key) const
{
    if (const Json* v = find(key))
        return *v;
    throw AttributeError(std::string(key));
}

Json& Json::at(std::string_view key)
{
    if (Json* v = find(key))
        return *v;
    throw AttributeError(std::string(key));
}

Json& Json::operator[](std::string_view key)
{
    if (isNull())
        value_ = JsonObject{};
    // Any kind other than object, or null as converted above, throws TypeError here.
    return members()[key];
}

const Json& Json::operator[](std::size_t i) const
{
    const JsonArray& a = items();
    if (i >= a.size())
        throw RangeError(format("index {} outside an array of {}", i, a.size()));
    return a[i];
}

Json& Json::operator[](std::size_t i)
{
    JsonArray& a = items();
    if (i >= a.size())
        throw RangeError(format("index {} outside an array of {}", i, a.size()));
    return a[i];
}

// The fallback covers an absent member, a null one and a value that is no object, but not a wrong
// kind: an integer member asked for as text throws TypeError.
std::string Json::get(std::string_view key, std::string_view fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->text() : std::string(fallback);
}

std::int64_t Json::get(std::string_view key, std::int64_t fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->asInt() : fallback;
}

double Json::get(std::string_view key, double fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->asReal() : fallback;
}

bool Json::get(std::string_view key, bool fallback) const
{
    const Json* v = find(key);
    // Uses truthiness rather than `asBool`, so no kind throws here: the text "no" gives true, 0
    // gives false.
    return v && !v->isNull() ? v->truthy() : fallback;
}

Json& Json::push(Json v)
{
    if (isNull())
        value_ = JsonArray{};
    JsonArray& a = items();
    a.push_back(std::move(v));
    // Valid until the array next grows or is reassigned.
    return a.back();
}

std::size_t Json::size() const
{
    if (isArray())
        return std::get<JsonArray>(value_).size();
    if (isObject())
        return std::get<JsonObject>(value_).size();
    return 0;
}

bool Json::operator==(const Json& other) const
{
    if (isNumber() && other.isNumber()) {
        // Two integers with a big one among them compare by their digits, exactly; a big integer
        // against a real compares as doubles.
        if (isBigInt() || other.isBigInt())
            return isInt() && other.isInt() ? integerText() == other.integerText()
                                            : asReal() == other.asReal();
        // Compared as integers because doubles would merge neighbours: 9007199254740993 and
        // 9007199254740992 round to the same double.
        if (isInt() && other.isInt())
            return std::get<std::int64_t>(value_) == std::get<std::int64_t>(other.value_);
        return asReal() == other.asReal();
    }
    // The variant compares the slot first, then the content, so true and 1 differ, and arrays
    // compare element by element through this operator.
    return value_ == other.value_;
}

} // namespace dravo::base
