// The hash cache's file: reading it in pieces into the table (preload) and writing it whole
// through a temporary file (save), one line of JSON, byte for byte as it has always been.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "core/config/constants.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/hashing/sha256.hpp"
#include "core/json/strict_json.hpp"
#include "core/paths/paths.hpp"
#include "core/text/utf8.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace {

using OJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Reading. The file can hold 100,000 entries and must load in a fraction of a second. Parsing
// it whole as ordered_json would insert every key with a linear search, and nlohmann's own
// lexer reads one character at a time through virtual calls. So the strict reader feeds events
// to CacheBuilder, which appends each entry to the slot list: loading stays linear. The usual
// entry ({"size", "mtime_ns", "sha256"} in that order, integers and a text) is stored unpacked
// without building a document; any other value is built as its own small ordered_json.

// Reads only `game_version` and `entries` of the root object and skips everything else.
// `Loaded` is HashCache::Preloaded.
template <class Loaded>
class CacheBuilder {
  public:
    using json_type = OJson;

    explicit CacheBuilder(Loaded& out) : out_(out) {}

    void string(std::string v) {
        if (step_ == Step::ShaValue) {
            sha256_ = std::move(v);
            step_ = Step::Close;
            return;
        }
        scalar(OJson(std::move(v)));
    }

    void key(std::string k) {
        if (step_ != Step::Off) {
            if (plain_key(k)) return;
            unpack();
        }
        if (capturing()) {
            member_key_ = std::move(k);
        } else if (skip_ > 0) {
            // inside a value nobody reads
        } else if (depth_ == 1) {
            top_key_ = std::move(k);
        } else if (depth_ == 2) {
            entry_key_ = std::move(k);
        }
    }

    void scalar(OJson v) {
        if (step_ != Step::Off) {
            if (plain_value(v)) return;
            unpack();
        }
        if (capturing()) {
            add(std::move(v));
        } else if (skip_ > 0 || depth_ == 0) {
            // a value nobody reads, or a root that is not an object
        } else if (depth_ == 1) {
            if (top_key_ == "game_version") {
                target_ = Target::GameVersion;
                finish(std::move(v));
            } else if (top_key_ == "entries") {
                reset_entries(false);
            }
        } else if (depth_ == 2) {
            target_ = Target::Entry;
            finish(std::move(v));
        }
    }

    void open(bool is_object) {
        if (step_ != Step::Off) unpack();
        if (is_object && depth_ == 2 && !capturing() && skip_ == 0) {
            step_ = Step::SizeKey;  // an entry: try the usual form first
            return;
        }
        OJson container = is_object ? OJson::object() : OJson::array();
        if (capturing()) {
            OJson& parent = *stack_.back();
            if (parent.is_array()) {
                parent.push_back(std::move(container));
                stack_.push_back(&parent.back());
            } else {
                OJson& slot = parent[member_key_];
                slot = std::move(container);
                stack_.push_back(&slot);
            }
        } else if (skip_ > 0) {
            ++skip_;
        } else if (depth_ == 0) {
            if (is_object) {
                out_.root_object = true;
                depth_ = 1;
            } else {
                skip_ = 1;
            }
        } else if (depth_ == 1) {
            if (top_key_ == "entries") {
                reset_entries(is_object);
                if (is_object) {
                    depth_ = 2;
                } else {
                    skip_ = 1;
                }
            } else if (top_key_ == "game_version") {
                begin_capture(Target::GameVersion, std::move(container));
            } else {
                skip_ = 1;
            }
        } else {
            begin_capture(Target::Entry, std::move(container));
        }
    }

    void close() {
        if (step_ == Step::Close) {
            step_ = Step::Off;
            put_plain();
            return;
        }
        if (step_ != Step::Off) unpack();
        if (capturing()) {
            stack_.pop_back();
            if (stack_.empty()) finish(std::move(captured_));
        } else if (skip_ > 0) {
            --skip_;
        } else if (depth_ > 0) {
            --depth_;
        }
    }

  private:
    enum class Target { None, GameVersion, Entry };
    // Where an entry read so far still has the usual form; Off when not inside one.
    enum class Step { Off, SizeKey, SizeValue, MtimeKey, MtimeValue, ShaKey, ShaValue, Close };

    bool plain_key(const std::string& k) {
        static constexpr std::string_view names[] = {"size", "mtime_ns", "sha256"};
        const auto at = static_cast<int>(step_) - static_cast<int>(Step::SizeKey);
        if (at % 2 != 0 || at > 4 || k != names[at / 2]) return false;
        step_ = static_cast<Step>(static_cast<int>(step_) + 1);
        return true;
    }

