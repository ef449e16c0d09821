#pragma once

#include "app/command_line.h"

namespace dravo::app {

/// The verb "user": creates, changes or deletes one local account from the command line
/// (`--email`, `--name`, `--pwd`, `--role`, `--delete`) in the database of the configuration,
/// also while a server runs on it. It starts nothing else. A failure is one line on standard
/// error and exit code 1.
Verb userVerb();

} // namespace dravo::app
