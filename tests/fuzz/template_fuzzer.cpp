// Page templates: compiled from the input, then rendered with values of every kind. Includes
// and extends find one small template of each name.

#include "base/error.h"
#include "base/json.h"
#include "fuzz/quiet_log.h"
#include "web/template_environment.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using namespace dravo;

namespace {

class OneLoader : public web::TemplateLoader {
public:
    web::TemplateSource load(const std::string& name) const override
    {
        // Names other than base.html fail, which lets an input reach the path for a missing
        // template as well.
        if (name != "base.html")
            throw web::TemplateNotFound(name);
        // The block gives an input that extends this template something to override.
        return {"<b>{% block body %}x{% endblock %}</b>", name, {}};
    }
};

const base::Json& values()
{
    // Parsed on the first call and shared by later inputs. The markup in "name" and the umlauts in
    // "text" give escaping and multibyte handling something to work on.
    static const base::Json json = base::parseJson(
        R"({"name": "Ann <b>", "n": 7, "x": 2.5, "list": [3, 1, 2], "none": null, "yes": true,
            "user": {"nick": "ann", "roles": ["Admin"]}, "empty": "", "text": "grüße äöü"})");
    return json;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One environment serves the whole run, so what it keeps carries over from input to input.
    static const web::TemplateEnvironment environment(std::make_shared<OneLoader>());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // Compiling and rendering share one try block, since either may refuse the input.
        environment.fromString(text, "fuzz.html")->render(values());
    } catch (const base::Error&) {
    }
    return 0;
}
