/*
 * Runs the template engine from source text to rendered output, pinning results, escaping and
 * error messages. A TemplateEnvironment gets its named templates from a loader; fromString()
 * compiles given text, get() a named template, and rendering then runs the compiled form over a
 * Json value. Syntax errors therefore surface at compile time and bad values only at render time,
 * and the two are tested apart. Templates live in a map in memory except where the file loader
 * itself is tested. Later tests cover change detection, nesting limits and sharing one environment
 * between threads.
 */
#include "base/error.h"
#include "base/json.h"
#include "support/temp_dir.h"
#include "web/template_environment.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using dravo::base::Json;
using dravo::base::parseJson;
using namespace dravo::web;

namespace {

/// Templates held in memory, by name.
class MapLoader : public TemplateLoader {
public:
    explicit MapLoader(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    TemplateSource load(const std::string& name) const override
    {
        auto it = files_.find(name);
        // An unknown name has to throw TemplateNotFound, not return empty text: the tests for
        // "ignore missing" and for the "template not found" messages depend on telling a missing
        // template from an empty one.
        if (it == files_.end())
            throw TemplateNotFound(name);
        return {it->second, name, {}};
    }

private:
    std::map<std::string, std::string> files_;
};

// Compiles and renders `text` in a fresh environment whose loader holds nothing, so no state
// passes between calls and `extends` or `include` can't find a template here. `values` is JSON
// text, by default an empty object.
std::string render(std::string_view text, std::string_view values = "{}")
{
    TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{}));
    return env.fromString(text, "t.html")->render(parseJson(values));
}

