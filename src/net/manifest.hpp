// The manifest document: retrieval, shape check, and the acceptance rule of every element.
// Every place that reads a manifest member goes through these functions.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "core/json/json_values.hpp"
#include "core/paths/path_set.hpp"
#include "core/run/cancel.hpp"
#include "net/file_item_rules.hpp"
#include "platform/big_memory.hpp"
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

// The chunk index of a big file: a file of its own at chunk_index_path(sha256), named by its
// digest, whose SHA-256 and size the file's entry gives (so a signed manifest covers it).
struct ChunkIndexRef {
    std::string sha256;  // 64 lower-case hex
    std::int64_t size = 0;
    bool operator==(const ChunkIndexRef&) const = default;
};

// "chunk-index/<sha256>.cidx", relative to base_url.
std::string chunk_index_path(std::string_view sha256);

// The `chunk_index` member of a file element: an object whose `sha256` is 64 lower-case hex
// digits and whose `size` is a whole number above 0; anything else is no index (the file is
// still accepted and downloaded whole).
std::optional<ChunkIndexRef> accept_chunk_index(const Json* sha256, const Json* size);

// One accepted element of `files`. `reason` is set by planning ("hilang" or "beda").
struct FileEntry {
    std::string path;                   // safe_relpath form
    std::string sha256;                 // 64 lower-case hex, taken as written
    std::optional<std::int64_t> size;   // when the manifest gives a whole number
    std::optional<std::string> bundle;  // normalised bundle path, when it names one
    std::string reason;
    std::optional<ChunkIndexRef> chunk_index;
};

// File item rules: object, safe path, exact hex digest, last segment not protected.
std::optional<FileEntry> accept_file_item(const Json& element);

// The elements of `files`, each held as the few facts the launcher reads of it (normalised
// path, digest, size, bundle) instead of a JSON object: a manifest of a million files takes
// some 80 bytes per file plus its paths. Element i answers exactly as the element itself would
// to accept_file_item, item_bundle and the path and size rules.
class ManifestFiles {
  public:
    void add(const Json& element);
    // The same from the members that the rules read (nullptr: absent; every rule treats an
    // absent member, null and a container alike), for a reader that builds no element.
    struct Fields {
        bool object = false;
        const Json* path = nullptr;
        const Json* sha256 = nullptr;
        const Json* size = nullptr;
        const Json* bundle = nullptr;
        // `sha256` and `size` of a `chunk_index` object.
        const Json* index_sha256 = nullptr;
        const Json* index_size = nullptr;
    };
    void add(const Fields& fields);
    void clear();
    void reserve(std::size_t elements, std::size_t path_bytes);

    std::size_t size() const { return items_.size(); }
    // Bytes of all normalised paths together.
    std::size_t path_bytes() const { return paths_.size(); }
    bool is_object(std::size_t i) const { return items_[i].flags & OBJECT; }
    // The normalised `path` when it is a text that safe_relpath accepts.
    std::optional<std::string_view> path(std::size_t i) const;
    // Passes every file item rule; then path(), sha256() and whole_size() make its entry.
    bool accepted(std::size_t i) const { return items_[i].flags & ACCEPTED; }
    // The rule an element fails (file_item_rules.hpp), nothing when it is accepted.
    std::optional<FileRefusal> refusal(std::size_t i) const;
    // path(), or for an element refused for its path the `path` text as written (for naming
    // it, never as a file); nothing when `path` is no text.
    std::optional<std::string_view> written_path(std::size_t i) const;
    // The 64 lower-case hex characters of an accepted element's digest.
    std::array<char, 64> sha256(std::size_t i) const;
    // The same digest as its 32 bytes.
    const DigestBytes& sha256_bytes(std::size_t i) const { return items_[i].sha256; }
    std::optional<std::int64_t> whole_size(std::size_t i) const;
    // `size` read as any JSON number (bundle member bytes), else nothing.
    std::optional<double> number_size(std::size_t i) const;
    // As item_bundle.
    std::optional<std::string_view> bundle(std::size_t i) const;
    // The file entry of an accepted element.
    FileEntry entry(std::size_t i) const;

  private:
    enum Flag : std::uint8_t {
        OBJECT = 1,
        PATH = 2,
        ACCEPTED = 4,
        WHOLE_SIZE = 8,
        NUMBER_SIZE = 16,
        WRITTEN_PATH = 32,  // path_at/path_len hold a refused `path` as written
    };
    static constexpr std::uint32_t NO_BUNDLE = 0xffffffff;
    struct Item {
        std::uint64_t path_at = 0;  // in paths_
        std::uint32_t path_len = 0;
        std::uint32_t bundle = NO_BUNDLE;  // in bundles_
        union {
            std::int64_t whole;
            double number;
        } size{0};
        DigestBytes sha256{};
        std::uint8_t flags = 0;
        std::uint8_t refusal = 0;  // a FileRefusal, when not ACCEPTED
        // 6 bytes of padding follow (64 in all): room for a small optional reference, such as
        // the number of a chunk index kept beside the items, without growing the record.
    };
    static_assert(sizeof(Item) == 64);

    BigVector<Item> items_;
    BigText paths_;  // every normalised path, back to back
    std::vector<std::string> bundles_;
    std::unordered_map<std::string, std::uint32_t> bundle_ids_;
    // Only big files have one: kept aside, by element.
    std::unordered_map<std::size_t, ChunkIndexRef> indexes_;
};

