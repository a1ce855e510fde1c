// Manifest retrieval and the acceptance rule of every element the launcher reads.
#include "net/manifest.hpp"

#include <utility>

#include "core/hashing/sha256.hpp"
#include "core/json/strict_json.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "core/text/utf8.hpp"
#include "net/file_item_rules.hpp"
#include "net/http.hpp"

namespace vel {
namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<std::int64_t> size_of(const Json& element) {
    const Json* size = member(element, "size");
    if (!size) return std::nullopt;
    return whole_number(*size);
}

// The normalised `path` of a file or bundle element, from its `path` member: nothing when that
// is absent or not a text that safe_relpath accepts.
std::optional<std::string> path_value(const Json* path) {
    if (!path || !path->is_string()) return std::nullopt;
    return safe_relpath(*path);
}

std::optional<std::string> item_path(const Json& element) {
    return path_value(member(element, "path"));
}

// A file element's bundle, from its `bundle` member.
std::optional<std::string> bundle_value(const Json* bundle) {
    if (!is_set(bundle)) return std::nullopt;
    if (!bundle->is_string() && !bundle->is_number()) return std::nullopt;
    return safe_relpath(std::string_view(text_form(*bundle)));
}

// Builds the manifest document from the strict reader's events, except for the elements of the
// root's `files` array: of those only the members that the rules read are kept, as scalars,
// and handed to ManifestFiles element by element. No document of an element is built.
class ManifestReader {
  public:
    using json_type = Json;

    explicit ManifestReader(ManifestFiles& files) : files_(files) {}

    void key(std::string k) {
        if (element_depth_ > 0) {
            if (element_depth_ == 1) field_ = field_of(k);
            if (element_depth_ == 2 && in_index_) index_field_ = index_field_of(k);
            return;
        }
        if (depth_ == 1) top_key_ = k;
        doc_.key(std::move(k));
    }

    void string(std::string v) { scalar(Json(std::move(v))); }

    void scalar(Json v) {
        if (element_depth_ > 0) {
            if (element_depth_ == 1 && element_object_ && field_ != NO_FIELD)
                fields_[field_] = std::move(v);
            if (element_depth_ == 2 && in_index_ && index_field_ != NO_FIELD)
                fields_[index_field_] = std::move(v);
        } else if (in_files_) {
            files_.add(ManifestFiles::Fields{});  // an element that is no object
        } else {
            // A later `files` member replaces an earlier one.
            if (root_member_of("files")) files_.clear();
            doc_.scalar(std::move(v));
        }
    }

    void open(bool is_object) {
        if (element_depth_ > 0) {
            // A container as a member's value reads like an absent member.
            if (element_depth_ == 1 && element_object_ && field_ != NO_FIELD)
                fields_[field_] = nullptr;
            // The members of a `chunk_index` object (a later one replaces an earlier one).
            if (element_depth_ == 1) {
                in_index_ = element_object_ && field_ == CHUNK_INDEX && is_object;
                if (in_index_) fields_[INDEX_SHA256] = fields_[INDEX_SIZE] = nullptr;
                index_field_ = NO_FIELD;
            } else if (element_depth_ == 2 && in_index_ && index_field_ != NO_FIELD) {
                fields_[index_field_] = nullptr;
            }
            ++element_depth_;
            return;
        }
        if (in_files_) {
            element_object_ = is_object;
            field_ = NO_FIELD;
            in_index_ = false;
            for (Json& field : fields_) field = nullptr;
            element_depth_ = 1;
            return;
        }
        if (root_member_of("files")) {
            files_.clear();
            in_files_ = !is_object;
        }
        if (depth_ == 0) root_object_ = is_object;
        doc_.open(is_object);
        ++depth_;
    }

    void close() {
        if (element_depth_ > 0) {
            if (--element_depth_ == 1) in_index_ = false;
            if (element_depth_ == 0) {
                const auto at = [this](int f) {
                    return fields_[f].is_null() ? nullptr : &fields_[f];
                };
                files_.add(ManifestFiles::Fields{element_object_, at(PATH), at(SHA256), at(SIZE),
                                                 at(BUNDLE), at(INDEX_SHA256), at(INDEX_SIZE)});
            }
            return;
        }
        in_files_ = false;  // only the files array itself closes here while reading it
        doc_.close();
        --depth_;
    }

