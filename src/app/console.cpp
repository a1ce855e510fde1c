#include "app/console.hpp"

#include <unistd.h>  // isatty; mingw-w64 has it too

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

// Text from a server (a reason phrase, a version, a path) must not drive the terminal: control
// characters other than line break, carriage return and tab (C0, DEL, C1) are shown as U+FFFD.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) {
            out += "\xEF\xBF\xBD";
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void write(std::FILE* f, std::string_view raw, bool newline) {
    const std::string text = printable(raw);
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

bool out_is_terminal() {
    return isatty(fileno(stdout)) != 0;
}

LogSink log_sink() {
    return [](const std::string& message, std::string_view) { out_line(message); };
}

}  // namespace vel::console
