// A stand-in for the launcher in the self-update swap test: it updates its own executable
// from the offer on its command line, reports the result and exits, as the window does.
// Usage: vel_selfupdate_standin <url> <sha256> <size>
#include <iostream>
#include <string>

#include "selfupdate/self_update.hpp"

int main(int argc, char** argv) {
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
