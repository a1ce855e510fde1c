/*
 * Computes SHA-256 through OpenSSL's EVP interface. Sha256 owns one digest context, which the
 * constructor sets up, update feeds and hex_digest closes. sha256_hex and sha256_file each use one
 * Sha256 for a single digest; sha256_file reads a file piece by piece and checks a cancel flag
 * between pieces. digest_bytes and digest_hex convert between hex text and the raw DigestBytes
 * array.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/constants.hpp"
#include "core/platform.hpp"

namespace vel {

namespace {

// Fetched from the provider once: EVP_sha256() makes every initialisation look it up again,
// which a check of 100,000 small files pays 100,000 times.
const EVP_MD* sha256_md() {
    static const std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(
        EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    // A function-local static is set up once, even when threads race; if the fetch fails it stays
    // null and every call falls back to EVP_sha256().
    return md ? md.get() : EVP_sha256();
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    // The context is freed here because a constructor that throws never runs the destructor.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, sha256_md(), nullptr) != 1) {
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(const void* data, std::size_t len) {
    // An empty piece changes no digest, so OpenSSL is not called for it.
    if (len == 0) return;
    if (EVP_DigestUpdate(impl_->ctx, data, len) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising closes the context, so each Sha256 gives one digest; for SHA-256, len comes back
    // as 32, which gives 64 hex characters.
    if (EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1)
        throw std::runtime_error("SHA-256 final failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first: byte 0xA5 becomes "a5".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return out;
}

DigestBytes digest_bytes(std::string_view hex) {
    static constexpr auto nibble = [] {
        // Built at compile time; every byte that is not a hex digit keeps the value 0 instead of
        // failing.
        std::array<std::uint8_t, 256> table{};
        for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            table['a' + i] = static_cast<std::uint8_t>(10 + i);
            table['A' + i] = static_cast<std::uint8_t>(10 + i);
        }
        return table;
    }();
    DigestBytes out{};
    // Reads 2 * out.size() characters without bounds checks, so hex must be at least that long;
    // "7f" gives 0x7 << 4 | 0xF = 0x7F.
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = static_cast<std::uint8_t>(nibble[static_cast<unsigned char>(hex[2 * k])] << 4 |
                                           nibble[static_cast<unsigned char>(hex[2 * k + 1])]);
    }
    return out;
}

std::array<char, 64> digest_hex(const DigestBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // Returned without a terminating zero; each byte fills two slots, high nibble first.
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

std::string sha256_file(const std::filesystem::path& path, const CancelFlag* cancel) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_file(path, "rb"),
                                                         &std::fclose);
    if (!file) {
        // When opening fails without setting errno, EIO is used, so the error never carries code
        // 0.
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "cannot open " + platform::utf8_path(path));
    }
    // Unbuffered: every fread goes straight into our one CHUNK buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // One buffer per thread, left uninitialised: zero-filling a fresh MiB for every file cost
    // a fifth of a cold check.
    thread_local const std::unique_ptr<char[]> buffer(new char[CHUNK]);
    Sha256 h;
    for (bool first = true;; first = false) {
        // Between pieces: a file of one piece is always hashed whole.
        if (!first && cancelled(cancel)) throw Cancelled();
        const std::size_t n = std::fread(buffer.get(), 1, CHUNK, file.get());
        if (n > 0) h.update(buffer.get(), n);
        // A short read means an error, the end of the file, or neither; in the last case the loop
        // reads again.
        if (n < CHUNK) {
            if (std::ferror(file.get())) {
                throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                        "cannot read " + platform::utf8_path(path));
            }
            if (std::feof(file.get())) break;
        }
    }
    return h.hex_digest();
}

}  // namespace vel
