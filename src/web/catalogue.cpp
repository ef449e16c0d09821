/*
 * Reads gettext PO text into a map of translations, compiles its plural rule into a function, and
 * answers lookups from both. `Catalogue::load` hands the file's content to `parse`, where a
 * PoReader collects entries line by line, then puts the usable ones in the map and gives the
 * header's rule to a RuleParser. Lookups change nothing in the catalogue, and a message without a
 * usable translation comes back as it was asked for. Malformed text throws a ParseError out of
 * `parse`, so a half-read catalogue is never returned.
 */
#include "web/catalogue.h"

#include "base/config.h"
#include "base/error.h"
#include "base/text.h"

#include <cctype>
#include <memory>

namespace dravo::web {

namespace {

using Rule = std::function<std::int64_t(std::int64_t)>;

/// Recursive descent over the C subset that plural rules use, with C's precedence.
class RuleParser {
public:
    // The text is only viewed and must outlive the parser. The rules built from it hold copies of
    // what they need and may outlive both.
    explicit RuleParser(std::string_view s) : s_(s) {}

    Rule parse()
    {
        Rule r = ternary();
        skip();
        // Text left over is an error: in "n != 1 n" the second n is refused, not ignored.
        if (i_ != s_.size())
            fail();
        return r;
    }

private:
    [[noreturn]] void fail() const
    {
        throw base::ParseError("bad plural rule \"" + std::string(s_) + "\"");
    }
    void skip()
    {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }
    bool take(std::string_view op)
    {
        skip();
        // At the end of the text `i_` equals the size, which `compare` allows; it sees an empty
        // piece there and no operator matches.
        if (s_.compare(i_, op.size(), op) != 0)
            return false;
        // "<" must not take the first half of "<=", nor "!" of "!=", nor "=" of "==".
        if (op.size() == 1 && i_ + 1 < s_.size() && s_[i_ + 1] == '=' &&
            (op == "<" || op == ">" || op == "!"))
            return false;
        if (op.size() == 1 && i_ + 1 < s_.size() && op[0] == s_[i_ + 1] && (op == "|" || op == "&"))
            return false;
        i_ += op.size();
        return true;
    }

