/*
 * Checks Ed25519 signatures with OpenSSL directly and builds candidate signatures for the all-zero
 * key. It tries each of four fixed R values with a zero S and keeps the first one OpenSSL accepts.
 */
#include "support/forged_signature.hpp"

#include <openssl/evp.h>

#include <array>

namespace vel::test {

bool openssl_verifies(std::string_view message, std::string_view signature, std::string_view key) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    // A raw key OpenSSL refuses gives false before any context is made.
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 verifies in one shot, so no digest is named at init and the whole message goes to
    // EVP_DigestVerify at once. A null context short-circuits to false.
    const bool ok =
        ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    // Both objects are freed on every path once the key exists.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::string forge_for_zero_key(std::string_view message) {
    const std::string zero_key(32, '\0');
    // The subgroup of A = (sqrt(-1), 0): the identity, A, 2A = (0, -1) and 3A = -A.
    std::array<std::string, 4> points;
    points[0] = std::string(1, '\x01') + std::string(31, '\0');
    points[1] = std::string(32, '\0');
    points[2] = std::string(1, '\xec') + std::string(30, '\xff') + std::string(1, '\x7f');
    points[3] = std::string(31, '\0') + std::string(1, '\x80');
    for (const auto& r : points) {
        const std::string signature = r + std::string(32, '\0');
        // The first R that OpenSSL accepts is returned; if none is accepted, the result is an
        // empty string.
        if (openssl_verifies(message, signature, zero_key)) return signature;
    }
    return {};
}

}  // namespace vel::test
