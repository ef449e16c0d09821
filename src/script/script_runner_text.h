#pragma once

namespace dravo::script {

/// The source text of the interpreter side of the sandbox, built into the program.
extern const char* const scriptRunnerText;

} // namespace dravo::script
