// MAIN and the link pills: start the game, watch it without blocking, open community links.
#include <cstdint>
#include <memory>
#include <string>

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "core/paths/url.hpp"
#include "platform/platform.hpp"
#include "ui/launcher_app.hpp"
#include "update/game_exe.hpp"

namespace vel::ui {

void LauncherApp::on_play() {
    // Refuses while a job runs or while the launcher is quitting for its own update.
    if (busy || quitting) return;
    const GameExe exe = choose_game_exe(manifest.get(), game_dir);
    if (exe.kind == GameExe::Kind::None) {
        message_box(BoxKind::error, "Belum bisa dimainkan",
                    "Berkas game belum ada.\n\nTekan PERIKSA dulu untuk mengunduhnya.");
        return;
    }
    if (exe.kind == GameExe::Kind::Incomplete) {
        message_box(BoxKind::error, "Belum bisa dimainkan",
                    "Berkas game belum lengkap.\n\nTekan PERIKSA untuk melengkapinya.");
        return;
    }
    platform::allow_running(exe.path);
    // Shared so each polling lambda keeps the process handle alive across timer ticks.
    auto proc = std::make_shared<platform::ChildProcess>();
    // A returned text is the failure, shown as is; no value means the game started.
    if (auto failure = platform::start_program(exe.path, game_dir, *proc)) {
        message_box(BoxKind::error, "Gagal menjalankan", *failure);
        return;
    }
    say("Selamat bermain.", "ok");
    _slides_pause();
    showMinimized();
    _watch_game(std::move(proc));
}

void LauncherApp::_watch_game(std::shared_ptr<platform::ChildProcess> proc) {
    // Polls every timings.game_poll instead of waiting, so the event loop keeps running while the
    // game plays.
    if (!proc->ended()) {
        // The timer belongs to the window: a pending watch ends with it, the game runs on.
        QTimer::singleShot(timings.game_poll, this, [this, proc] { _watch_game(proc); });
        return;
    }
    // Clears the minimised bit and asks for activation before showNormal, raise and the native
    // bring_to_front, so the window comes back in front.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
    platform::bring_to_front(static_cast<std::uintptr_t>(winId()));
    _slides_resume();
    say("Selamat datang kembali.", "m");
    // A check follows after the delay; on_check returns at once if a job is busy or the launcher
    // is quitting.
    QTimer::singleShot(timings.check_after_game, this, [this] { on_check(); });
}

void LauncherApp::_open(const Json* url) {
    if (!is_set(url)) {
        message_box(BoxKind::info, "Belum diatur", "Tautan ini belum diisi di launcher.cfg.json.");
        return;
    }
    // A value that is set but not a string is ignored silently, as is an address check_url
    // refuses.
    if (!url->is_string()) return;
    const auto address = check_url(url->get_ref<const std::string&>());
    if (!address) return;
    // When set, open_url_ replaces the desktop open.
    if (open_url_) {
        open_url_(*address);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(*address)));
}

}  // namespace vel::ui
