/*
 * Tests the launcher's main window with gtest on real Qt widgets. A fixture built on WindowFixture
 * shows the shared app and calls test::settle before any check runs, and two helpers turn widgets
 * into window-relative rectangles and background colour names. The tests check the fixed geometry
 * and the starting fields. They also cover the news/activity card and its history, the status line
 * and bars, the message-box hook and the version chip. say, log, set_status and port().post are
 * queued rather than run at once, so those tests poll with test::wait_for before reading the
 * result.
 */
#include "ui/launcher_app.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/temp_dir.hpp"
#include "ui/bar.hpp"
#include "ui/header.hpp"
#include "ui/palette.hpp"
#include "ui/rbtn.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

using test::WindowFixture;

// Each test's window is shown and settled in the constructor, so geometry and visibility checks
// read laid-out widgets rather than default sizes.
struct Window : ::testing::Test, WindowFixture {
    // A reference into the fixture's app; it is valid only while the fixture lives.
    LauncherApp& w = *app;

    Window() {
        w.show();
        test::settle();
    }

    // Maps the widget's own origin into window coordinates and keeps its size. For example, a
    // widget at (10, 5) inside a parent at (24, 123) gives a rectangle at (34, 128).
    QRect place(const QWidget* widget) const {
        return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size());
    }
    // Reads the colour of the widget's background role as a "#rrggbb" name, so it can be compared
    // directly with the C_ palette strings.
    std::string colour_of(const QWidget* widget) const {
        return widget->palette().color(widget->backgroundRole()).name().toStdString();
    }
};

TEST_F(Window, FixedSizeAndTitle) {
    EXPECT_EQ(w.windowTitle(), "Vellmora Launcher");
    EXPECT_EQ(w.size(), QSize(900, 640));
    EXPECT_EQ(w.minimumSize(), QSize(900, 640));
    EXPECT_EQ(w.maximumSize(), QSize(900, 640));
    // Minimum and maximum are both 900 by 640, so this resize request must leave the size
    // unchanged.
    w.resize(1000, 700);
    test::settle();
    EXPECT_EQ(w.size(), QSize(900, 640));
    EXPECT_EQ(colour_of(&w), C_PANEL);
}

TEST_F(Window, RegionsAndTheirPlaces) {
    EXPECT_EQ(place(w.head), QRect(0, 0, 900, 104));
    // Buttons: from the right edge leftwards, 10 pixels apart, 18 above the bottom.
    EXPECT_EQ(place(w.btn_play), QRect(876 - 190, 622 - 46, 190, 46));
    // Worked from the play button: its right edge is 876 (900 - 24) and its bottom is 622 (640 -
    // 18). So play spans x 686..875, check starts at 686 - 10 - 140 = 536, and cancel starts at
    // 536 - 10 - 110 = 416.
    EXPECT_EQ(place(w.btn_check), QRect(876 - 190 - 10 - 140, 622 - 46, 140, 46));
    EXPECT_EQ(place(w.btn_cancel), QRect(876 - 190 - 10 - 140 - 10 - 110, 622 - 46, 110, 46));
    EXPECT_EQ(w.btn_play->kind(), "primary");
    EXPECT_EQ(w.btn_check->kind(), "accent");
    EXPECT_EQ(w.btn_cancel->kind(), "danger");
    EXPECT_EQ(w.btn_play->font(), pick_font(12, "bold"));
    EXPECT_EQ(w.btn_check->font(), w.f_btn);
    EXPECT_EQ(w.btn_check->text(), "PERIKSA");
    EXPECT_TRUE(w.btn_play->enabled());
    EXPECT_TRUE(w.btn_check->enabled());
    EXPECT_FALSE(w.btn_cancel->enabled());

    // Bars: 782 by 7, one above the other, 14 above the button row.
    const QRect file = place(w.bar_file), total = place(w.bar_total);
    EXPECT_EQ(file.size(), QSize(782, 7));
    EXPECT_EQ(total.size(), QSize(782, 7));
    EXPECT_EQ(file.left(), total.left());
    // Both bars must sit inside the 24..876 band that the card and buttons also keep.
    EXPECT_GT(file.left(), 24);
    EXPECT_LE(file.right(), 876);
    EXPECT_EQ(w.bar_file->colour(), C_ORANGE);
    EXPECT_EQ(w.bar_total->colour(), C_GREEN);
    EXPECT_EQ(place(w.status).left(), 24);
    EXPECT_EQ(w.status->text(), "Siap.");
    EXPECT_LT(place(w.status).bottom(), file.top());

    // The card: 24 from the sides, 18 below the header, 6 above the status line, with a
    // 1-pixel border and a 5-pixel stripe; the inner column is 845 wide.
    const QRect column = place(w.card_column->parentWidget());
    // The column's left edge is 30: the 24-pixel side margin, the 1-pixel card border and the
    // 5-pixel stripe. Its top is 123: the 104-pixel header, an 18-pixel gap and the border.
    EXPECT_EQ(column.left(), 24 + 1 + 5);
    EXPECT_EQ(column.width(), 845);
    EXPECT_EQ(column.top(), 104 + 18 + 1);
    // QRect::bottom is the last pixel row, so the first +1 gives the exclusive edge; then come the
    // 1-pixel border and the 6-pixel gap to the status line.
    EXPECT_EQ(column.bottom() + 1 + 1 + 6, place(w.status).top());
    // The stripe starts at x 25, just inside the border, and runs the full height of the column.
    EXPECT_EQ(place(w.accent), QRect(25, 123, 5, column.height()));
    EXPECT_EQ(colour_of(w.accent), C_ORANGE);

    // The text view: 4 pixels short of the column's right edge, 12 above its bottom.
    const QRect text = place(w.text);
    EXPECT_EQ(text.left(), column.left());
    EXPECT_EQ(text.right() + 4, column.right());
    EXPECT_EQ(text.bottom() + 12, column.bottom());
    EXPECT_LT(place(w.head_lbl).bottom(), text.top());
    EXPECT_EQ(place(w.head_lbl).left(), column.left() + 18);
    // The slide area starts hidden.
    EXPECT_FALSE(w.slide_wrap->isVisible());
}

