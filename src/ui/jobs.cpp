// The jobs behind PERIKSA/PERBARUI and BATAL: one at a time on a worker thread under the busy
// flag. The worker speaks only through its port; what it fetched and planned reaches the
// window's fields by posted calls, which the FIFO orders before the job's `done`.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/paths/url.hpp"
#include "core/text/human.hpp"
#include "core/text/utf8.hpp"
#include "net/manifest.hpp"
#include "ui/bar.hpp"
#include "ui/job.hpp"
#include "ui/launcher_app.hpp"
#include "ui/rbtn.hpp"
#include "update/steps.hpp"
#include "update/transfer_meter.hpp"

namespace vel::ui {

namespace {

std::string label(std::string_view key) {
    return std::string(LauncherApp::phase(key));
}

void relabel(const Job& job, CheckMode mode) {
    job.port.post([mode](LauncherApp& app) { app._relabel(mode); });
}

void hold_plan(const Job& job, std::shared_ptr<const PlanRecord> plan) {
    job.port.post([plan = std::move(plan)](LauncherApp& app) { app.plan = plan; });
}

// One launcher at a time per folder: another one's job ends with its failure line.
void hold_folder(Job& job) {
    if (job.lock) return;
    FolderLock lock(job.game_dir);
    if (lock.busy()) throw std::runtime_error(std::string(FOLDER_BUSY_TEXT));
    job.lock.emplace(std::move(lock));
}

}  // namespace

std::string LauncherApp::_manifest_url(const Config& cfg) {
    const ManifestChoice choice = choose_manifest(cfg, {});
    if (!choice.url.is_string()) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    return trim_unicode_ws(choice.url.get_ref<const std::string&>());
}

void LauncherApp::on_check() {
    if (busy || quitting) return;
    if (check_mode == CheckMode::update && plan) {
        on_update();
        return;
    }
    _run_async([](Job& job) { _do_check(job); }, "Memeriksa pembaruan…");
}

void LauncherApp::on_update() {
    if (busy || quitting) return;
    _run_async([](Job& job) { _update_job(job); }, "Mengunduh…");
}

void LauncherApp::on_cancel() {
    if (!busy) return;
    cancel_evt->set();
    set_status("Membatalkan…");
}

void LauncherApp::_relabel(CheckMode mode) {
    check_mode = mode;
    const std::string text = mode == CheckMode::update ? "PERBARUI" : "PERIKSA";
    btn_check->set_text(text);
    _trace("label " + text);
}

void LauncherApp::_set_job_buttons(bool running) {
    const ButtonState job_buttons = running ? ButtonState::disabled : ButtonState::normal;
    btn_check->set_state(job_buttons);
    btn_play->set_state(job_buttons);
    btn_cancel->set_state(running ? ButtonState::normal : ButtonState::disabled);
    _trace(running ? "buttons running" : "buttons idle");
}

void LauncherApp::_run_async(std::function<void(Job&)> fn, std::string busy_text) {
    busy = true;
    cancel_evt->clear();
    _set_job_buttons(true);
    set_status(std::move(busy_text), std::nullopt, std::nullopt, true);

    auto job = std::make_shared<Job>();
    job->port = port();
    job->cancel = cancel_evt;
    job->cfg = cfg;
    job->game_dir = game_dir;
    job->launcher_file = launcher_file_;
    job->full_verify = full_verify;
    job->quit_delay = timings.quit_after_update;
    job->manifest = manifest;
    job->cache = cache;
    job->plan = plan;

    auto work = [fn = std::move(fn), job] {
        try {
            fn(*job);
        } catch (const Cancelled&) {
            // BATAL during the manifest fetch: a stop, not a failure; done says so.
        } catch (const std::exception& e) {
            job->port.say_failure(e);
        } catch (...) {
            job->port.log("Gagal: kesalahan yang tidak dikenal", ERROR);
        }
        // Before done: the next job may start as soon as done has run.
        job->lock.reset();
        job->port.post([](LauncherApp& app) { app.done(); });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        port().say_failure(e);
        port().post([](LauncherApp& app) { app.done(); });
    }
}

void LauncherApp::done() {
    busy = false;
    _set_job_buttons(false);
    _status_main(cancel_evt->is_set() ? "Dibatalkan." : "Selesai.", 0.0, 0.0, false);
}

std::shared_ptr<const PlanRecord> LauncherApp::_do_check(Job& job) {
    const std::string url = _manifest_url(job.cfg);
    if (!check_url(url)) {
        job.port.say("Alamat pembaruan belum diatur.", "err");
        return nullptr;
    }
    job.port.say(label("check") + "…", "acc");
    hold_folder(job);

    // With signing keys in force a refused manifest ends the job here ("Gagal: Manifest
    // ditolak: …"), before anything of it is shown or acted on.
    const ManifestTrust trust = read_trust(job.cfg, job.game_dir);
    TrustReport trusted;
    auto manifest = std::make_shared<const Manifest>(
        fetch_trusted_manifest(url, trust, job.cancel.get(), &trusted));
    for (const auto& warning : trusted.warnings) job.port.say(warning, "warn");
    if (auto warning = accept_manifest(trust, *manifest)) job.port.say(*warning, "warn");
    job.manifest = manifest;
    job.port.post([manifest](LauncherApp& app) { app.manifest = manifest; });

    const Json* version = manifest->game_version();
    job.port.post([ver = is_set(version) ? text_form(*version) : std::string()](LauncherApp& app) {
        app._set_chip(ver);
    });
    job.port.post([manifest](LauncherApp& app) { app.start_slides_load(manifest.get()); });

    if (auto offer = launcher_offer(*manifest, job.launcher_file)) {
        job.port.say("Versi launcher baru tersedia (" + offer->version + ").", "warn");
        job.port.say("Mengunduh launcher baru…", "acc");
        job.port.set_status("Memperbarui launcher…", std::nullopt, std::nullopt, true);
        if (update_launcher(*offer, job.launcher_file, job.cancel.get())) {
            job.port.say("Pembaruan launcher gagal, melanjutkan dengan versi ini.", "warn");
        } else {
            job.port.say("Launcher akan terbuka ulang.", "ok");
            // Buttons refuse jobs from now on; the exit follows after the delay.
            job.port.post([](LauncherApp& app) { app.quitting = true; });
            job.port.post([](LauncherApp& app) { app._quit_for_update(); }, job.quit_delay);
            return nullptr;
        }
    }

    std::shared_ptr<HashCache> cache = open_hash_cache(job.game_dir, *manifest);
    job.cache = cache;
    job.port.post([cache](LauncherApp& app) { app.cache = cache; });

    CheckFlags flags = read_flags(job.cfg);
    flags.full = job.full_verify;
    StepHooks hooks;
    hooks.cancel = job.cancel.get();
    hooks.plan_progress = [port = job.port](std::size_t done, std::size_t total) {
        const double frac =
            static_cast<double>(done) / static_cast<double>(std::max<std::size_t>(1, total));
        port.set_status(
            "Memeriksa " + std::to_string(done) + " dari " + std::to_string(total) + " berkas",
            frac, frac);
    };
    std::optional<PlanRecord> planned = plan_folder(*manifest, job.game_dir, *cache, flags, hooks);
    if (!planned) {
        // The held plan belongs to the manifest and cache just replaced: forget it, so that
        // PERBARUI never applies an old plan against a new manifest.
        job.plan = nullptr;
        hold_plan(job, nullptr);
        relabel(job, CheckMode::check);
        return nullptr;
    }

    auto plan = std::make_shared<const PlanRecord>(std::move(*planned));
    job.plan = plan;
    hold_plan(job, plan);
    if (needs_apply(*plan)) {
        job.port.say("Ada " + std::to_string(plan->need.size()) + " berkas yang perlu diunduh.",
                     "warn");
        relabel(job, CheckMode::update);
    } else {
        job.port.say(label("ready") + ".", "ok");
        relabel(job, CheckMode::check);
    }
    return plan;
}

void LauncherApp::_update_job(Job& job) {
    hold_folder(job);
    std::shared_ptr<const PlanRecord> plan = job.plan;
    if (!plan || !job.manifest) {
        plan = _do_check(job);
        if (!plan) return;
    }
    if (!needs_apply(*plan)) {
        job.port.say(label("ready") + ".", "ok");
        return;
    }
    job.port.say(label("download") + " (" + std::to_string(plan->need.size()) + " berkas)…", "acc");

    StepHooks hooks;
    hooks.cancel = job.cancel.get();
    auto extract_said = std::make_shared<bool>(false);
    hooks.on_phase = [port = job.port, extract_said](std::string_view kind, const std::string&) {
        if (kind != "extract" || *extract_said) return;
        *extract_said = true;
        port.say(label("extract") + "…", "acc");
    };
    // Speed and time left join the line once a second's worth of data has come.
    auto meter = std::make_shared<TransferMeter>();
    hooks.apply_progress = [port = job.port, meter](std::int64_t done, std::int64_t total,
                                                    std::int64_t db, std::int64_t tb) {
        // Files that have ended: with many transfers at once there is no one file being worked on.
        meter->update(db);
        port.set_status(
            label("download") + " " + std::to_string(done) + " dari " + std::to_string(total) +
                "  ·  " + human(db) + " / " + human(tb) + meter->text(tb),
            static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(1, total)),
            tb > 0 ? static_cast<double>(db) / static_cast<double>(tb) : 0.0);
    };
    const ApplyResult result =
        apply_plan(*plan, *job.manifest, job.game_dir, *job.cache, read_flags(job.cfg), hooks);

    job.port.say(label("tidy") + "…", "acc");
    if (result.removed > 0)
        job.port.say(std::to_string(result.removed) + " berkas versi lama dihapus.", "m");
    job.plan = nullptr;
    hold_plan(job, nullptr);
    relabel(job, CheckMode::check);
    if (result.failed == 0) {
        // After a cancel the folder is not known to be complete.
        if (!cancelled(job.cancel.get())) job.port.say(label("ready") + ".", "ok");
        return;
    }
    job.port.say(std::to_string(result.failed) + " berkas gagal diunduh.", "err");
    for (std::size_t i = 0; i < result.reasons.size() && i < 3; ++i)
        job.port.say("   " + result.reasons[i], "warn");
}

void LauncherApp::_quit_for_update() {
    // The window and its native resources go at once; the helper script waits for this
    // process to end. The object itself stays for whoever owns it: nothing runs after this.
    try {
        hide();
        destroy(true, true);
    } catch (...) {
        // The process ends all the same.
    }
    if (exit_step_) {
        exit_step_(0);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace vel::ui