// Turns the failure into a string that a test can compare. When nothing is thrown, the marker text
// makes the comparison fail with a readable message; an exception not derived from base::Error
// passes through and fails the test.
std::string renderError(const TemplateEnvironment& env, const std::string& name)
{
    try {
        env.render(name, Json::object());
    } catch (const dravo::base::Error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Template, ExpressionsAndFilters)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // `empty` is present but blank, while `missing` in the cases below is absent, which is what
    // separates the two forms of `default`. `umlaut` has 9 characters but 14 bytes in UTF-8, so
    // its expected length of 9 shows that characters are counted.
    const char* values = R"({"name": "Ann <b>", "n": 7, "x": 2.5, "list": [3, 1, 2],
        "user": {"nick": "ann", "roles": ["Admin"]}, "empty": "", "when": "2026-12-28 19:05:09",
        "words": "one two three four", "umlaut": "grüße äöü"})";
    // Some results differ from what C++ would give: with n = 7, `-n % 3` is 2 and not -1, `n / 2`
    // is 3.5, and `n // 2` is 3. `truncate(12)` counts its three dots, leaving 9 characters, "one
    // two t", which is cut back to "one two" unless the second argument is true. Escaping happens
    // once, so `e|e` equals plain output, and the "&" that `urlencode` puts between pairs comes
    // out as "&amp;".
    const Case cases[] = {
        {"{{ name }}", "Ann &lt;b&gt;"},
        {"{{ name|safe }}", "Ann <b>"},
        {"{{ name|e|e }}", "Ann &lt;b&gt;"},
        {"{{ user.nick }}/{{ user['nick'] }}/{{ list[0] }}/{{ list[-1] }}", "ann/ann/3/2"},
        {"[{{ missing }}][{{ missing.deeper }}][{{ user.none }}]", "[][][]"},
        {"{{ n + 1 }} {{ n - 10 }} {{ n * 2 }} {{ n / 2 }} {{ n // 2 }} {{ -n % 3 }}",
         "8 -3 14 3.5 3 2"},
        {"{{ x * 2 }} {{ 'a' ~ n ~ 'b' }} {{ 'ab' + 'c' }}", "5.0 a7b abc"},
        {"{{ n > 5 and n < 10 }} {{ not n }} {{ n == 7.0 }} {{ 'b' < 'a' }}",
         "true false true false"},
        {"{{ 'Admin' in user.roles }} {{ 'nick' in user }} {{ 'wo' in words }} {{ 4 not in list }}",
         "true true true true"},
        {"{{ missing or 'fallback' }} {{ empty or n }} {{ n and 'yes' }}", "fallback 7 yes"},
        {"{{ 'big' if n > 5 else 'small' }}", "big"},
        {"{{ missing|default('none') }} {{ empty|default('x') }} {{ empty|default('x', true) }}",
         "none  x"},
        {"{{ list|length }} {{ umlaut|length }} {{ user|length }}", "3 9 2"},
        {"{{ list|join(', ') }} {{ [name, 'x']|join('&') }}", "3, 1, 2 Ann &lt;b&gt;&amp;x"},
        {"{{ umlaut|upper }} {{ 'ÄÖÜ Straße'|lower }} {{ 'hELLO'|capitalize }}",
         "GRÜßE ÄÖÜ äöü straße Hello"},
        {"{{ words|replace('two', '<2>') }}", "one &lt;2&gt; three four"},
        {"{{ user|tojson }}", R"({"nick": "ann", "roles": ["Admin"]})"},
        {"{{ '</script>'|tojson }}", R"("\u003c/script\u003e")"},
        {"{{ 'a b&c/d'|urlencode }} {{ {'q': 'x y', 'p': '1&2'}|urlencode }}",
         "a%20b%26c/d q=x%20y&amp;p=1%262"},
        {"{{ words|truncate(12) }}|{{ words|truncate(12, true) }}|{{ words|truncate(50) }}",
         "one two...|one two t...|one two three four"},
        {"{{ when|date('%d.%m.%Y') }} {{ 0|date('%Y') }} {{ 'later'|date }}",
         "28.12.2026 1970 later"},
        {"{{ '42'|int + 1 }} {{ list|first }} {{ list|last }} {{ ' pad '|trim }}", "43 3 2 pad"},
        {"{{ n is odd }} {{ missing is defined }} {{ user.none is undefined }} {{ n is "
         "divisibleby(7) }}",
         "true false true true"},
        {"{{ range(3)|join }} {{ range(1, 7, 2)|join('-') }}", "012 1-3-5"},
        {"{% set a, b = [1, 2] %}{{ b }}{{ a }}", "21"},
        {"{{ {'k': [1, {'z': true}]}.k[1].z }}", "true"},
    };
    // The template text is added to each failure, since all cases report from the same source
    // line.
    for (const Case& c : cases)
        EXPECT_EQ(render(c.text, values), c.expected) << c.text;
}

TEST(Template, LoopsAndConditions)
{
    const char* values = R"({"jobs": [{"id": "a"}, {"id": "b"}, {"id": "c"}], "none": [],
        "map": {"x": 1, "y": 2}, "n": 2})";
    // `loop.index` counts from 1. The "^" marks the first pass and the comma is left out on the
    // last, so "1a^,2b,3c" checks all three loop values together.
    EXPECT_EQ(render("{% for j in jobs %}{{ loop.index }}{{ j.id }}{% if loop.first %}^{% endif %}"
                     "{% if not loop.last %},{% endif %}{% endfor %}",
                     values),
              "1a^,2b,3c");
    // An empty list and, in the next check, a name that doesn't exist both take the `else` branch;
    // looping over a missing value is no error.
    EXPECT_EQ(render("{% for j in none %}x{% else %}empty{% endfor %}", values), "empty");
    EXPECT_EQ(render("{% for j in missing %}x{% else %}empty{% endfor %}", values), "empty");
    // With two loop variables a map yields key and value, with or without `items()`; with one it
    // yields just the key. The three loops give "x=1;y=2;", then "xy", then "12".
    EXPECT_EQ(
        render("{% for k, v in map.items() %}{{ k }}={{ v }};{% endfor %}"
               "{% for k in map %}{{ k }}{% endfor %}{% for k, v in map %}{{ v }}{% endfor %}",
               values),
        "x=1;y=2;xy12");
    // `revindex` counts down to 1 while `length` stays at 3, so the passes print 33, 23 and 13.
    EXPECT_EQ(render("{% for j in jobs %}{{ loop.revindex }}{{ loop.length }}{% endfor %}", values),
              "332313");
    // `set` inside a loop stays in the loop, inside `if` it does not.
    EXPECT_EQ(render("{% set s = 'out' %}{% for j in jobs %}{% set s = j.id %}{% endfor %}{{ s }}"
                     "{% if true %}{% set s = 'in' %}{% endif %}{{ s }}",
                     values),
              "outin");
    EXPECT_EQ(render("{% if n == 1 %}one{% elif n == 2 %}two{% else %}many{% endif %}", values),
              "two");
    // The inner loop has its own `loop`, and the outer one must be back once the inner ends: after
    // each "123|" the outer index is printed as 1, 2 and 3.
    EXPECT_EQ(render("{% for a in jobs %}{% for b in jobs %}{{ loop.index }}{% endfor %}|"
                     "{{ loop.index }} {% endfor %}",
                     values),
              "123|1 123|2 123|3 ");
}

