// SHA-256 of many byte strings in memory at once: the digests of a batch of small files.
//
// Where the processor has SHA extensions, up to four messages go through one core side by side:
// the round instruction takes several cycles before its result is ready, and the other
// messages' rounds fill them (about 1.6 times the rate of hashing one after the other, which is
// what OpenSSL does with a single message). Elsewhere each message goes through OpenSSL, as
// sha256_of. Either way the digests are the standard ones.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vel {

// out[i] becomes the digest of messages[i], as 64 lower-case hex characters; `out` has as many
// elements as `messages`. No allocation. Throws std::runtime_error when OpenSSL fails (only where
// it is used).
void sha256_many(std::span<const std::string_view> messages, std::span<std::array<char, 64>> out);

// Whether sha256_many hashes messages side by side on this processor.
bool sha256_side_by_side();

}  // namespace vel
