// Manifest retrieval and the acceptance rule of every element the launcher reads.
#include "net/manifest.hpp"

#include "core/paths.hpp"
#include "core/protect.hpp"
#include "core/strict_json.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "net/http.hpp"

namespace vel {
namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string_view last_segment(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::optional<std::int64_t> size_of(const Json& element) {
    const Json* size = member(element, "size");
    if (!size) return std::nullopt;
    return whole_number(*size);
}

// The normalised `path` of a file or bundle element; nothing when the element is no object or
// its path is not a text that safe_relpath accepts.
std::optional<std::string> item_path(const Json& element) {
    const Json* path = member(element, "path");
    if (!path || !path->is_string()) return std::nullopt;
    return safe_relpath(*path);
}

// Text form of a member, or the empty text when it is absent or null (a broken offer, not a
// version or address named "null").
std::string member_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && !value->is_null() ? text_form(*value) : std::string();
}

}  // namespace

Json fetch_manifest(std::string_view url, const CancelFlag* cancel, std::size_t max_bytes) {
    if (!check_url(url)) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    return read_manifest(http_get(url, NET_TIMEOUT, max_bytes, cancel));
}

Json read_manifest(std::string_view body) {
    // nlohmann would step over a byte-order mark silently; the document must not start with one.
    if (has_utf8_bom(body)) throw ManifestError("Unexpected UTF-8 BOM: line 1 column 1 (char 0)");
    if (!is_valid_utf8(body)) throw ManifestError("'utf-8' codec can't decode the manifest");
    // The strict reader builds the same document as nlohmann, several times faster; whatever
    // it refuses is parsed again by nlohmann, whose message names the fault.
    std::optional<Json> parsed = parse_strict_json<Json>(body);
    // nlohmann takes a NUL byte for the end of its input and would accept what stands before it;
    // JSON has no place for one outside a string, and inside it must be escaped.
    if (!parsed && body.find('\0') != std::string_view::npos)
        throw ManifestError("NUL byte at char " + std::to_string(body.find('\0')));
    if (!parsed) {
        try {
            parsed = Json::parse(body);
        } catch (const Json::exception& e) {
            throw ManifestError(e.what());
        }
    }
    Json doc = std::move(*parsed);
    const Json* files = member(doc, "files");
    if (!doc.is_object() || !files || !files->is_array())
        throw ManifestError(std::string(MANIFEST_SHAPE_TEXT));
    return doc;
}

std::optional<FileEntry> accept_file_item(const Json& element) {
    auto rel = item_path(element);
    if (!rel) return std::nullopt;
    // Taken exactly as written: upper case or blanks refuse the element.
    const Json* sha = member(element, "sha256");
    if (!sha || !sha->is_string() || !is_hex_digest(sha->get_ref<const std::string&>()))
        return std::nullopt;
    if (is_protected_name(last_segment(*rel))) return std::nullopt;

    FileEntry entry;
    entry.path = std::move(*rel);
    entry.sha256 = sha->get<std::string>();
    entry.size = size_of(element);
    entry.bundle = item_bundle(element);
    return entry;
}

std::optional<std::string> item_bundle(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const Json* bundle = member(element, "bundle");
    if (!is_set(bundle)) return std::nullopt;
    if (!bundle->is_string() && !bundle->is_number()) return std::nullopt;
    return safe_relpath(std::string_view(text_form(*bundle)));
}

std::unordered_set<std::string> listed_paths(const Json& manifest) {
    std::unordered_set<std::string> listed;
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array()) return listed;
    listed.reserve(files->size());
    for (const Json& element : *files) {
        if (auto rel = item_path(element)) listed.insert(std::move(*rel));
    }
    return listed;
}

std::optional<BundleItem> accept_bundle_item(const Json& element) {
    auto rel = item_path(element);
    if (!rel) return std::nullopt;
    const Json* sha = member(element, "sha256");
    if (!sha) return std::nullopt;
    // Unlike file items, bundle digests are forgiven blanks and upper case.
    std::string digest = ascii_lower(trim_unicode_ws(text_form(*sha)));
    if (!is_hex_digest(digest)) return std::nullopt;

    BundleItem item;
    item.path = std::move(*rel);
    item.sha256 = std::move(digest);
    item.size = size_of(element);
    return item;
}

std::string manifest_base_url(const Json& manifest) {
    const Json* base = member(manifest, "base_url");
    if (!is_set(base) || !base->is_string()) return {};
    return trim_unicode_ws(base->get_ref<const std::string&>());
}

std::string download_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out += '/';
    return out;
}

std::string download_address(std::string_view base, std::string_view rel) {
    return download_base(base) + percent_encode_path(rel);
}

std::optional<LauncherOffer> accept_launcher_update(const Json& manifest,
                                                    std::string_view running_version) {
    const Json* offer = member(manifest, "launcher_update");
    if (!offer || !offer->is_object()) return std::nullopt;
    std::string version = trim_unicode_ws(member_text(*offer, "version"));
    // Difference only: versions are not ordered, so an older build is offered too.
    if (version.empty() || version == trim_unicode_ws(running_version)) return std::nullopt;
    std::string url = trim_unicode_ws(member_text(*offer, "url"));
    std::string sha = ascii_lower(trim_unicode_ws(member_text(*offer, "sha256")));
    if (!check_url(url) || !is_hex_digest(sha)) return std::nullopt;

    LauncherOffer result;
    result.version = std::move(version);
    result.url = std::move(url);
    result.sha256 = std::move(sha);
    result.size = size_of(*offer);
    return result;
}

const Json* manifest_game_exe(const Json& manifest) {
    const Json* launcher = member(manifest, "launcher");
    if (!launcher || !launcher->is_object()) return nullptr;
    const Json* exe = member(*launcher, "exe");
    return is_set(exe) ? exe : nullptr;
}

}  // namespace vel
