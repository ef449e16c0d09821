#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravo::base {

/// Bytes from the system's secure random source. Throws SystemError if it fails.
std::string randomBytes(std::size_t count);
/// A random version-4 UUID in its 36-character lower-case text form.
std::string uuid4();
/// `count` random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t count);
/// A random text of letters and digits, for generated passwords and keys.
std::string randomToken(std::size_t length);

/// Raw digests (not hexadecimal).
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hmacMd5(std::string_view key, std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

/// Compares in time that depends only on the lengths: for secrets, hashes and digests.
bool constantTimeEqual(std::string_view a, std::string_view b);

/// Whether `given` is the run id `runId`, the secret that marks a request as this server's own.
/// Never when either is empty (an unset id proves nothing), and in constant time otherwise.
bool isRunId(std::string_view given, std::string_view runId);

} // namespace dravo::base