    Json take() { return doc_.take(); }

  private:
    enum Field {
        PATH,
        SHA256,
        SIZE,
        BUNDLE,
        CHUNK_INDEX,  // an object: its members go to the two below
        INDEX_SHA256,
        INDEX_SIZE,
        FIELDS,
        NO_FIELD = FIELDS
    };

    static int field_of(std::string_view key) {
        if (key == "path") return PATH;
        if (key == "sha256") return SHA256;
        if (key == "size") return SIZE;
        if (key == "bundle") return BUNDLE;
        if (key == "chunk_index") return CHUNK_INDEX;
        return NO_FIELD;
    }
    static int index_field_of(std::string_view key) {
        if (key == "sha256") return INDEX_SHA256;
        if (key == "size") return INDEX_SIZE;
        return NO_FIELD;
    }

    bool root_member_of(std::string_view key) const {
        return depth_ == 1 && root_object_ && top_key_ == key;
    }

    ManifestFiles& files_;
    JsonDomBuilder<Json> doc_;
    int depth_ = 0;          // open containers of the document
    int element_depth_ = 0;  // open containers of the element being read
    bool root_object_ = false;
    bool in_files_ = false;  // directly inside the root's `files` array
    std::string top_key_;
    bool element_object_ = false;
    int field_ = NO_FIELD;   // the member whose value comes next
    bool in_index_ = false;  // directly inside the element's `chunk_index` object
    int index_field_ = NO_FIELD;
    Json fields_[FIELDS];
};

// Text form of a member, or the empty text when it is absent or null (a broken offer, not a
// version or address named "null").
std::string member_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && !value->is_null() ? text_form(*value) : std::string();
}

// The `launcher_update` block as its rules accept it, but for the comparison with the running
// version.
std::optional<LauncherOffer> launcher_offer_of(const Json& manifest) {
    const Json* offer = member(manifest, "launcher_update");
    if (!offer || !offer->is_object()) return std::nullopt;
    std::string version = trim_unicode_ws(member_text(*offer, "version"));
    if (version.empty()) return std::nullopt;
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

// Difference only: versions are not ordered, so an older build is offered too.
std::optional<LauncherOffer> other_version(const std::optional<LauncherOffer>& offer,
                                           std::string_view running_version) {
    if (!offer || offer->version == trim_unicode_ws(running_version)) return std::nullopt;
    return offer;
}

}  // namespace

Manifest fetch_manifest(std::string_view url, const CancelFlag* cancel, std::size_t max_bytes,
                        std::chrono::milliseconds deadline) {
    if (!check_url(url)) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    return read_manifest(http_get_big_retried(url, NET_TIMEOUT, max_bytes, cancel,
                                              std::chrono::steady_clock::now() + deadline));
}

Manifest read_manifest(std::string_view body) {
    // nlohmann would step over a byte-order mark silently; the document must not start with one.
    if (has_utf8_bom(body)) throw ManifestError("Unexpected UTF-8 BOM: line 1 column 1 (char 0)");
    if (!is_valid_utf8(body)) throw ManifestError("'utf-8' codec can't decode the manifest");
    // The strict reader takes the elements of `files` one at a time into their compact form,
    // several times faster than nlohmann and without a document of them; whatever it refuses
    // is parsed again by nlohmann, whose message names the fault.
    ManifestFiles files;
    // A file element takes at least some 90 bytes of text; reserving by that estimate costs
    // address space only, never memory that is not written.
    files.reserve(body.size() / 90, body.size() / 3);
    std::optional<Json> doc;
    {
        ManifestReader reader(files);
        if (StrictJsonReader(body, reader).parse()) doc = reader.take();
    }
    const bool strict = doc.has_value();
    // nlohmann takes a NUL byte for the end of its input and would accept what stands before it;
    // JSON has no place for one outside a string, and inside it must be escaped.
    if (!strict && body.find('\0') != std::string_view::npos)
        throw ManifestError("NUL byte at char " + std::to_string(body.find('\0')));
    if (!strict) {
        files.clear();
        try {
            doc = Json::parse(body);
        } catch (const Json::exception& e) {
            throw ManifestError(e.what());
        }
    }
    const Json* list = member(*doc, "files");
    if (!doc->is_object() || !list || !list->is_array())
        throw ManifestError(std::string(MANIFEST_SHAPE_TEXT));
    if (strict) return Manifest(std::move(*doc), std::move(files));
    // Read by nlohmann: the elements are still in the document.
    return Manifest(std::move(*doc));
}

