#include "support/signing_keys.hpp"

#include "support/temp_dir.hpp"

namespace vel::test {

const TestKey KEY_A{
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIKY69zkSL4dkqHSixlW/n2SQ34EGwnfSrC6S0c+wEV9n\n"
    "-----END PRIVATE KEY-----\n",
    "l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz0="};
const TestKey KEY_B{
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIIl1iwg6l7JIPzkztCLUPdVwD6cQudgKK9/Gbc+C1VCk\n"
    "-----END PRIVATE KEY-----\n",
    "1ZJBCa+Jo3516fY4MqV4ex7WFWvs4XuXnqqbGhdH25M="};
const TestKey KEY_UNTRUSTED{
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIMZ4stDK8uyzusXhdaq6TXc6noc2BvPyQvOQHwP6o7nN\n"
    "-----END PRIVATE KEY-----\n",
    "fQc3qzTA5ZgqYMDW01eW8Rsz5Mp21jPYsRpwIiBmWak="};

std::filesystem::path write_key(const std::filesystem::path& dir, const TestKey& key,
                                const std::string& name) {
    const std::filesystem::path file = dir / name;
    write_file(file, key.pem);
    return file;
}

std::map<std::string, std::string> folder_bytes(const std::filesystem::path& dir) {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = entry.path().lexically_relative(dir).generic_string();
        if (entry.is_directory()) {
            bytes[rel + "/"];
        } else {
            bytes[rel] = read_file(entry.path());
        }
    }
    return bytes;
}

}  // namespace vel::test
