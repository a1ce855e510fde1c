#include "core/files/whole_file.hpp"

#include <cerrno>
#include <cstdio>

#include "core/paths/paths.hpp"
#include "platform/platform.hpp"

namespace vel {

std::optional<std::string> write_whole_file(const std::filesystem::path& target,
                                            std::string_view bytes) {
    return write_whole_file(target, [bytes](std::string& piece) {
        piece.assign(bytes);
        return false;
    });
}

std::optional<std::string> write_whole_file(const std::filesystem::path& target,
                                            const std::function<bool(std::string& piece)>& next) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    // Created anew, never through a link or into another writer's file; a stale temporary
    // (or a link in its place) goes first.
    _quiet_remove(tmp);
    errno = 0;
    std::FILE* f = platform::create_new_file(tmp);
    if (f == nullptr) return platform::errno_text(errno == 0 ? EIO : errno, tmp);
    // errno only counts where a call says it failed (a successful call may leave it set).
    int err = 0;
    std::string piece;
    for (bool more = true; more && err == 0;) {
        piece.clear();
        more = next(piece);
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
            err = errno == 0 ? EIO : errno;
    }
    errno = 0;
    // A full disk often shows only when the buffered rest goes out at close.
    if (std::fclose(f) != 0 && err == 0) err = errno == 0 ? EIO : errno;
    if (err != 0) {
        _quiet_remove(tmp);
        return platform::errno_text(err, tmp);
    }
    if (auto failure = platform::replace_file(tmp, target)) {
        _quiet_remove(tmp);
        return failure;
    }
    return std::nullopt;
}

}  // namespace vel
