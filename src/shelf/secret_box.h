#pragma once

#include <string>
#include <string_view>

namespace dravo::shelf {

/// Seals the station credentials (`clientSecret`, `refreshToken`) before they reach the
/// database, with AES-256-GCM under a key of this installation. The key lives in a file of
/// mode 0600 outside the database, made with 32 random bytes the first time it is needed, so a
/// copy of the database alone reveals no credential.
///
/// A sealed value is `marker()` followed by Base64 of nonce, cipher text and tag. A value
/// without the marker is plain text from before sealing and is read as it stands. The object
/// holds only the key; it may be used from any thread.
class SecretBox {
public:
    /// Reads the key at `keyPath`, or makes it there (and its folder) when it is missing.
    /// Throws SystemError when the file cannot be read or made, ValueError when it is not a
    /// key.
    explicit SecretBox(const std::string& keyPath);
    /// A box over a key of 32 bytes, for tests.
    static SecretBox withKey(std::string key);

    static constexpr std::string_view marker() { return "dravo-aes256gcm:"; }
    static bool isSealed(std::string_view stored);

    /// A fresh random nonce for every call, so one value sealed twice reads differently.
    std::string seal(std::string_view plain) const;
    /// The plain text of a sealed value, or `stored` itself when it carries no marker. Throws
    /// ValueError when a sealed value does not open under this key (another installation's,
    /// or damaged).
    std::string open(std::string_view stored) const;

private:
    struct Key {};
    SecretBox(Key, std::string key) : key_(std::move(key)) {}
    std::string key_;
};

} // namespace dravo::shelf
