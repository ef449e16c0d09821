/*
 * Reads JSON text by recursive descent in a single pass, with one position moving forward over the
 * text. The same reader serves two ways out: building a value tree, or telling a visitor of each
 * value while keeping only the nesting on the stack. Both share the handling of strings, numbers,
 * white space, limits and errors; only the object and array loops exist twice, so a change to the
 * grammar of one pair belongs in the other too. Counting the values of a text is a visitor on the
 * second way, which throws to stop the read early.
 */
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/work_watch.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dravo::base {

namespace {

/// Some MiB of read values, a fraction of a millisecond of reading.
constexpr std::size_t kValuesBetweenChecks = 1 << 16;

// Reads one text once: position and value count start at zero and are not reset. The text and the
// options are borrowed and must outlive the reader. Each reading method expects `pos_` on the
// first character of its item and leaves it just behind the last, so the caller goes on from
// there.
class Reader {
public:
    Reader(std::string_view text, const JsonReadOptions& options) : s_(text), opt_(options) {}

    Json document()
    {
        start();
        Json v = value(0);
        end();
        return v;
    }

    void walk(JsonVisitor& visitor)
    {
        // Set before any value is read, since the walking methods use the pointer without a check.
        visitor_ = &visitor;
        start();
        walkValue(0);
        end();
    }

private:
    void start()
    {
        if (opt_.dialect) {
            // Byte order marks at the very start, however many, as U+FEFF in UTF-8.
            while (s_.substr(pos_, 3) == "\xEF\xBB\xBF")
                pos_ += 3;
        } else if (s_.starts_with("\xEF\xBB\xBF")) {
            // `pos_` is still 0, so the error points at the mark itself.
            fail("a byte order mark is not JSON");
        }
        skipSpace();
        // Checked here to give empty or blank input its own message instead of the general
        // "expected a value".
        if (pos_ >= s_.size())
            fail("empty input, expected a value");
    }

    void end()
    {
        // White space may follow the value, but a second value may not: "1 2" fails at the 2.
        skipSpace();
        if (pos_ != s_.size())
            fail("extra data after the value");
    }

    /// As `value`, telling `visitor_` instead of building objects and arrays.
    void walkValue(std::size_t depth)
    {
        if (pos_ < s_.size() && (s_[pos_] == '{' || s_[pos_] == '[')) {
            // Objects and arrays do not pass through `value` on this path, so they are counted
            // here; scalars are counted there. Each value thus counts once on either path.
            count();
            if (s_[pos_] == '{')
                walkObject(depth + 1);
            else
                walkArray(depth + 1);
            return;
        }
        // With '{' and '[' handled above, `value` can only return a scalar or fail, the end of the
        // text included.
        visitor_->scalar(value(depth));
    }

    // Follows `object` step by step, but reports a repeated name each time, because no earlier
    // member is held to compare with.
    void walkObject(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '{'
        visitor_->beginObject();
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            visitor_->endObject();
            return;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("expected a member name in double quotes");
            // Lives for this member only; the visitor gets a view of it, so one that keeps the
            // name has to copy it.
            const std::string key = string();
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                fail("expected ':' after a member name");
            ++pos_;
            skipSpace();
            visitor_->member(key);
            walkValue(depth);
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                // The next round demands a quote, so a trailing comma as in {"a":1,} fails at the
                // brace.
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                visitor_->endObject();
                return;
            }
            fail("expected ',' or '}' in an object");
        }
    }

    void walkArray(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '['
        visitor_->beginArray();
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            visitor_->endArray();
            return;
        }
        for (;;) {
            skipSpace();
            // A ']' right after a comma arrives here and fails as a missing value, which rules out
            // [1,].
            walkValue(depth);
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                visitor_->endArray();
                return;
            }
            fail("expected ',' or ']' in an array");
        }
    }

    [[noreturn]] void fail(std::string_view what) const
    {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw ParseError(format("JSON: {}: line {} column {} (char {})", what, line, column, pos_));
    }

    void skipSpace()
    {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    // Moves only on a full match and does not look at what follows: "truex" reads as true, and the
    // caller then fails on the x.
    bool consume(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    Json value(std::size_t depth)
    {
        if (pos_ >= s_.size())
            fail("expected a value");
        // Counted before it is read, so a limit takes effect before an object or array starts to
        // grow.
        count();
        char c = s_[pos_];
        switch (c) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return Json(string());
        case 't':
            if (consume("true"))
                return Json(true);
            break;
        case 'f':
            if (consume("false"))
                return Json(false);
            break;
        case 'n':
            if (consume("null"))
                return Json();
            break;
        case 'N':
            if (consume("NaN"))
                return Json(std::numeric_limits<double>::quiet_NaN());
            break;
        case 'I':
            if (consume("Infinity"))
                return Json(std::numeric_limits<double>::infinity());
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
        }
        // A misspelt word such as "tru" ends here with `pos_` unmoved, so the error points at its
        // first letter.
        fail("expected a value");
    }

    /// Counts one more value. Every so many the thread's work is asked whether it may go on: a
    /// long text read within a drawing ends at the drawing's limits (its time, its memory, its
    /// caller gone) instead of after it has been read whole.
    void count()
    {
        // With a limit of 3, [1,2,3] fails at the 3: the array is the first value and that element
        // the fourth.
        if (++values_ > opt_.maxValues)
            fail(format("more than {} values", opt_.maxValues));
        if (values_ % kValuesBetweenChecks == 0)
            WorkWatch::checkCurrent();
    }

    // Keeps the recursion bounded, so it has to run before any nested value is read. The outermost
    // object or array has depth 1: a limit of 1 takes [1] and refuses [[1]], and a limit of 0
    // leaves scalars only.
    void enter(std::size_t depth)
    {
        if (depth > opt_.maxDepth)
            fail(format("nested deeper than {}", opt_.maxDepth));
    }

    Json object(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '{'
        JsonObject obj;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return Json(std::move(obj));
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("expected a member name in double quotes");
            std::string key = string();
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                fail("expected ':' after a member name");
            ++pos_;
            skipSpace();
            // `set` rather than an append, so a repeated name keeps its first place and takes the
            // last value: {"a":1,"b":2,"a":3} gives a:3, b:2.
            obj.set(std::move(key), value(depth));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return Json(std::move(obj));
            }
            fail("expected ',' or '}' in an object");
        }
    }

    Json array(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '['
        JsonArray arr;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return Json(std::move(arr));
        }
        for (;;) {
            skipSpace();
            arr.push_back(value(depth));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return Json(std::move(arr));
            }
            fail("expected ',' or ']' in an array");
        }
    }

    // Checks the JSON grammar by hand first, then converts the span from `start` to `pos_`. The
    // conversion alone would not do, as `from_chars` accepts forms that JSON does not, such as
    // "1." for a double.
    Json number()
    {
        std::size_t start = pos_;
        if (s_[pos_] == '-') {
            ++pos_;
            if (consume("Infinity"))
                return Json(-std::numeric_limits<double>::infinity());
        }
        if (pos_ >= s_.size() || !isDigit(s_[pos_]))
            fail("expected a digit");
        // A leading zero stands alone: "01" reads as 0, and the caller then fails on the 1.
        if (s_[pos_] == '0')
            ++pos_;
        else
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        // A fraction or an exponent makes the number a real even when it is whole, so 1.0 and 1e2
        // do not become integers.
        bool real = false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            real = true;
            ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_]))
                fail("expected a digit after '.'");
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            real = true;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_]))
                fail("expected a digit in the exponent");
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (!real) {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last)
                return Json(i);
            // 9223372036854775807 still fits; 9223372036854775808 does not, and is kept as its
            // text with no digit lost.
            if (r.ec == std::errc::result_out_of_range)
                return Json(BigInteger{std::string(first, last)});
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars reports overflow and underflow alike; tell them apart by the exponent.
            std::string_view digits(first, pos_ - start);
            bool tiny = digits.find("e-") != std::string_view::npos ||
                        digits.find("E-") != std::string_view::npos;
            d = tiny ? 0.0 : (s_[start] == '-' ? -HUGE_VAL : HUGE_VAL);
        } else if (r.ec != std::errc()) {
            fail("malformed number");
        }
        return Json(d);
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    unsigned hex4()
    {
        // One check for all four digits, so the loop can read without looking for the end.
        if (pos_ + 4 > s_.size())
            fail("short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 14, then 14 * 16
            // + 9 = 233.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad hex digit in \\u escape");
        }
        return v;
    }

    // Returns the decoded text, for member names as well as values. Each round copies a plain run
    // and then handles the one thing that ended it: the closing quote, an escape, a control
    // character or a multi-byte sequence.
    std::string string()
    {
        ++pos_; // opening quote
        std::string out;
        for (;;) {
            // Copy the plain run in one go.
            std::size_t run = pos_;
            while (run < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[run]);
                // Bytes from 0x80 up end the run too, because they have to pass the UTF-8 check
                // below before they are copied.
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++run;
            }
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= s_.size())
                fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            if (c < 0x20) {
                if (!opt_.dialect)
                    fail("raw control character in a string");
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            std::size_t n = utf8SequenceLength(s_.substr(pos_));
            if (n == 0)
                fail("text is not UTF-8");
            // The whole sequence is copied at once, so the next round starts on a character
            // boundary.
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
    }

    void escape(std::string& out)
    {
        ++pos_; // backslash
        if (pos_ >= s_.size())
            fail("unterminated escape");
        char e = s_[pos_++];
        switch (e) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u': {
            unsigned cp = hex4();
            // Characters beyond U+FFFF come as two escapes, a high half and a low half of ten bits
            // each. For d83d and de00: 0x3D shifted by ten is 0xF400, the low part is 0x200, and
            // with 0x10000 added the result is U+1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                // Lets the second escape be read again on its own: d83d followed by 0041 gives
                // U+FFFD and then A, and a second high half can still pair with what comes after
                // it.
                std::size_t save = pos_;
                pos_ += 2;
                unsigned low = hex4();
                if (low >= 0xDC00 && low <= 0xDFFF)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                else
                    pos_ = save; // not a pair: the high half stands alone
            }
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD; // a lone surrogate has no UTF-8 form
            appendUtf8(out, cp);
            return;
        }
        default:
            // Steps back so that the error points at the offending letter and not behind it.
            --pos_;
            fail("invalid escape");
        }
    }

    std::string_view s_;
    std::size_t values_ = 0;
    // Null while a tree is being built; borrowed from the caller of `walk`.
    JsonVisitor* visitor_ = nullptr;
    const JsonReadOptions& opt_;
    // Never goes beyond the size of the text: `substr` accepts a start equal to the size but
    // throws for a larger one.
    std::size_t pos_ = 0;
};

} // namespace

