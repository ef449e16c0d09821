#pragma once

// The compiled form of a template, shared by the parser, the renderer and the filters. Not
// for use outside web/.

#include "base/json.h"
#include "web/template.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::web::tmpl {

/// A value during rendering: a JSON value, possibly a part of a larger one that it keeps
/// alive, with the marks "undefined" (a name or member that is not there) and "safe" (text
/// that is HTML already and is written without escaping).
class Value {
public:
    Value() = default;
    static Value undefined() { return Value(); }
    static Value of(base::Json json, bool safe = false)
    {
        Value v;
        v.ptr_ = std::make_shared<const base::Json>(std::move(json));
        v.safe_ = safe;
        return v;
    }
    /// A value that borrows `json`, which must outlive the rendering.
    static Value borrow(const base::Json& json)
    {
        Value v;
        v.ptr_ = std::shared_ptr<const base::Json>(std::shared_ptr<const base::Json>(), &json);
        return v;
    }
    /// A part of this value, sharing its ownership.
    Value part(const base::Json& member) const
    {
        Value v;
        v.ptr_ = std::shared_ptr<const base::Json>(ptr_, &member);
        return v;
    }

    bool isUndefined() const { return !ptr_; }
    bool isSafe() const { return safe_; }
    const base::Json& json() const { return ptr_ ? *ptr_ : base::Json::null(); }
    bool truthy() const { return ptr_ && ptr_->truthy(); }

private:
    std::shared_ptr<const base::Json> ptr_;
    bool safe_ = false;
};

class Renderer;

struct Expr {
    explicit Expr(int line) : line(line) {}
    virtual ~Expr() = default;
    virtual Value eval(Renderer& r) const = 0;
    int line;
};
using ExprPtr = std::unique_ptr<Expr>;

/// Positional and named arguments of a call or filter, unevaluated.
struct ArgList {
    std::vector<ExprPtr> positional;
    std::vector<std::pair<std::string, ExprPtr>> named;
};

/// Arguments after evaluation.
struct Args {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;

    /// The argument at `index` or named `name`, or null when neither was given.
    const Value* find(std::size_t index, std::string_view name) const;
};

struct Node {
    explicit Node(int line) : line(line) {}
    virtual ~Node() = default;
    virtual void render(Renderer& r) const = 0;
    int line;
};
using NodePtr = std::unique_ptr<Node>;

struct Body {
    std::vector<NodePtr> nodes;
};

struct BlockNode : Node {
    BlockNode(int line, std::string name) : Node(line), name(std::move(name)) {}
    void render(Renderer& r) const override;
    std::string name;
    Body body;
};

struct ExtendsNode : Node {
    ExtendsNode(int line, ExprPtr parent) : Node(line), parent(std::move(parent)) {}
    void render(Renderer&) const override {}
    ExprPtr parent;
};

struct SetNode : Node {
    SetNode(int line, std::vector<std::string> targets, ExprPtr value)
        : Node(line), targets(std::move(targets)), value(std::move(value))
    {
    }
    void render(Renderer& r) const override;
    std::vector<std::string> targets;
    ExprPtr value;
};

/// The state of one rendering: output, variable scopes, and the templates whose blocks are in
/// force. One renderer belongs to one thread.
class Renderer {
public:
    Renderer(const TemplateEnvironment& environment, const base::Json& values);

    const TemplateEnvironment& environment;
    std::string out;

    /// A variable: innermost scope first, then the render values, then the globals.
    Value lookup(std::string_view name) const;
    void assign(const std::string& name, Value value);
    void pushScope() { scopes_.emplace_back(); }
    void popScope() { scopes_.pop_back(); }

    /// The template whose nodes are rendering, for messages.
    const std::string& currentName() const;
    [[noreturn]] void fail(int line, const std::string& message) const;

    /// Renders a whole template, following its `extends` chain.
    void renderTemplate(const Template& t, int line);
    void renderBlock(const BlockNode& block);
    /// The next definition up of the block that is rendering.
    void renderSuper(int line);
    /// Loads a template for `extends` or `include`, keeping it alive for this rendering.
    const Template& load(const std::string& name, int line);

private:
    struct Frame {
        const Template* current = nullptr;
        /// From the most derived template to the root of its `extends` chain.
        std::vector<const Template*> chain;
    };
    /// One definition of a block and the template that holds it (for messages).
    struct Definition {
        const Template* owner;
        const BlockNode* block;
    };
    /// The definitions of the block that is rendering, most derived first, and which of them
    /// is rendering now: `super()` renders the next one.
    struct SuperEntry {
        std::shared_ptr<const std::vector<Definition>> definitions;
        std::size_t index = 0;
    };

    /// Renders definition `index` of `definitions` with its owner as the current template.
    void renderDefinition(std::shared_ptr<const std::vector<Definition>> definitions,
                          std::size_t index);

    const base::Json& values_;
    std::vector<std::vector<std::pair<std::string, Value>>> scopes_;
    std::vector<Frame> frames_;
    std::vector<SuperEntry> supers_;
    std::vector<std::shared_ptr<const Template>> loaded_;
};

// ---- expressions ----

/// Filters by name; null when there is no such filter.
using Filter = Value (*)(Renderer& r, const Value& input, const Args& args);
Filter findFilter(std::string_view name);

/// Tests of "x is NAME"; null when there is no such test.
using Test = bool (*)(const Value& input, const Args& args);
Test findTest(std::string_view name);

struct LiteralExpr : Expr {
    LiteralExpr(int line, base::Json value) : Expr(line), value(std::move(value)) {}
    Value eval(Renderer&) const override { return Value::borrow(value); }
    base::Json value;
};