TEST_F(Window, FieldsAtStart) {
    // Both folders come from the fixture's home directory, not from where the test binary lives.
    EXPECT_EQ(w.here, home.path());
    EXPECT_EQ(w.game_dir, home.path());
    EXPECT_FALSE(w.busy);
    EXPECT_FALSE(w.cancel_evt->is_set());
    // manifest, plan and cache are tested in boolean context, so each must start empty before any
    // check has run.
    EXPECT_FALSE(w.manifest);
    EXPECT_FALSE(w.plan);
    EXPECT_FALSE(w.cache);
    EXPECT_FALSE(w.full_verify);
    EXPECT_TRUE(w._said.empty());
    EXPECT_EQ(w.f_body, pick_font(10));
    EXPECT_EQ(w.f_small, pick_font(9));
    EXPECT_EQ(w.f_btn, pick_font(10, "bold"));
    EXPECT_EQ(w.f_mono, pick_font(9, "normal", true));
    // phase is static and maps the phase keys used during a run to the labels the window shows.
    EXPECT_EQ(LauncherApp::phase("check"), "Memeriksa pembaruan");
    EXPECT_EQ(LauncherApp::phase("download"), "Mengunduh berkas game");
    EXPECT_EQ(LauncherApp::phase("extract"), "Mengekstrak");
    EXPECT_EQ(LauncherApp::phase("tidy"), "Merapikan");
    EXPECT_EQ(LauncherApp::phase("ready"), "Siap dimainkan");
}

// Uses its own folder instead of the fixture, because the configuration file must exist before the
// window is constructed and reads it.
TEST(WindowFolder, ConfigurationComesFromTheInjectedFolder) {
    test::TempDir home("vel-ui-home");
    test::write_file(home / "launcher.cfg.json", R"({"full_verify": "no", "discord_url": "x"})");
    LauncherApp w(test::quiet_options(home.path()));
    EXPECT_TRUE(w.full_verify);  // a set value turns the flag on
    EXPECT_EQ(*config_value(w.cfg, "discord_url"), "x");
    EXPECT_EQ(w.game_dir, home.path());
}

// The whole card text at start, one block per line and each ending in a newline. Block 0 is the
// title, block 1 is body text, blocks 2 and 4 are empty, and blocks 3 and 5 are muted.
const char* const NEWS_TEXT =
    "Siap dimainkan\n"
    "Launcher memeriksa pembaruan sendiri saat dibuka. Tekan MAIN kalau sudah siap.\n"
    "\n"
    "Semua berkas game disimpan di folder yang sama dengan launcher ini. Kalau ingin "
    "memindahkannya, pindahkan seluruh foldernya sekaligus.\n"
    "\n"
    "Pemeriksaan kedua jauh lebih cepat. Hasilnya disimpan, dan hanya berkas yang benar-benar "
    "berubah yang dihitung ulang.\n";

// Colour, bold, point size and block spacing of the card's line `n`.
struct LineLook {
    std::string colour;
    bool bold;
    int size;
    double above, below;
};

// Looks only at the first fragment of block n, so a line that mixes formats reports the format of
// its opening run.
LineLook line_look(const QTextEdit* text, int n) {
    const QTextBlock block = text->document()->findBlockByNumber(n);
    const QTextCharFormat chars = block.begin().fragment().charFormat();
    return {chars.foreground().color().name().toStdString(), chars.font().bold(),
            chars.font().pointSize(), block.blockFormat().topMargin(),
            block.blockFormat().bottomMargin()};
}

