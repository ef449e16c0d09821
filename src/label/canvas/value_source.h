#pragma once

#include "base/json.h"
#include "form/data_canvas.h"
#include "script/script_parms.h"
#include "script/script_session.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravo::data {
class JobParser;
}

namespace dravo::label {

/// The job-data source of one production or form request, as its labels see it: `jobGet` for
/// the data fields, and the object that data scripts get as `parms`. It owns the interpreter
/// process of its scripts: started at the first script, ended with the source, so that what
/// one production's scripts keep on `parms` never reaches another's. A source whose labels
/// run no script starts no process.
///
/// A source is used by the thread that draws its labels.
class ValueSource : public form::JobData, public script::ScriptParms {
public:
    explicit ValueSource(script::ScriptSettings settings) : scripts_(std::move(settings)) {}

    /// The interpreter of this source's data scripts.
    script::ScriptSession& scripts() { return scripts_; }

    /// "jobGet", "store" and "inc", and what the kind of source adds.
    std::vector<std::string> members() const override;
    /// Calls a member; TypeError for arguments of the wrong number or kind.
    base::Json call(std::string_view member, const base::JsonArray& args) override;

    /// Keeps `value` under `name` for the rest of the current record.
    virtual void store(std::string_view name, const base::Json& value) = 0;
    /// Counts the value under `name` up by one.
    virtual void inc(std::string_view name) = 0;

protected:
    /// The members a kind of source adds, and their calls; an unknown member is a KeyError.
    virtual std::vector<std::string> moreMembers() const { return {}; }
    virtual base::Json callMore(std::string_view member, const base::JsonArray& args);

    /// The text argument `index` of a call of `member`.
    static std::string textArgument(std::string_view member, const base::JsonArray& args,
                                    std::size_t index);
    static void expectArguments(std::string_view member, const base::JsonArray& args,
                                std::size_t count);

private:
    script::ScriptSession scripts_;
};

/// A job data reader as the value source of its production: scripts may also call `labelGet`
/// and read `labelPath`, `curParm` (the current record's values) and `jobParm` (the job's
/// parameters), each as it is at that moment.
class ReaderSource : public ValueSource {
public:
    /// `reader` must outlive the source.
    ReaderSource(data::JobParser& reader, script::ScriptSettings settings)
        : ValueSource(std::move(settings)), reader_(reader)
    {
    }

    base::Json jobGet(std::string_view name) override;
    std::vector<std::string> attributes() const override;
    /// A changed `curParm` stores each changed value in the record; a changed `jobParm`
    /// replaces the job's parameters. Values a script removed stay.
    void update(std::string_view attribute, const base::Json& value) override;

    void store(std::string_view name, const base::Json& value) override;
    void inc(std::string_view name) override;

protected:
    std::vector<std::string> moreMembers() const override;
    base::Json callMore(std::string_view member, const base::JsonArray& args) override;

private:
    data::JobParser& reader_;
};

} // namespace dravo::label
