// Ed25519 keys of the tests (made once with `openssl genpkey -algorithm ed25519`), and a
// snapshot of a folder's bytes to show that a refused manifest changed nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vel::test {

struct TestKey {
    const char* pem;  // the private key file's text
    const char* pin;  // its public key as a launcher pins it
};

// Two keys a launcher trusts (the second one as after a rotation) and one it does not.
extern const TestKey KEY_A;
extern const TestKey KEY_B;
extern const TestKey KEY_UNTRUSTED;

// Writes the key's PEM file into `dir` under `name` and returns its path.
std::filesystem::path write_key(const std::filesystem::path& dir, const TestKey& key,
                                const std::string& name = "key.pem");

// Every entry under `dir`, hidden ones included: relative path -> content (folders end in "/"
// and map to nothing).
std::map<std::string, std::string> folder_bytes(const std::filesystem::path& dir);

}  // namespace vel::test
