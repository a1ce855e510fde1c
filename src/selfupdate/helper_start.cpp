/*
 * Writes the helper script's bytes to disk and turns each stream failure into the platform layer's
 * error text; a stream that fails without setting errno is reported as EIO.
 */
#include "selfupdate/helper_start.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// A stream that failed without saying why counts as an input/output error.
std::string file_error(int err, const fs::path& p) {
    return platform::errno_text(err == 0 ? EIO : err, p);
}

}  // namespace

std::optional<std::string> write_helper_script(const fs::path& path, const std::string& text) {
    // errno is cleared before each step, so a value left by an earlier call is never reported.
    errno = 0;
    std::FILE* raw = platform::open_file(path, "wb");
    if (raw == nullptr) return file_error(errno, path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        return file_error(errno, path);
    errno = 0;
    // release() takes the stream from the guard so fclose runs once and its result, which covers
    // the final flush, is checked; the guard closes it only on the early returns.
    if (std::fclose(file.release()) != 0) return file_error(errno, path);
    return std::nullopt;
}

}  // namespace vel
