// Times extract_members alone: extract_bench ZIP DEST WANTED_LIST, where each line of the list
// holds "path sha256 size". Prints the seconds taken and fails unless every member installed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "update/extract.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: extract_bench ZIP DEST WANTED_LIST\n";
        return 2;
    }
    vel::WantedMap wanted;
    std::ifstream list(argv[3]);
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        vel::FileEntry entry;
        std::int64_t size = 0;
        if (!(fields >> entry.path >> entry.sha256 >> size)) continue;
        entry.size = size;
        wanted.put(entry);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result = vel::extract_members(argv[1], argv[2], wanted);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result.failed.empty() || result.done.size() != wanted.size()) {
        std::cerr << result.failed.size() << " members failed\n";
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
