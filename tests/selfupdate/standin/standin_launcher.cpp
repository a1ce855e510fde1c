// A stand-in for the launcher in the self-update swap test: it updates its own executable
// from the offer on its command line, reports the result and exits, as the window does.
// Usage: vel_selfupdate_standin <url> <sha256> <size>
// Started without arguments (as the helper script restarts the new build), it leaves a mark
// beside itself: "<its own path>.ran", holding that path.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/platform.hpp"
#include "selfupdate/self_update.hpp"

int main(int argc, char** argv) {
    vel::platform::prepare_console();
    if (argc == 1) {
        const auto self = vel::platform::executable_path();
        auto mark = self;
        mark += ".ran";
        std::FILE* f = vel::platform::open_file(mark, "wb");
        if (f == nullptr) return 1;
        const std::string text = vel::platform::utf8_path(self);
        std::fwrite(text.data(), 1, text.size(), f);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (argc != 4) {
        std::cerr << "usage: vel_selfupdate_standin <url> <sha256> <size>\n";
        return 2;
    }
    const vel::SelfUpdateInfo info{"9.9.9", argv[1], argv[2], std::stoll(argv[3])};
    const auto failure = vel::apply_self_update(
        info, [](const std::string& message, std::string_view) { std::cout << message << "\n"; });
    if (failure) {
        std::cerr << *failure << "\n";
        return 1;
    }
    return 0;
}
