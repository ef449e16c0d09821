// Turns template text into the tree of template_nodes.h: first into tags and text, then each
// tag's expression by recursive descent, with the precedence of Jinja-like engines.

#include "base/error.h"
#include "base/text.h"
#include "web/template_nodes.h"

#include <cctype>
#include <set>

namespace dravo::web::tmpl {
namespace {

// ---- tags and text ----

enum class TagKind { Text, Output, Statement };

// One piece of the template, in source order. For a tag, `text` is what lies between the
// delimiters, without them and without the `-` strip marks. `line` is where the piece starts; it
// goes into the nodes and the error messages.
struct Tag {
    TagKind kind;
    std::string text;
    int line;
};

// This one set decides what the `-` marks strip, what separates tokens and what squeeze() folds,
// so a change here reaches all three.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Counts "\n" only: a "\r\n" ending is one line and a lone "\r" is none.
int countLines(std::string_view s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// Walks the text once. At the top of each round in split(), `line_` is the line number of `pos_`,
// so whatever moves one must account for the other. The text and the name are not copied and must
// outlive the splitter.
class Splitter {
public:
    Splitter(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    // Each round takes the plain text up to the next opening delimiter, then the tag itself. "Hi
    // {{- x }}!" gives Text "Hi", Output " x " and Text "!". The result is moved out of the
    // member, so a splitter serves for one call.
    std::vector<Tag> split()
    {
        // Carries the closing `-` of one tag to the text behind it, which is only read in the next
        // round.
        bool stripNext = false;
        while (pos_ < text_.size()) {
            std::size_t open = findOpen(pos_);
            std::string_view plain = text_.substr(pos_, open - pos_);
            // When findOpen() finds nothing, `open` is the size of the text, so this is false and
            // the tail of the template keeps its trailing blanks.
            bool stripBefore = open + 2 < text_.size() && text_[open + 2] == '-';
            addText(plain, stripNext, stripBefore);
            if (open == text_.size())
                break;
            // Read after addText() has counted the lines of the plain text and before the tag's
            // own lines are added, so it is the line of the opening delimiter even when the tag
            // spans several.
            int tagLine = line_;
            char kind = text_[open + 1];
            std::size_t inner = open + 2 + (stripBefore ? 1 : 0);
            std::string_view close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
            std::size_t end = findClose(inner, close, kind == '#', tagLine);
            // In `{{-}}` the single dash was already taken as the opening mark, which leaves
            // `inner` equal to `end`; the first test keeps that dash from counting twice and the
            // length below from wrapping around.
            bool stripAfter = end > inner && text_[end - 1] == '-';
            std::string_view body = text_.substr(inner, end - inner - (stripAfter ? 1 : 0));
            line_ += countLines(text_.substr(open, end + 2 - open));
            pos_ = end + 2;
            stripNext = stripAfter;
            // Comments go through everything above, so that their lines and strip marks count, but
            // add no tag.
            if (kind == '{')
                tags_.push_back({TagKind::Output, std::string(body), tagLine});
            else if (kind == '%' && base::trim(body) == "raw")
                stripNext = takeRaw(tagLine);
            else if (kind == '%')
                tags_.push_back({TagKind::Statement, std::string(body), tagLine});
        }
        return std::move(tags_);
    }

private:
    [[noreturn]] void fail(int line, const std::string& message) const
    {
        throw base::ParseError(name_ + ":" + std::to_string(line) + ": " + message);
    }

    std::size_t findOpen(std::size_t from) const
    {
        // Stops one short of the end so that the character after `{` exists. A `{` followed by
        // anything but `{`, `%` or `#` stays plain text.
        for (std::size_t i = from; i + 1 < text_.size(); ++i)
            if (text_[i] == '{' &&
                (text_[i + 1] == '{' || text_[i + 1] == '%' || text_[i + 1] == '#'))
                return i;
        return text_.size();
    }

    /// The position of `close`, passing over quoted text inside expressions.
    std::size_t findClose(std::size_t from, std::string_view close, bool comment, int line) const
    {
        // Quotes count in tags, so `{{ "}}" }}` closes at the second pair. They don't count in
        // comments, where the apostrophe of `{# don't #}` would otherwise hide the end. Skipping
        // the character after a backslash matches how tokenize() reads escapes.
        char quote = 0;
        for (std::size_t i = from; i < text_.size(); ++i) {
            char c = text_[i];
            if (quote) {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
            } else if (!comment && (c == '"' || c == '\'')) {
                quote = c;
            } else if (text_.compare(i, close.size(), close) == 0) {
                return i;
            }
        }
        fail(line, comment ? "comment not closed"
                           : "tag not closed: missing \"" + std::string(close) + "\"");
    }

    void addText(std::string_view plain, bool stripLeft, bool stripRight)
    {
        int line = line_;
        line_ += countLines(plain);
        if (stripLeft)
            while (!plain.empty() && isBlank(plain.front())) {
                line += plain.front() == '\n';
                plain.remove_prefix(1);
            }
        if (stripRight)
            while (!plain.empty() && isBlank(plain.back()))
                plain.remove_suffix(1);
        if (!plain.empty())
            tags_.push_back({TagKind::Text, std::string(plain), line});
    }

    /// Takes everything up to `{% endraw %}` as plain text. Returns whether that tag asked
    /// for the white space after it to go.
    bool takeRaw(int line)
    {
        // `search` moves past tags that aren't the closing one while `pos_` stays at the start, so
        // what was passed over is kept: `{{ a }}{% if %}{% endraw %}` yields the text "{{ a }}{%
        // if %}".
        std::size_t search = pos_;
        while (true) {
            std::size_t open = text_.find("{%", search);
            if (open == std::string_view::npos)
                fail(line, "\"raw\" without \"endraw\"");
            std::size_t inner = open + 2;
            bool stripBefore = inner < text_.size() && text_[inner] == '-';
            std::size_t end = text_.find("%}", inner);
            if (end == std::string_view::npos)
                fail(line, "\"raw\" without \"endraw\"");
            bool stripAfter = end > inner && text_[end - 1] == '-';
            std::string_view word =
                text_.substr(inner + (stripBefore ? 1 : 0),
                             end - inner - (stripBefore ? 1 : 0) - (stripAfter ? 1 : 0));
            if (base::trim(word) == "endraw") {
                std::string_view plain = text_.substr(pos_, open - pos_);
                if (stripBefore)
                    while (!plain.empty() && isBlank(plain.back()))
                        plain.remove_suffix(1);
                if (!plain.empty())
                    tags_.push_back({TagKind::Text, std::string(plain), line_});
                // Comes after the text was stored, which needs the line where it starts, and
                // before `pos_` moves, since the count starts from there. It covers the stripped
                // blanks and the closing tag too.
                line_ += countLines(text_.substr(pos_, end + 2 - pos_));
                pos_ = end + 2;
                return stripAfter;
            }
            search = open + 2;
        }
    }

    std::string_view text_;
    const std::string& name_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::vector<Tag> tags_;
};

/// Template text may come from users (help pages), so nesting is bounded well below what the
/// stack takes: every recursion of the parsers passes through one of these.
constexpr int maxDepth = 100;

// Holds one level for as long as it lives and gives it back on return or throw. The counter
// belongs to the parser and is shared by all guards made on it. `fail` must throw, or the parser
// would go on with a level that isn't counted.
class DepthGuard {
public:
    template <class Fail>
    DepthGuard(int& depth, Fail fail) : depth_(depth)
    {
        if (++depth_ > maxDepth) {
            // The destructor doesn't run for an object whose constructor throws, so the level is
            // given back by hand.
            --depth_;
            fail("nested deeper than " + std::to_string(maxDepth) + " levels");
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// ---- expression tokens ----

enum class TokKind { Name, Text, Integer, Real, Op, End };

struct Tok {
    TokKind kind;
    std::string text;
};

// Turns one expression into tokens that own their text, closed by one End token. `a.b >= 1.5`
// becomes Name a, Op ".", Name b, Op ">=", Real 1.5, End. `fail` must throw: after unclosed text
// the loop would read past the end, and after an unknown character it would never advance.
std::vector<Tok> tokenize(std::string_view s, const std::function<void(std::string)>& fail)
{
    // The first match wins, so the operators of two characters must stay ahead of those of one;
    // with "<" before "<=", `a <= b` would split into "<" and "=".
    static const char* const ops[] = {"==", "!=", "<=", ">=", "//", "**", "<", ">", "+",
                                      "-",  "*",  "/",  "%",  "~",  "|",  ".", ",", ":",
                                      "(",  ")",  "[",  "]",  "{",  "}",  "="};
    std::vector<Tok> toks;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (isBlank(c)) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                ++i;
            toks.push_back({TokKind::Name, std::string(s.substr(start, i - start))});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t start = i;
            bool real = false;
            // A dot belongs to the number only once and only before a digit. `1.5` is one Real,
            // while `1.x` gives Integer 1, Op "." and Name x.
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) ||
                                    (s[i] == '.' && !real && i + 1 < s.size() &&
                                     std::isdigit(static_cast<unsigned char>(s[i + 1]))))) {
                real = real || s[i] == '.';
                ++i;
            }
            toks.push_back(
                {real ? TokKind::Real : TokKind::Integer, std::string(s.substr(start, i - start))});
        } else if (c == '"' || c == '\'') {
            std::string value;
            ++i;
            while (true) {
                if (i >= s.size())
                    fail("text not closed");
                char d = s[i++];
                if (d == c)
                    break;
                if (d == '\\' && i < s.size()) {
                    // `\n`, `\t` and `\r` become control characters; any other character stands
                    // for itself, which is how a quote or a backslash gets into the text.
                    char e = s[i++];
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                } else {
                    value += d;
                }
            }
            toks.push_back({TokKind::Text, std::move(value)});
        } else {
            bool found = false;
            for (const char* op : ops) {
                std::string_view o(op);
                if (s.compare(i, o.size(), o) == 0) {
                    toks.push_back({TokKind::Op, std::string(o)});
                    i += o.size();
                    found = true;
                    break;
                }
            }
            if (!found)
                fail(std::string("unexpected character \"") + c + "\"");
        }
    }
    // peek() relies on this token: it makes the list never empty and gives every look past the end
    // something to return.
    toks.push_back({TokKind::End, ""});
    return toks;
}

// ---- expressions ----

class ExprParser {
public:
    // The tokens are made in the body and not in the initializer list, because a failure in
    // tokenize() calls fail(), which needs `line_` and `name_`, and `toks_` is declared before
    // both. One parser serves one tag; `source` is not needed once this returns.
    ExprParser(std::string_view source, int line, const std::string& name)
        : line_(line), name_(name)
    {
        toks_ = tokenize(source, [this](std::string m) { fail(m); });
    }

