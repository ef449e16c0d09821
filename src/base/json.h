#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace dravo::base {

class Json;
using JsonArray = std::vector<Json>;

/// The members of a JSON object in insertion order. A key that is set again keeps its first
/// place and takes the new value; a key that is erased and set again goes to the end.
/// Large objects keep a hash index beside the list, so look-ups stay cheap either way.
class JsonObject {
public:
    using Member = std::pair<std::string, Json>;
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    JsonObject() = default;
    JsonObject(std::initializer_list<Member> members);
    JsonObject(const JsonObject& other);
    JsonObject(JsonObject&& other) noexcept = default;
    JsonObject& operator=(const JsonObject& other);
    JsonObject& operator=(JsonObject&& other) noexcept = default;
    ~JsonObject();

    // Defined after Json, which must be complete where the list is used.
    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Json* find(std::string_view key) const;
    Json* find(std::string_view key);

    /// Sets `key` to `value`: in place when present, appended otherwise.
    Json& set(std::string key, Json value);
    /// The member `key`, appended as null when absent.
    Json& operator[](std::string_view key);
    /// Removes `key`; false when it was not there.
    bool erase(std::string_view key);
    void clear();

    bool operator==(const JsonObject& other) const;

private:
    std::ptrdiff_t indexOf(std::string_view key) const;
    void dropIndex() { index_.reset(); }

    std::vector<Member> members_;
    mutable std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

/// A whole number beyond 64 bits, kept as its decimal digits (with "-" when negative).
struct BigInteger {
    std::string digits;
    bool operator==(const BigInteger&) const = default;
};

/// One JSON value. Integers and reals are distinct kinds (1 and 1.0 are written as given),
/// integers keep every digit whatever their size, and object members keep their order. Accessors of
/// the wrong kind throw TypeError; object look-ups of a missing key throw AttributeError naming the
/// key.
class Json {
public:
    enum class Kind { Null, Boolean, Integer, Real, Text, Array, Object };

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool v) : value_(v) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        Json(T v)
        : value_(static_cast<std::int64_t>(v))
    {
    }
    Json(double v) : value_(v) {}
    Json(const char* v) : value_(std::string(v)) {}
    Json(std::string_view v) : value_(std::string(v)) {}
    Json(std::string v) : value_(std::move(v)) {}
    Json(JsonArray v) : value_(std::move(v)) {}
    Json(JsonObject v) : value_(std::move(v)) {}
    Json(BigInteger v) : value_(std::move(v)) {}

    static Json array() { return Json(JsonArray{}); }
    static Json object() { return Json(JsonObject{}); }

    Kind kind() const
    {
        return value_.index() == kBigIndex ? Kind::Integer : static_cast<Kind>(value_.index());
    }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Boolean; }
    bool isInt() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isInt() || isReal(); }
    bool isText() const { return kind() == Kind::Text; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    bool asBool() const;
    /// An integer, or a real without fraction. RangeError for an integer beyond 64 bits.
    std::int64_t asInt() const;
    /// The decimal digits of an integer of any size.
    std::string integerText() const;
    /// An integer that does not fit 64 bits.
    bool isBigInt() const { return value_.index() == kBigIndex; }
    /// An integer or a real.
    double asReal() const;
    const std::string& text() const;
    const JsonArray& items() const;
    JsonArray& items();
    const JsonObject& members() const;
    JsonObject& members();

    /// False for null, false, 0, 0.0, "", [] and {}; true for everything else.
    bool truthy() const;

    /// Member look-up on an object; throws AttributeError(key) when absent or not an object.
    const Json& at(std::string_view key) const;
    Json& at(std::string_view key);
    /// Member look-up on an object; null when absent or not an object.
    const Json* find(std::string_view key) const;
    Json* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    /// Member of an object, appended as null when absent. Null turns into an empty object.
    Json& operator[](std::string_view key);
    /// Element of an array; throws RangeError when out of bounds.
    const Json& operator[](std::size_t i) const;
    Json& operator[](std::size_t i);

    /// Text, integer, real or boolean member with a fallback for absence or null.
    std::string get(std::string_view key, std::string_view fallback) const;
    std::int64_t get(std::string_view key, std::int64_t fallback) const;
    double get(std::string_view key, double fallback) const;
    bool get(std::string_view key, bool fallback) const;
    std::string get(std::string_view key, const char* fallback) const
    {
        return get(key, std::string_view(fallback));
    }
    std::int64_t get(std::string_view key, int fallback) const
    {
        return get(key, static_cast<std::int64_t>(fallback));
    }

    /// Appends to an array. Null turns into an empty array.
    Json& push(Json v);
    /// Elements of an array or members of an object; 0 for other kinds.
    std::size_t size() const;

    /// Numbers compare by value across kinds; objects compare as sets of members.
    bool operator==(const Json& other) const;

    static const Json& null();

private:
    static constexpr std::size_t kBigIndex = 7;
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsonArray, JsonObject,
                 BigInteger>
        value_;
};

