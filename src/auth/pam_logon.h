#pragma once

#include <string>

namespace dravo::auth {

/// The answer of the system's logon check.
enum class LogonResult { Granted, Denied };

/// Checks a user name and password with the system's logon (PAM, service "dravo"), as the
/// account and password steps of a network logon. `domain`, when neither empty nor ".",
/// qualifies the name as "DOMAIN\name", the form directory-joined machines use. `configDir`
/// names a folder of PAM service files to use instead of the system's (empty: the system's).
/// Throws SystemError when the check cannot be made at all.
LogonResult checkSystemLogon(const std::string& user, const std::string& domain,
                             const std::string& password, const std::string& configDir = "");

} // namespace dravo::auth
