#pragma once

#include "form/script_verifier.h"
#include "script/script_compiler.h"
#include "script/script_settings.h"

namespace dravo::base {
class Config;
}

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The data-script services of one server: how scripts run (`restrictedScripts`), the shared
/// interpreter that only compiles, and the check of every stored script, whose runs take
/// turns. No process starts before the first compile.
class ScriptServices {
public:
    /// A configuration without a complete `restrictedScripts` section is logged; scripts then
    /// run in restricted mode with the shipped list of imports.
    explicit ScriptServices(const base::Config& config);

    /// Enters each service in `services` by its type.
    void provideTo(web::Services& services);

    const script::ScriptSettings& settings() const { return settings_; }
    /// Ends the data scripts running in this process with these settings, or any copy of them,
    /// and lets no more start: the last step of the server's stop before its threads are joined.
    void endScripts();

private:
    script::ScriptSettings settings_;
    script::ScriptCompiler compiler_;
    form::ScriptVerifier verifier_{compiler_};
};

} // namespace dravo::app
