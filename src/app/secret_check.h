#pragma once

#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::app {

/// Refuses a configuration in which any key listed in `listFile` (a JSON list of dotted key
/// paths) is absent, null or empty: the server must not run with a built-in or blank secret.
/// Throws ValueError naming the first such key; SystemError or ParseError when the list
/// cannot be read.
void checkSecrets(const base::Config& config,
                  const std::string& listFile = "conf/secret-keys.json");

} // namespace dravo::app
