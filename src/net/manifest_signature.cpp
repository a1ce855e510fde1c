/*
 * Decodes the strict base64 used for manifest signatures and pinned keys, rejects public keys that
 * nobody can hold the secret of, and checks Ed25519 signatures through OpenSSL.
 * read_signature_file and read_public_key both pass through decode_exactly, which accepts only a
 * canonical base64 text of the exact byte count. verify_signature repeats the weak-key test
 * itself, so a key built without read_public_key is still refused. OpenSSL objects are held in
 * unique_ptr with custom deleters, so each early return frees them.
 */
#include "net/manifest_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace vel {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for any character outside the alphabet, '=' among them, which is how padding in the
// wrong place gets rejected.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Decoded length must equal N exactly; e.g. 63 or 65 decoded bytes are not a signature.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decode_exactly(std::string_view text) {
    const auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<unsigned char, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>((*bytes)[i]);
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The y coordinates (sign bit clear, little-endian) of the eight points of order 1, 2, 4 and
// 8, and the two that reach 0 and 1 again above p: 0, 1, p - 1, p, p + 1 and the pair of order
// 8. Each stands for a point and its negation, the sign bit telling them apart.
constexpr unsigned char SMALL_ORDER_Y[][PUBLIC_KEY_BYTES] = {
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
};

}  // namespace

bool is_weak_public_key(const PublicKey& key) {
    PublicKey y = key;
    // Clears the sign bit so that a point and its negation both match the one entry listed for y.
    y[PUBLIC_KEY_BYTES - 1] &= 0x7f;
    for (const auto& small : SMALL_ORDER_Y) {
        if (std::equal(y.begin(), y.end(), std::begin(small))) return true;
    }
    // y >= p = 2^255 - 19: the top 31 bytes all ones (under the sign bit), the lowest >= 0xed.
    const bool top_ones =
        y[PUBLIC_KEY_BYTES - 1] == 0x7f &&
        std::all_of(y.begin() + 1, y.end() - 1, [](unsigned char b) { return b == 0xff; });
    // The lowest byte decides between y = p - 1 (0xec, a valid field element) and y >= p (0xed to
    // 0xff).
    return top_ones && y[0] >= 0xed;
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // Only the last two characters may be '='; the count sets how many sextets the final group
    // carries (4, 3 or 2).
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const std::size_t data = last ? 4 - pad : 4;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int v = 0;
            // Padded positions count as zero sextets, so the group still shifts into place for the
            // byte extraction below.
            if (i < data) {
                v = sextet(text[at + i]);
                if (v < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((group >> 16) & 0xff);
        if (data > 2) out += static_cast<char>((group >> 8) & 0xff);
        if (data > 3) out += static_cast<char>(group & 0xff);
        // Bits beyond the data must be zero: otherwise several texts would spell one value.
        if (data == 2 && (group & 0xffff) != 0) return std::nullopt;
        if (data == 3 && (group & 0xff) != 0) return std::nullopt;
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    // Each started 3-byte group becomes 4 characters; an empty input gives an empty text.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        // A short final group is padded with '='; e.g. "A" encodes as "QQ==".
        out += n > 1 ? ALPHABET[(group >> 6) & 63] : '=';
        out += n > 2 ? ALPHABET[group & 63] : '=';
    }
    return out;
}

std::optional<Signature> read_signature_file(std::string_view body) {
    // Strips a single line break only; any other blank, including a leading space or a second
    // newline, stays and fails the decode.
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") {
        body.remove_suffix(2);
    } else if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    return decode_exactly<SIGNATURE_BYTES>(body);
}

std::optional<PublicKey> read_public_key(std::string_view text) {
    // Unlike a signature file, a pinned key has any blanks trimmed from both ends before decoding.
    auto key = decode_exactly<PUBLIC_KEY_BYTES>(trim_blanks(text));
    if (key && is_weak_public_key(*key)) return std::nullopt;
    return key;
}

std::vector<std::string> split_key_list(std::string_view list) {
    std::vector<std::string> keys;
    while (true) {
        const std::size_t comma = list.find(',');
        // For the last item `comma` is npos, so substr takes the rest of the text; e.g. " a, ,b"
        // gives "a" and "b", and an empty list gives none.
        const std::string_view item = trim_blanks(list.substr(0, comma));
        if (!item.empty()) keys.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return keys;
}

bool verify_signature(std::string_view message, const Signature& signature, const PublicKey& key) {
    // Refused before OpenSSL sees the key, because OpenSSL accepts these encodings.
    if (is_weak_public_key(key)) return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no digest type, so the digest argument is null.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 signs the message itself (no digest first): one call over all of it.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace vel
