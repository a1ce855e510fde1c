// Ed25519 signatures of the manifest: the signature file served beside it, the public keys a
// launcher trusts, and the check of one against the other (through OpenSSL).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;

using Signature = std::array<unsigned char, SIGNATURE_BYTES>;
using PublicKey = std::array<unsigned char, PUBLIC_KEY_BYTES>;

// What the signature file's address adds to the manifest's.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";

// Standard base64 (RFC 4648 alphabet, "=" padding required) in its one canonical spelling:
// no blanks, no line breaks, no bits set beyond the data. Nothing for anything else.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// The signature file's body: the base64 of exactly 64 bytes on one line, optionally ended by
// one line break (LF or CR LF), as `openssl pkeyutl -sign -rawin ... | base64 -w0` and `base64`
// without -w0 write it. Anything else (an error page, a truncated or padded text, a second
// line) is no signature.
std::optional<Signature> read_signature_file(std::string_view body);

// Whether `key` is one that nobody holds the secret of: a point of small order (the all-zero
// key among them), for which a signature of a zero scalar verifies over many messages, or an
// encoding with y >= p, which no real key has. Both sign bits count; OpenSSL takes them all.
bool is_weak_public_key(const PublicKey& key);

// A public key as it is pinned: base64 of the raw 32-byte key, white space around it ignored.
// A weak key is no key.
std::optional<PublicKey> read_public_key(std::string_view text);

// The pin texts of a comma-separated list, each trimmed; empty items are left out.
std::vector<std::string> split_key_list(std::string_view list);

// Whether `signature` is an Ed25519 signature of exactly `message` by `key` (never for a weak
// key).
bool verify_signature(std::string_view message, const Signature& signature, const PublicKey& key);

}  // namespace vel
