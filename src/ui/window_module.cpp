// The entry of the window module: the only symbol it exports.
#include <type_traits>

#include "ui/main_gui.hpp"
#include "ui/window_entry.hpp"

static_assert(std::is_same_v<decltype(&vel_window_main), vel::ui::WindowEntry>,
              "the exported entry must match the contract the executable calls through");

extern "C" __attribute__((visibility("default"))) int vel_window_main(int* argc, char** argv) {
    vel::ui::main_gui(*argc, argv);
}