    [[noreturn]] void fail(const std::string& message) const
    {
        throw base::ParseError(name_ + ":" + std::to_string(line_) + ": " + message);
    }

    const Tok& peek(std::size_t ahead = 0) const
    {
        // A position past the end gives the End token, so isOp() and isName() can look ahead
        // without checking bounds.
        return toks_[std::min(pos_ + ahead, toks_.size() - 1)];
    }
    bool atEnd() const { return peek().kind == TokKind::End; }
    bool isOp(std::string_view op, std::size_t ahead = 0) const
    {
        return peek(ahead).kind == TokKind::Op && peek(ahead).text == op;
    }
    bool isName(std::string_view word, std::size_t ahead = 0) const
    {
        return peek(ahead).kind == TokKind::Name && peek(ahead).text == word;
    }
    bool takeOp(std::string_view op)
    {
        if (!isOp(op))
            return false;
        ++pos_;
        return true;
    }
    bool takeName(std::string_view word)
    {
        if (!isName(word))
            return false;
        ++pos_;
        return true;
    }
    void expectOp(std::string_view op)
    {
        if (!takeOp(op))
            fail("expected \"" + std::string(op) + "\"" + found());
    }
    std::string expectName()
    {
        if (peek().kind != TokKind::Name)
            fail("expected a name" + found());
        // Only a Name gets this far, so `pos_` can't step over the End token.
        return toks_[pos_++].text;
    }
    void expectEnd()
    {
        if (!atEnd())
            fail("unexpected \"" + peek().text + "\"");
    }
    std::string found() const
    {
        return atEnd() ? ", found the end of the tag" : ", found \"" + peek().text + "\"";
    }