    // Each level first parses the level that binds tighter and returns a function of n. "n%10==1
    // && n%100!=11 ? 0 : 1" gives 0 for 21 (21%10 is 1, 21%100 is 21) and 1 for 11, where the
    // second test fails.
    Rule ternary()
    {
        Rule c = logicalOr();
        if (!take("?"))
            return c;
        Rule a = ternary();
        if (!take(":"))
            fail();
        // Parsing a whole ternary here lets "a ? 0 : b ? 1 : 2" chain to the right, as in C.
        Rule b = ternary();
        return [c, a, b](std::int64_t n) { return c(n) ? a(n) : b(n); };
    }
    Rule logicalOr()
    {
        Rule l = logicalAnd();
        while (take("||")) {
            Rule r = logicalAnd();
            // The lambda copies the old `l` before the assignment replaces it, so the new rule
            // wraps the old one instead of calling itself.
            l = [l, r](std::int64_t n) -> std::int64_t { return l(n) || r(n); };
        }
        return l;
    }
    Rule logicalAnd()
    {
        Rule l = equality();
        while (take("&&")) {
            Rule r = equality();
            l = [l, r](std::int64_t n) -> std::int64_t { return l(n) && r(n); };
        }
        return l;
    }
    Rule equality()
    {
        Rule l = relation();
        while (true) {
            if (take("==")) {
                Rule r = relation();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) == r(n); };
            } else if (take("!=")) {
                Rule r = relation();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) != r(n); };
            } else {
                return l;
            }
        }
    }
    Rule relation()
    {
        Rule l = additive();
        while (true) {
            if (take("<=")) {
                Rule r = additive();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) <= r(n); };
            } else if (take(">=")) {
                Rule r = additive();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) >= r(n); };
            } else if (take("<")) {
                Rule r = additive();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) < r(n); };
            } else if (take(">")) {
                Rule r = additive();
                l = [l, r](std::int64_t n) -> std::int64_t { return l(n) > r(n); };
            } else {
                return l;
            }
        }
    }
    Rule additive()
    {
        Rule l = multiplicative();
        while (true) {
            if (take("+")) {
                Rule r = multiplicative();
                l = [l, r](std::int64_t n) { return l(n) + r(n); };
            } else if (take("-")) {
                Rule r = multiplicative();
                // The loop groups from the left: "10-3-2" becomes (10-3)-2, which is 5.
                l = [l, r](std::int64_t n) { return l(n) - r(n); };
            } else {
                return l;
            }
        }
    }
    Rule multiplicative()
    {
        Rule l = unary();
        while (true) {
            char op = 0;
            if (take("*"))
                op = '*';
            else if (take("/"))
                op = '/';
            else if (take("%"))
                op = '%';
            else
                return l;
            Rule r = unary();
            l = [l, r, op](std::int64_t n) -> std::int64_t {
                std::int64_t a = l(n), b = r(n);
                if (op == '*')
                    return a * b;
                // A zero divisor, as in "n / 0" or "5 % n" for n = 0, gives 0, because C++ leaves
                // the division undefined.
                if (b == 0)
                    return 0;
                return op == '/' ? a / b : a % b;
            };
        }
    }
    Rule unary()
    {
        // Binds to the next operand alone: "!n == 1" means (!n) == 1, which holds for n = 0.
        if (take("!")) {
            Rule r = unary();
            return [r](std::int64_t n) -> std::int64_t { return !r(n); };
        }
        skip();
        if (take("(")) {
            Rule r = ternary();
            if (!take(")"))
                fail();
            return r;
        }
        if (i_ < s_.size() && s_[i_] == 'n') {
            ++i_;
            return [](std::int64_t n) { return n; };
        }
        // No sign is read here, so a negative constant has to be written as a difference such as
        // "0-1".
        std::size_t start = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])))
            ++i_;
        auto value = base::parseInt(s_.substr(start, i_ - start));
        if (!value)
            fail();
        std::int64_t v = *value;
        return [v](std::int64_t) { return v; };
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

Rule englishRule()
{
    // Index 0 for n = 1 and index 1 for every other n, 0 included. It stands until a header brings
    // its own rule.
    return [](std::int64_t n) -> std::int64_t { return n != 1; };
}

/// One entry as it is being read.
struct Entry {
    std::string context;
    std::string id;
    std::string idPlural;
    // One text for each plural form, at the index in "msgstr[N]"; a plain "msgstr" fills index 0.
    std::vector<std::string> strings;
    // Kept apart from an empty `context`, because an entry with an empty msgctxt and an empty
    // msgid is not the header.
    bool hasContext = false;
    // Set by any msgid, even the header's empty one; `finish` drops what was gathered without it.
    bool hasId = false;
    bool fuzzy = false;
};

// `line` fills `current_`, `finish` moves it to `entries_`, and `read` sorts the entries out after
// the last line. One reader serves one `read`, since neither the entries nor the line count are
// reset.
class PoReader {
public:
    PoReader(std::string_view text, const std::string& fileName) : text_(text), file_(fileName) {}

