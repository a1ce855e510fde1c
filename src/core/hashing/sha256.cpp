#include "core/hashing/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/config/constants.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace {

// Fetched from the provider once: EVP_sha256() makes every initialisation look it up again,
// which a check of 100,000 small files pays 100,000 times.
const EVP_MD* sha256_md() {
    static const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(
        EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    return md ? md.get() : EVP_sha256();
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr) != 1) {
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(const void* data, std::size_t len) {
    if (len == 0) return;
    if (EVP_DigestUpdate(impl_->ctx, data, len) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1)
        throw std::runtime_error("SHA-256 final failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return out;
}

DigestBytes digest_bytes(std::string_view hex) {
    static constexpr auto nibble = [] {
        std::array<std::uint8_t, 256> table{};
        for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            table['a' + i] = static_cast<std::uint8_t>(10 + i);
            table['A' + i] = static_cast<std::uint8_t>(10 + i);
        }
        return table;
    }();
    DigestBytes out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = static_cast<std::uint8_t>(nibble[static_cast<unsigned char>(hex[2 * k])] << 4 |
                                           nibble[static_cast<unsigned char>(hex[2 * k + 1])]);
    }
    return out;
}

std::optional<DigestBytes> lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    // The value of a lower-case hex digit; 0x10 marks every other byte.
    static constexpr auto nibble = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(0x10);
        for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 6; ++i) table['a' + i] = static_cast<std::uint8_t>(10 + i);
        return table;
    }();
    DigestBytes out{};
    unsigned bad = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const unsigned high = nibble[static_cast<unsigned char>(text[2 * k])];
        const unsigned low = nibble[static_cast<unsigned char>(text[2 * k + 1])];
        bad |= high | low;
        out[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (bad & 0x10) return std::nullopt;
    return out;
}

std::array<char, 64> digest_hex(const DigestBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::array<char, 64> out;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        out[2 * k] = digits[bytes[k] >> 4];
        out[2 * k + 1] = digits[bytes[k] & 0x0F];
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.hex_digest();
}

namespace {

// One digest context and one read buffer per thread, kept for its lifetime: a check of 100,000
// small files would otherwise set up 100,000 of each.
struct ThreadHashing {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Left uninitialised: zero-filling a fresh MiB for every file cost a fifth of a cold check.
    std::unique_ptr<char[]> buffer{new char[CHUNK]};
    ~ThreadHashing() { EVP_MD_CTX_free(ctx); }
};

// The thread's digest context, reset for a new digest.
EVP_MD_CTX* fresh_context(ThreadHashing& hashing) {
    EVP_MD_CTX* ctx = hashing.ctx;
    // Initialising a used context resets it and keeps what it has allocated.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return ctx;
}

std::array<char, 64> final_hex(EVP_MD_CTX* ctx) {
    DigestBytes md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, md.data(), &len) != 1 || len != md.size())
        throw std::runtime_error("SHA-256 final failed");
    return digest_hex(md);
}

}  // namespace

std::array<char, 64> sha256_of(std::string_view data) {
    EVP_MD_CTX* ctx = fresh_context(platform::per_thread<ThreadHashing>());
    if (!data.empty() && EVP_DigestUpdate(ctx, data.data(), data.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
    return final_hex(ctx);
}

std::array<char, 64> sha256_read(platform::ReadFile& file, std::uint64_t expected_size,
                                 const CancelFlag* cancel) {
    ThreadHashing& hashing = platform::per_thread<ThreadHashing>();
    EVP_MD_CTX* ctx = fresh_context(hashing);
    char* buffer = hashing.buffer.get();
    std::uint64_t left = expected_size;  // until the file proves bigger than expected
    bool sized = true;
    for (bool first = true;; first = false) {
        // Between pieces: a file of one piece is always hashed whole.
        if (!first && cancelled(cancel)) throw Cancelled();
        // One byte past the expected end: a file still of its size ends with this read.
        const std::size_t want = sized && left < CHUNK ? static_cast<std::size_t>(left) + 1 : CHUNK;
        const std::ptrdiff_t got = file.read(buffer, want);
        if (got < 0) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category());
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(got)) != 1)
            throw std::runtime_error("SHA-256 update failed");
        const auto n = static_cast<std::uint64_t>(got);
        if (n > left) sized = false;
        left -= std::min(left, n);
        // A regular file's read comes back short only at its end.
        if (static_cast<std::size_t>(got) < want) break;
    }
    return final_hex(ctx);
}

std::string sha256_file(const std::filesystem::path& path, const CancelFlag* cancel) {
    platform::ReadFile file = platform::open_read(path);
    if (!file.is_open()) {
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "cannot open " + platform::utf8_path(path));
    }
    std::array<char, 64> hex{};
    try {
        // Size unknown: CHUNK-sized reads.
        hex = sha256_read(file, std::numeric_limits<std::uint64_t>::max(), cancel);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "cannot read " + platform::utf8_path(path));
    }
    return std::string(hex.data(), hex.size());
}

}  // namespace vel