    // The loosest level of the grammar. Control goes down through orExpr(), andExpr(), notExpr(),
    // compare(), concat(), additive(), multiplicative() and unary() to primary(), and each step
    // binds tighter than the one before. A pair of parentheses costs three levels of depth, here,
    // in notExpr() and in unary(), so 32 nested pairs parse and the 33rd exceeds the limit of 100.
    ExprPtr expression()
    {
        DepthGuard guard(depth_, [this](const std::string& m) { fail(m); });
        ExprPtr value = orExpr();
        if (takeName("if")) {
            ExprPtr condition = orExpr();
            // The recursion groups to the right: `a if b else c if d else e` is `a if b else (c if
            // d else e)`. Without an "else" the third part is null.
            ExprPtr otherwise = takeName("else") ? expression() : nullptr;
            return std::make_unique<ConditionalExpr>(line_, std::move(condition), std::move(value),
                                                     std::move(otherwise));
        }
        return value;
    }

    /// Names separated by commas, as after `for` and `set`.
    std::vector<std::string> targets()
    {
        std::vector<std::string> names{expectName()};
        while (takeOp(","))
            names.push_back(expectName());
        return names;
    }

    // Expects the opening parenthesis to be taken already and takes the closing one itself, as
    // list() and dict() do with their brackets.
    ArgList callArgs()
    {
        ArgList args;
        if (takeOp(")"))
            return args;
        do {
            // A name alone could begin any expression, so the token after it decides. `key=2` is a
            // named argument; `key == 2` is positional, since "==" is a token of its own.
            if (peek().kind == TokKind::Name && isOp("=", 1)) {
                std::string key = expectName();
                ++pos_;
                args.named.emplace_back(std::move(key), expression());
            } else {
                if (!args.named.empty())
                    fail("a positional argument after a named one");
                args.positional.push_back(expression());
            }
        } while (takeOp(","));
        expectOp(")");
        return args;
    }

private:
    ExprPtr binary(std::string op, ExprPtr l, ExprPtr r)
    {
        return std::make_unique<BinaryExpr>(line_, std::move(op), std::move(l), std::move(r));
    }