    bool plain_value(const OJson& v) {
        if (step_ == Step::SizeValue) {
            if (v.is_number_unsigned()) {
                size_ = v.get<std::uint64_t>();
            } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
                size_ = static_cast<std::uint64_t>(v.get<std::int64_t>());
            } else {
                return false;
            }
            step_ = Step::MtimeKey;
            return true;
        }
        if (step_ == Step::MtimeValue) {
            // is_number_integer() holds for unsigned numbers too: those are asked first.
            if (v.is_number_unsigned()) {
                if (v.get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return false;
                mtime_ns_ = static_cast<std::int64_t>(v.get<std::uint64_t>());
            } else if (v.is_number_integer()) {
                mtime_ns_ = v.get<std::int64_t>();
            } else {
                return false;
            }
            step_ = Step::ShaKey;
            return true;
        }
        return false;
    }

    // The entry turned out not to have the usual form: what was read of it becomes the start
    // of an ordered_json capture, and reading goes on from there.
    void unpack() {
        const auto at = static_cast<int>(step_) - static_cast<int>(Step::SizeKey);
        step_ = Step::Off;
        OJson entry = OJson::object();
        if (at >= 2) entry["size"] = size_;
        if (at >= 4) entry["mtime_ns"] = mtime_ns_;
        if (at >= 6) entry["sha256"] = std::move(sha256_);
        if (at % 2 == 1) member_key_ = at == 1 ? "size" : at == 3 ? "mtime_ns" : "sha256";
        begin_capture(Target::Entry, std::move(entry));
    }

    bool capturing() const { return target_ != Target::None; }

    // Adds a finished value to the open container of the value being captured. A repeated
    // member keeps its first place and takes the later value, as everywhere else.
    void add(OJson v) {
        OJson& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
        } else {
            parent[member_key_] = std::move(v);
        }
    }

    void begin_capture(Target target, OJson container) {
        target_ = target;
        captured_ = std::move(container);
        stack_.assign(1, &captured_);
    }

    void finish(OJson v) {
        if (target_ == Target::GameVersion) {
            out_.game_version = std::move(v);
            out_.has_game_version = true;
        } else {
            put_entry(std::move(v));
        }
        target_ = Target::None;
    }

    // A repeated key keeps its first place and takes the later value.
    void put_entry(OJson v) {
        auto& table = out_.entries;
        table.set_other(table.claim(entry_key_), std::move(v));
    }

    void put_plain() {
        auto& table = out_.entries;
        if (const auto bytes = lower_hex_digest(sha256_)) {
            table.set_plain(table.claim(entry_key_), size_, mtime_ns_, *bytes);
            return;
        }
        // Any other digest text is kept exactly as it stands.
        OJson entry = OJson::object();
        entry["size"] = size_;
        entry["mtime_ns"] = mtime_ns_;
        entry["sha256"] = std::move(sha256_);
        put_entry(std::move(entry));
    }

    // A later `entries` member replaces an earlier one.
    void reset_entries(bool is_object) {
        out_.entries.clear();
        out_.entries_object = is_object;
    }

    Loaded& out_;
    int depth_ = 0;  // 1: inside the root object, 2: inside `entries`
    int skip_ = 0;   // nesting depth of a value that is not read
    std::string top_key_;
    std::string entry_key_;
    Target target_ = Target::None;
    OJson captured_;
    std::vector<OJson*> stack_;
    std::string member_key_;
    Step step_ = Step::Off;
    std::uint64_t size_ = 0;
    std::int64_t mtime_ns_ = 0;
    std::string sha256_;
};

