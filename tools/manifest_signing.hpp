// Signing a published manifest with the maintainers' Ed25519 key (an ordinary OpenSSL PEM
// file, `openssl genpkey -algorithm ed25519 -out key.pem`).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vel::publish {

class SigningKey {
  public:
    // Reads the private key; throws PublishError when the file cannot be read or holds no
    // Ed25519 private key.
    static SigningKey load(const std::filesystem::path& pem_file);

    // The 64-byte signature of exactly `message`.
    std::string sign(std::string_view message) const;
    // The public key as a launcher pins it: base64 of its raw 32 bytes.
    std::string public_key_pin() const;

  private:
    struct Key;
    explicit SigningKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

// The signature file's content for `signature`: its base64 on one line.
std::string signature_file_text(std::string_view signature);

}  // namespace vel::publish
