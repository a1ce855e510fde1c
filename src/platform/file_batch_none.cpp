// FileBatch where the system offers no batched reads: never ready, so callers read each file
// themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vel::platform {

struct FileBatch::Impl {};

FileBatch::FileBatch() = default;
FileBatch::~FileBatch() = default;
bool FileBatch::ready() {
    return false;
}
std::size_t FileBatch::size() const {
    return 0;
}
bool FileBatch::fits(std::size_t) const {
    return false;
}
void FileBatch::add(const std::string&, std::size_t, std::size_t) {}
void FileBatch::run() {}
std::optional<std::string_view> FileBatch::bytes(std::size_t) const {
    return std::nullopt;
}
void FileBatch::clear() {}

}  // namespace vel::platform
