// The signature file served beside the manifest: whatever the server sends, the reader either
// refuses it or returns the 64 bytes whose one-line base64 the input is, and the check through
// OpenSSL with those bytes never misbehaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/manifest_signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto signature = vel::read_signature_file(body);
    if (signature) {
        // One canonical text per signature: the input is it, with at most one line break.
        const std::string line = vel::encode_base64(
            std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
        if (body != line && body != line + "\n" && body != line + "\r\n") std::abort();
        // A fixed key of the tests; the result does not matter, only that the call is sound.
        static const auto key =
            vel::read_public_key("l159oKb50Mh9o5SUJVAFr+qJy1yDyJ4S4g55oPn1sz0=");
        if (!key) std::abort();
        (void)vel::verify_signature(body, *signature, *key);
    }
    if (const auto decoded = vel::decode_base64(body)) {
        if (vel::encode_base64(*decoded) != body) std::abort();
    }
    if (const auto key = vel::read_public_key(body); key && body.size() < 44) std::abort();
    return 0;
}