TEST_F(Window, NewsViewAtStart) {
    EXPECT_EQ(w.view, View::news);
    EXPECT_EQ(w.head_lbl->text(), "KABAR TERBARU");
    EXPECT_EQ(w.head->link_text(), "catatan perubahan \u00bb");
    EXPECT_EQ(w.card_text(), NEWS_TEXT);
    const LineLook title = line_look(w.text, 0);
    EXPECT_EQ(title.colour, "#a5561b");
    EXPECT_TRUE(title.bold);
    EXPECT_EQ(title.size, 13);
    EXPECT_EQ(title.above, 8);
    EXPECT_EQ(title.below, 2);
    const LineLook body = line_look(w.text, 1);
    EXPECT_EQ(body.colour, C_TEXT);
    EXPECT_FALSE(body.bold);
    EXPECT_EQ(body.size, 10);
    EXPECT_EQ(body.above, 1);
    EXPECT_EQ(body.below, 3);
    EXPECT_EQ(line_look(w.text, 3).colour, C_MUTED);
    EXPECT_EQ(line_look(w.text, 5).colour, C_MUTED);
    EXPECT_TRUE(w.text->isReadOnly());
    EXPECT_EQ(w.text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.text->frameShape(), QFrame::NoFrame);
}

TEST_F(Window, EmptyActivityViewAndToggling) {
    // _toggle_view acts at once, unlike say, so its results can be checked without waiting.
    w._toggle_view();
    EXPECT_EQ(w.view, View::log);
    EXPECT_EQ(w.head_lbl->text(), "AKTIVITAS");
    EXPECT_EQ(w.head->link_text(), "\u00ab kabar terbaru");
    EXPECT_EQ(colour_of(w.accent), C_GREEN);
    EXPECT_EQ(w.card_text(), "Belum ada kegiatan.\n");
    EXPECT_EQ(line_look(w.text, 0).colour, C_MUTED);
    w._toggle_view();
    EXPECT_EQ(w.view, View::news);
    EXPECT_EQ(colour_of(w.accent), C_ORANGE);
    EXPECT_EQ(w.card_text(), NEWS_TEXT);
    // The header's view link does the same.
    w.head->press_at(w.head->items().find("link")->bounds().center());
    EXPECT_EQ(w.view, View::log);
}

TEST_F(Window, SayWhileTheNewsShowsSwitchesToTheActivityView) {
    // say only posts its work; the view switch and the new line appear after the event loop runs,
    // which is why wait_for follows.
    w.say("Memeriksa pembaruan\u2026", "acc");
    EXPECT_EQ(w.view, View::news);  // posted, not yet run
    ASSERT_TRUE(test::wait_for([&] { return w.view == View::log; }));
    EXPECT_EQ(w.card_text(), "Memeriksa pembaruan\u2026\n");
    // The "acc" style draws in this fixed shade rather than in one of the C_ constants.
    EXPECT_EQ(line_look(w.text, 0).colour, "#8a4b12");
    w.say("Siap dimainkan.", "ok");
    ASSERT_TRUE(test::wait_for([&] { return w._said.size() == 2; }));
    EXPECT_EQ(w.card_text(), "Memeriksa pembaruan\u2026\nSiap dimainkan.\n");
    EXPECT_EQ(line_look(w.text, 1).colour, C_OK);
}

TEST_F(Window, HistoryKeepsTheLastSixtyLines) {
    w._show_log();
    // _say_main appends at once. After 61 calls the history is capped at 60 by dropping the
    // oldest, so "baris 1" is gone and each stored line keeps its trailing newline.
    for (int i = 1; i <= 61; ++i) w._say_main("baris " + std::to_string(i), "body");
    EXPECT_EQ(w._said.size(), 60u);
    EXPECT_EQ(w._said.front().first, "baris 2\n");
    // The open view shows all 61 until it is drawn again.
    std::string all;
    for (int i = 1; i <= 61; ++i) all += "baris " + std::to_string(i) + "\n";
    // The view already open only appends, so it still shows the placeholder and all 61 lines.
    EXPECT_EQ(w.card_text(), "Belum ada kegiatan.\n" + all);
    w._toggle_view();
    w._toggle_view();
    EXPECT_EQ(w.card_text(), all.substr(all.find("baris 2\n")));
}

