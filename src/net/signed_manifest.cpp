#include "net/signed_manifest.hpp"

#include <utility>

#include "core/config/constants.hpp"
#include "core/paths/url.hpp"
#include "core/text/utf8.hpp"
#include "net/http.hpp"
#include "net/manifest_serial.hpp"
#include "vel/manifest_keys.hpp"

namespace vel {
namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw ManifestError(std::string(MANIFEST_REFUSED) + why);
}

void add_key_text(ManifestTrust& trust, std::string_view text) {
    if (auto key = read_public_key(text)) trust.keys.push_back(*key);
}

// `manifest_serial`: a whole number, not negative.
std::int64_t signed_serial(const Json& doc) {
    const Json* serial = member(doc, "manifest_serial");
    if (!serial || serial->is_null()) refuse("manifest bertanda tangan tanpa manifest_serial");
    const auto whole = whole_number(*serial);
    if (!whole || *whole < 0)
        refuse("manifest_serial harus bilangan bulat tidak negatif, bukan " + text_form(*serial));
    return *whole;
}

void check_expiry(const Json& doc, std::chrono::system_clock::time_point now) {
    const Json* expires = member(doc, "expires");
    if (!expires || expires->is_null()) return;
    const std::optional<std::int64_t> at =
        expires->is_string() ? parse_utc_time(expires->get_ref<const std::string&>())
                             : std::nullopt;
    if (!at) {
        refuse("expires harus berbentuk YYYY-MM-DDTHH:MM:SSZ (UTC), bukan " + text_form(*expires));
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds >= *at) {
        refuse("manifest sudah kedaluwarsa sejak " + expires->get_ref<const std::string&>() +
               "; server mungkin menyajikan manifest lama");
    }
}

}  // namespace

std::string_view pinned_manifest_keys() {
    return build::MANIFEST_PUBLIC_KEYS;
}

ManifestTrust manifest_trust(std::string_view pinned, const Json* configured,
                             const std::filesystem::path& game_dir) {
    ManifestTrust trust;
    const std::vector<std::string> pins = split_key_list(pinned);
    if (!pins.empty()) {
        // A build with keys of its own ignores the configuration's: whoever can write the
        // configuration file must not be able to swap the keys.
        trust.in_force = true;
        for (const auto& pin : pins) add_key_text(trust, pin);
    } else if (is_set(configured)) {
        trust.in_force = true;
        if (configured->is_string()) {
            add_key_text(trust, configured->get_ref<const std::string&>());
        } else if (configured->is_array()) {
            for (const Json& item : *configured) {
                if (item.is_string()) add_key_text(trust, item.get_ref<const std::string&>());
            }
        }
    }
    if (trust.in_force && !game_dir.empty()) trust.serial_file = game_dir / SERIAL_NAME;
    return trust;
}

ManifestTrust manifest_trust(const Json* configured, const std::filesystem::path& game_dir) {
    return manifest_trust(pinned_manifest_keys(), configured, game_dir);
}

Manifest fetch_trusted_manifest(std::string_view url, const ManifestTrust& trust,
                                const CancelFlag* cancel) {
    if (!trust.in_force) return fetch_manifest(url, cancel);
    if (!check_url(url)) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    const BigText body = http_get_big_retried(url, NET_TIMEOUT, MANIFEST_MAX_BYTES, cancel);
    const std::string signature_url = trim_unicode_ws(url) + std::string(SIGNATURE_SUFFIX);
    std::string signature;
    try {
        signature = http_get_retried(signature_url, NET_TIMEOUT, SIGNATURE_MAX_BYTES, cancel);
    } catch (const HttpError& e) {
        refuse("tanda tangan " + signature_url + " tidak dapat diambil (" + e.what() + ")");
    }
    return accept_signed_manifest(body, signature, trust, std::chrono::system_clock::now());
}

Manifest accept_signed_manifest(std::string_view body, std::string_view signature_file,
                                const ManifestTrust& trust,
                                std::chrono::system_clock::time_point now) {
    // Nothing of the document is read before its bytes are known to be the maintainers'.
    const std::optional<Signature> signature = read_signature_file(signature_file);
    if (!signature)
        refuse("berkas tanda tangan rusak (harus base64 dari 64 byte dalam satu baris)");
    if (trust.keys.empty())
        refuse("tidak ada kunci publik yang sah untuk memeriksa tanda tangan manifest");
    bool verified = false;
    for (const PublicKey& key : trust.keys)
        verified = verified || verify_signature(body, *signature, key);
    if (!verified) refuse("tanda tangan tidak cocok dengan kunci yang dipercaya launcher ini");

    Manifest manifest = read_manifest(body);
    const std::int64_t serial = signed_serial(manifest.doc());
    check_expiry(manifest.doc(), now);
    if (!trust.serial_file.empty()) {
        if (const auto held = read_accepted_serial(trust.serial_file); held && serial < *held) {
            refuse("manifest_serial " + std::to_string(serial) +
                   " lebih rendah dari yang sudah diterima (" + std::to_string(*held) +
                   "); server mungkin menyajikan manifest lama");
        }
    }
    return manifest;
}

std::optional<std::string> remember_manifest_serial(const ManifestTrust& trust,
                                                    const Manifest& manifest) {
    if (!trust.in_force || trust.serial_file.empty()) return std::nullopt;
    const Json* serial = member(manifest.doc(), "manifest_serial");
    if (!serial) return std::nullopt;
    const auto whole = whole_number(*serial);
    if (!whole || *whole < 0) return std::nullopt;
    return store_accepted_serial(trust.serial_file, *whole);
}

}  // namespace vel
