/*
 * Records the chunks that chunk_stream cuts from a byte stream and stores them in a compact binary
 * form. index_stream keeps each chunk's offset, length and the first CHUNK_DIGEST_BYTES bytes of
 * its SHA-256; index_file feeds it from an opened file. encode_index writes a fixed little-endian
 * header, then for each chunk a variable-length length and the digest. decode_index reads this
 * back, rebuilds offsets by summing lengths, and refuses any input that disagrees with the header.
 */
#include "delta/chunk_index.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"

namespace vel::delta {
namespace {

constexpr std::string_view TAG = "VELCIDX1";
// Tag, the three 4-byte chunk sizes, then file size and chunk count at 8 bytes each: 36 bytes.
constexpr std::size_t HEAD_BYTES = 8 + 3 * 4 + 2 * 8;
// A length takes one to four bytes (MAX_CHUNK_CEILING fits in 28 bits).
constexpr std::size_t LENGTH_BYTES_MAX = 4;
// The smallest possible entry: a one-byte length plus the digest.
constexpr std::size_t ENTRY_BYTES_MIN = 1 + CHUNK_DIGEST_BYTES;

void put(std::string& out, std::uint64_t value, int bytes) {
    // Little-endian: 0x0102 written in 4 bytes is 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must make sure that `bytes` bytes remain; decode_index checks HEAD_BYTES before it
// reads the header.
std::uint64_t get(std::string_view& in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
}

struct DigestContext {
    DigestContext() : ctx(EVP_MD_CTX_new()) {
        if (!ctx) throw std::bad_alloc();
    }
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    EVP_MD_CTX* ctx;
};

void put_length(std::string& out, std::uint32_t value) {
    // Seven bits per byte, low group first, with the high bit set while more bytes follow: 300
    // becomes 0xAC 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Nothing when cut short, too long or not written in the fewest bytes (one index, one form).
std::optional<std::uint32_t> get_length(std::string_view& in) {
    std::uint32_t value = 0;
    // At most four bytes, so at most 28 bits; running out of input, or four bytes that all have
    // the high bit set, gives nothing.
    for (std::size_t i = 0; i < LENGTH_BYTES_MAX && i < in.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(in[i]);
        value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
        if (byte & 0x80) continue;
        // A last byte of zero after other bytes means a shorter form existed: 0x85 0x00 is 5,
        // which fits in the single byte 0x05.
        if (byte == 0 && i > 0) return std::nullopt;
        in.remove_prefix(i + 1);
        return value;
    }
    return std::nullopt;
}

}  // namespace

ChunkDigest chunk_digest(std::span<const std::uint8_t> bytes) {
    // One context per thread: a file of a hundred thousand chunks makes no allocation per chunk.
    thread_local DigestContext context;
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Initialising on every call resets the reused context for the next chunk.
    if (EVP_DigestInit_ex(context.ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, full, &len) != 1)
        throw std::runtime_error("SHA-256 failed");
    ChunkDigest digest;
    // Only the first digest.size() bytes of the full SHA-256 are kept.
    std::memcpy(digest.data(), full, digest.size());
    return digest;
}

ChunkIndex index_stream(const ChunkParams& params, const ReadFn& read, const CancelFlag* cancel) {
    ChunkIndex index;
    index.params = params;
    chunk_stream(
        params, read,
        [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            index.chunks.push_back(
                {offset, static_cast<std::uint32_t>(bytes.size()), chunk_digest(bytes)});
            // After the last callback, this is where the last chunk ends.
            index.file_size = offset + bytes.size();
        },
        cancel);
    return index;
}

ChunkIndex index_file(const std::filesystem::path& path, const ChunkParams& params,
                      const CancelFlag* cancel) {
    platform::ReadFile file = platform::open_read(path);
    if (!file.is_open())
        throw std::system_error(errno, std::generic_category(), platform::utf8_path(path));
    return index_stream(
        params,
        [&](std::uint8_t* buffer, std::size_t n) {
            const std::ptrdiff_t got = file.read(buffer, n);
            if (got < 0)
                throw std::system_error(errno, std::generic_category(), platform::utf8_path(path));
            return static_cast<std::size_t>(got);
        },
        cancel);
}

std::string encode_index(const ChunkIndex& index) {
    std::string out;
    out.reserve(HEAD_BYTES + index.chunks.size() * (2 + CHUNK_DIGEST_BYTES));
    out += TAG;
    put(out, index.params.min, 4);
    put(out, index.params.normal, 4);
    put(out, index.params.max, 4);
    put(out, index.file_size, 8);
    put(out, index.chunks.size(), 8);
    for (const auto& chunk : index.chunks) {
        put_length(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    return out;
}

std::optional<ChunkIndex> decode_index(std::string_view in) {
    if (in.size() < HEAD_BYTES || in.substr(0, TAG.size()) != TAG) return std::nullopt;
    in.remove_prefix(TAG.size());
    ChunkIndex index;
    index.params.min = static_cast<std::uint32_t>(get(in, 4));
    index.params.normal = static_cast<std::uint32_t>(get(in, 4));
    index.params.max = static_cast<std::uint32_t>(get(in, 4));
    index.file_size = get(in, 8);
    const std::uint64_t count = get(in, 8);
    // Each entry takes at least ENTRY_BYTES_MIN bytes, so a count that the remaining bytes cannot
    // hold is refused before reserve; this keeps the reservation bounded by the input size.
    if (!usable(index.params) || count > in.size() / ENTRY_BYTES_MIN) return std::nullopt;
    index.chunks.reserve(count);
    std::uint64_t offset = 0;
    // Offsets are not stored: each chunk starts where the previous one ended.
    for (std::uint64_t i = 0; i < count; ++i) {
        IndexedChunk chunk;
        chunk.offset = offset;
        const auto length = get_length(in);
        if (!length || in.size() < CHUNK_DIGEST_BYTES) return std::nullopt;
        chunk.length = *length;
        std::memcpy(chunk.digest.data(), in.data(), CHUNK_DIGEST_BYTES);
        in.remove_prefix(CHUNK_DIGEST_BYTES);
        const bool last = i + 1 == count;
        // Every chunk holds 1 to max bytes, and all but the last hold at least min.
        if (chunk.length == 0 || chunk.length > index.params.max ||
            (!last && chunk.length < index.params.min))
            return std::nullopt;
        offset += chunk.length;
        index.chunks.push_back(chunk);
    }
    // The lengths must add up to file_size, and no byte may follow the last entry.
    if (offset != index.file_size || !in.empty()) return std::nullopt;
    return index;
}

}  // namespace vel::delta
