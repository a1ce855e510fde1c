// SHA-256 fed in pieces (OpenSSL), and the streaming digest of a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/cancel.hpp"
#include "platform/platform.hpp"

namespace vel {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t len);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // 64 lower-case hex characters. Call once.
    std::string hex_digest();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view data);

// A digest in 32 bytes instead of its 64 hex characters: what a million-entry manifest or hash
// cache holds per file.
using DigestBytes = std::array<std::uint8_t, 32>;
// `hex` must be 64 hex digits (is_hex_digest).
DigestBytes digest_bytes(std::string_view hex);
// is_hex_digest and digest_bytes in one pass (every manifest element and cache entry takes
// this): the bytes when `text` is exactly 64 lower-case hex digits, otherwise nothing.
std::optional<DigestBytes> lower_hex_digest(std::string_view text);
// The 64 lower-case hex characters.
std::array<char, 64> digest_hex(const DigestBytes& bytes);

// Digest of an open file's content, read to its end in pieces of at most CHUNK, as 64 lower-case
// hex characters. `expected_size` (the size the caller has just seen) sizes the reads, so that a
// small file takes one read. Reuses its thread's buffer and digest context: no allocation per
// file. Throws std::system_error(errno) when reading fails, and Cancelled when `cancel` is found
// set between two pieces.
std::array<char, 64> sha256_read(platform::ReadFile& file, std::uint64_t expected_size,
                                 const CancelFlag* cancel = nullptr);

// Digest of bytes in memory, as 64 lower-case hex characters, through its thread's digest
// context (as sha256_read): no allocation.
std::array<char, 64> sha256_of(std::string_view data);

// Digest of a file's content, read in CHUNK pieces (memory bounded by one piece).
// Throws std::system_error when the file cannot be opened or read, and Cancelled when
// `cancel` is found set between two pieces (a big file is left within one piece's time).
std::string sha256_file(const std::filesystem::path& path, const CancelFlag* cancel = nullptr);

}  // namespace vel
