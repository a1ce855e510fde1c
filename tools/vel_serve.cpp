// vel_serve: serves a folder read-only over HTTP on 127.0.0.1 until killed, the way the game's
// content server serves the manifest, game files and bundles.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "content_server.hpp"

namespace {

constexpr const char* USAGE =
    "usage: vel_serve [--port N] FOLDER\n"
    "\n"
    "Serves FOLDER read-only over HTTP on 127.0.0.1 (GET and HEAD) until killed.\n"
    "Prints the base address, http://127.0.0.1:PORT/, on one line once it listens.\n"
    "\n"
    "  --port N   listen on port N (default 0: a free port chosen by the system)\n"
    "  -h, --help show this help\n";

bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    port = std::stoi(text);
    return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= argc) {
                    std::cerr << "vel_serve: --port needs a number\n" << USAGE;
                    return 2;
                }
                value = argv[++i];
            } else {
                value = std::string(arg.substr(7));
            }
            if (!parse_port(value, port)) {
                std::cerr << "vel_serve: bad port: " << value << "\n";
                return 2;
            }
            continue;
        }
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
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::cerr << "vel_serve: not a folder: " << folder << "\n";
        return 2;
    }
    try {
        vel::ContentServer server(folder);
        server.run(
            port, [](int bound) { std::cout << "http://127.0.0.1:" << bound << "/" << std::endl; });
    } catch (const std::exception& e) {
        std::cerr << "vel_serve: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