Json parseJson(std::string_view text, const JsonReadOptions& options)
{
    return Reader(text, options).document();
}

void walkJson(std::string_view text, JsonVisitor& visitor, const JsonReadOptions& options)
{
    Reader(text, options).walk(visitor);
}

namespace {

/// Counts the values of a text as it is read, and stops the read at the first one too many.
class ValueCounter final : public JsonVisitor {
public:
    // Carries nothing and is unrelated to ParseError, so the catch clauses can tell "too many"
    // from "not JSON".
    struct Crossed {};

    explicit ValueCounter(std::size_t limit) : limit_(limit) {}

    void beginObject() override { count(); }
    // A name is not a value; the member is counted when its value is told.
    void member(std::string_view) override {}
    void endObject() override {}
    void beginArray() override { count(); }
    void endArray() override {}
    void scalar(const Json&) override { count(); }

private:
    void count()
    {
        // With a limit of 2, [1,2] throws at its second element: the array is 1, then 2, then 3. A
        // limit of 0 throws at the first value.
        if (++values_ > limit_)
            throw Crossed{};
    }

    std::size_t limit_;
    std::size_t values_ = 0;
};

} // namespace

bool holdsMoreValues(std::string_view text, std::size_t limit)
{
    ValueCounter counter(limit);
    try {
        // Runs with the default options, so a byte order mark or nesting beyond the default depth
        // ends in ParseError like any other text that cannot be read.
        walkJson(text, counter);
    } catch (const ValueCounter::Crossed&) {
        // The rest of the text stays unread, so the answer is true even if it is malformed further
        // on.
        return true;
    } catch (const ParseError&) {
        // Said by the read that follows, in its own words.
    }
    return false;
}

} // namespace dravo::base
