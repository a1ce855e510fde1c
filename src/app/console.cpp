#include "app/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace vel::console {

namespace {

// The engine reports on the thread that called it, so today only the main thread prints; the
// lock keeps every line whole should another thread ever write.
std::mutex& out_mutex() {
    static std::mutex mu;
    return mu;
}

void write(std::FILE* f, std::string_view text, bool newline) {
    std::lock_guard<std::mutex> lock(out_mutex());
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
    if (newline) std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

void out_raw(std::string_view text) {
    write(stdout, text, false);
}
void err_raw(std::string_view text) {
    write(stderr, text, false);
}
void out_line(std::string_view text) {
    write(stdout, text, true);
}
void err_line(std::string_view text) {
    write(stderr, text, true);
}

LogSink log_sink() {
    return [](const std::string& message, std::string_view) { out_line(message); };
}

}  // namespace vel::console
