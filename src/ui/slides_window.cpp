// The window's side of the news slides: which feed to read, loads on loader threads that hand
// finished slides over through the window's post queue, and revealing the slider's frame.
#include <exception>
#include <thread>
#include <utility>

#include "core/config/constants.hpp"
#include "core/text/utf8.hpp"
#include "slides/feed.hpp"
#include "slides/image_cache.hpp"
#include "ui/launcher_app.hpp"
#include "ui/slide_image.hpp"
#include "ui/slider.hpp"
#include "ui/slides_load.hpp"
#include "vel/build_config.hpp"

namespace vel::ui {

namespace {

std::size_t load_slides(const SlidesLoad& load) {
    const std::vector<SlideRecord> records = fetch_slides(load.url);
    // An unreadable or empty feed names nothing: what is cached stays for the next one.
    if (records.empty()) return 0;
    if (load.prune) {
        std::vector<std::string> named;
        for (const SlideRecord& record : records) named.push_back(record.image);
        prune_slide_cache(load.cache_dir, named);
    }
    std::vector<SlideItem> ready;
    for (const SlideRecord& record : records) {
        const auto file = cache_slide_image(record.image, load.cache_dir);
        if (!file) continue;
        QImage image = read_slide_image(*file, load.area);
        if (image.isNull()) continue;
        ready.push_back({std::move(image), record.title, record.text});
    }
    // A load none of whose images could be read is no reason to blank the slides showing.
    if (ready.empty()) return 0;
    const std::size_t n = ready.size();
    const bool posted = load.port.post([slides = std::move(ready)](LauncherApp& app) mutable {
        app._load_slides_main(std::move(slides));
    });
    return posted ? n : 0;
}

}  // namespace

std::string LauncherApp::_slides_url(const Manifest* manifest) const {
    const Json* chosen = config_value(cfg, "slides_url");
    if (!is_set(chosen)) chosen = manifest ? manifest->slides_url() : nullptr;
    // Trimmed after the choice: a configured value of blanks only means no slides at all.
    if (!is_set(chosen)) return trim_unicode_ws(build::SLIDES_URL);
    if (!chosen->is_string()) return {};  // no usable address
    return trim_unicode_ws(chosen->get_ref<const std::string&>());
}

SlidesLoad LauncherApp::_slides_load(const Manifest* manifest) const {
    const bool settled = manifest || is_set(config_value(cfg, "slides_url"));
    return {_slides_url(manifest), game_dir / std::string(SLIDE_DIR), QSize(SLIDER_W, SLIDER_H),
            port_, settled};
}

void LauncherApp::start_slides_load(const Manifest* manifest) const {
    // The thread gets copies only: never the window, never its manifest. It is never waited
    // for: closing the window abandons it, and its hand-over then finds no window.
    try {
        std::thread([load = _slides_load(manifest)] { _load_slides(load); }).detach();
    } catch (const std::exception&) {
        // No thread, no slides: the news card shows its text alone.
    }
}

std::size_t LauncherApp::_load_slides(const SlidesLoad& load) {
    try {
        return load_slides(load);
    } catch (...) {
        // Slides are optional; a loader thread must never take the program down.
        return 0;
    }
}

void LauncherApp::_load_slides_main(std::vector<SlideItem> slides) {
    if (slider->load(std::move(slides)) >= 1) _show_slider();
}

void LauncherApp::_show_slider() {
    // Once shown it stays, in the news view and the activity view alike.
    if (slide_wrap->isHidden()) slide_wrap->show();
}

void LauncherApp::_slides_pause() {
    if (slider) slider->stop();
}

void LauncherApp::_slides_resume() {
    if (slider) slider->_schedule();
}

void LauncherApp::_first_slides_load() {
    start_slides_load(nullptr);
}

}  // namespace vel::ui
