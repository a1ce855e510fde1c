// A strict JSON reader (RFC 8259 grammar, as strict as nlohmann's parser) that reports what it
// reads to a handler, and a handler that builds a nlohmann document from it.
//
// nlohmann's own lexer reads one character at a time through virtual calls: a 14 MB manifest
// or a 16 MB hash cache took half a second. This reader works on the text in place.
//
// The text must already be valid UTF-8 (callers check that first); only escapes and control
// bytes are examined here. Numbers take the types nlohmann gives them: integers without a sign
// are unsigned, negative ones signed, integers out of range and everything else floating point.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vel {

// Deeper nesting counts as a failure; no real document comes near it, and it bounds the
// recursion of reading and writing.
inline constexpr int STRICT_JSON_MAX_DEPTH = 256;

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// For a text read in pieces: called with the unread rest [p, end) of the text so far, it may
// move that rest elsewhere and append what follows, updating both pointers; false at the end.
using JsonMoreText = std::function<bool(const char*& p, const char*& end)>;

template <class Handler>
class StrictJsonReader {
  public:
    // Without `more`, `text` is the whole document. With it, `more` is asked for the next
    // piece at the start of a value or member whenever fewer than REFILL_AT bytes are left, so
    // a token (or a run of blanks) longer than REFILL_AT fails to parse.
    static constexpr std::ptrdiff_t REFILL_AT = 1 << 20;

    StrictJsonReader(std::string_view text, Handler& h, JsonMoreText more = {})
        : p_(text.data()), end_(text.data() + text.size()), h_(h), more_(std::move(more)) {}

    // The whole text must be exactly one value with optional white space around it.
    bool parse() {
        skip_ws();
        if (!value()) return false;
        for (;;) {
            skip_ws();
            if (p_ != end_) return false;
            if (!more_ || !more_(p_, end_)) return true;
        }
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void refill() {
        if (more_ && end_ - p_ < REFILL_AT && !more_(p_, end_)) more_ = nullptr;
    }

    bool value() {
        refill();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return container(true);
            case '[':
                return container(false);
            case '"':
                if (!string(text_)) return false;
                h_.string(std::move(text_));
                return true;
            case 't':
                return literal("true") && (h_.scalar(typename Handler::json_type(true)), true);
            case 'f':
                return literal("false") && (h_.scalar(typename Handler::json_type(false)), true);
            case 'n':
                return literal("null") && (h_.scalar(typename Handler::json_type(nullptr)), true);
            default:
                return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // An object or an array: members or values separated by commas, then the closing bracket.
    bool container(bool is_object) {
        if (++depth_ > STRICT_JSON_MAX_DEPTH) return false;
        const char close = is_object ? '}' : ']';
        ++p_;
        h_.open(is_object);
        skip_ws();
        if (p_ < end_ && *p_ == close) {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (!(is_object ? member() : value())) return false;
                skip_ws();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ != close) return false;
                ++p_;
                break;
            }
        }
        h_.close();
        --depth_;
        return true;
    }

    bool member() {
        refill();
        if (p_ == end_ || *p_ != '"' || !string(text_)) return false;
        h_.key(std::move(text_));
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_ws();
        return value();
    }

    bool hex4(char32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // True when one of the 8 bytes in `w` is a quote, a backslash or a control byte.
    static bool special_byte(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        const auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        return (zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\')) |
                ((w - ones * 0x20) & ~w & highs)) != 0;
    }

    // The text is already known to be valid UTF-8; only escapes and control bytes matter.
    bool string(std::string& out) {
        ++p_;
        out.clear();
        for (;;) {
            const char* start = p_;
            // Paths and digests are long runs of plain bytes: eight at a time.
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                if (special_byte(w)) break;
                p_ += 8;
            }
            while (p_ < end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            out.append(start, p_);
            if (p_ == end_) return false;
            char c = *p_++;
            if (c == '"') return true;
            if (c != '\\' || p_ == end_) return false;  // a raw control character
            switch (*p_++) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xdc00 && cp <= 0xdfff) return false;  // a lone low surrogate
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        char32_t low;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    bool number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_)) ++p_;
        } else {
            return false;
        }
        bool integral = true;
        bool negative_exponent = false;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (integral) {
            // Integers that fit stay integers; larger ones become floating point.
            if (*start == '-') {
                std::int64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    h_.scalar(typename Handler::json_type(v));
                    return true;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    h_.scalar(typename Handler::json_type(v));
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow to infinity is not a JSON number.
            if (!negative_exponent) return false;
            d = *start == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != p_) {
            return false;
        }
        h_.scalar(typename Handler::json_type(d));
        return true;
    }

    const char* p_;
    const char* end_;
    Handler& h_;
    JsonMoreText more_;
    int depth_ = 0;
    std::string text_;
};

// Builds a document of type J (nlohmann::json or ordered_json) from a reader's events.
// A repeated member keeps the later value, as nlohmann's parser does.
template <class J>
class JsonDomBuilder {
  public:
    using json_type = J;

    void string(std::string v) { scalar(J(std::move(v))); }
    void key(std::string k) { key_ = std::move(k); }

    void scalar(J v) {
        if (stack_.empty()) {
            result_ = std::move(v);
        } else if (stack_.back()->is_array()) {
            stack_.back()->template get_ref<typename J::array_t&>().push_back(std::move(v));
        } else {
            (*stack_.back())[key_] = std::move(v);
        }
    }

    void open(bool is_object) {
        J container = is_object ? J::object() : J::array();
        J* slot;
        if (stack_.empty()) {
            result_ = std::move(container);
            slot = &result_;
        } else if (stack_.back()->is_array()) {
            auto& items = stack_.back()->template get_ref<typename J::array_t&>();
            items.push_back(std::move(container));
            slot = &items.back();
        } else {
            slot = &((*stack_.back())[key_] = std::move(container));
        }
        stack_.push_back(slot);
    }

    void close() { stack_.pop_back(); }

    J take() { return std::move(result_); }

  private:
    J result_;
    std::vector<J*> stack_;  // the open containers, innermost last
    std::string key_;
};

// The document, or nothing when `text` is not exactly one JSON value (or nests deeper than
// STRICT_JSON_MAX_DEPTH).
template <class J>
std::optional<J> parse_strict_json(std::string_view text) {
    JsonDomBuilder<J> builder;
    if (!StrictJsonReader(text, builder).parse()) return std::nullopt;
    return builder.take();
}

}  // namespace vel