std::optional<FileEntry> accept_file_item(const Json& element) {
    // One place for the rules: the compact form of a manifest's elements.
    ManifestFiles one;
    one.add(element);
    if (!one.accepted(0)) return std::nullopt;
    return one.entry(0);
}

std::optional<std::string> item_bundle(const Json& element) {
    return bundle_value(member(element, "bundle"));
}

PathSet listed_paths(const Manifest& manifest, std::string (*key)(std::string_view)) {
    PathSet listed;
    const ManifestFiles& files = manifest.files();
    listed.reserve(files.size(), files.path_bytes());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto rel = files.path(i)) {
            if (key) {
                listed.insert(key(*rel));
            } else {
                listed.insert(*rel);
            }
        }
    }
    return listed;
}

// ---------------------------------------------------------------------------------------------
// ManifestFiles

void ManifestFiles::add(const Json& element) {
    const Json* index = member(element, "chunk_index");
    const bool index_object = index && index->is_object();
    add(Fields{element.is_object(), member(element, "path"), member(element, "sha256"),
               member(element, "size"), member(element, "bundle"),
               index_object ? member(*index, "sha256") : nullptr,
               index_object ? member(*index, "size") : nullptr});
}

std::string chunk_index_path(std::string_view sha256) {
    return "chunk-index/" + std::string(sha256) + ".cidx";
}

std::optional<ChunkIndexRef> accept_chunk_index(const Json* sha256, const Json* size) {
    if (!sha256 || !sha256->is_string() || !size) return std::nullopt;
    const auto bytes = lower_hex_digest(sha256->get_ref<const std::string&>());
    const auto whole = whole_number(*size);
    if (!bytes || !whole || *whole <= 0) return std::nullopt;
    return ChunkIndexRef{sha256->get<std::string>(), *whole};
}

void ManifestFiles::add(const Fields& fields) {
    Item item;
    if (fields.object) item.flags |= OBJECT;
    const FileItemJudgement judged = judge_file_item(fields.object, fields.path, fields.sha256);
    const auto hold_path = [&](std::string_view text, Flag kind) {
        item.flags |= kind;
        item.path_at = paths_.size();
        item.path_len = static_cast<std::uint32_t>(text.size());
        paths_ += text;
    };
    if (judged.path) {
        hold_path(*judged.path, PATH);
    } else if (judged.refusal == FileRefusal::UnsafePath) {
        // Kept only to name the refused element.
        hold_path(fields.path->get_ref<const std::string&>(), WRITTEN_PATH);
    }
    if (!judged.refusal) {
        item.flags |= ACCEPTED;
        item.sha256 = *judged.sha256;
    } else {
        item.refusal = static_cast<std::uint8_t>(*judged.refusal);
    }
    if (const Json* size = fields.size) {
        if (auto whole = whole_number(*size)) {
            item.flags |= WHOLE_SIZE;
            item.size.whole = *whole;
        } else if (size->is_number()) {
            item.flags |= NUMBER_SIZE;
            item.size.number = size->get<double>();
        }
    }
    if (auto bundle = bundle_value(fields.bundle)) {
        auto [it, fresh] = bundle_ids_.try_emplace(std::move(*bundle),
                                                   static_cast<std::uint32_t>(bundles_.size()));
        if (fresh) bundles_.push_back(it->first);
        item.bundle = it->second;
    }
    if (auto index = accept_chunk_index(fields.index_sha256, fields.index_size))
        indexes_.emplace(items_.size(), std::move(*index));
    items_.push_back(item);
}

void ManifestFiles::clear() {
    items_.clear();
    paths_.clear();
    bundles_.clear();
    bundle_ids_.clear();
    indexes_.clear();
}

