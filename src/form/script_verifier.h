#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace dravo::script {
class ScriptCompiler;
}

namespace dravo::form {

/// A stored label design as the check reads it: its id and its label description as stored.
struct StoredDesign {
    std::string id;
    std::string code;
};

/// The administrator's check of every stored data script: each "dataScript" text met in a
/// label description is compiled, never run, and written to a report with its place, as
/// "OK: D/1/form/K: script" or "Error: ...". The report is UTF-8 with LF line ends, written
/// anew by every run; runs that overlap take turns.
class ScriptVerifier {
public:
    /// `compiler` compiles the scripts; the verifier does not own it.
    explicit ScriptVerifier(script::ScriptCompiler& compiler) : compiler_(compiler) {}

    /// Checks `designs` in the order given and writes the report to `report`, creating its
    /// folder. A design whose description is not a JSON array of objects is logged as
    /// "Validating " and its id, and the check goes on with the next one. SystemError when
    /// the report cannot be written.
    void run(const std::vector<StoredDesign>& designs, const std::filesystem::path& report);

private:
    script::ScriptCompiler& compiler_;
    std::mutex running_;
};

} // namespace dravo::form
