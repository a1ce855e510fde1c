// The window's tests run on the offscreen platform: no display, same widgets and painting.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/fonts.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vel::ui::register_bundled_fonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