void ManifestFiles::reserve(std::size_t elements, std::size_t path_bytes) {
    items_.reserve(elements);
    paths_.reserve(path_bytes);
}

std::optional<std::string_view> ManifestFiles::path(std::size_t i) const {
    const Item& item = items_[i];
    if (!(item.flags & PATH)) return std::nullopt;
    return std::string_view(paths_).substr(item.path_at, item.path_len);
}

std::optional<FileRefusal> ManifestFiles::refusal(std::size_t i) const {
    if (items_[i].flags & ACCEPTED) return std::nullopt;
    return static_cast<FileRefusal>(items_[i].refusal);
}

std::optional<std::string_view> ManifestFiles::written_path(std::size_t i) const {
    const Item& item = items_[i];
    if (!(item.flags & (PATH | WRITTEN_PATH))) return std::nullopt;
    return std::string_view(paths_).substr(item.path_at, item.path_len);
}

std::array<char, 64> ManifestFiles::sha256(std::size_t i) const {
    return digest_hex(items_[i].sha256);
}

std::optional<std::int64_t> ManifestFiles::whole_size(std::size_t i) const {
    if (!(items_[i].flags & WHOLE_SIZE)) return std::nullopt;
    return items_[i].size.whole;
}

std::optional<double> ManifestFiles::number_size(std::size_t i) const {
    const Item& item = items_[i];
    if (item.flags & WHOLE_SIZE) return static_cast<double>(item.size.whole);
    if (item.flags & NUMBER_SIZE) return item.size.number;
    return std::nullopt;
}

std::optional<std::string_view> ManifestFiles::bundle(std::size_t i) const {
    if (items_[i].bundle == NO_BUNDLE) return std::nullopt;
    return std::string_view(bundles_[items_[i].bundle]);
}

FileEntry ManifestFiles::entry(std::size_t i) const {
    FileEntry entry;
    entry.path = std::string(*path(i));
    const auto hex = sha256(i);
    entry.sha256.assign(hex.data(), hex.size());
    entry.size = whole_size(i);
    if (auto b = bundle(i)) entry.bundle = std::string(*b);
    if (const auto index = indexes_.find(i); index != indexes_.end())
        entry.chunk_index = index->second;
    return entry;
}

Manifest::Manifest() : doc_(Json::object()) {}

Manifest::Manifest(Json doc) : doc_(std::move(doc)) {
    if (doc_.is_object()) {
        if (const auto it = doc_.find("files"); it != doc_.end() && it->is_array()) {
            files_.reserve(it->size(), 0);
            for (const Json& element : *it) files_.add(element);
            *it = Json::array();
        }
    }
    take_members();
}

Manifest::Manifest(Json doc, ManifestFiles files) : doc_(std::move(doc)), files_(std::move(files)) {
    take_members();
}

void Manifest::take_members() {
    if (const Json* bundles = member(doc_, "bundles"); bundles && bundles->is_array()) {
        bundle_paths_.reserve(bundles->size());
        for (const Json& element : *bundles) {
            const Json* path = member(element, "path");
            bundle_paths_.push_back(path ? safe_relpath(*path) : std::nullopt);
            if (auto item = accept_bundle_item(element)) bundles_.push_back(std::move(*item));
        }
    }
    base_url_ = manifest_base_url(doc_);
    const auto copy = [this](std::string_view key) -> std::optional<Json> {
        if (const Json* value = member(doc_, key)) return *value;
        return std::nullopt;
    };
    game_version_ = copy("game_version");
    total_files_ = copy("total_files");
    slides_url_ = copy("slides_url");
    if (const Json* exe = manifest_game_exe(doc_)) game_exe_ = *exe;
    launcher_offer_ = launcher_offer_of(doc_);
}

std::optional<LauncherOffer> Manifest::launcher_offer(std::string_view running_version) const {
    return other_version(launcher_offer_, running_version);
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
    return other_version(launcher_offer_of(manifest), running_version);
}

const Json* manifest_game_exe(const Json& manifest) {
    const Json* launcher = member(manifest, "launcher");
    if (!launcher || !launcher->is_object()) return nullptr;
    const Json* exe = member(*launcher, "exe");
    return is_set(exe) ? exe : nullptr;
}

}  // namespace vel