// One accepted element of `bundles`: safe path, digest trimmed + lower-cased and hex.
struct BundleItem {
    std::string path;
    std::string sha256;
    std::optional<std::int64_t> size;
};

// An offered launcher build, as the `launcher_update` rules accept it against the running
// version (compared as trimmed text, never ordered).
struct LauncherOffer {
    std::string version;
    std::string url;
    std::string sha256;
    std::optional<std::int64_t> size;
};

// A fetched manifest, accepted once: the elements of `files` in ManifestFiles, and every other
// member that the update steps and the front ends act on in its typed form, taken by the rules
// of the functions below. Made from a document implicitly, so that a JSON document serves
// wherever a manifest is asked for.
class Manifest {
  public:
    Manifest();
    Manifest(Json doc);  // NOLINT(google-explicit-constructor): documents stand in for manifests
    Manifest(Json doc, ManifestFiles files);

    // The document as received, except that its `files` is an empty array: for the checks of
    // signed manifests and members no step reads.
    const Json& doc() const { return doc_; }
    const ManifestFiles& files() const { return files_; }
    // The accepted elements of `bundles`, in manifest order (accept_bundle_item).
    const std::vector<BundleItem>& bundles() const { return bundles_; }
    // The path of every element of `bundles`, accepted or not, as the address report names it:
    // nothing when it has no `path` that safe_relpath accepts.
    const std::vector<std::optional<std::string>>& bundle_paths() const { return bundle_paths_; }
    // As manifest_base_url.
    const std::string& base_url() const { return base_url_; }
    // `game_version` and `total_files` as written (null included); nullptr when absent.
    const Json* game_version() const { return game_version_ ? &*game_version_ : nullptr; }
    const Json* total_files() const { return total_files_ ? &*total_files_ : nullptr; }
    // As accept_launcher_update.
    std::optional<LauncherOffer> launcher_offer(std::string_view running_version) const;
    // As manifest_game_exe.
    const Json* game_exe() const { return game_exe_ ? &*game_exe_ : nullptr; }
    // The news feed's `slides_url` as written; nullptr when absent.
    const Json* slides_url() const { return slides_url_ ? &*slides_url_ : nullptr; }

  private:
    void take_members();

    Json doc_;
    ManifestFiles files_;
    std::vector<BundleItem> bundles_;
    std::vector<std::optional<std::string>> bundle_paths_;
    std::string base_url_;
    std::optional<Json> game_version_;
    std::optional<Json> total_files_;
    std::optional<LauncherOffer> launcher_offer_;  // its version not yet compared
    std::optional<Json> game_exe_;
    std::optional<Json> slides_url_;
};

// The longest a manifest fetch takes as a whole, its signature included: a server that trickles
// just enough to pass every wait must not hold a check for ever. A 20 MB manifest (some 100,000
// files) still arrives over a line of 300 kbit/s.
inline constexpr std::chrono::milliseconds MANIFEST_DEADLINE = std::chrono::minutes(10);

// check_url, http_get, strict UTF-8 (a BOM is a parse failure), JSON, then an object whose
// `files` is an array. A set `cancel` stops the request at once and raises Cancelled; a body
// not complete within `deadline` is a time-out (HttpError).
Manifest fetch_manifest(std::string_view url, const CancelFlag* cancel = nullptr,
                        std::size_t max_bytes = MANIFEST_MAX_BYTES,
                        std::chrono::milliseconds deadline = MANIFEST_DEADLINE);

// The checks of fetch_manifest after the request, on a body already received: valid UTF-8
// without a byte-order mark, JSON, an object whose `files` is an array. The elements of `files`
// are read one at a time into ManifestFiles, never as a whole document. Raises ManifestError
// with the parser's message, or with MANIFEST_SHAPE_TEXT.
Manifest read_manifest(std::string_view body);

// The `bundle` of a file element read as a file entry reads it (nothing when not set, not a
// text or number, or refused by safe_relpath). Used for bundle membership too.
std::optional<std::string> item_bundle(const Json& element);

// The path of every element of `files` that passes the path rules, accepted or not: a path the
// manifest names is never unlisted, and never serves as another file's temporary file. With
// `key`, each path is held as key(path) instead (a form compared without regard to case).
PathSet listed_paths(const Manifest& manifest, std::string (*key)(std::string_view) = nullptr);

// The rules of an element of `bundles`.
std::optional<BundleItem> accept_bundle_item(const Json& element);

// `base_url` trimmed; empty when not set or not a text.
std::string manifest_base_url(const Json& manifest);

// The base with every trailing "/" removed and exactly one appended.
std::string download_base(std::string_view base);

// download_base(base) + percent-encoded relative path.
std::string download_address(std::string_view base, std::string_view rel);

// The `launcher_update` block's offer when it differs from `running_version`.
std::optional<LauncherOffer> accept_launcher_update(const Json& manifest,
                                                    std::string_view running_version);

// The game's executable as the manifest names it: the set `exe` of a `launcher` object, of
// whatever kind (a value that is no text names a file that cannot exist). Nothing when the
// manifest names none.
const Json* manifest_game_exe(const Json& manifest);

}  // namespace vel
