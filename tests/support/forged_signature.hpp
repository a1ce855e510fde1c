// Signatures that nobody made: what a weak (small-order) public key lets anyone produce, for the
// tests that show such keys refused. OpenSSL is called directly, past the launcher's checks.
#pragma once

#include <string>
#include <string_view>

namespace vel::test {

// The all-zero public key: the point (sqrt(-1), 0) of order 4, which OpenSSL takes for a key.
inline constexpr const char* ZERO_KEY_PIN = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Whether OpenSSL's own Ed25519 check passes `signature` (64 bytes) over `message` with the
// raw 32-byte `key`.
bool openssl_verifies(std::string_view message, std::string_view signature, std::string_view key);

// A signature over `message` for the all-zero key: R one of the four points of the key's
// subgroup and S = 0, which verifies when R = -[k]A. k = H(R || A || message) changes with R,
// so about one message in three has no such R and gets nothing (empty); so does every message
// where OpenSSL refuses small-order keys itself.
std::string forge_for_zero_key(std::string_view message);

}  // namespace vel::test
