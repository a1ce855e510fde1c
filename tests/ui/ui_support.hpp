// Helpers for the window's tests: waiting on the event loop, recording message boxes, and a
// window in a private launcher folder whose timers never fire during a test.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "ui/display_list.hpp"
#include "ui/launcher_app.hpp"

namespace vel::test {

// Runs the event loop until `done` holds or `limit` passes; returns whether it held.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Runs the events that are due now.
void settle();

struct RecordedBox {
    ui::BoxKind kind;
    std::string title, text;
};

// Options for a window in `here` whose start-up timers lie far beyond any test and whose
// message boxes land in `boxes`.
ui::LauncherOptions quiet_options(const std::filesystem::path& here,
                                  std::shared_ptr<std::vector<RecordedBox>> boxes = {});

// A window of its own in a fresh launcher folder.
struct WindowFixture {
    TempDir home{"vel-ui-home"};
    std::shared_ptr<std::vector<RecordedBox>> boxes = std::make_shared<std::vector<RecordedBox>>();
    std::unique_ptr<ui::LauncherApp> app;

    WindowFixture();
};

// The texts of a display list's text items, in z-order.
std::vector<std::string> texts_of(const ui::DisplayList& list);

}  // namespace vel::test
