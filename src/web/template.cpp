/*
 * Compiles a template's text into a tree of nodes and renders that tree against a JSON object of
 * values. Each rendering has its own Renderer, which carries the output text, the variable scopes,
 * a stack of frames for templates being rendered and a stack of block definitions for super().
 * Statement nodes append to the output or change scopes, while expression nodes return a Value
 * that may be marked safe, which spares it from HTML escaping. Inheritance is resolved first by
 * walking from child to root, then the root's body is rendered and its blocks pick the definition
 * nearest the child. Errors are given the template name and line at the innermost node that knows
 * them.
 */
#include "web/template.h"

#include "base/text.h"
#include "web/template_environment.h"
#include "web/template_nodes.h"

#include <cmath>

namespace dravo::web {

using base::Json;
using tmpl::Value;

/// Gives the renderer the parts of a compiled template.
struct TemplateAccess {
    static const tmpl::Body& body(const Template& t) { return *t.body_; }
    static bool extends(const Template& t) { return t.extends_; }
    // A linear search that gives null when this template does not define the block; renderBlock
    // relies on the null to pass over templates of the chain that leave a block alone.
    static const tmpl::BlockNode* block(const Template& t, std::string_view name)
    {
        for (const auto& [known, node] : t.blocks_)
            if (known == name)
                return node;
        return nullptr;
    }
};

Template::Template(const TemplateEnvironment& environment, std::string name, std::string_view text)
    : environment_(environment), name_(std::move(name)), body_(std::make_unique<tmpl::Body>())
{
    // The text is parsed once, here, into body_, blocks_ and extends_; rendering only reads them.
    tmpl::parseTemplate(text, name_, *body_, blocks_, extends_);
}

// Defined here, where tmpl::Body is a complete type, as destroying the unique_ptr body_ requires.
Template::~Template() = default;

std::string Template::render(const Json& values) const
{
    tmpl::Renderer r(environment_, values);
    r.renderTemplate(*this, 0);
    // A member is not moved from implicitly on return, so without the move the whole output would
    // be copied.
    return std::move(r.out);
}

namespace tmpl {
namespace {

// The most frames that may be open at once. It turns a template that includes itself into an error
// instead of an exhausted stack.
constexpr std::size_t maxNesting = 64;

/// "%(name)s" replaced by what `valueOf` gives for the name, and "%%" by "%".
template <class F>
std::string substitute(std::string_view format, F valueOf)
{
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Tested before "%(" so that an escaped sign never opens a placeholder: "%%(a)s" gives
        // "%(a)s". A single "%" followed by anything else is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format.compare(i, 2, "%(") == 0) {
            std::size_t close = format.find(")s", i + 2);
            // A placeholder that is never closed is not an error: the rest of the text is copied
            // unchanged.
            if (close == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            out += valueOf(std::string(format.substr(i + 2, close - i - 2)));
            // Lands on the "s", and the loop's own step goes past it. With "%(num)s files" the
            // bracket closes at 5, i becomes 6 and reading goes on at 7. The inserted value is not
            // scanned for placeholders again.
            i = close + 1;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Without a translator in the environment the message is its own translation.
std::string translate(const Renderer& r, std::string_view message)
{
    const Translator* t = r.environment.translator();
    return t ? t->gettext(message) : std::string(message);
}

std::string translatePlural(const Renderer& r, std::string_view singular, std::string_view plural,
                            std::int64_t n)
{
    const Translator* t = r.environment.translator();
    if (t)
        return t->ngettext(singular, plural, n);
    // The fallback without a translator knows two forms only: 1 takes the singular, and 0, 2 or -1
    // take the plural.
    return std::string(n == 1 ? singular : plural);
}

// Evaluates positional arguments before named ones, each in the order written, so an error in an
// argument arises before the function or filter runs.
Args evalArgs(Renderer& r, const ArgList& list)
{
    Args args;
    for (const auto& e : list.positional)
        args.positional.push_back(e->eval(r));
    for (const auto& [name, e] : list.named)
        args.named.emplace_back(name, e->eval(r));
    return args;
}

// Returns a reference into `args`, so the result must not outlive it. A missing argument does not
// return, because fail throws.
const Value& need(const Renderer& r, int line, const Args& args, std::size_t index,
                  std::string_view name, std::string_view function)
{
    if (const Value* v = args.find(index, name))
        return *v;
    r.fail(line, std::string(function) + "() needs the argument \"" + std::string(name) + "\"");
}

// Serves both gettext and ngettext. The result is not marked safe, so OutputNode escapes the
// message together with the values filled in.
Value callGettext(Renderer& r, int line, const Args& args, bool plural)
{
    std::string format;
    std::int64_t n = 0;
    if (plural) {
        const Value& count = need(r, line, args, 2, "n", "ngettext");
        if (!count.json().isNumber())
            r.fail(line, "ngettext() needs a number as its third argument");
        n = count.json().asInt();
        format = translatePlural(r, toText(need(r, line, args, 0, "singular", "ngettext")),
                                 toText(need(r, line, args, 1, "plural", "ngettext")), n);
    } else {
        format = translate(r, toText(need(r, line, args, 0, "message", "gettext")));
    }
    // Without named arguments the message is not treated as a format, so its percent signs stay as
    // they are, doubled ones included. The plural form always goes through substitution, for the
    // sake of "%(num)s".
    if (args.named.empty() && !plural)
        return Value::of(std::move(format));
    return Value::of(substitute(format, [&](const std::string& key) {
        for (const auto& [name, value] : args.named)
            if (name == key)
                return toText(value);
        // Reached when no named argument matches, so a `num` given by the caller wins over the
        // count. Any other unknown name becomes empty text.
        return key == "num" && plural ? std::to_string(n) : std::string();
    }));
}

// Takes (end), (from, end) or (from, end, step), with the end left out: range(5, 0, -2) gives 5,
// 3, 1. A range that already lies past its end gives an empty list.
Value callRange(Renderer& r, int line, const Args& args)
{
    std::int64_t from = 0, to = 0, step = 1;
    auto number = [&](std::size_t i) {
        const Json& j = args.positional[i].json();
        if (!j.isInt())
            r.fail(line, "range() takes whole numbers");
        return j.asInt();
    };
    if (args.positional.size() == 1) {
        to = number(0);
    } else if (args.positional.size() >= 2) {
        from = number(0);
        to = number(1);
        if (args.positional.size() > 2)
            step = number(2);
    } else {
        r.fail(line, "range() needs an end");
    }
    // With step 0, range(3, 1, 0) would never reach its end and would be reported as too long
    // instead.
    if (step == 0)
        r.fail(line, "range() step must not be zero");
    Json list = Json::array();
    for (std::int64_t i = from; step > 0 ? i < to : i > to; i += step) {
        // Checked before the push, so exactly 100000 elements are still allowed and the next one
        // fails. The list is built in memory, not produced as the loop goes.
        if (list.size() >= 100000)
            r.fail(line, "range() too long");
        list.push(i);
    }
    return Value::of(std::move(list));
}

bool bothInt(const Json& a, const Json& b)
{
    return a.isInt() && b.isInt();
}

// Returns -1, 0 or 1. Two integers are compared as integers, which keeps large values exact; an
// integer with a real is compared as reals. Texts compare by bytes, and any other pair of kinds is
// an error.
int compareValues(const Renderer& r, int line, const Json& a, const Json& b)
{
    if (a.isNumber() && b.isNumber()) {
        if (bothInt(a, b))
            return a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt();
        return a.asReal() < b.asReal() ? -1 : a.asReal() > b.asReal();
    }
    if (a.isText() && b.isText())
        return a.text().compare(b.text()) < 0 ? -1 : a.text() != b.text();
    r.fail(line, "cannot compare " + std::string(base::kindName(a.kind())) + " with " +
                     std::string(base::kindName(b.kind())));
}

// The meaning depends on the container: a piece of text within a text, an equal element of a list,
// or a key of an object. An undefined or null container holds nothing, so a template may ask
// without checking first.
bool contains(const Renderer& r, int line, const Value& container, const Value& item)
{
    const Json& c = container.json();
    // The item is turned into text, so the number 5 is found in "a5", and empty text is found in
    // every text.
    if (c.isText())
        return c.text().find(toText(item)) != std::string::npos;
    if (c.isArray()) {
        for (const Json& element : c.items())
            if (element == item.json())
                return true;
        return false;
    }
    if (c.isObject())
        return item.json().isText() && c.contains(item.json().text());
    if (container.isUndefined() || c.isNull())
        return false;
    r.fail(line, "\"in\" needs text, a list or an object on its right");
}

Value arithmetic(const Renderer& r, int line, const std::string& op, const Json& a, const Json& b)
{
    if (op == "+" && a.isText() && b.isText())
        return Value::of(a.text() + b.text());
    // Lists are joined into a copy, so the left operand is unchanged.
    if (op == "+" && a.isArray() && b.isArray()) {
        Json list = a;
        for (const Json& element : b.items())
            list.push(element);
        return Value::of(std::move(list));
    }
    if (!a.isNumber() || !b.isNumber())
        r.fail(line, "\"" + op + "\" needs numbers, not " + std::string(base::kindName(a.kind())) +
                         " and " + std::string(base::kindName(b.kind())));
    bool ints = bothInt(a, b);
    // Must come before the integer branches below, where dividing by zero is undefined behaviour.
    if ((op == "/" || op == "//" || op == "%") && b.asReal() == 0)
        r.fail(line, "division by zero");
    if (op == "+")
        return Value::of(ints ? Json(a.asInt() + b.asInt()) : Json(a.asReal() + b.asReal()));
    if (op == "-")
        return Value::of(ints ? Json(a.asInt() - b.asInt()) : Json(a.asReal() - b.asReal()));
    if (op == "*")
        return Value::of(ints ? Json(a.asInt() * b.asInt()) : Json(a.asReal() * b.asReal()));
    // Always divides as reals, even for two integers: 7 / 2 is 3.5.
    if (op == "/")
        return Value::of(Json(a.asReal() / b.asReal()));
    if (op == "//") {
        if (ints) {
            std::int64_t q = a.asInt() / b.asInt();
            // C++ division cuts toward zero, while "//" rounds down. For -7 // 2 the quotient is
            // -3 with a remainder and the signs differ, so it becomes -4.
            if ((a.asInt() % b.asInt() != 0) && ((a.asInt() < 0) != (b.asInt() < 0)))
                --q;
            return Value::of(q);
        }
        return Value::of(std::floor(a.asReal() / b.asReal()));
    }
    if (ints) {
        std::int64_t m = a.asInt() % b.asInt();
        // Gives the result the sign of the divisor, to agree with the rounding of "//": -7 % 2 is
        // -1 in C++, and adding 2 makes it 1, which fits -4 * 2 + 1 = -7.
        if (m != 0 && ((m < 0) != (b.asInt() < 0)))
            m += b.asInt();
        return Value::of(m);
    }
    double m = std::fmod(a.asReal(), b.asReal());
    if (m != 0 && ((m < 0) != (b.asReal() < 0)))
        m += b.asReal();
    return Value::of(m);
}

/// The elements a `for` walks: list elements, object keys, or the characters of a text.
std::vector<Value> elementsOf(const Renderer& r, int line, const Value& sequence)
{
    std::vector<Value> elements;
    const Json& s = sequence.json();
    if (s.isArray()) {
        for (const Json& element : s.items())
            elements.push_back(sequence.part(element));
    } else if (s.isObject()) {
        for (const auto& [key, member] : s.members())
            elements.push_back(Value::of(key));
    } else if (s.isText()) {
        std::string_view rest = s.text();
        while (!rest.empty()) {
            // At least one byte is taken, so that the loop moves on even if the helper reports
            // length 0; the min below keeps a sequence cut off at the end from running past the
            // text.
            std::size_t n = std::max<std::size_t>(1, base::utf8SequenceLength(rest));
            elements.push_back(Value::of(std::string(rest.substr(0, n))));
            rest.remove_prefix(std::min(n, rest.size()));
        }
    } else if (!sequence.isUndefined() && !s.isNull()) {
        // Undefined and null values skip this error and loop as empty, which leads a `for` to its
        // else part.
        r.fail(line, "cannot loop over " + std::string(base::kindName(s.kind())));
    }
    return elements;
}

// Used by both `for` and `set`. One name takes the whole value, and several names unpack a list
// whose length must match exactly. `objectValue` is the object a `for` walks, in which case
// `value` is one of its keys.
void assignTargets(Renderer& r, int line, const std::vector<std::string>& targets,
                   const Value& value, const Value* objectValue = nullptr)
{
    if (targets.size() == 1) {
        r.assign(targets[0], value);
        return;
    }
    // Two names over an object take the key and its member. This comes before the unpacking, which
    // would reject the key as it is not a list.
    if (objectValue && targets.size() == 2) {
        r.assign(targets[0], value);
        r.assign(targets[1], objectValue->part(objectValue->json().at(value.json().text())));
        return;
    }
    const Json& j = value.json();
    if (!j.isArray() || j.size() != targets.size())
        r.fail(line, "cannot unpack " + std::string(base::kindName(j.kind())) + " into " +
                         std::to_string(targets.size()) + " names");
    for (std::size_t i = 0; i < targets.size(); ++i)
        r.assign(targets[i], value.part(j[i]));
}

} // namespace

// A positional argument at `index` wins over a named one. The pointer leads into this Args and is
// valid only while that is neither changed nor destroyed.
const Value* Args::find(std::size_t index, std::string_view name) const
{
    if (index < positional.size())
        return &positional[index];
    for (const auto& [key, value] : named)
        if (key == name)
            return &value;
    return nullptr;
}

// The text form used for output, "~", placeholders and object keys. Null is empty text, and kinds
// without a case of their own, such as lists and objects, are written as JSON with non-ASCII
// characters kept. Nothing is escaped here; that is left to the caller.
std::string toText(const Value& v)
{
    const Json& j = v.json();
    switch (j.kind()) {
    case Json::Kind::Null:
        return {};
    case Json::Kind::Boolean:
        return j.asBool() ? "true" : "false";
    case Json::Kind::Integer:
        return std::to_string(j.asInt());
    case Json::Kind::Text:
        return j.text();
    default:
        return base::toJson(j, {.ensureAscii = false});
    }
}

// ---- the renderer ----

Renderer::Renderer(const TemplateEnvironment& environment, const Json& values)
    : environment(environment), values_(values)
{
    out.reserve(8192);
}

// Searches from the innermost scope outward and then the values given to render, so a template's
// own assignment hides a given value. An unknown name is not an error but an undefined Value.
Value Renderer::lookup(std::string_view name) const
{
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
        for (auto entry = scope->rbegin(); entry != scope->rend(); ++entry)
            if (entry->first == name)
                return entry->second;
    if (const Json* v = values_.find(name))
        return Value::borrow(*v);
    return Value::undefined();
}

// Writes to the innermost scope only. A name of an outer scope is hidden, not changed, so a `set`
// inside a `for` is gone after that pass.
void Renderer::assign(const std::string& name, Value value)
{
    if (scopes_.empty())
        scopes_.emplace_back();
    for (auto& entry : scopes_.back())
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    scopes_.back().emplace_back(name, std::move(value));
}

// Names the template whose nodes are being rendered, which for an inherited block is the one that
// defines it.
const std::string& Renderer::currentName() const
{
    static const std::string none = "<template>";
    return frames_.empty() || !frames_.back().current ? none : frames_.back().current->name();
}

// Always throws. The callers count on that and go on without a return after it.
void Renderer::fail(int line, const std::string& message) const
{
    throw TemplateError(currentName() + ":" + std::to_string(line) + ": " + message);
}

const Template& Renderer::load(const std::string& name, int line)
{
    if (frames_.size() >= maxNesting)
        fail(line, "templates nest deeper than " + std::to_string(maxNesting) + " levels");
    // Kept in loaded_ because frames and block definitions hold bare pointers to the templates.
    loaded_.push_back(environment.get(name));
    return *loaded_.back();
}

// Opens a frame and a scope, climbs the `extends` chain, then renders the root's body. An included
// template can read its caller's variables, since lookup searches all scopes, but what it assigns
// ends with its own scope.
void Renderer::renderTemplate(const Template& t, int line)
{
    if (frames_.size() >= maxNesting)
        fail(line, "templates nest deeper than " + std::to_string(maxNesting) + " levels");
    // The frame starts with the template as both current and the first of its chain. The chain
    // runs from child to root, an order that renderBlock and super() depend on.
    frames_.push_back({&t, {&t}});
    pushScope();
    const Template* current = &t;
    while (TemplateAccess::extends(*current)) {
        // Only assignments and the `extends` itself count outside the blocks of a child.
        Value parentName;
        int extendsLine = 0;
        // The nodes run in order, so the name in `extends` may use a variable set above it. The
        // assignments land in the scope opened above and are therefore visible in the parent; a
        // parent that sets the same name later overwrites it.
        for (const auto& node : TemplateAccess::body(*current).nodes) {
            if (auto* set = dynamic_cast<const SetNode*>(node.get())) {
                set->render(*this);
            } else if (auto* ext = dynamic_cast<const ExtendsNode*>(node.get())) {
                parentName = ext->parent->eval(*this);
                extendsLine = ext->line;
            }
        }
        if (!parentName.json().isText())
            fail(extendsLine, "\"extends\" needs the name of a template");
        const Template* found = nullptr;
        try {
            found = &load(parentName.json().text(), extendsLine);
        } catch (const TemplateError&) {
            // Already names its template and line. Other errors get those of the `extends` below.
            throw;
        } catch (const base::Error& e) {
            fail(extendsLine, e.what());
        }
        const Template& parent = *found;
        // Without this check two templates extending each other would loop forever, as climbing
        // the chain adds no frames for the nesting limit to count.
        for (const Template* known : frames_.back().chain)
            if (known == &parent)
                fail(extendsLine, "\"extends\" cycle through " + parent.name());
        frames_.back().chain.push_back(&parent);
        // From here on errors name the parent, whose nodes are evaluated next.
        frames_.back().current = &parent;
        current = &parent;
    }
    renderBody(*this, TemplateAccess::body(*current));
    popScope();
    frames_.pop_back();
}

// Collects the definitions of this block's name from child to root and renders the first. With a
// chain of page and base that both define "title", page's is rendered, and super() in it gives
// base's. No scope is opened, so a `set` in a block lasts beyond it.
void Renderer::renderBlock(const BlockNode& block)
{
    auto definitions = std::make_shared<std::vector<Definition>>();
    for (const Template* t : frames_.back().chain)
        if (const BlockNode* node = TemplateAccess::block(*t, block.name))
            definitions->push_back({t, node});
    // No template of the chain lists the block, so the node that was reached stands for itself.
    if (definitions->empty())
        definitions->push_back({frames_.back().current, &block});
    renderDefinition(std::move(definitions), 0);
}

void Renderer::renderSuper(int line)
{
    if (supers_.empty())
        fail(line, "super() outside a block");
    const SuperEntry& entry = supers_.back();
    if (entry.index + 1 >= entry.definitions->size())
        fail(line,
             "block \"" + entry.definitions->front().block->name + "\" has no parent definition");
    // Both arguments are passed by value, so `entry` may become invalid when renderDefinition
    // grows supers_.
    renderDefinition(entry.definitions, entry.index + 1);
}

void Renderer::renderDefinition(std::shared_ptr<const std::vector<Definition>> definitions,
                                std::size_t index)
{
    const Definition& definition = (*definitions)[index];
    const Template* saved = frames_.back().current;
    // Errors inside the block then name the template that wrote it, not the one that placed it.
    frames_.back().current = definition.owner;
    // The entry now keeps the vector alive that `definition` points into. It must be in place
    // before the body runs, because a super() there reads the top entry.
    supers_.push_back({std::move(definitions), index});
    renderBody(*this, definition.block->body);
    supers_.pop_back();
    frames_.back().current = saved;
}

void renderBody(Renderer& r, const Body& body)
{
    for (const auto& node : body.nodes) {
        try {
            node->render(r);
        } catch (const TemplateError&) {
            throw;
        } catch (const base::Error& e) {
            // The innermost node that sees a plain error adds its line; the outer bodies then pass
            // the result on unchanged.
            r.fail(node->line, e.what());
        }
    }
}

// ---- expressions ----

Value NameExpr::eval(Renderer& r) const
{
    return r.lookup(name);
}

// Covers both members and indexes. Whatever is not found, or cannot be indexed, gives an undefined
// Value, so a chain of names through a missing member ends in undefined instead of an error.
Value ItemExpr::eval(Renderer& r) const
{
    Value base = object->eval(r);
    Value k = key->eval(r);
    const Json& o = base.json();
    const Json& kj = k.json();
    if (o.isObject() && kj.isText()) {
        if (const Json* member = o.find(kj.text()))
            return base.part(*member);
    } else if (o.isObject() && kj.isInt()) {
        // Object keys are text, so a whole number is looked up by its digits: 5 finds the member
        // "5".
        if (const Json* member = o.find(std::to_string(kj.asInt())))
            return base.part(*member);
    } else if (o.isArray() && kj.isInt()) {
        std::int64_t i = kj.asInt();
        std::int64_t n = static_cast<std::int64_t>(o.size());
        // Negative indexes count from the end: in a list of 3, -1 becomes 2, while -4 becomes -1
        // and is undefined.
        if (i < 0)
            i += n;
        if (i >= 0 && i < n)
            return base.part(o[static_cast<std::size_t>(i)]);
    }
    return Value::undefined();
}

// Functions are known by name alone; a variable of the same name is not consulted. Besides them
// only the three object methods below can be called.
Value CallExpr::eval(Renderer& r) const
{
    if (auto* named = dynamic_cast<const NameExpr*>(callee.get())) {
        const std::string& f = named->name;
        if (f == "super") {
            // Blocks write straight to r.out, so the output so far is set aside and the parent's
            // block is caught as a value, which lets super() be used inside an expression.
            std::string saved = std::move(r.out);
            // A moved-from string has unspecified contents, so it has to be emptied before the
            // block writes to it.
            r.out.clear();
            r.renderSuper(line);
            std::string text = std::move(r.out);
            r.out = std::move(saved);
            // Marked safe because the block's nodes have already escaped what needed it; otherwise
            // its markup would be escaped again.
            return Value::of(std::move(text), true);
        }
        Args a = evalArgs(r, args);
        if (f == "_" || f == "gettext")
            return callGettext(r, line, a, false);
        if (f == "ngettext")
            return callGettext(r, line, a, true);
        if (f == "range")
            return callRange(r, line, a);
        r.fail(line, "no function \"" + f + "\"");
    }
    if (auto* member = dynamic_cast<const ItemExpr*>(callee.get())) {
        // The mapping methods of Jinja-like engines: items(), keys(), values().
        auto* literal = dynamic_cast<const LiteralExpr*>(member->key.get());
        if (literal && literal->value.isText() && args.positional.empty()) {
            const std::string& method = literal->value.text();
            Value object = member->object->eval(r);
            if (object.json().isObject() &&
                (method == "items" || method == "keys" || method == "values")) {
                Json list = Json::array();
                // For {"a": 1, "b": 2}, items() gives [["a", 1], ["b", 2]], pairs that a `for`
                // with two names unpacks.
                for (const auto& [key, value] : object.json().members()) {
                    if (method == "items")
                        list.push(Json(base::JsonArray{Json(key), value}));
                    else
                        list.push(method == "keys" ? Json(key) : value);
                }
                return Value::of(std::move(list));
            }
        }
    }
    r.fail(line, "this value cannot be called");
}

Value FilterExpr::eval(Renderer& r) const
{
    Value in = input->eval(r);
    // Evaluated outside the try, so that an error in the input or an argument is not blamed on the
    // filter.
    Args a = evalArgs(r, args);
    try {
        return filter(r, in, a);
    } catch (const TemplateError&) {
        throw;
    } catch (const base::Error& e) {
        r.fail(line, "filter \"" + name + "\": " + e.what());
    }
}

Value TestExpr::eval(Renderer& r) const
{
    Value in = input->eval(r);
    // Comparing with `negated` flips the result for the negated form of a test.
    return Value::of(test(in, evalArgs(r, args)) != negated);
}

Value UnaryExpr::eval(Renderer& r) const
{
    Value v = operand->eval(r);
    if (op == "not")
        return Value::of(!v.truthy());
    const Json& j = v.json();
    if (!j.isNumber())
        r.fail(line, "\"" + op + "\" needs a number");
    if (op == "+")
        return v;
    return Value::of(j.isInt() ? Json(-j.asInt()) : Json(-j.asReal()));
}

Value BinaryExpr::eval(Renderer& r) const
{
    Value a = left->eval(r);
    // "and" and "or" give back one of the operands, not a boolean, and evaluate the right side
    // only when it decides the result.
    if (op == "and")
        return a.truthy() ? right->eval(r) : a;
    if (op == "or")
        return a.truthy() ? a : right->eval(r);
    Value b = right->eval(r);
    // The joined text is safe only if both parts are. One unsafe part causes all of it to be
    // escaped on output, the safe part's markup included.
    if (op == "~")
        return Value::of(toText(a) + toText(b), a.isSafe() && b.isSafe());
    if (op == "==")
        return Value::of(a.json() == b.json());
    if (op == "!=")
        return Value::of(!(a.json() == b.json()));
    // The operands change places: the container is on the right.
    if (op == "in")
        return Value::of(contains(r, line, b, a));
    if (op == "<")
        return Value::of(compareValues(r, line, a.json(), b.json()) < 0);
    if (op == ">")
        return Value::of(compareValues(r, line, a.json(), b.json()) > 0);
    if (op == "<=")
        return Value::of(compareValues(r, line, a.json(), b.json()) <= 0);
    if (op == ">=")
        return Value::of(compareValues(r, line, a.json(), b.json()) >= 0);
    return arithmetic(r, line, op, a.json(), b.json());
}

Value ConditionalExpr::eval(Renderer& r) const
{
    if (condition->eval(r).truthy())
        return then->eval(r);
    return otherwise ? otherwise->eval(r) : Value::undefined();
}

// Only the JSON of each element is stored, so a safe mark on an element is not carried into the
// list.
Value ListExpr::eval(Renderer& r) const
{
    Json list = Json::array();
    for (const auto& e : items)
        list.push(e->eval(r).json());
    return Value::of(std::move(list));
}

// Keys become text, so a key written as 1 is stored as "1", where ItemExpr finds it by the number
// too.
Value DictExpr::eval(Renderer& r) const
{
    Json object = Json::object();
    for (const auto& [k, v] : items)
        object.members().set(toText(k->eval(r)), v->eval(r).json());
    return Value::of(std::move(object));
}

// ---- statements ----

void OutputNode::render(Renderer& r) const
{
    // This is where escaping happens for printed expressions. Values that are not text are escaped
    // as well, since a list or an object may contain text with markup.
    Value v = value->eval(r);
    if (v.isSafe())
        r.out += toText(v);
    else if (v.json().isText())
        base::appendHtmlEscaped(r.out, v.json().text());
    else
        base::appendHtmlEscaped(r.out, toText(v));
}

// The first branch that holds is rendered, and later conditions are not evaluated. No scope is
// opened, so a `set` inside stays in effect afterwards.
void IfNode::render(Renderer& r) const
{
    for (const auto& [condition, body] : branches)
        if (condition->eval(r).truthy()) {
            renderBody(r, body);
            return;
        }
    renderBody(r, otherwise);
}

void ForNode::render(Renderer& r) const
{
    Value seq = sequence->eval(r);
    // All elements are gathered before the first pass, so what the body assigns cannot change the
    // number of passes.
    std::vector<Value> elements = elementsOf(r, line, seq);
    if (elements.empty()) {
        renderBody(r, otherwise);
        return;
    }
    const std::int64_t n = static_cast<std::int64_t>(elements.size());
    const bool overObject = seq.json().isObject();
    for (std::int64_t i = 0; i < n; ++i) {
        // A fresh scope for each pass: `loop`, the targets and anything the body sets do not reach
        // the next one.
        r.pushScope();
        base::JsonObject loop{
            {"index", i + 1},  {"index0", i},        {"revindex", n - i}, {"revindex0", n - i - 1},
            {"first", i == 0}, {"last", i == n - 1}, {"length", n}};
        // Assigned before the targets, so a target that is itself called "loop" wins. In the first
        // of 3 passes index is 1, index0 0, revindex 3 and revindex0 2.
        r.assign("loop", Value::of(Json(std::move(loop))));
        assignTargets(r, line, targets, elements[static_cast<std::size_t>(i)],
                      overObject ? &seq : nullptr);
        renderBody(r, body);
        r.popScope();
    }
}

void SetNode::render(Renderer& r) const
{
    assignTargets(r, line, targets, value->eval(r));
}

void BlockNode::render(Renderer& r) const
{
    r.renderBlock(*this);
}

void IncludeNode::render(Renderer& r) const
{
    Value target = name->eval(r);
    if (!target.json().isText())
        r.fail(line, "\"include\" needs the name of a template");
    const Template* t = nullptr;
    try {
        // Only the loading is inside the try, so `ignoreMissing` forgives the absence of this
        // template but not an error while it is rendered.
        t = &r.load(target.json().text(), line);
    } catch (const TemplateNotFound&) {
        if (ignoreMissing)
            return;
        throw;
    }
    r.renderTemplate(*t, line);
}

void TransNode::render(Renderer& r) const
{
    // The bindings live in a scope of their own that ends with the node. They are assigned in
    // order, so a later one may use an earlier one.
    r.pushScope();
    for (const auto& [variable, expr] : bindings)
        r.assign(variable, expr->eval(r));
    std::string message;
    if (!plural.empty()) {
        const Json& count = r.lookup(countName).json();
        if (!count.isNumber())
            r.fail(line, "the count \"" + countName + "\" of \"trans\" is not a number");
        message = translatePlural(r, singular, plural, count.asInt());
    } else {
        message = translate(r, singular);
    }
    // With nothing to fill in, the message is written as it stands, without reading percent signs
    // as a format.
    if (placeholders.empty() && bindings.empty()) {
        r.out += message;
    } else {
        r.out += substitute(message, [&](const std::string& key) {
            Value v = r.lookup(key);
            // The message itself is written unescaped, so it may contain markup; only the values
            // put into it are escaped, unless marked safe.
            return v.isSafe() ? toText(v) : base::htmlEscape(toText(v));
        });
    }
    r.popScope();
}

} // namespace tmpl
} // namespace dravo::web
