// A stand-in for the game, started by MAIN in the window's tests and in the demo. In its working
// folder it writes a growing heartbeat count to "game.beat" every 50 ms until a file "quit"
// appears (a minute at most), then writes "game.ended". A plain program, so that every system
// starts it as it starts the real game, and a heartbeat, so that liveness needs no process ids.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main() {
    std::error_code ec;
    for (int beat = 1; beat <= 1200 && !std::filesystem::exists("quit", ec); ++beat) {
        // A reader may hold the file for a moment; that beat is simply missed.
        std::ofstream("game.beat", std::ios::trunc) << beat;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ofstream("game.ended") << "ended\n";
    return 0;
}
