// The news slides feed: a small JSON document on the content server, read into slide records.
// No Qt here: the window runs this on a loader thread and hands the result to its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr std::size_t SLIDES_MAX_ITEMS = 12;  // feed items looked at, skipped ones too
inline constexpr std::size_t SLIDE_TITLE_MAX = 120;  // code points, not bytes
inline constexpr std::size_t SLIDE_TEXT_MAX = 240;
// A real feed is a few kilobytes; a broken or hostile server must not fill the memory.
inline constexpr std::size_t SLIDES_FEED_MAX_BYTES = 4U * 1024U * 1024U;
inline constexpr std::chrono::milliseconds SLIDES_FEED_TIMEOUT{10000};

struct SlideRecord {
    std::string title;  // cut to SLIDE_TITLE_MAX, not trimmed; may be empty
    std::string text;   // cut to SLIDE_TEXT_MAX, not trimmed; may be empty
    std::string image;  // trimmed; always passes check_url
};

// Slides of a feed body (bytes as received): an array of items, or an object whose "slides"
// is one. Anything unreadable gives an empty list; a bad item is skipped alone.
std::vector<SlideRecord> read_slides_feed(std::string_view body);

// GETs the feed (the time-out bounds connecting and each wait) and reads it. Never fails:
// an unusable address, any network failure, a body over SLIDES_FEED_MAX_BYTES or a bad
// document give an empty list.
std::vector<SlideRecord> fetch_slides(std::string_view url,
                                      std::chrono::milliseconds timeout = SLIDES_FEED_TIMEOUT);

}  // namespace vel
