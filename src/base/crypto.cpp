#include "base/crypto.h"

#include "base/error.h"
#include "base/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace dravo::base {

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    if (count &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw SystemError("the secure random source failed");
    return out;
}

std::string uuid4()
{
    std::string b = randomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    std::string h = toHex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::string randomHex(std::size_t count)
{
    return toHex(randomBytes(count));
}

std::string randomToken(std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    constexpr unsigned n = sizeof alphabet - 1;
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        for (char c : randomBytes(length)) {
            unsigned v = static_cast<unsigned char>(c);
            if (v < 256 - 256 % n && out.size() < length) // no bias
                out.push_back(alphabet[v % n]);
        }
    }
    return out;
}

namespace {

std::string digest(const EVP_MD* md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw SystemError("digest failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(md, key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw SystemError("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

} // namespace

std::string sha1(std::string_view data)
{
    return digest(EVP_sha1(), data);
}
std::string sha256(std::string_view data)
{
    return digest(EVP_sha256(), data);
}
std::string hmacMd5(std::string_view key, std::string_view data)
{
    return hmac(EVP_md5(), key, data);
}
std::string hmacSha256(std::string_view key, std::string_view data)
{
    return hmac(EVP_sha256(), key, data);
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isRunId(std::string_view given, std::string_view runId)
{
    return !given.empty() && !runId.empty() && constantTimeEqual(given, runId);
}

} // namespace dravo::base
