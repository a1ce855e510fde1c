// vel_serve: serves a folder read-only over HTTP on 127.0.0.1 until killed, the way the game's
// content server serves the manifest, game files and bundles.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "content_server.hpp"
#include "platform/platform.hpp"

namespace {

constexpr const char* USAGE =
    "usage: vel_serve [--bind ADDR] [--port N] [--rate KIB] [--delay-ms MS] FOLDER\n"
    "\n"
    "Serves FOLDER read-only over HTTP on 127.0.0.1 (GET and HEAD) until killed.\n"
    "Prints the base address, http://127.0.0.1:PORT/, on one line once it listens.\n"
    "For trials only: a real content server is a web server such as nginx.\n"
    "\n"
    "  --bind ADDR  listen on ADDR instead of 127.0.0.1, to try the launcher from a\n"
    "             second computer: this computer's address on the network, or 0.0.0.0\n"
    "             (every address); anyone who reaches it can read FOLDER\n"
    "  --port N   listen on port N (default 0: a free port chosen by the system)\n"
    "  --rate KIB send each answer at most KIB KiB a second (default: no limit), to\n"
    "             watch a download's progress\n"
    "  --delay-ms MS  hold every answer MS milliseconds before it goes out, as a\n"
    "             server far away does (default 0)\n"
    "  -h, --help show this help\n";

// A whole decimal number of at most `digits` digits.
bool parse_number(const std::string& text, std::size_t digits, std::uint64_t& value) {
    // The digit cap is checked before std::stoull, so the conversion never sees more than nine
    // digits and cannot throw. A sign, a space or an empty text fails.
    if (text.empty() || text.size() > digits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // "\n" line ends on every system (whoever reads the address line splits it at "\n"), and
    // the folder's name as UTF-8 also where argv holds the ANSI code page.
    vel::platform::prepare_console();
    const std::vector<std::string> args = vel::platform::program_arguments(argc, argv);
    const int count = static_cast<int>(args.size());
    std::uint64_t port = 0;
    std::uint64_t rate_kib = 0;
    std::uint64_t delay_ms = 0;
    std::string folder;
    std::string address = "127.0.0.1";
    for (int i = 0; i < count; ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--bind" || arg.rfind("--bind=", 0) == 0) {
            if (arg == "--bind" && i + 1 >= count) {
                std::cerr << "vel_serve: --bind needs an address\n" << USAGE;
                return 2;
            }
            // substr(7) drops the seven characters of "--bind=".
            address = arg == "--bind" ? args[++i] : std::string(arg.substr(7));
            if (address.empty()) {
                std::cerr << "vel_serve: --bind needs an address\n" << USAGE;
                return 2;
            }
            continue;
        }
        // --name VALUE or --name=VALUE, a number.
        bool known = false;
        // Each entry pairs an option with its digit cap and the variable it fills. The caps limit
        // --port to 99999 before the range test, --rate to 999999999 KiB and --delay-ms to 999999
        // ms.
        for (const auto& [name, digits, target] :
             {std::tuple{std::string_view("--port"), std::size_t{5}, &port},
              std::tuple{std::string_view("--rate"), std::size_t{9}, &rate_kib},
              std::tuple{std::string_view("--delay-ms"), std::size_t{6}, &delay_ms}}) {
            if (arg != name && arg.rfind(std::string(name) + "=", 0) != 0) continue;
            known = true;
            std::string value;
            if (arg == name) {
                if (i + 1 >= count) {
                    std::cerr << "vel_serve: " << name << " needs a number\n" << USAGE;
                    return 2;
                }
                value = args[++i];
            } else {
                value = std::string(arg.substr(name.size() + 1));
            }
            // Only the port gets a range check beyond its digit cap; "--port=70000" passes five
            // digits but is refused as over 65535.
            if (!parse_number(value, digits, *target) || (target == &port && port > 65535)) {
                // substr(2) strips the leading dashes, giving for example "bad port: 70000".
                std::cerr << "vel_serve: bad " << name.substr(2) << ": " << value << "\n";
                return 2;
            }
        }
        if (known) continue;
        // A second positional argument, or any argument of two or more characters that starts with
        // '-', is refused; a lone "-" can still name the folder.
        if (!folder.empty() || (arg.size() > 1 && arg[0] == '-')) {
            std::cerr << "vel_serve: unexpected argument: " << arg << "\n" << USAGE;
            return 2;
        }
        folder = std::string(arg);
    }
    if (folder.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    const std::filesystem::path root = vel::platform::path_from_utf8(folder);
    std::error_code ec;
    // ec keeps is_directory from throwing, and an error counts as not a folder.
    if (!std::filesystem::is_directory(root, ec)) {
        std::cerr << "vel_serve: not a folder: " << folder << "\n";
        return 2;
    }
    try {
        vel::ContentServer server(root);
        server.set_address(address);
        // Converts KiB to bytes a second; 0 stays 0, the default that the help describes as no
        // limit.
        server.set_rate(rate_kib * 1024);
        server.set_delay(std::chrono::milliseconds(delay_ms));
        // Port 0 lets the system choose a free port. std::endl flushes, so a reader waiting for
        // the address line gets it as soon as the server listens.
        server.run(static_cast<int>(port), [&server, &address](int) {
            std::cout << server.url() << std::endl;
            if (address == "0.0.0.0" || address == "::")
                std::cerr << "vel_serve: listening on every address of this computer; others "
                             "reach it under this computer's own address and the same port\n";
        });
    } catch (const std::exception& e) {
        std::cerr << "vel_serve: " << e.what() << "\n";
        return 1;
    }
    // Reached only when run returns normally; a thrown error gives 1 and argument errors give 2.
    return 0;
}
