#include "shelf/secret_box.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"

#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace dravo::shelf {

namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Cipher newCipher()
{
    Cipher c{EVP_CIPHER_CTX_new()};
    if (!c)
        throw base::SystemError("no cipher context");
    return c;
}

const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s)
{
    return reinterpret_cast<unsigned char*>(s.data());
}

std::string loadOrMakeKey(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty())
            fs::create_directories(parent, ec);
        base::writeFileAtomic(path, base::randomBytes(keySize), 0600);
    }
    std::string key = base::readFile(path);
    if (key.size() != keySize)
        throw base::ValueError("the secret key file " + path + " does not hold a key");
    ::chmod(path.c_str(), 0600); // a key copied in by hand may have come with wider rights
    return key;
}

} // namespace

SecretBox::SecretBox(const std::string& keyPath) : key_(loadOrMakeKey(keyPath)) {}

SecretBox SecretBox::withKey(std::string key)
{
    if (key.size() != keySize)
        throw base::ValueError("a secret key has 32 bytes");
    return SecretBox(Key{}, std::move(key));
}

bool SecretBox::isSealed(std::string_view stored)
{
    return stored.starts_with(marker());
}

std::string SecretBox::seal(std::string_view plain) const
{
    const std::string nonce = base::randomBytes(nonceSize);
    std::string out(nonce.size() + plain.size() + tagSize, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());

    Cipher c = newCipher();
    int len = 0;
    if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(c.get(), bytes(out) + nonceSize, &len, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), bytes(out) + nonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            bytes(out) + nonceSize + plain.size()) != 1)
        throw base::SystemError("sealing a secret failed");
    return std::string(marker()) + base::base64Encode(out);
}

std::string SecretBox::open(std::string_view stored) const
{
    if (!isSealed(stored))
        return std::string(stored);
    std::string raw;
    try {
        raw = base::base64Decode(stored.substr(marker().size()));
    } catch (const base::Error&) {
        throw base::ValueError("a sealed secret is damaged");
    }
    if (raw.size() < nonceSize + tagSize)
        throw base::ValueError("a sealed secret is damaged");
    const std::size_t textSize = raw.size() - nonceSize - tagSize;
    std::string tag = raw.substr(nonceSize + textSize);
    std::string plain(textSize, '\0');

    Cipher c = newCipher();
    int len = 0;
    const bool ok =
        EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(raw)) == 1 &&
        EVP_DecryptUpdate(c.get(), bytes(plain), &len, bytes(raw) + nonceSize,
                          static_cast<int>(textSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1 &&
        EVP_DecryptFinal_ex(c.get(), bytes(plain) + len, &len) == 1;
    if (!ok)
        throw base::ValueError("a sealed secret does not open under this installation's key");
    return plain;
}

} // namespace dravo::shelf