// The stream library may throw on a read error (a folder at the path, for one); loading
// never fails, so every failure here just means "no file".
bool read_whole(const std::filesystem::path& p, std::string& out) {
    try {
        std::ifstream in(p, std::ios::binary);
        if (!in) return false;
        std::error_code ec;
        auto n = std::filesystem::file_size(p, ec);
        if (ec) {
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return !in.bad();
        }
        out.resize(static_cast<std::size_t>(n));
        in.read(out.data(), static_cast<std::streamsize>(n));
        out.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return false;
        // Whatever was appended since the size was taken.
        if (in.gcount() == static_cast<std::streamsize>(n)) {
            out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return !in.bad();
    } catch (const std::exception&) {
        return false;
    }
}

// Hands a file to the strict reader a few MiB at a time, checking UTF-8 as the pieces arrive:
// a cache of a million files is some 160 MB of text that never has to sit in memory whole.
class PieceReader {
  public:
    static constexpr std::size_t PIECE = 4 * CHUNK;
    // Pieces for a file whose size cannot be told; it grows to PIECE when the file is bigger.
    static constexpr std::size_t SMALL_PIECE = 64 * 1024;

    explicit PieceReader(const std::filesystem::path& p) : f_(platform::open_file(p, "rb")) {
        if (!f_) return;
        std::error_code ec;
        const auto n = std::filesystem::file_size(p, ec);
        size_ = ec ? 0 : static_cast<std::size_t>(n);
        // A small file gets a piece of its own size (one byte more, so that its end is seen in
        // the first read), not PIECE bytes set up and cleared for a few hundred.
        piece_ = ec ? SMALL_PIECE : std::min(PIECE, size_ + 1);
        buf_.reserve(piece_);
    }
    ~PieceReader() {
        if (f_) std::fclose(f_);
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    bool open() const { return f_ != nullptr; }
    std::size_t size() const { return size_; }
    // The whole file has passed through the pieces (or reading it failed).
    bool at_end() const { return eof_ || failed_; }
    // The file was read to its end without a failure, and all of it is strict UTF-8.
    bool whole_and_valid() const { return eof_ && !failed_ && checked_ == buf_.size(); }

    // Keeps the unread rest [p, end), appends the next piece behind it and points p and end at
    // the result; false when the file has nothing more (or cannot be read further).
    bool more(const char*& p, const char*& end) {
        if (eof_ || failed_) return false;
        const std::size_t keep = p ? static_cast<std::size_t>(end - p) : 0;
        const std::size_t unchecked = buf_.size() - checked_;  // a sequence cut by the piece end
        if (keep > 0) std::memmove(buf_.data(), p, keep);
        checked_ = keep - std::min(keep, unchecked);
        // The next piece fills the buffer up to its first size, so that it is never copied
        // into one twice as big for a few bytes kept; a rest of half the buffer or more (a very
        // long token) gets a whole piece behind it.
        const std::size_t piece = keep < piece_ / 2 ? piece_ - keep : piece_;
        // A file that outgrew its size (or whose size was unknown) goes on in full pieces.
        piece_ = PIECE;
        buf_.resize(keep + piece);
        const std::size_t got = std::fread(buf_.data() + keep, 1, piece, f_);
        buf_.resize(keep + got);
        if (got < piece) {
            eof_ = true;
            if (std::ferror(f_)) failed_ = true;
        }
        // Everything but a last sequence that the next piece completes is checked now.
        std::size_t upto = buf_.size();
        if (!eof_) {
            std::size_t lead = upto;
            while (lead > checked_ && upto - lead < 4 &&
                   (static_cast<unsigned char>(buf_[lead - 1]) & 0xC0) == 0x80)
                --lead;
            if (lead > checked_ && upto - lead < 4 &&
                static_cast<unsigned char>(buf_[lead - 1]) >= 0xC0)
                upto = lead - 1;
        }
        if (!is_valid_utf8(std::string_view(buf_).substr(checked_, upto - checked_)))
            failed_ = true;
        checked_ = upto;
        p = buf_.data();
        end = buf_.data() + buf_.size();
        return got > 0 && !failed_;
    }

  private:
    std::FILE* f_;
    std::size_t size_ = 0;
    std::size_t piece_ = PIECE;  // bytes the next read asks for
    BigText buf_;
    std::size_t checked_ = 0;  // bytes of buf_ known to be valid UTF-8
    bool eof_ = false;
    bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Writing: one line, ", " and ": " separators, ASCII only with lower-case \u escapes.

void write_hex4(std::string& out, unsigned v) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(v >> 12) & 0xf];
    out += digits[(v >> 8) & 0xf];
    out += digits[(v >> 4) & 0xf];
    out += digits[v & 0xf];
}

// Decodes one UTF-8 sequence at s[i]; a byte that starts no valid sequence gives U+FFFD and
// advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
        ++i;
        return 0xfffd;
    }
    i += len;
    return cp;
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Plain printable ASCII goes out in one piece.
        std::size_t run = i;
        while (run < s.size()) {
            auto b = static_cast<unsigned char>(s[run]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp = next_code_point(s, i);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                write_hex4(out, 0xd800 + static_cast<unsigned>(cp >> 10));
                write_hex4(out, 0xdc00 + static_cast<unsigned>(cp & 0x3ff));
            } else {
                write_hex4(out, static_cast<unsigned>(cp));
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    write_hex4(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

template <class N>
void append_number(std::string& out, N n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

template <class J>
void write_value(std::string& out, const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                write_string(out, it.key());
                out += ": ";
                write_value(out, it.value());
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::string:
            write_string(out, v.template get_ref<const typename J::string_t&>());
            break;
        case nlohmann::json::value_t::number_integer:
            append_number(out, v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            append_number(out, v.template get<std::uint64_t>());
            break;
        default:
            // Floating point, booleans and null: nlohmann's compact form is already ASCII.
            out += v.dump(-1, ' ', true);
    }
}

// Collects output in one big buffer and hands it to the file a CHUNK at a time, so a large
// cache costs a handful of write calls. Remembers whether any write failed.
class ChunkedWriter {
  public:
    // `expected`: about how many bytes will be written; a small file gets a small buffer.
    ChunkedWriter(std::FILE* out, std::size_t expected) : out_(out) {
        buf_.reserve(std::min(expected, CHUNK) + 4096);
    }
    std::string& buf() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= CHUNK) flush();
    }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size())
            failed_ = true;
        buf_.clear();
    }
    bool failed() const { return failed_; }

  private:
    std::FILE* out_;
    std::string buf_;
    bool failed_ = false;
};

}  // namespace