TEST_F(Window, TheEndStaysInSightAfterEveryInsert) {
    QScrollBar* bar = w.text->verticalScrollBar();
    for (int i = 1; i <= 40; ++i) w._say_main("baris " + std::to_string(i), "body");
    // Forty lines must overflow the view; otherwise a maximum of 0 would make the bottom check
    // pass trivially.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The view is scrolled to the top first, so the next check proves that the insert itself moves
    // it back to the bottom.
    bar->setValue(0);
    w._say_main("baris 41", "body");
    EXPECT_EQ(bar->value(), bar->maximum());
    // A redraw of the whole view too.
    bar->setValue(0);
    w._show_log();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Window, LogColoursPickStylesAndJoinTheHistory) {
    struct Case {
        std::string_view colour;
        std::string style, shown;
    };
    // Each known log colour picks a style. ACCENT and ACCENT2 share "acc", and an unknown colour
    // or an empty one falls back to "body", drawn in C_TEXT.
    const std::vector<Case> cases = {
        {SUCCESS, "ok", std::string(C_OK)},
        {WARNING, "warn", std::string(C_WARN)},
        {ERROR, "err", std::string(C_ERR)},
        {ACCENT, "acc", "#8a4b12"},
        {ACCENT2, "acc", "#8a4b12"},
        {MUTED, "m", std::string(C_MUTED)},
        {"#123456", "body", std::string(C_TEXT)},
        {"", "body", std::string(C_TEXT)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        w.log("Gagal: " + std::to_string(i), cases[i].colour);
        // log is queued; waiting until the history has i + 1 entries also means that block i is
        // line i, so no placeholder block is left in the redrawn view.
        ASSERT_TRUE(test::wait_for([&] { return w._said.size() == i + 1; }));
        EXPECT_EQ(w._said.back(),
                  std::make_pair("Gagal: " + std::to_string(i) + "\n", cases[i].style));
        EXPECT_EQ(line_look(w.text, static_cast<int>(i)).colour, cases[i].shown) << i;
    }
    // A log line that arrives while the news shows is in the activity view it switches to.
    w._show_news();
    w.log("Gagal: jaringan", ERROR);
    ASSERT_TRUE(test::wait_for([&] { return w.view == View::log; }));
    EXPECT_NE(w.card_text().find("Gagal: jaringan\n"), std::string::npos);
}

TEST_F(Window, StatusLineAndBars) {
    struct Case {
        std::string text;
        std::optional<double> file, total;
        bool spin;
        bool file_indet, total_indet;
        double file_value, total_value;
    };
    // Each row runs after the ones before it.
    const std::vector<Case> cases = {
        {"Memeriksa 1 dari 4 berkas", 0.25, 0.5, false, false, false, 0.25, 0.5},
        {"Memeriksa pembaruan\u2026", 0.9, 0.9, true, true, true, 0.25, 0.5},  // fractions ignored
        {"Membatalkan\u2026", std::nullopt, std::nullopt, false, true, true, 0.25, 0.5},
        {"Mengunduh", 2.0, std::nullopt, false, false, true, 1.0, 0.5},
        {"Selesai.", 0.0, 0.0, false, false, false, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // Each row builds on the one before it. Spin makes both bars indeterminate and ignores the
        // fractions, keeping 0.25 and 0.5. A missing fraction also makes its bar indeterminate but
        // keeps its value. A file fraction of 2.0 shows as 1.0. Zeros reset both bars to
        // determinate 0.
        w.set_status(c.text, c.file, c.total, c.spin);
        // set_status is applied later, so the status text is awaited before the bars are read.
        ASSERT_TRUE(test::wait_for([&] { return w.status->text().toStdString() == c.text; }));
        EXPECT_EQ(w.bar_file->indet(), c.file_indet) << c.text;
        EXPECT_EQ(w.bar_total->indet(), c.total_indet) << c.text;
        EXPECT_EQ(w.bar_file->value(), c.file_value) << c.text;
        EXPECT_EQ(w.bar_total->value(), c.total_value) << c.text;
    }
}

TEST_F(Window, MessageBoxesGoThroughTheHook) {
    // The call lands in the fixture's boxes list, which is read right after it returns.
    w.message_box(BoxKind::error, "Belum bisa dimainkan", "Berkas game belum ada.");
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].kind, BoxKind::error);
    EXPECT_EQ((*boxes)[0].title, "Belum bisa dimainkan");
    EXPECT_EQ((*boxes)[0].text, "Berkas game belum ada.");
}

TEST_F(Window, ChipThroughTheWindow) {
    // An empty version hides the chip.
    w._set_chip("");
    EXPECT_FALSE(w.head->chip_visible());
    // A callable posted through port() runs later with the app. The chip then shows the version
    // with a "v" in front: "2.0" becomes "v2.0".
    w.port().post([](LauncherApp& app) { app._set_chip("2.0"); });
    ASSERT_TRUE(test::wait_for([&] { return w.head->chip_visible(); }));
    EXPECT_EQ(w.head->chip_text(), "v2.0");
}

}  // namespace
}  // namespace vel::ui
