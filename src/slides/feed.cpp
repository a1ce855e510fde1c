/*
 * Turns a slides feed body into slide records. fetch_slides streams the body over HTTP under a
 * size cap, then hands it to read_slides_feed, which checks the encoding, parses strict JSON and
 * passes at most SLIDES_MAX_ITEMS items to read_item. An item gives a record only when its image
 * is a string that passes check_url once trimmed.
 */
#include "slides/feed.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/json/json_values.hpp"
#include "core/json/strict_json.hpp"
#include "core/paths/url.hpp"
#include "core/text/utf8.hpp"
#include "net/http.hpp"

namespace vel {

namespace {

// Not set gives the empty text; a string stays as it is; anything else its textual form.
std::string text_of(const Json* value) {
    if (!is_set(value)) return {};
    return text_form(*value);
}

std::optional<SlideRecord> read_item(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const Json* image = member(item, "image");
    // Only a string can be an address; a number or an object never is.
    if (!image || !image->is_string()) return std::nullopt;
    std::string address = trim_unicode_ws(image->get_ref<const std::string&>());
    if (!check_url(address)) return std::nullopt;
    SlideRecord slide;
    slide.title = std::string(utf8_prefix(text_of(member(item, "title")), SLIDE_TITLE_MAX));
    slide.text = std::string(utf8_prefix(text_of(member(item, "text")), SLIDE_TEXT_MAX));
    slide.image = std::move(address);
    return slide;
}

}  // namespace

std::vector<SlideRecord> read_slides_feed(std::string_view body) {
    // A byte order mark or invalid UTF-8 rejects the whole body before any parsing.
    if (has_utf8_bom(body) || !is_valid_utf8(body)) return {};
    std::optional<Json> doc = parse_strict_json<Json>(body);
    if (!doc) return {};
    // A top-level array is the list itself; for an object only "slides" counts.
    const Json* items = doc->is_object() ? member(*doc, "slides") : &*doc;
    if (!items || !items->is_array()) return {};

    std::vector<SlideRecord> slides;
    // The cap counts items looked at, not kept: with 15 items and 3 bad ones among the first 12, 9
    // slides come back.
    const std::size_t n = std::min(items->size(), SLIDES_MAX_ITEMS);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto slide = read_item((*items)[i])) slides.push_back(std::move(*slide));
    }
    return slides;
}

std::vector<SlideRecord> fetch_slides(std::string_view url, std::chrono::milliseconds timeout) {
    try {
        if (!check_url(url)) return {};
        std::string body;
        bool too_big = false;
        StreamCallbacks callbacks;
        callbacks.on_piece = [&](std::string_view piece) {
            // The piece that would cross the limit is refused, so body never exceeds
            // SLIDES_FEED_MAX_BYTES; too_big empties the result even when http_stream reports
            // success.
            if (body.size() + piece.size() > SLIDES_FEED_MAX_BYTES) {
                too_big = true;
                return false;
            }
            body.append(piece);
            return true;
        };
        if (!http_stream(url, callbacks, timeout) || too_big) return {};
        return read_slides_feed(body);
    } catch (...) {
        // Slides are optional: every failure is an empty feed.
        return {};
    }
}

}  // namespace vel