    // The loop groups to the left, so `a or b or c` is `(a or b) or c`, and long chains don't add
    // to the recursion. The other binary levels work the same way.
    ExprPtr orExpr()
    {
        ExprPtr left = andExpr();
        while (takeName("or"))
            left = binary("or", std::move(left), andExpr());
        return left;
    }

    ExprPtr andExpr()
    {
        ExprPtr left = notExpr();
        while (takeName("and"))
            left = binary("and", std::move(left), notExpr());
        return left;
    }

    // Stands above compare(), so `not a == b` is `not (a == b)`. It has a guard of its own because
    // `not not not a` recurses here without going through expression().
    ExprPtr notExpr()
    {
        DepthGuard guard(depth_, [this](const std::string& m) { fail(m); });
        if (takeName("not"))
            return std::make_unique<UnaryExpr>(line_, "not", notExpr());
        return compare();
    }

    ExprPtr compare()
    {
        ExprPtr left = concat();
        while (true) {
            if (peek().kind == TokKind::Op &&
                (isOp("==") || isOp("!=") || isOp("<") || isOp(">") || isOp("<=") || isOp(">="))) {
                std::string op = toks_[pos_++].text;
                left = binary(op, std::move(left), concat());
            } else if (takeName("in")) {
                left = binary("in", std::move(left), concat());
            } else if (isName("not") && isName("in", 1)) {
                // `a not in b` is stored as `not (a in b)`. Both words are checked before either
                // is taken, so a "not" without "in" behind it is left for the caller.
                pos_ += 2;
                left = std::make_unique<UnaryExpr>(line_, "not",
                                                   binary("in", std::move(left), concat()));
            } else {
                return left;
            }
        }
    }

    ExprPtr concat()
    {
        ExprPtr left = additive();
        while (takeOp("~"))
            left = binary("~", std::move(left), additive());
        return left;
    }

    ExprPtr additive()
    {
        ExprPtr left = multiplicative();
        while (isOp("+") || isOp("-")) {
            std::string op = toks_[pos_++].text;
            left = binary(op, std::move(left), multiplicative());
        }
        return left;
    }

    ExprPtr multiplicative()
    {
        ExprPtr left = unary();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            std::string op = toks_[pos_++].text;
            left = binary(op, std::move(left), unary());
        }
        return left;
    }

    // The sign applies after everything that postfix() and "is" attach: `-x|f` is `-(x|f)`, and `a
    // + b is t` is `a + (b is t)`. A row of signs recurses only here, hence the guard.
    ExprPtr unary()
    {
        DepthGuard guard(depth_, [this](const std::string& m) { fail(m); });
        if (isOp("-") || isOp("+")) {
            std::string op = toks_[pos_++].text;
            return std::make_unique<UnaryExpr>(line_, op, unary());
        }
        ExprPtr value = postfix(primary());
        while (takeName("is")) {
            bool negated = takeName("not");
            std::string testName = peek().kind == TokKind::Name && isName("none")
                                       ? (++pos_, std::string("none"))
                                       : expectName();
            // Tests are looked up while parsing, as filters are in postfix(), so an unknown name
            // fails with the template's line and the node holds the function found.
            Test test = findTest(testName);
            if (!test)
                fail("unknown test \"" + testName + "\"");
            ArgList args;
            if (takeOp("("))
                args = callArgs();
            value =
                std::make_unique<TestExpr>(line_, std::move(value), test, std::move(args), negated);
        }
        return value;
    }

