/*
 * Loads an Ed25519 private key from a PEM file into an OpenSSL key, signs manifest bytes with it,
 * and gives its public half as base64 for a launcher to pin. Copies of a SigningKey share one Key,
 * whose destructor frees the EVP_PKEY when the last copy goes. Only load builds a SigningKey, so
 * sign and public_key_pin always find a parsed key.
 */
#include "manifest_signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "net/manifest_signature.hpp"
#include "platform/platform.hpp"
#include "publish.hpp"

namespace vel::publish {

struct SigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey SigningKey::load(const std::filesystem::path& pem_file) {
    const std::string name = platform::utf8_path(pem_file);
    std::ifstream in(pem_file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets failbit along with eofbit, so only a failure that never reached the
    // end, such as a file that would not open, counts as unreadable.
    if (!in && !in.eof()) throw PublishError("cannot read the signing key " + name);
    auto key = std::make_shared<Key>();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio != nullptr) {
        key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    // A well-formed PEM key of another type, such as RSA, is refused here too.
    if (key->pkey == nullptr || EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_ED25519)
        throw PublishError("not an Ed25519 private key in PEM form: " + name);
    return SigningKey(std::move(key));
}

std::string SigningKey::sign(std::string_view message) const {
    std::string signature(SIGNATURE_BYTES, '\0');
    std::size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no digest, hence the null type, and signs the whole message in one
    // EVP_DigestSign call; any length but SIGNATURE_BYTES counts as failure.
    const bool ok = ctx != nullptr &&
                    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1 &&
                    length == SIGNATURE_BYTES;
    // Freed before the throw below, so a failed signing leaks no context.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw PublishError("signing the manifest failed");
    return signature;
}

std::string SigningKey::public_key_pin() const {
    std::string raw(PUBLIC_KEY_BYTES, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1 ||
        length != PUBLIC_KEY_BYTES)
        throw PublishError("the signing key has no public half");
    return encode_base64(raw);
}

std::string signature_file_text(std::string_view signature) {
    return encode_base64(signature) + "\n";
}

}  // namespace vel::publish
