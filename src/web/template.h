#pragma once

#include "base/error.h"
#include "base/json.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::web {

class TemplateEnvironment;

namespace tmpl {
struct Body;
struct BlockNode;
} // namespace tmpl

/// A template that no loader of the environment holds. The message names the template.
class TemplateNotFound : public base::Error {
public:
    explicit TemplateNotFound(const std::string& name)
        : base::Error("template not found: " + name), name_(name)
    {
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

/// A failure while a template renders: a missing template behind `extends` or `include`, a
/// filter given the wrong kind of value, an `extends` cycle. The message begins with the file
/// and line of the statement at fault ("templates/main.html:12: ..."). Syntax errors are
/// `base::ParseError` with the same prefix, raised when the template is compiled.
class TemplateError : public base::ValueError {
public:
    using base::ValueError::ValueError;
};

/// The translations a template environment renders with (`_`, `gettext`, `ngettext` and
/// `{% trans %}`). A text without translation comes back as it is.
class Translator {
public:
    virtual ~Translator() = default;
    virtual std::string gettext(std::string_view message) const = 0;
    virtual std::string ngettext(std::string_view singular, std::string_view plural,
                                 std::int64_t n) const = 0;
};

/// One compiled template: the tree parsed once from its text. It is immutable and may be
/// rendered from any number of threads at once. It keeps a reference to the environment that
/// compiled it, which resolves `extends` and `include`; the environment must outlive it.
///
/// The language is the common one of Jinja-like engines: `{{ expression|filter(args) }}`,
/// `{% if %}`/`{% elif %}`/`{% else %}`, `{% for a in list %}` with `loop` and `{% else %}`,
/// `{% set %}`, `{% extends %}` with `{% block %}` and `super()`, `{% include %}`,
/// `{% trans %}`, `{% raw %}`, `{# comments #}` and "-" inside a tag to strip white space on
/// that side. Output is HTML-escaped unless the value is marked `safe`.
class Template {
public:
    Template(const TemplateEnvironment& environment, std::string name, std::string_view text);
    ~Template();
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;

    /// Renders with `values` (an object, or null for none). Throws TemplateError.
    std::string render(const base::Json& values) const;

    /// The name used in error messages: the file the loader read, or the name given.
    const std::string& name() const { return name_; }

private:
    friend struct TemplateAccess;

    const TemplateEnvironment& environment_;
    std::string name_;
    std::unique_ptr<tmpl::Body> body_;
    std::vector<std::pair<std::string, const tmpl::BlockNode*>> blocks_;
    bool extends_ = false;
};

} // namespace dravo::web