    // Wraps the value once per round, from left to right: `a.b[0]|f` is the item b of a, then item
    // 0 of that, then the filter f on the result.
    ExprPtr postfix(ExprPtr value)
    {
        while (true) {
            if (takeOp(".")) {
                // A number is allowed after the dot, so `row.0` gets the integer key 0, as
                // `row[0]` does. Digits that parseInt() rejects are kept as a text key.
                std::string member =
                    peek().kind == TokKind::Integer ? toks_[pos_++].text : expectName();
                base::Json key = base::parseInt(member) ? base::Json(*base::parseInt(member))
                                                        : base::Json(member);
                value = std::make_unique<ItemExpr>(line_, std::move(value),
                                                   std::make_unique<LiteralExpr>(line_, key));
            } else if (takeOp("[")) {
                ExprPtr key = expression();
                expectOp("]");
                value = std::make_unique<ItemExpr>(line_, std::move(value), std::move(key));
            } else if (takeOp("(")) {
                value = std::make_unique<CallExpr>(line_, std::move(value), callArgs());
            } else if (takeOp("|")) {
                std::string filterName = expectName();
                Filter filter = findFilter(filterName);
                if (!filter)
                    fail("unknown filter \"" + filterName + "\"");
                ArgList args;
                if (takeOp("("))
                    args = callArgs();
                value = std::make_unique<FilterExpr>(line_, std::move(value), filterName, filter,
                                                     std::move(args));
            } else {
                return value;
            }
        }
    }

    // Reads one value without its suffixes. In each case the token is taken before the node is
    // built, so the caller continues right behind it.
    ExprPtr primary()
    {
        const Tok& t = peek();
        switch (t.kind) {
        case TokKind::Name: {
            std::string word = toks_[pos_++].text;
            if (word == "true" || word == "True")
                return std::make_unique<LiteralExpr>(line_, base::Json(true));
            if (word == "false" || word == "False")
                return std::make_unique<LiteralExpr>(line_, base::Json(false));
            if (word == "none" || word == "None" || word == "null")
                return std::make_unique<LiteralExpr>(line_, base::Json());
            return std::make_unique<NameExpr>(line_, std::move(word));
        }
        case TokKind::Text: {
            // Text literals that follow each other are joined: `"a" 'b'` is the single literal
            // "ab".
            std::string text;
            while (peek().kind == TokKind::Text)
                text += toks_[pos_++].text;
            return std::make_unique<LiteralExpr>(line_, base::Json(std::move(text)));
        }
        case TokKind::Integer: {
            auto n = base::parseInt(toks_[pos_++].text);
            if (!n)
                fail("number out of range");
            return std::make_unique<LiteralExpr>(line_, base::Json(*n));
        }
        case TokKind::Real:
            return std::make_unique<LiteralExpr>(
                line_, base::Json(base::parseReal(toks_[pos_++].text).value_or(0.0)));
        case TokKind::Op:
            // Parentheses leave no node of their own; they only shape the tree.
            if (takeOp("(")) {
                ExprPtr inner = expression();
                expectOp(")");
                return inner;
            }
            if (takeOp("["))
                return list();
            if (takeOp("{"))
                return dict();
            break;
        case TokKind::End:
            break;
        }
        // Reached at the end of the tag and at operators that can't start a value: `{{ a + }}`
        // reports "expected a value, found the end of the tag".
        fail("expected a value" + found());
    }

    ExprPtr list()
    {
        auto node = std::make_unique<ListExpr>(line_);
        if (!takeOp("]")) {
            do {
                // Checked at the top of each round, so a comma may stand before the closing
                // bracket, as in `[1, 2,]`. `[,]` still fails, because expression() finds no
                // value.
                if (isOp("]"))
                    break;
                node->items.push_back(expression());
            } while (takeOp(","));
            expectOp("]");
        }
        return node;
    }

