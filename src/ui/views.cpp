// The card's two views (news and activity), its text, and the GUI-thread halves of say, log
// and set_status.
#include <charconv>
#include <optional>
#include <string>

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "ui/bar.hpp"
#include "ui/header.hpp"
#include "ui/launcher_app.hpp"
#include "ui/palette.hpp"
#include "ui/text_styles.hpp"

namespace vel::ui {

namespace {

void scroll_to_end(QTextEdit* view) {
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// A bar's new value as the trace shows it: shortest exact form, "-" when left as it was.
std::string fraction_text(std::optional<double> value) {
    if (!value) return "-";
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, *value).ptr;
    return std::string(buf, end);
}

}  // namespace

void LauncherApp::_show_news() {
    view = View::news;
    paint_background(accent, C_ORANGE);
    head_lbl->setText(QStringLiteral("KABAR TERBARU"));
    head->set_link_text("catatan perubahan \u00bb");
    _set_text({
        {"Siap dimainkan", "t"},
        {"\nLauncher memeriksa pembaruan sendiri saat dibuka. Tekan MAIN kalau sudah siap.\n",
         "body"},
        {"\nSemua berkas game disimpan di folder yang sama dengan launcher ini. Kalau ingin "
         "memindahkannya, pindahkan seluruh foldernya sekaligus.\n",
         "m"},
        {"\nPemeriksaan kedua jauh lebih cepat. Hasilnya disimpan, dan hanya berkas yang "
         "benar-benar berubah yang dihitung ulang.\n",
         "m"},
    });
}

void LauncherApp::_show_log() {
    view = View::log;
    paint_background(accent, C_GREEN);
    head_lbl->setText(QStringLiteral("AKTIVITAS"));
    head->set_link_text("\u00ab kabar terbaru");
    std::vector<Chunk> chunks;
    for (const auto& [line, style] : _said) chunks.push_back({line, style});
    if (chunks.empty()) chunks.push_back({"Belum ada kegiatan.\n", "m"});
    _set_text(chunks);
}

void LauncherApp::_toggle_view() {
    if (view == View::log)
        _show_news();
    else
        _show_log();
}

void LauncherApp::_set_text(const std::vector<Chunk>& chunks) {
    text->document()->clear();
    for (const Chunk& chunk : chunks) _append(chunk.text, chunk.style);
    scroll_to_end(text);
}

// Inserts at the end. A line's spacing comes from the style of its first character, so a
// block takes the style of the first text written into it.
void LauncherApp::_append(const std::string& chunk, const std::string& style) {
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat chars = char_format(style, f_body, f_mono);
    const QString all = QString::fromStdString(chunk);
    qsizetype from = 0;
    while (from <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), from);
        const QString piece = all.mid(from, end < 0 ? -1 : end - from);
        if (!piece.isEmpty()) {
            if (cursor.block().length() <= 1) cursor.setBlockFormat(block_format(style));
            cursor.insertText(piece, chars);
        }
        if (end < 0) break;
        if (cursor.block().length() <= 1) cursor.setBlockFormat(block_format(style));
        cursor.insertBlock(block_format(style), chars);
        from = end + 1;
    }
}

void LauncherApp::_remember(const std::string& part, const std::string& style) {
    _said.emplace_back(part, style);
    // Whole lines leave: the later parts of a line never stay without its start.
    bool mid_line = false;
    while (!_said.empty() && (_said.size() > HISTORY || mid_line)) {
        mid_line = !_said.front().first.ends_with('\n');
        _said.pop_front();
    }
}

void LauncherApp::_say_main(const std::string& line, const std::string& kind) {
    _say_parts_main({{line, kind}});
}

void LauncherApp::_say_parts_main(const std::vector<Chunk>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        _remember(last ? parts[i].text + "\n" : parts[i].text, parts[i].style);
        _trace("say " + parts[i].style + "|" + parts[i].text);
    }
    if (view != View::log) {
        _show_log();
        return;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        _append(i + 1 == parts.size() ? parts[i].text + "\n" : parts[i].text, parts[i].style);
    scroll_to_end(text);
}

// Log lines join the history too: a failure that arrives while the news shows must still be
// there when the activity view is drawn.
void LauncherApp::_log_main(const std::string& msg, const std::string& style) {
    _say_main(msg, style);
}

void LauncherApp::_status_main(const std::string& line, std::optional<double> file_frac,
                               std::optional<double> total_frac, bool spin) {
    status->setText(QString::fromStdString(line));
    _trace(
        "status " + line + "|" +
        (spin ? std::string("spin") : fraction_text(file_frac) + "|" + fraction_text(total_frac)));
    if (spin) {
        bar_file->start();
        bar_total->start();
        return;
    }
    if (file_frac) bar_file->set(file_frac);
    if (total_frac) bar_total->set(total_frac);
}

void LauncherApp::_set_chip(const std::string& ver) {
    head->set_chip(ver);
}

std::string LauncherApp::card_text() const {
    return text->toPlainText().toStdString();
}

}  // namespace vel::ui
