// What both forms of the platform layer share: UTF-8 paths and C library failure texts.
#include "platform/platform.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace vel::platform {

namespace fs = std::filesystem;

std::string utf8_path(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string errno_text(int err) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

std::string errno_text(int err, const fs::path& p) {
    return errno_text(err) + ": '" + utf8_path(p) + "'";
}

}  // namespace vel::platform