    ExprPtr dict()
    {
        auto node = std::make_unique<DictExpr>(line_);
        if (!takeOp("}")) {
            do {
                if (isOp("}"))
                    break;
                // Keys are full expressions: in `{a: 1}` the key is the variable a, in `{"a": 1}`
                // it is the text "a".
                ExprPtr key = expression();
                expectOp(":");
                node->items.emplace_back(std::move(key), expression());
            } while (takeOp(","));
            expectOp("}");
        }
        return node;
    }

    std::vector<Tok> toks_;
    std::size_t pos_ = 0;
    int line_;
    const std::string& name_;
    int depth_ = 0;
};

// ---- statements ----

class Parser {
public:
    Parser(std::vector<Tag> tags, const std::string& name,
           std::vector<std::pair<std::string, const BlockNode*>>& blocks)
        : tags_(std::move(tags)), name_(name), blocks_(blocks)
    {
    }

    void parse(Body& body, bool& extends)
    {
        // With no end words the top level runs until the tags are used up and returns an empty
        // word.
        std::string end = parseBody(body, {}, 0);
        (void)end;
        extends = extends_;
    }

private:
    [[noreturn]] void fail(int line, const std::string& message) const
    {
        throw base::ParseError(name_ + ":" + std::to_string(line) + ": " + message);
    }

    static std::string firstWord(std::string_view statement)
    {
        statement = base::trim(statement);
        std::size_t end = 0;
        while (end < statement.size() &&
               (std::isalnum(static_cast<unsigned char>(statement[end])) || statement[end] == '_'))
            ++end;
        return std::string(statement.substr(0, end));
    }

    /// Parses nodes into `body` until a statement whose first word is in `ends`; returns that
    /// word (its tag is consumed and left in `lastTag_`). At the top level `ends` is empty.
    std::string parseBody(Body& body, const std::set<std::string>& ends, int openLine)
    {
        // The top level counts as one body, so statements can nest 99 deep; the body of the next
        // one fails, reported at the line of its opening tag.
        DepthGuard guard(bodyDepth_, [&](const std::string& m) { fail(openLine, m); });
        while (pos_ < tags_.size()) {
            const Tag& tag = tags_[pos_++];
            if (tag.kind == TagKind::Text) {
                body.nodes.push_back(std::make_unique<TextNode>(tag.line, tag.text));
            } else if (tag.kind == TagKind::Output) {
                ExprParser p(tag.text, tag.line, name_);
                ExprPtr e = p.expression();
                p.expectEnd();
                body.nodes.push_back(std::make_unique<OutputNode>(tag.line, std::move(e)));
            } else {
                std::string word = firstWord(tag.text);
                // End words are looked at before statement() sees them. An "endif" that no open
                // "if" waits for therefore falls through and is reported as an unknown statement.
                if (ends.count(word)) {
                    lastTag_ = &tag;
                    return word;
                }
                body.nodes.push_back(statement(tag, word, ends.empty() && depth_ == 0));
            }
        }
        // The set is sorted, so its last word is the one named in the message: "endif" comes after
        // "elif" and "else", "endfor" after "else". A new end word must keep to that order.
        if (!ends.empty())
            fail(openLine, "missing \"" + *ends.rbegin() + "\"");
        return {};
    }

    // `word` must come from firstWord() on the same tag, since its length is cut off the trimmed
    // text. The rest is split into tokens before the word is looked at, so a bad character is
    // reported ahead of an unknown statement. The helpers get `p` standing right behind the word.
    NodePtr statement(const Tag& tag, const std::string& word, bool topLevel)
    {
        std::string_view rest = base::trim(tag.text);
        rest.remove_prefix(word.size());
        ExprParser p(rest, tag.line, name_);
        if (word == "if")
            return ifStatement(p, tag.line);
        if (word == "for")
            return forStatement(p, tag.line);
        if (word == "set") {
            std::vector<std::string> targets = p.targets();
            p.expectOp("=");
            ExprPtr value = p.expression();
            p.expectEnd();
            return std::make_unique<SetNode>(tag.line, std::move(targets), std::move(value));
        }
        if (word == "block")
            return block(p, tag.line);
        if (word == "extends") {
            if (!topLevel)
                fail(tag.line, "\"extends\" inside another statement");
            if (extends_)
                fail(tag.line, "a second \"extends\"");
            // Kept for parse(), which hands it to the caller, and for refusing a second one.
            extends_ = true;
            ExprPtr parent = p.expression();
            p.expectEnd();
            return std::make_unique<ExtendsNode>(tag.line, std::move(parent));
        }
        if (word == "include") {
            ExprPtr target = p.expression();
            bool ignoreMissing = false;
            // expression() stops in front of "ignore" because a plain name can't continue an
            // expression.
            if (p.takeName("ignore")) {
                if (!p.takeName("missing"))
                    p.fail("expected \"missing\" after \"ignore\"");
                ignoreMissing = true;
            }
            p.expectEnd();
            return std::make_unique<IncludeNode>(tag.line, std::move(target), ignoreMissing);
        }
        if (word == "trans")
            return trans(p, tag.line);
        if (word.empty())
            fail(tag.line, "empty statement");
        fail(tag.line, "unknown statement \"" + word + "\"");
    }