    void read(std::map<std::string, std::vector<std::string>, std::less<>>& messages, Rule& rule)
    {
        // A UTF-8 byte order mark would otherwise stand in front of the first keyword or comment
        // sign and spoil that line.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            text_.remove_prefix(3);
        std::size_t pos = 0;
        while (pos <= text_.size()) {
            std::size_t end = text_.find('\n', pos);
            if (end == std::string_view::npos)
                end = text_.size();
            ++line_;
            line(base::trim(text_.substr(pos, end - pos)));
            pos = end + 1;
        }
        // The last entry may have no blank line after it, so it is closed here.
        finish();
        for (Entry& e : entries_) {
            // Tested before the fuzzy flag, so a header marked fuzzy still sets the plural rule.
            if (e.id.empty() && !e.hasContext) {
                header(e.strings.empty() ? std::string() : e.strings[0], rule);
                continue;
            }
            bool translated = false;
            for (const std::string& s : e.strings)
                translated = translated || !s.empty();
            // Leaving these out makes lookups fall back to the source text. One filled form is
            // enough to keep an entry; `ngettext` deals with the empty ones.
            if (e.fuzzy || !translated)
                continue;
            std::string key = e.hasContext ? e.context + '\x04' + e.id : e.id;
            // When a key occurs twice, the later usable entry replaces the earlier one.
            messages[key] = std::move(e.strings);
        }
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        throw base::ParseError(file_ + ":" + std::to_string(line_) + ": " + message);
    }

    void line(std::string_view l)
    {
        if (l.empty()) {
            finish();
            return;
        }
        if (l.substr(0, 2) == "#~")
            return;
        if (l.substr(0, 2) == "#,") {
            // A flag line belongs to the entry that follows, so an entry still open is closed
            // first; otherwise it would take the flag itself.
            if (current_.hasId)
                finish();
            nextFuzzy_ = nextFuzzy_ || l.find("fuzzy") != std::string_view::npos;
            return;
        }
        if (l[0] == '#')
            return;
        if (l[0] == '"') {
            // A continuation line adds to the text of the last keyword; after a blank line or at
            // the start there is none.
            if (!target_)
                fail("text outside an entry");
            *target_ += quoted(l);
            return;
        }
        std::size_t blank = l.find_first_of(" \t");
        if (blank == std::string_view::npos)
            fail("expected a keyword and a text");
        std::string_view keyword = l.substr(0, blank);
        std::string value = quoted(base::trim(l.substr(blank)));
        if (keyword == "msgctxt") {
            // A context opens a new entry. The msgid after it finds `hasId` still false and so
            // joins the same entry.
            if (current_.hasId)
                finish();
            current_.hasContext = true;
            current_.context = std::move(value);
            target_ = &current_.context;
        } else if (keyword == "msgid") {
            if (current_.hasId)
                finish();
            current_.hasId = true;
            current_.id = std::move(value);
            target_ = &current_.id;
        } else if (keyword == "msgid_plural") {
            current_.idPlural = std::move(value);
            target_ = &current_.idPlural;
        } else if (keyword.substr(0, 6) == "msgstr") {
            if (!current_.hasId)
                fail("\"msgstr\" without \"msgid\"");
            std::size_t index = 0;
            if (keyword.size() > 6) {
                // For "msgstr[2]" the size is 9, so one character from position 7 is parsed,
                // giving 2. "msgstr[]" has size 8 and is refused.
                auto n = keyword.size() > 8 && keyword[6] == '[' && keyword.back() == ']'
                             ? base::parseInt(keyword.substr(7, keyword.size() - 8))
                             : std::nullopt;
                // The upper bound keeps a mistyped index from growing `strings` without limit.
                if (!n || *n < 0 || *n > 16)
                    fail("bad keyword \"" + std::string(keyword) + "\"");
                index = static_cast<std::size_t>(*n);
            }
            // Forms may come in any order: "msgstr[2]" first makes three strings, the first two
            // empty. The resize must come before `target_` is set, since it can move the strings.
            if (current_.strings.size() <= index)
                current_.strings.resize(index + 1);
            current_.strings[index] = std::move(value);
            target_ = &current_.strings[index];
        } else {
            fail("unknown keyword \"" + std::string(keyword) + "\"");
        }
    }

    std::string quoted(std::string_view s) const
    {
        // The size test refuses a lone quotation mark, which would otherwise count as both the
        // opening and the closing one.
        if (s.size() < 2 || s.front() != '"' || s.back() != '"')
            fail("expected a quoted text");
        s = s.substr(1, s.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= s.size())
                fail("a text ends in a backslash");
            switch (s[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                fail(std::string("unknown escape \"\\") + s[i] + "\"");
            }
        }
        return out;
    }

