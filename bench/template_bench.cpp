// How fast a page renders once its template is compiled: the start page through the layout,
// and a list of a thousand rows with filters and escaping.

#include "base/json.h"
#include "web/page_templates.h"

#include <benchmark/benchmark.h>

using namespace dravo;

namespace {

// Both cases prepare the environment and the values before the timed loop, which leaves the render
// call as the measured work. The start page is rendered by template name from the German
// environment with these values. The list is compiled from a string in the English one and fed
// rows built in a loop.
base::Json pageValues()
{
    return base::parseJson(R"({"language": "de", "path": "/", "pathQuery": "/",
        "languages": [{"code": "en", "name": "English"}, {"code": "de", "name": "Deutsch"}],
        "signedIn": true, "nickname": "Ann <Example>", "logoutUrl": "/logout",
        "loginUrl": "/login", "buildVersion": "1.12.0441"})");
}

void startPage(benchmark::State& state)
{
    web::PageTemplates pages(web::PageTemplates::Options{});
    const web::TemplateEnvironment& env = pages.environment("de");
    base::Json values = pageValues();
    for (auto _ : state)
        benchmark::DoNotOptimize(env.render("main.html", values));
}
BENCHMARK(startPage);

void thousandRows(benchmark::State& state)
{
    web::PageTemplates pages(web::PageTemplates::Options{});
    const web::TemplateEnvironment& env = pages.environment("en");
    // The else branch is for an empty list, so it is not rendered here.
    auto table = env.fromString(
        "<table>{% for job in jobs %}<tr class=\"{{ 'odd' if loop.index is odd else 'even' }}\">"
        "<td>{{ loop.index }}</td><td>{{ job.name|truncate(20) }}</td>"
        "<td>{{ job.status|lower }}</td><td>{{ job.created|date('%d.%m.%Y') }}</td></tr>"
        "{% else %}<tr><td>{{ _('No jobs') }}</td></tr>{% endfor %}</table>",
        "rows.html");
    base::Json values = base::Json::object();
    // A reference into the values, so the rows pushed below land in what the template reads.
    base::Json& jobs = values["jobs"];
    for (int i = 0; i < 1000; ++i)
        jobs.push(base::JsonObject{{"name", "Job <" + std::to_string(i) + "> for the line"},
                                   {"status", "Queued ESL"},
                                   {"created", "2026-12-28 19:05:09"}});
    // Names for 0 to 9 are exactly 20 characters, as in "Job <0> for the line"; from 10 on they
    // exceed the length given to truncate.
    for (auto _ : state)
        benchmark::DoNotOptimize(table->render(values));
}
BENCHMARK(thousandRows);

} // namespace

BENCHMARK_MAIN();
