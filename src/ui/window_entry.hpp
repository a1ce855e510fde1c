// The window as a module of its own. The executable carries it inside itself and opens it only
// when the window is shown, so the command line never loads the GUI toolkit's libraries. This
// header is the contract between the two halves; it includes nothing of the toolkit.
#pragma once

namespace vel::ui {

// The module's one exported symbol, a WindowEntry.
inline constexpr char WINDOW_ENTRY[] = "vel_window_main";

// main_gui behind a plain C call: it runs the window and ends the process when the window
// closes, so it does not return. `argc` must live as long as the process, as the toolkit
// requires.
using WindowEntry = int (*)(int* argc, char** argv);

}  // namespace vel::ui

extern "C" int vel_window_main(int* argc, char** argv);
