// The manifest document: retrieval, shape check, and the acceptance rule of every element.
// Every place that reads a manifest member goes through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/cancel.hpp"
#include "core/json_values.hpp"
#include "vel/build_config.hpp"

namespace vel {

// Raised by fetch_manifest for an address it refuses, a body that is not strict UTF-8 / JSON,
// and a document of the wrong shape. HTTP failures pass through as HttpError.
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view MANIFEST_URL_TEXT = "URL manifest harus http:// atau https://";
inline constexpr std::string_view MANIFEST_SHAPE_TEXT =
    "Isi manifest tidak sesuai bentuk yang diharapkan";

// Largest manifest body read (a build setting): an endless body ends there with a failure.
inline constexpr std::size_t MANIFEST_MAX_BYTES =
    static_cast<std::size_t>(build::MANIFEST_MAX_BYTES);

// check_url, http_get, strict UTF-8 (a BOM is a parse failure), JSON, then an object whose
// `files` is an array. A set `cancel` stops the request at once and raises Cancelled.
Json fetch_manifest(std::string_view url, const CancelFlag* cancel = nullptr,
                    std::size_t max_bytes = MANIFEST_MAX_BYTES);

// The checks of fetch_manifest after the request, on a body already received.
Json read_manifest(std::string_view body);

// One accepted element of `files`. `reason` is set by planning ("hilang" or "beda").
struct FileEntry {
    std::string path;                   // safe_relpath form
    std::string sha256;                 // 64 lower-case hex, taken as written
    std::optional<std::int64_t> size;   // when the manifest gives a whole number
    std::optional<std::string> bundle;  // normalised bundle path, when it names one
    std::string reason;
};

// File item rules: object, safe path, exact hex digest, last segment not protected.
std::optional<FileEntry> accept_file_item(const Json& element);

// The `bundle` of a file element read as a file entry reads it (nothing when not set, not a
// text or number, or refused by safe_relpath). Used for bundle membership too.
std::optional<std::string> item_bundle(const Json& element);

// The path of every element of `files` that passes the path rules, accepted or not: a path the
// manifest names is never unlisted, and never serves as another file's temporary file.
std::unordered_set<std::string> listed_paths(const Json& manifest);

// One accepted element of `bundles`: safe path, digest trimmed + lower-cased and hex.
struct BundleItem {
    std::string path;
    std::string sha256;
    std::optional<std::int64_t> size;
};
std::optional<BundleItem> accept_bundle_item(const Json& element);

// `base_url` trimmed; empty when not set or not a text.
std::string manifest_base_url(const Json& manifest);

// The base with every trailing "/" removed and exactly one appended.
std::string download_base(std::string_view base);

// download_base(base) + percent-encoded relative path.
std::string download_address(std::string_view base, std::string_view rel);

// An offered launcher build, as the `launcher_update` rules accept it against the running
// version (compared as trimmed text, never ordered).
struct LauncherOffer {
    std::string version;
    std::string url;
    std::string sha256;
    std::optional<std::int64_t> size;
};
std::optional<LauncherOffer> accept_launcher_update(const Json& manifest,
                                                    std::string_view running_version);

// The game's executable as the manifest names it: the set `exe` of a `launcher` object, of
// whatever kind (a value that is no text names a file that cannot exist). Nothing when the
// manifest names none.
const Json* manifest_game_exe(const Json& manifest);

}  // namespace vel