TEST(Template, WhitespaceControlCommentsAndRaw)
{
    // `{%-` removes the white space before the tag, line break included. The text before `for`
    // shrinks to "<ul>", each pass prints "\n  <li>..</li>" with its trailing break removed by
    // `{%- endfor`, and the final "\n</ul>" is untouched.
    EXPECT_EQ(render("<ul>\n  {%- for i in [1, 2] %}\n  <li>{{ i }}</li>\n  {%- endfor %}\n</ul>"),
              "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>");
    // A comment runs to its own "#}", so the "{{ with }}" inside it is neither read nor printed.
    EXPECT_EQ(render("a {{- 'b' -}} c{# a comment {{ with }} tags #}d"), "abcd");
    EXPECT_EQ(render("{% raw %}{{ not }} {% if %}{% endraw %}!"), "{{ not }} {% if %}!");
    // Closing marks inside a quoted string are part of the string. A search for the first "}}" or
    // "%}" that ignored quotes would end these tags too early.
    EXPECT_EQ(render("{{ '}}' }}{{ \"%}\" }}"), "}}%}");
}

TEST(Template, InheritanceWithNestedBlocksAndSuper)
{
    // page.html extends section.html, which extends layout.html. `title` is overridden on both
    // levels, so `super()` has to climb one level at a time: "Site", then " - Section", then " -
    // Page". `body` is not overridden, yet the blocks nested in it are. A `set` outside the blocks
    // still runs and reaches `nav`, while plain text there is dropped.
    auto loader = std::make_shared<MapLoader>(std::map<std::string, std::string>{
        {"layout.html", "<title>{% block title %}Site{% endblock %}</title>"
                        "{% block body %}<main>{% block content %}base{% endblock %}</main>"
                        "<nav>{% block nav %}home{% endblock %}</nav>{% endblock %}"},
        {"section.html", "{% extends 'layout.html' %}{% set where = 'section' %}"
                         "{% block title %}{{ super() }} - Section{% endblock %}"
                         "{% block nav %}{{ super() }}, {{ where }}{% endblock %}"
                         "ignored text outside blocks"},
        {"page.html", "{% extends \"section.html\" %}"
                      "{% block title %}{{ super() }} - Page{% endblock %}"
                      "{% block content %}{{ value }}{% endblock %}"},
        {"cycle1.html", "{% extends 'cycle2.html' %}"},
        {"cycle2.html", "{% extends 'cycle1.html' %}"},
        {"orphan.html", "{% extends 'nowhere.html' %}"},
    });
    TemplateEnvironment env(loader);
    EXPECT_EQ(env.render("page.html", parseJson(R"({"value": "<x>"})")),
              "<title>Site - Section - Page</title><main>&lt;x&gt;</main>"
              "<nav>home, section</nav>");
    // The parent keeps its own blocks when rendered alone.
    EXPECT_EQ(env.render("layout.html", Json::object()),
              "<title>Site</title><main>base</main><nav>home</nav>");
    // The two templates extend each other, so following the parents has to end in an error instead
    // of running forever.
    EXPECT_NE(renderError(env, "cycle1.html").find("cycle"), std::string::npos);
    // The error is placed at the `extends` tag of the child, not in the parent that couldn't be
    // found.
    EXPECT_EQ(renderError(env, "orphan.html"), "orphan.html:1: template not found: nowhere.html");
}