HashCache::Preloaded HashCache::preload(std::filesystem::path path) {
    Preloaded loaded;
    loaded.path = std::move(path);
    bool stopped_early = false;
    try {
        PieceReader file(loaded.path);
        if (!file.open()) return loaded;
        // A typical entry takes some 150 bytes of the file.
        loaded.entries.reserve(file.size() / 160, file.size() / 4);
        CacheBuilder<Preloaded> builder(loaded);
        const char* p = nullptr;
        const char* end = nullptr;
        if (file.more(p, end)) {
            loaded.parsed = !has_utf8_bom(std::string_view(p, end - p)) &&
                            StrictJsonReader(std::string_view(p, end - p), builder,
                                             [&file](const char*& at, const char*& stop) {
                                                 return file.more(at, stop);
                                             })
                                .parse() &&
                            file.whole_and_valid();
        }
        stopped_early = !file.at_end();
    } catch (const std::exception&) {
        loaded.parsed = false;
    }
    // Reading stopped before the end of the file: a token that reaches past the piece in
    // memory cannot be read in pieces, so such a file is read whole.
    if (loaded.parsed || !stopped_early) return loaded;
    Preloaded whole;
    whole.path = std::move(loaded.path);
    std::string text;
    if (!read_whole(whole.path, text)) return whole;
    if (has_utf8_bom(text) || !is_valid_utf8(text)) return whole;
    try {
        CacheBuilder<Preloaded> builder(whole);
        whole.parsed = StrictJsonReader(text, builder).parse();
    } catch (const std::exception&) {
        whole.parsed = false;
    }
    return whole;
}

void HashCache::save() {
    std::lock_guard lock(mu_);
    if (!dirty_) return;

    // Dropped slots are compacted away first; the order of the living entries is unchanged.
    table_.compact();

    std::filesystem::path tmp = path_;
    tmp += ".tmp";
    bool written = false;
    // A fresh file of our own: never one that a link or another writer shares.
    std::FILE* out = platform::create_exclusive(tmp);
    if (out) {
        try {
            // A typical entry takes some 160 bytes of the file.
            ChunkedWriter w(out, 160 * table_.live());
            std::string& buf = w.buf();
            buf += "{\"version\": 1, \"game_version\": ";
            if (game_version_) {
                write_value(buf, *game_version_);
            } else {
                buf += "null";
            }
            buf += ", \"entries\": {";
            bool first = true;
            for (const auto& slot : table_.slots()) {
                if (!first) buf += ", ";
                first = false;
                write_string(buf, table_.key(slot));
                buf += ": ";
                if (slot.other == PLAIN) {
                    buf += "{\"size\": ";
                    append_number(buf, slot.size);
                    buf += ", \"mtime_ns\": ";
                    append_number(buf, slot.mtime_ns);
                    buf += ", \"sha256\": \"";
                    const auto hex = digest_hex(slot.sha256);
                    buf.append(hex.data(), hex.size());
                    buf += "\"}";
                } else {
                    write_value(buf, table_.other(slot));
                }
                w.maybe_flush();
            }
            buf += "}}";
            w.flush();
            written = !w.failed();
        } catch (const std::exception&) {
            written = false;
        }
        if (std::fclose(out) != 0) written = false;
    }
    // A temporary file that did not become the cache is of no use to anyone.
    if (!written || platform::replace_file(tmp, path_)) {
        if (out) _quiet_remove(tmp);
        return;
    }
    dirty_ = false;
}

}  // namespace vel