    // Each round parses the body that belongs to the `condition` in hand and moves both into a
    // branch; "elif" then fills `condition` again for the next round. `lastTag_` must be read
    // before another parseBody() call, which replaces it.
    NodePtr ifStatement(ExprParser& p, int line)
    {
        auto node = std::make_unique<IfNode>(line);
        ExprPtr condition = p.expression();
        p.expectEnd();
        ++depth_;
        while (true) {
            Body body;
            std::string end = parseBody(body, {"elif", "else", "endif"}, line);
            node->branches.emplace_back(std::move(condition), std::move(body));
            if (end == "elif") {
                ExprParser q(afterWord(*lastTag_, "elif"), lastTag_->line, name_);
                condition = q.expression();
                q.expectEnd();
                continue;
            }
            if (end == "else") {
                expectBare(*lastTag_, "else");
                // Only "endif" ends this body, so an "elif" or a second "else" after "else" is
                // reported as an unknown statement.
                parseBody(node->otherwise, {"endif"}, line);
            }
            expectBare(*lastTag_, "endif");
            break;
        }
        --depth_;
        return node;
    }

    NodePtr forStatement(ExprParser& p, int line)
    {
        auto node = std::make_unique<ForNode>(line);
        node->targets = p.targets();
        // targets() reads bare names and not expressions; otherwise compare() would take this "in"
        // as the membership operator.
        if (!p.takeName("in"))
            p.fail("expected \"in\"" + p.found());
        node->sequence = p.expression();
        p.expectEnd();
        ++depth_;
        std::string end = parseBody(node->body, {"else", "endfor"}, line);
        if (end == "else") {
            expectBare(*lastTag_, "else");
            parseBody(node->otherwise, {"endfor"}, line);
        }
        expectBare(*lastTag_, "endfor");
        --depth_;
        return node;
    }

    NodePtr block(ExprParser& p, int line)
    {
        std::string blockName = p.expectName();
        p.expectEnd();
        for (const auto& [known, node] : blocks_)
            if (known == blockName)
                fail(line, "block \"" + blockName + "\" defined twice");
        auto node = std::make_unique<BlockNode>(line, blockName);
        // Entered before the body is parsed, so a block of the same name inside this one is caught
        // too, and outer blocks come before the ones they contain. The pointer stays good when
        // `node` is moved into the tree, because the node itself doesn't move.
        blocks_.emplace_back(blockName, node.get());
        ++depth_;
        parseBody(node->body, {"endblock"}, line);
        std::string_view rest = afterWord(*lastTag_, "endblock");
        // The name after "endblock" is optional, but must match when given.
        if (!rest.empty() && base::trim(rest) != blockName)
            fail(lastTag_->line, "\"endblock " + std::string(base::trim(rest)) +
                                     "\" closes block \"" + blockName + "\"");
        --depth_;
        return node;
    }

