// Digests of many messages at once are the standard ones: the input is cut into messages (each
// piece's length from one byte of a header) and every digest is compared with OpenSSL's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "core/hashing/sha256_many.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: how many messages (1-32); then one length byte each, scaled by 3 so that the
    // pieces reach past four blocks; the last message takes what is left.
    const std::size_t count = data[0] % 32 + 1;
    std::size_t at = 1 + count;
    if (at > size) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> messages;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = static_cast<std::size_t>(data[1 + i]) * 3;
        if (i + 1 == count || at + length > size) length = size - at;
        messages.push_back(all.substr(at, length));
        at += length;
    }
    std::vector<std::array<char, 64>> out(messages.size());
    vel::sha256_many(messages, out);
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (std::string_view(out[i].data(), 64) != vel::sha256_hex(messages[i])) std::abort();
    return 0;
}
