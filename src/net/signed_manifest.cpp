/*
 * Decides whether a downloaded manifest may be used. manifest_trust gathers keys, the serial
 * floor, the state file and the channel into a ManifestTrust. fetch_trusted_manifest downloads the
 * manifest and, with keys in force, its signature under one deadline, then hands both to
 * accept_signed_manifest, which verifies the exact bytes before parsing and then checks serial,
 * expiry and channel. Every refusal throws ManifestError through refuse. remember_manifest_serial
 * is called later, once the manifest is acted on, to raise the stored serial.
 */
#include "net/signed_manifest.hpp"

#include <system_error>
#include <utility>

#include "core/config/constants.hpp"
#include "core/paths/url.hpp"
#include "core/text/utf8.hpp"
#include "net/http.hpp"
#include "net/manifest_serial.hpp"
#include "platform/platform.hpp"
#include "vel/manifest_keys.hpp"

namespace vel {
namespace {

[[noreturn]] void refuse(const std::string& why) {
    // Never returns, so callers go on as if the failed condition held, as signed_serial does when
    // it reads *whole after the check.
    throw ManifestError(std::string(MANIFEST_REFUSED) + why);
}

void add_key_text(ManifestTrust& trust, std::string_view text) {
    // Texts that are no key are dropped silently while in_force stays set by the caller, so a list
    // of only bad keys leaves keys empty and accept_signed_manifest refuses everything.
    if (auto key = read_public_key(text)) trust.keys.push_back(*key);
}

// `manifest_serial`: a whole number, not negative.
std::int64_t signed_serial(const Json& doc) {
    const Json* serial = member(doc, "manifest_serial");
    // A missing or null serial refuses a signed manifest outright, unlike
    // remember_manifest_serial, which just stores nothing.
    if (!serial || serial->is_null()) refuse("manifest bertanda tangan tanpa manifest_serial");
    const auto whole = whole_number(*serial);
    if (!whole || *whole < 0)
        refuse("manifest_serial harus bilangan bulat tidak negatif, bukan " + text_form(*serial));
    return *whole;
}

// The lowest serial taken: the build's floor, raised by what the folder remembers. A state
// file that is there but holds no serial is no reason to take an older manifest, nor one to
// lock the player out: the floor stands, and the front end says so.
void check_serial(std::int64_t serial, const ManifestTrust& trust, TrustReport& report) {
    if (serial < trust.min_serial) {
        refuse("manifest_serial " + std::to_string(serial) +
               " lebih rendah dari batas build ini (MANIFEST_MIN_SERIAL " +
               std::to_string(trust.min_serial) + "); server mungkin menyajikan manifest lama");
    }
    // Without a state file (keys not in force or no game folder) only the build floor applies.
    if (trust.serial_file.empty()) return;
    const SerialState held = read_serial_state(trust.serial_file);
    // Equal serials pass: with 12 stored, serial 12 is taken again and serial 11 is refused.
    if (held.kind == SerialState::Kind::Held && serial < held.serial) {
        refuse("manifest_serial " + std::to_string(serial) +
               " lebih rendah dari yang sudah diterima (" + std::to_string(held.serial) +
               "); server mungkin menyajikan manifest lama");
    }
    // An unreadable state file warns instead of refusing; any other kind of state that is not Held
    // passes without a word.
    if (held.kind == SerialState::Kind::Unreadable) {
        report.warnings.push_back("Serial manifest yang tersimpan di " +
                                  platform::utf8_path(trust.serial_file) + " tidak terbaca (" +
                                  held.why + "); yang berlaku hanya batas build ini (" +
                                  std::to_string(trust.min_serial) + ")");
    }
}

void check_expiry(const Json& doc, std::chrono::system_clock::time_point now) {
    const Json* expires = member(doc, "expires");
    // No expires member, or a null one, means the manifest never expires.
    if (!expires || expires->is_null()) return;
    const std::optional<std::int64_t> at =
        expires->is_string() ? parse_utc_time(expires->get_ref<const std::string&>())
                             : std::nullopt;
    if (!at) {
        refuse("expires harus berbentuk YYYY-MM-DDTHH:MM:SSZ (UTC), bukan " + text_form(*expires));
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The expiry second itself already counts as expired: with expires at t, a check at exactly t
    // refuses.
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
    // A non-empty pin list makes the configuration's keys count for nothing, even if the pins turn
    // out unreadable.
    if (!pins.empty()) {
        // A build with keys of its own ignores the configuration's: whoever can write the
        // configuration file must not be able to swap the keys.
        trust.in_force = true;
        for (const auto& pin : pins) add_key_text(trust, pin);
    } else if (configured && !configured->is_null()) {
        // Any value turns the check on: an empty list, "", false or 0 is a mistake to be seen
        // (every manifest refused), never a quiet way of switching signing off. Null is the
        // member left out.
        trust.in_force = true;
        if (configured->is_string()) {
            add_key_text(trust, configured->get_ref<const std::string&>());
        } else if (configured->is_array()) {
            // Items that are not strings are skipped; the check stays in force even when none is
            // left.
            for (const Json& item : *configured) {
                if (item.is_string()) add_key_text(trust, item.get_ref<const std::string&>());
            }
        }
    }
    // The serial file is set only with keys in force, so unsigned runs never read or write it.
    if (trust.in_force && !game_dir.empty()) trust.serial_file = game_dir / SERIAL_NAME;
    return trust;
}

ManifestTrust manifest_trust(const Json* configured, const std::filesystem::path& game_dir,
                             const Json* configured_channel) {
    ManifestTrust trust = manifest_trust(pinned_manifest_keys(), configured, game_dir);
    // The floor and channel come from the build even when the keys come from the configuration.
    trust.min_serial = build::MANIFEST_MIN_SERIAL;
    trust.channel = build::MANIFEST_CHANNEL;
    if (trust.channel.empty() && is_set(configured_channel)) {
        if (configured_channel->is_string()) {
            // Trimmed; a text of only whitespace becomes empty and then allows any channel.
            trust.channel = trim_unicode_ws(configured_channel->get_ref<const std::string&>());
        } else {
            // A channel that is not text is not ignored: check_manifest_channel then refuses every
            // manifest.
            trust.channel_unusable = true;
        }
    }
    return trust;
}

std::string signature_address(std::string_view manifest_url) {
    std::string url = trim_unicode_ws(manifest_url);
    // The fragment goes first, so a "?" inside it is never taken for the query: "…/m.json?v=2#x"
    // becomes "…/m.json", the suffix, then "?v=2".
    if (const auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
    const auto query = url.find('?');
    url.insert(query == std::string::npos ? url.size() : query, SIGNATURE_SUFFIX);
    return url;
}

void check_manifest_channel(const Json& doc, const ManifestTrust& trust) {
    // Checked before the empty-channel return, so an unusable configured channel refuses even
    // unsigned manifests.
    if (trust.channel_unusable) refuse("manifest_channel di launcher.cfg.json bukan teks");
    if (trust.channel.empty()) return;
    const Json* channel = member(doc, "channel");
    if (!channel || channel->is_null())
        refuse("manifest tanpa channel; launcher ini hanya menerima channel " + trust.channel);
    if (!channel->is_string() || channel->get_ref<const std::string&>() != trust.channel) {
        refuse("manifest untuk channel " + text_form(*channel) +
               "; launcher ini hanya menerima channel " + trust.channel);
    }
}

Manifest fetch_trusted_manifest(std::string_view url, const ManifestTrust& trust,
                                const CancelFlag* cancel, TrustReport* report,
                                std::chrono::milliseconds deadline) {
    // Without keys only the channel is checked; no signature, serial or expiry.
    if (!trust.in_force) {
        Manifest manifest = fetch_manifest(url, cancel, MANIFEST_MAX_BYTES, deadline);
        check_manifest_channel(manifest.doc(), trust);
        return manifest;
    }
    if (!check_url(url)) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    // One deadline for both: a server that trickles the signature gains no second one.
    const Deadline until = std::chrono::steady_clock::now() + deadline;
    // Both downloads share `until`, so the signature gets only the time the manifest left over.
    const BigText body = http_get_big_retried(url, NET_TIMEOUT, MANIFEST_MAX_BYTES, cancel, until);
    const std::string signature_url = signature_address(url);
    std::string signature;
    try {
        signature =
            http_get_retried(signature_url, NET_TIMEOUT, SIGNATURE_MAX_BYTES, cancel, until);
    } catch (const HttpError& e) {
        refuse("tanda tangan " + signature_url + " tidak dapat diambil (" + e.what() + ")");
    }
    // Wall-clock time is read only after both downloads, for the expiry check.
    return accept_signed_manifest(body, signature, trust, std::chrono::system_clock::now(), report);
}

Manifest accept_signed_manifest(std::string_view body, std::string_view signature_file,
                                const ManifestTrust& trust,
                                std::chrono::system_clock::time_point now, TrustReport* report) {
    // Nothing of the document is read before its bytes are known to be the maintainers'.
    const std::optional<Signature> signature = read_signature_file(signature_file);
    if (!signature)
        refuse("berkas tanda tangan rusak (harus base64 dari 64 byte dalam satu baris)");
    if (trust.keys.empty())
        refuse("tidak ada kunci publik yang sah untuk memeriksa tanda tangan manifest");
    const PublicKey* verified = nullptr;
    // The first key that verifies is the one reported; the order of trust.keys decides between
    // keys that would both verify.
    for (const PublicKey& key : trust.keys) {
        if (verify_signature(body, *signature, key)) {
            verified = &key;
            break;
        }
    }
    if (!verified) refuse("tanda tangan tidak cocok dengan kunci yang dipercaya launcher ini");

    // Parsing begins only here, after the bytes are verified.
    Manifest manifest = read_manifest(body);
    const std::int64_t serial = signed_serial(manifest.doc());
    check_expiry(manifest.doc(), now);
    check_manifest_channel(manifest.doc(), trust);
    // The report is built even without `report`, since check_serial appends warnings to it; they
    // are then dropped.
    TrustReport found;
    check_serial(serial, trust, found);
    // `report` is overwritten only after every check has passed; a refusal leaves it untouched.
    if (report) {
        found.in_force = true;
        found.key = encode_base64(
            std::string_view(reinterpret_cast<const char*>(verified->data()), verified->size()));
        found.serial = serial;
        *report = std::move(found);
    }
    return manifest;
}

std::optional<std::string> remember_manifest_serial(const ManifestTrust& trust,
                                                    const Manifest& manifest) {
    // Nothing to store is not a failure: every skip returns nullopt, the same as a successful
    // write.
    if (!trust.in_force || trust.serial_file.empty()) return std::nullopt;
    const Json* serial = member(manifest.doc(), "manifest_serial");
    if (!serial) return std::nullopt;
    const auto whole = whole_number(*serial);
    // A serial that accept_signed_manifest would have refused is skipped silently here.
    if (!whole || *whole < 0) return std::nullopt;
    // Nothing is installed in a folder that is not there, so there is nothing to protect.
    std::error_code ec;
    if (!std::filesystem::is_directory(trust.serial_file.parent_path(), ec)) return std::nullopt;
    // The result of store_accepted_serial is passed on as it is.
    return store_accepted_serial(trust.serial_file, *whole);
}

}  // namespace vel