    void finish()
    {
        if (current_.hasId) {
            current_.fuzzy = nextFuzzy_;
            entries_.push_back(std::move(current_));
        }
        current_ = Entry{};
        // `target_` points into `current_`, which has just been replaced, so it must not survive
        // the entry.
        target_ = nullptr;
        nextFuzzy_ = false;
    }

    void header(const std::string& text, Rule& rule)
    {
        for (const std::string& field : base::split(text, '\n')) {
            if (field.rfind("Plural-Forms:", 0) != 0)
                continue;
            // In "nplurals=2; plural=n != 1;" the search passes over "nplurals=", where an s comes
            // before the sign. Seven characters on, and cut at the semicolon, the rule is "n !=
            // 1".
            std::size_t at = field.find("plural=");
            if (at == std::string::npos)
                fail("\"Plural-Forms\" without \"plural=\"");
            std::string rest = field.substr(at + 7);
            if (std::size_t semi = rest.find(';'); semi != std::string::npos)
                rest.resize(semi);
            try {
                rule = RuleParser(rest).parse();
            } catch (const base::ParseError& e) {
                // The rule parser knows only the expression; failing again here puts the file name
                // in front of its message.
                fail(e.what());
            }
        }
    }

    std::string_view text_;
    // A reference, so the caller's string has to live as long as the reader.
    const std::string& file_;
    int line_ = 0;
    Entry current_;
    std::string* target_ = nullptr;
    bool nextFuzzy_ = false;
    std::vector<Entry> entries_;
};

} // namespace

std::function<std::int64_t(std::int64_t)> compilePluralRule(std::string_view expression)
{
    // A bad expression throws here, not when the returned function is called.
    return RuleParser(expression).parse();
}

Catalogue::Catalogue() : plural_(englishRule()) {}

Catalogue Catalogue::parse(std::string_view text, const std::string& fileName)
{
    Catalogue c;
    PoReader(text, fileName).read(c.messages_, c.plural_);
    return c;
}

Catalogue Catalogue::load(const std::string& path)
{
    // The path also serves as the file name in error messages.
    return parse(base::readFile(path), path);
}

const std::vector<std::string>* Catalogue::find(std::string_view key) const
{
    auto it = messages_.find(key);
    return it == messages_.end() ? nullptr : &it->second;
}

std::string Catalogue::gettext(std::string_view message) const
{
    const auto* strings = find(message);
    // An entry can be kept for another plural form while its first text is empty, so the text is
    // tested too.
    if (!strings || strings->empty() || (*strings)[0].empty())
        return std::string(message);
    return (*strings)[0];
}

std::string Catalogue::ngettext(std::string_view singular, std::string_view plural,
                                std::int64_t n) const
{
    std::int64_t index = plural_(n);
    const auto* strings = find(singular);
    // The rule may give an index below 0 or beyond the stored forms, so it is checked before use.
    // With two forms and the English rule, n = 0 takes the second.
    if (strings && index >= 0 && static_cast<std::size_t>(index) < strings->size() &&
        !(*strings)[static_cast<std::size_t>(index)].empty())
        return (*strings)[static_cast<std::size_t>(index)];
    // The fallback texts follow the English rule, whatever rule the catalogue has.
    return std::string(n == 1 ? singular : plural);
}

std::string Catalogue::pgettext(std::string_view context, std::string_view message) const
{
    // Must be built just as `PoReader::read` builds it, or no message with a context would be
    // found.
    std::string key = std::string(context) + '\x04' + std::string(message);
    const auto* strings = find(key);
    if (!strings || strings->empty() || (*strings)[0].empty())
        return std::string(message);
    return (*strings)[0];
}

} // namespace dravo::web
