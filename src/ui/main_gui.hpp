// Window mode of the program entry.
#pragma once

class QApplication;

namespace vel::ui {

// Starts the toolkit, opens the launcher window in the executable's folder and runs until the
// window is closed; then ends the process with status 0.
[[noreturn]] void main_gui(int& argc, char** argv);

// Runs the event loop until the last window closes, flushes standard output and error, and ends
// the process with status 0 at once: worker threads still running are abandoned, and no static
// destructor runs under them.
[[noreturn]] void run_until_closed(QApplication& app);

}  // namespace vel::ui
