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
// subgroup and S = 0, so that [S]B = R + [k]A holds for whichever R is -[k]A. Empty when this
// OpenSSL verifies none of them (it refuses small-order keys itself).
std::string forge_for_zero_key(std::string_view message);

}  // namespace vel::test