struct NameExpr : Expr {
    NameExpr(int line, std::string name) : Expr(line), name(std::move(name)) {}
    Value eval(Renderer& r) const override;
    std::string name;
};

/// `a.b` and `a["b"]`, `a[0]`: a member of an object or an element of a list.
struct ItemExpr : Expr {
    ItemExpr(int line, ExprPtr object, ExprPtr key)
        : Expr(line), object(std::move(object)), key(std::move(key))
    {
    }
    Value eval(Renderer& r) const override;
    ExprPtr object;
    ExprPtr key;
};

struct CallExpr : Expr {
    CallExpr(int line, ExprPtr callee, ArgList args)
        : Expr(line), callee(std::move(callee)), args(std::move(args))
    {
    }
    Value eval(Renderer& r) const override;
    ExprPtr callee;
    ArgList args;
};

struct FilterExpr : Expr {
    FilterExpr(int line, ExprPtr input, std::string name, Filter filter, ArgList args)
        : Expr(line), input(std::move(input)), name(std::move(name)), filter(filter),
          args(std::move(args))
    {
    }
    Value eval(Renderer& r) const override;
    ExprPtr input;
    std::string name;
    Filter filter;
    ArgList args;
};

struct TestExpr : Expr {
    TestExpr(int line, ExprPtr input, Test test, ArgList args, bool negated)
        : Expr(line), input(std::move(input)), test(test), args(std::move(args)), negated(negated)
    {
    }
    Value eval(Renderer& r) const override;
    ExprPtr input;
    Test test;
    ArgList args;
    bool negated;
};

struct UnaryExpr : Expr {
    UnaryExpr(int line, std::string op, ExprPtr operand)
        : Expr(line), op(std::move(op)), operand(std::move(operand))
    {
    }
    Value eval(Renderer& r) const override;
    std::string op;
    ExprPtr operand;
};

/// Arithmetic, concatenation, comparison, `in`, `and` and `or`.
struct BinaryExpr : Expr {
    BinaryExpr(int line, std::string op, ExprPtr left, ExprPtr right)
        : Expr(line), op(std::move(op)), left(std::move(left)), right(std::move(right))
    {
    }
    Value eval(Renderer& r) const override;
    std::string op;
    ExprPtr left;
    ExprPtr right;
};

/// `a if condition else b`; without `else` the value is undefined when the condition fails.
struct ConditionalExpr : Expr {
    ConditionalExpr(int line, ExprPtr condition, ExprPtr then, ExprPtr otherwise)
        : Expr(line), condition(std::move(condition)), then(std::move(then)),
          otherwise(std::move(otherwise))
    {
    }
    Value eval(Renderer& r) const override;
    ExprPtr condition;
    ExprPtr then;
    ExprPtr otherwise;
};

struct ListExpr : Expr {
    explicit ListExpr(int line) : Expr(line) {}
    Value eval(Renderer& r) const override;
    std::vector<ExprPtr> items;
};

struct DictExpr : Expr {
    explicit DictExpr(int line) : Expr(line) {}
    Value eval(Renderer& r) const override;
    std::vector<std::pair<ExprPtr, ExprPtr>> items;
};

// ---- statements ----

struct TextNode : Node {
    TextNode(int line, std::string text) : Node(line), text(std::move(text)) {}
    void render(Renderer& r) const override { r.out += text; }
    std::string text;
};

struct OutputNode : Node {
    OutputNode(int line, ExprPtr value) : Node(line), value(std::move(value)) {}
    void render(Renderer& r) const override;
    ExprPtr value;
};

struct IfNode : Node {
    explicit IfNode(int line) : Node(line) {}
    void render(Renderer& r) const override;
    std::vector<std::pair<ExprPtr, Body>> branches;
    Body otherwise;
};

struct ForNode : Node {
    explicit ForNode(int line) : Node(line) {}
    void render(Renderer& r) const override;
    std::vector<std::string> targets;
    ExprPtr sequence;
    Body body;
    Body otherwise;
};

struct IncludeNode : Node {
    IncludeNode(int line, ExprPtr name, bool ignoreMissing)
        : Node(line), name(std::move(name)), ignoreMissing(ignoreMissing)
    {
    }
    void render(Renderer& r) const override;
    ExprPtr name;
    bool ignoreMissing;
};

/// `{% trans %}`: the message is the block's text with "%(name)s" for each `{{ name }}`.
/// The translation is template text, so it is written unescaped; the values are escaped.
struct TransNode : Node {
    explicit TransNode(int line) : Node(line) {}
    void render(Renderer& r) const override;
    std::string singular;
    std::string plural; ///< empty without `{% pluralize %}`
    std::string countName;
    std::vector<std::pair<std::string, ExprPtr>> bindings;
    std::vector<std::string> placeholders;
};

/// Renders the nodes of `body` in order. An error that is not a TemplateError yet gets the
/// file and line of the node that raised it.
void renderBody(Renderer& r, const Body& body);

/// The text a value is written as: text as it is, numbers in their JSON form, null and
/// undefined as nothing, booleans as "true"/"false", lists and objects as JSON.
std::string toText(const Value& v);

/// Parses `text` into `body`, collecting every block (nested ones too) into `blocks`.
/// Throws base::ParseError with "NAME:LINE: " in front of the message.
void parseTemplate(std::string_view text, const std::string& name, Body& body,
                   std::vector<std::pair<std::string, const BlockNode*>>& blocks, bool& extends);

} // namespace dravo::web::tmpl