TEST(Template, IncludeSeesTheContext)
{
    // item.html has no value of its own and reads the loop variable of the template that includes
    // it. self.html includes itself without a condition, so only a depth limit can end its
    // rendering.
    auto loader = std::make_shared<MapLoader>(std::map<std::string, std::string>{
        {"item.html", "<li>{{ item }}</li>"},
        {"list.html", "{% for item in items %}{% include 'item.html' %}{% endfor %}"
                      "{% include 'gone.html' ignore missing %}"},
        {"broken.html", "line one\n{% include 'gone.html' %}"},
        {"self.html", "{% include 'self.html' %}"},
    });
    TemplateEnvironment env(loader);
    EXPECT_EQ(env.render("list.html", parseJson(R"({"items": ["a", "<b>"]})")),
              "<li>a</li><li>&lt;b&gt;</li>");
    EXPECT_EQ(renderError(env, "broken.html"), "broken.html:2: template not found: gone.html");
    EXPECT_NE(renderError(env, "self.html").find("nest deeper"), std::string::npos);
    // Asking for an unknown template directly throws TemplateNotFound, so a caller can tell it
    // from other errors by type.
    EXPECT_THROW(env.get("none.html"), TemplateNotFound);
}

TEST(Template, SyntaxErrorsNameFileAndLine)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"ok\n\n{% if x %}never closed", "page.html:3: missing \"endif\""},
        {"{{ a + }}", "page.html:1: expected a value, found the end of the tag"},
        {"\n{{ a|nosuchfilter }}", "page.html:2: unknown filter \"nosuchfilter\""},
        {"{% frobnicate %}", "page.html:1: unknown statement \"frobnicate\""},
        {"{% block a %}{% endblock b %}", "page.html:1: \"endblock b\" closes block \"a\""},
        {"{% block a %}{% endblock %}{% block a %}{% endblock %}",
         "page.html:1: block \"a\" defined twice"},
        {"a\n{{ 'open", "page.html:2: tag not closed: missing \"}}\""},
        {"{% if x %}{% extends 'a' %}{% endif %}",
         "page.html:1: \"extends\" inside another statement"},
        {"{% endfor %}", "page.html:1: unknown statement \"endfor\""},
    };
    TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{}));
    for (const Case& c : cases) {
        // Compiling alone has to throw; nothing is rendered here. ADD_FAILURE records the missing
        // error and lets the remaining cases run, and an exception of another type fails the test.
        try {
            env.fromString(c.text, "page.html");
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const dravo::base::ParseError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(Template, RuntimeErrorsNameFileAndLine)
{
    TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{}));
    // The division compiles although both operands are constants, and fails only when rendered.
    // The line is still known then: two line breaks precede the tag, hence 3.
    auto t = env.fromString("a\nb\n{{ 1 // 0 }}", "calc.html");
    try {
        t->render(Json::object());
        ADD_FAILURE() << "no error";
    } catch (const TemplateError& e) {
        EXPECT_EQ(std::string(e.what()), "calc.html:3: division by zero");
    }
    // Comparing a string with a number by order is an error, whereas two strings compare normally
    // and `7 == 7.0` holds.
    EXPECT_THROW(env.fromString("{{ 'a' < 1 }}")->render(Json()), TemplateError);
    EXPECT_THROW(env.fromString("{% for x in 3 %}{% endfor %}")->render(Json()), TemplateError);
    // `super()` needs a parent version of the current block. It fails outside any block, and also,
    // in the next check, inside a block that no parent defines.
    EXPECT_THROW(env.fromString("{{ super() }}")->render(Json()), TemplateError);
    EXPECT_THROW(env.fromString("{% block a %}{{ super() }}{% endblock %}")->render(Json()),
                 TemplateError);
}