    // Reads its tags directly instead of through parseBody(), since only text, plain names and
    // "pluralize" may appear. It builds a format string: `{% trans name=user %}Hi {{ name }}, 5%
    // off{% endtrans %}` gives the singular "Hi %(name)s, 5%% off" with `name` bound to the
    // variable user.
    NodePtr trans(ExprParser& p, int line)
    {
        auto node = std::make_unique<TransNode>(line);
        while (!p.atEnd()) {
            if (p.takeName("trimmed")) {
                trimmed_ = true;
            } else {
                std::string variable = p.expectName();
                ExprPtr value;
                if (p.takeOp("="))
                    value = p.expression();
                else
                    value = std::make_unique<NameExpr>(line, variable);
                // The first variable is the count unless "pluralize" names another.
                if (node->countName.empty())
                    node->countName = variable;
                node->bindings.emplace_back(variable, std::move(value));
            }
            p.takeOp(",");
        }
        bool trimmed = trimmed_;
        trimmed_ = false;
        // Points to the form being written and moves from singular to plural at "pluralize". It
        // stays valid because the node is on the heap.
        std::string* target = &node->singular;
        bool plural = false;
        while (true) {
            if (pos_ >= tags_.size())
                fail(line, "missing \"endtrans\"");
            const Tag& tag = tags_[pos_++];
            if (tag.kind == TagKind::Text) {
                for (char c : tag.text)
                    *target += c == '%' ? std::string("%%") : std::string(1, c);
            } else if (tag.kind == TagKind::Output) {
                ExprParser q(tag.text, tag.line, name_);
                std::string variable = q.expectName();
                q.expectEnd();
                *target += "%(" + variable + ")s";
                node->placeholders.push_back(variable);
            } else {
                std::string word = firstWord(tag.text);
                // A second "pluralize" fails this test and ends in the error below.
                if (word == "pluralize" && !plural) {
                    plural = true;
                    ExprParser q(afterWord(tag, "pluralize"), tag.line, name_);
                    if (!q.atEnd())
                        node->countName = q.expectName();
                    q.expectEnd();
                    target = &node->plural;
                } else if (word == "endtrans") {
                    break;
                } else {
                    fail(tag.line, "only text and {{ name }} are allowed inside \"trans\"");
                }
            }
        }
        if (plural && node->countName.empty())
            fail(line, "\"pluralize\" needs a count: {% trans count=n %}");
        // `{% trans %}5% off{% endtrans %}` ends up as "5% off", while one binding or placeholder
        // is enough to leave it as "5%% off".
        if (node->placeholders.empty() && node->bindings.empty()) {
            // A message without values is no format: its "%" stays single.
            node->singular = base::replaceAll(node->singular, "%%", "%");
            node->plural = base::replaceAll(node->plural, "%%", "%");
        }
        // Runs on the finished message; placeholders hold no blanks, so they come through
        // unchanged.
        if (trimmed) {
            node->singular = squeeze(node->singular);
            node->plural = squeeze(node->plural);
        }
        return node;
    }

    // Drops the blanks at both ends and folds each run inside to one space: "\n  Hello\n  world\n"
    // becomes "Hello world".
    static std::string squeeze(std::string_view s)
    {
        std::string out;
        bool blank = false;
        for (char c : base::trim(s)) {
            if (isBlank(c)) {
                blank = true;
                continue;
            }
            if (blank && !out.empty())
                out += ' ';
            blank = false;
            out += c;
        }
        return out;
    }

    // The trimmed tag must begin with `word`, as firstWord() has shown for each caller; the cut
    // itself doesn't check. The result is a view into the tag's own text.
    static std::string_view afterWord(const Tag& tag, std::string_view word)
    {
        std::string_view rest = base::trim(tag.text);
        rest.remove_prefix(word.size());
        return rest;
    }

    void expectBare(const Tag& tag, std::string_view word)
    {
        if (!base::trim(afterWord(tag, word)).empty())
            fail(tag.line, "unexpected text after \"" + std::string(word) + "\"");
    }

    // Not changed after construction: `lastTag_` and the tag references held across nested
    // parseBody() calls point into it.
    std::vector<Tag> tags_;
    std::size_t pos_ = 0;
    const std::string& name_;
    std::vector<std::pair<std::string, const BlockNode*>>& blocks_;
    const Tag* lastTag_ = nullptr;
    // Raised while the bodies of "if", "for" and "block" are parsed, so that "extends" is accepted
    // only outside them. The nesting limit uses `bodyDepth_` instead.
    int depth_ = 0;
    int bodyDepth_ = 0;
    bool extends_ = false;
    bool trimmed_ = false;
};

} // namespace

// Adds the nodes to `body` and the blocks to `blocks`, whose pointers are good only while those
// nodes live. Names already in `blocks` count as defined. `extends` is written only when the whole
// template has parsed; errors leave as base::ParseError with `name` and the line.
void parseTemplate(std::string_view text, const std::string& name, Body& body,
                   std::vector<std::pair<std::string, const BlockNode*>>& blocks, bool& extends)
{
    Parser(Splitter(text, name).split(), name, blocks).parse(body, extends);
}

} // namespace dravo::web::tmpl
