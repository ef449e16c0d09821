/*
 * Compiles the data scripts found in stored label designs and writes one report line for each. run
 * parses a design, checks that it is an array of objects and hands each command to Walk, which
 * descends through nested objects and keeps the path that names a script's place. The log gets the
 * reason of a failure, the report only OK or Error. A malformed design is logged and passed over,
 * while a report that cannot be written ends the run.
 */
#include "form/script_verifier.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "data/text_form.h"
#include "script/script_compiler.h"

#include <fstream>

namespace dravo::form {

using base::Json;

namespace {

base::Logger& log()
{
    return base::logger("testcomp");
}

class Walk {
public:
    Walk(script::ScriptCompiler& compiler, std::ostream& out) : compiler_(compiler), out_(out) {}

    /// Checks the scripts of `object` and of every object nested in it, keys in stored
    /// order. Arrays are not looked into.
    void verify(const Json& object, std::vector<std::string>& path)
    {
        for (const auto& [key, value] : object.members()) {
            // The object test comes first, so a "dataScript" that is itself an object is searched,
            // not compiled. A falsy one, such as "", gets no report line.
            if (value.isObject()) {
                path.push_back(key);
                verify(value, path);
                path.pop_back();
            } else if (key == "dataScript" && value.truthy()) {
                entry(value, base::join(path, "/"));
            }
        }
    }

private:
    void entry(const Json& script, const std::string& place)
    {
        bool compiles = false;
        if (script.isText()) {
            const auto error = compiler_.check(script.text(), place);
            compiles = !error;
            if (error)
                log().error("Validating {}: {}", place, *error);
        } else {
            log().error("Validating {}: a {} is no script", place, base::kindName(script.kind()));
        }
        out_ << (compiles ? "OK" : "Error") << ": " << place << ": " << data::textForm(script)
             << '\n';
        if (!out_)
            throw base::SystemError("the script report cannot be written");
    }

    script::ScriptCompiler& compiler_;
    std::ostream& out_;
};

} // namespace

void ScriptVerifier::run(const std::vector<StoredDesign>& designs,
                         const std::filesystem::path& report)
{
    const std::lock_guard turn(running_);
    log().info("Script verification started");
    // A failure to create the folder is left in `ec`; opening the file then reports it.
    std::error_code ec;
    if (report.has_parent_path())
        std::filesystem::create_directories(report.parent_path(), ec);
    std::ofstream out(report, std::ios::binary | std::ios::trunc);
    if (!out)
        throw base::SystemError("the script report " + report.string() + " cannot be opened");

    Walk walk(compiler_, out);
    for (const StoredDesign& design : designs) {
        try {
            const Json code = base::parseJson(design.code);
            // An empty description of another shape holds no command, and so no script.
            if ((code.isObject() || code.isText()) && !code.truthy())
                continue;
            if (!code.isArray())
                throw base::TypeError("the label description is no array");
            // Made anew for each design, id first and then command index, so index 1 of design D
            // starts at "D/1". An exception that skips pop_back thus leaves no stale keys for the
            // next design.
            std::vector<std::string> path{design.id, ""};
            for (std::size_t i = 0; i < code.size(); ++i) {
                if (!code[i].isObject())
                    throw base::TypeError("command " + std::to_string(i) + " is no object");
                path[1] = std::to_string(i);
                walk.verify(code[i], path);
            }
        } catch (const base::SystemError&) {
            throw;
        } catch (const base::Error& e) {
            log().error("Validating {}: {}", design.id, e.what());
        }
    }
    // Closing flushes the buffer, so a late write failure shows in the stream before completion is
    // logged.
    out.close();
    if (!out)
        throw base::SystemError("the script report " + report.string() + " cannot be written");
    log().info("Script verification complete");
}

} // namespace dravo::form