TEST(Template, TranslationsInTemplates)
{
    // Answers with text that reveals which message was looked up: two known messages get a fixed
    // translation, any other comes back in square brackets, and plurals are marked by a prefix. A
    // wrongly built placeholder thus shows up as brackets.
    class Shouting : public Translator {
    public:
        std::string gettext(std::string_view m) const override
        {
            if (m == "Hello %(name)s")
                return "HALLO %(name)s";
            if (m == "Open <a href=\"%(url)s\">the list</a>")
                return "<a href=\"%(url)s\">Liste</a> öffnen";
            return "[" + std::string(m) + "]";
        }
        std::string ngettext(std::string_view s, std::string_view p, std::int64_t n) const override
        {
            return n == 1 ? "EIN " + std::string(s) : "VIELE " + std::string(p);
        }
    };
    TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{}));
    env.setTranslator(std::make_shared<Shouting>());
    auto r = [&](std::string_view text) {
        return env.fromString(text)->render(
            parseJson(R"({"who": "<Ann>", "n": 3, "u": "/x?a=1&b"})"));
    };
    EXPECT_EQ(r("{{ _('Home') }} {{ gettext('Sign in') }}"), "[Home] [Sign in]");
    // Values are escaped as they are put in, but the message itself is not, as the link below
    // shows: its `<a>` tag survives while the "&" in the address becomes "&amp;".
    EXPECT_EQ(r("{{ _('Hello %(name)s', name=who) }}"), "HALLO &lt;Ann&gt;");
    // The placeholder takes the variable's name, so this asks for "Hello %(who)s", which has no
    // translation. With `name=who` in the next check the message becomes "Hello %(name)s" and is
    // found.
    EXPECT_EQ(r("{% trans %}Hello {{ who }}{% endtrans %}"), "[Hello &lt;Ann&gt;]");
    EXPECT_EQ(r("{% trans name=who %}Hello {{ name }}{% endtrans %}"), "HALLO &lt;Ann&gt;");
    EXPECT_EQ(r("{% trans url=u %}Open <a href=\"{{ url }}\">the list</a>{% endtrans %}"),
              "<a href=\"/x?a=1&amp;b\">Liste</a> öffnen");
    // `count` both selects the form and fills the placeholder: n is 3, so the plural "%(count)s
    // jobs" is requested.
    EXPECT_EQ(r("{% trans count=n %}{{ count }} job{% pluralize %}{{ count }} jobs{% endtrans %}"),
              "VIELE 3 jobs");
    // `trimmed` drops the outer white space and joins the lines with one space. The lone "%" must
    // come through unchanged and not be read as the start of a placeholder.
    EXPECT_EQ(r("{% trans trimmed %}\n   100% \n  sure\n{% endtrans %}"), "[100% sure]");
    // `num` is filled from the number passed to `ngettext`, without being named in the call.
    EXPECT_EQ(r("{{ ngettext('%(num)s file', '%(num)s files', 1) }}"), "EIN 1 file");
}