inline std::size_t JsonObject::size() const
{
    return members_.size();
}
inline bool JsonObject::empty() const
{
    return members_.empty();
}
inline JsonObject::iterator JsonObject::begin()
{
    return members_.begin();
}
inline JsonObject::iterator JsonObject::end()
{
    return members_.end();
}
inline JsonObject::const_iterator JsonObject::begin() const
{
    return members_.begin();
}
inline JsonObject::const_iterator JsonObject::end() const
{
    return members_.end();
}

/// The name of a kind, for messages: "null", "boolean", "integer", ...
std::string_view kindName(Json::Kind kind);

struct JsonReadOptions {
    /// The configuration dialect: byte order marks at the start are dropped however many there
    /// are, and raw control characters are taken inside strings.
    bool dialect = false;
    /// Deeper nesting is a ParseError; outside input never reaches the stack limit.
    std::size_t maxDepth = 512;
    /// More values (each element, member and the document itself counts one) are a
    /// ParseError, found before they are all held: a read value takes many times the bytes
    /// of its text, and text from outside can be small for what it unpacks to.
    std::size_t maxValues = SIZE_MAX;
};

/// Reads exactly one JSON value (any kind) with optional white space around it. NaN, Infinity
/// and -Infinity are read as reals; integers beyond 64 bits keep all their digits. Throws
/// ParseError with offset, line and column, for empty input too, and for text that is not UTF-8.
/// A long text is read within the calling thread's `WorkWatch`: every 65,536 values its check
/// runs, so that whatever ends the thread's work (a drawing's time or memory) ends the read.
Json parseJson(std::string_view text, const JsonReadOptions& options = {});

/// What `walkJson` tells of a document, in the order of its text.
class JsonVisitor {
public:
    virtual ~JsonVisitor() = default;
    virtual void beginObject() = 0;
    /// Before the value of each member.
    virtual void member(std::string_view name) = 0;
    virtual void endObject() = 0;
    virtual void beginArray() = 0;
    virtual void endArray() = 0;
    /// Every value that is neither an object nor an array.
    virtual void scalar(const Json& value) = 0;
};

/// Reads `text` as `parseJson` does, with its errors, and tells `visitor` of each value as it
/// is read instead of holding them: memory for the nesting only, however long the document.
/// A member named twice is told twice. What was told before an error stays told.
void walkJson(std::string_view text, JsonVisitor& visitor, const JsonReadOptions& options = {});
/// Whether the JSON text `text` holds more than `limit` values (each element, member and the
/// document itself counts one), counted by `walkJson` and ended at the first value past the
/// limit; a text that is no JSON does not (reading it says what is wrong with it).
bool holdsMoreValues(std::string_view text, std::size_t limit);

struct JsonWriteOptions {
    /// Negative: one line with ", " and ": ". Otherwise one member a line, indented by this
    /// many blanks a level, with "," and ": " so that no line ends in a blank.
    int indent = -1;
    /// Every character beyond ASCII as a \u escape, with surrogate pairs beyond U+FFFF.
    bool ensureAscii = true;
    bool sortKeys = false;
    /// Non-finite reals as NaN, Infinity and -Infinity; when false they are a ValueError.
    bool allowNan = true;
    /// Begin with the UTF-8 byte order mark (the configuration dialect's `dumps`).
    bool byteOrderMark = false;
    /// How reals are written. Either form reads back to the same value.
    enum class Reals {
        /// Fixed or exponent notation, whichever is shorter: 500000.0 is "5e+05".
        Shortest,
        /// Exponent notation only outside 1e-4 to below 1e16 (500000.0, 1e+16, 1e-05): the form
        /// stored label descriptions are written in.
        Positional,
    };
    Reals reals = Reals::Shortest;
};

/// Writes `value` as JSON text. The default is the plain form every answer and record uses.
std::string toJson(const Json& value, const JsonWriteOptions& options = {});
void appendJson(std::string& out, const Json& value, const JsonWriteOptions& options = {});

/// Writes `text` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text, bool ensureAscii = true);

} // namespace dravo::base