TEST(Template, FileLoaderStaysInsideItsFoldersAndSeesChanges)
{
    dravo::testing::TempDir dir;
    // page.html exists in both folders, and the first folder in the loader's list wins; a name
    // found only in the second is still served.
    dir.write("one/page.html", "one {{ v }}");
    dir.write("two/page.html", "two");
    dir.write("two/only.html", "only in two");
    dir.write("secret.txt", "secret");
    // The byte 0xE9 on its own is not valid UTF-8, so this file exists but is refused below like a
    // missing one.
    dir.write("one/latin1.html", "caf\xe9");
    auto loader =
        std::make_shared<FileTemplateLoader>(std::vector<std::string>{dir / "one", dir / "two"});
    TemplateEnvironment env(loader);
    EXPECT_EQ(env.render("page.html", parseJson(R"({"v": 1})")), "one 1");
    EXPECT_EQ(env.render("only.html", Json()), "only in two");
    // secret.txt lies right beside the two folders, so a path that climbed out would reach a real
    // file. Each refusal has the same type as a missing template and doesn't reveal that the file
    // exists.
    for (const char* bad : {"../secret.txt", "x/../../secret.txt", "..\\secret.txt", "/etc/passwd",
                            "latin1.html", "", "nothing.html"})
        EXPECT_THROW(env.get(bad), TemplateNotFound) << bad;

    auto first = env.get("page.html");
    EXPECT_EQ(env.get("page.html"), first); // compiled once
    // The new text differs in length as well as in content, so the size alone tells the two
    // versions apart. The next render must notice the change without a new environment.
    dir.write("one/page.html", "changed, and longer");
    EXPECT_EQ(env.render("page.html", Json()), "changed, and longer");
}

TEST(Template, DeepNestingIsAnErrorNotACrash)
{
    TemplateEnvironment env(std::make_shared<MapLoader>(std::map<std::string, std::string>{}));
    const std::size_t deep = 100000;
    std::string parens = "{{ " + std::string(deep, '(') + "1" + std::string(deep, ')') + " }}";
    // Room for all the operators is reserved first, 4 characters each after the 3 of "{{ ". Every
    // "not " then replaces exactly 4 spaces, so no text has to be moved in 100,000 steps.
    std::string nots = "{{ " + std::string(deep * 4, ' ');
    for (std::size_t i = 0; i < deep; ++i)
        nots.replace(3 + i * 4, 4, "not ");
    nots += "x }}";
    std::string ifs;
    // None of these blocks is closed, so the depth limit has to be reported before the parser
    // reaches the end and misses an "endif".
    for (std::size_t i = 0; i < deep; ++i)
        ifs += "{% if x %}";
    for (const std::string* text : {&parens, &nots, &ifs}) {
        try {
            env.fromString(*text, "deep.html");
            ADD_FAILURE() << "no error";
        } catch (const dravo::base::ParseError& e) {
            // Only the start of the message is compared, which leaves the limit itself free to
            // change.
            EXPECT_NE(std::string(e.what()).find("deep.html:1: nested deeper than"),
                      std::string::npos)
                << e.what();
        }
    }
    // Ordinary nesting must stay well within the limit.
    EXPECT_EQ(env.fromString("{{ ((((1)))) }}{% if 1 %}{% if 1 %}ok{% endif %}{% endif %}")
                  ->render(Json()),
              "1ok");
}

TEST(Template, OneEnvironmentServesManyThreads)
{
    auto loader = std::make_shared<MapLoader>(std::map<std::string, std::string>{
        {"base.html", "[{% block b %}{% endblock %}]"},
        {"page.html", "{% extends 'base.html' %}{% block b %}{% for i in items %}{{ i }}"
                      "{% endfor %}{% include 'part.html' %}{% endblock %}"},
        {"part.html", "{{ name|upper }}"},
    });
    // Nothing is compiled before the threads start, so their first renders may load and compile
    // the same three templates at once.
    TemplateEnvironment env(loader);
    Json values = parseJson(R"({"items": [1, 2, 3], "name": "ok"})");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each correct result adds 1 to the atomic counter, so 8 threads with 200 passes must
            // reach 1600. One wrong output leaves the total short.
            for (int i = 0; i < 200; ++i)
                good += env.render("page.html", values) == "[123OK]";
        });
    // Joining comes before the count is read, and also keeps the environment, values and counter
    // alive while the threads use them by reference.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, 1600);
}
