/*
 * Chooses fonts: family names from the font database lose any foundry suffix, then the fixed
 * preference list is matched in order against them, falling back to the application font's family.
 * pick_font reads the installed list and fallback once, on its first call, so
 * register_bundled_fonts must run before it for carried families to count.
 */
#include "ui/fonts.hpp"

#include <algorithm>

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace vel::ui {

std::string without_foundry(std::string name) {
    if (!name.empty() && name.back() == ']') {
        // "Fira Sans [x]" becomes "Fira Sans"; " [x]" stays whole because open > 0 fails and
        // stripping would leave nothing.
        if (auto open = name.rfind(" ["); open != std::string::npos && open > 0) name.resize(open);
    }
    return name;
}

std::vector<std::string> installed_families() {
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families())
        out.push_back(without_foundry(family.toStdString()));
    return out;
}

const std::vector<std::string_view>& preferred_families(bool mono) {
    static const std::vector<std::string_view> mono_list = {"Consolas", "DejaVu Sans Mono",
                                                            "Courier New", "monospace"};
    static const std::vector<std::string_view> sans_list = {
        "Arial Rounded MT Bold", "Trebuchet MS", "Verdana", "Segoe UI",
        "DejaVu Sans",           "Helvetica",    "Arial"};
    return mono ? mono_list : sans_list;
}

FontDesc pick_font_from(const std::vector<std::string>& installed, const std::string& fallback,
                        int size, std::string_view weight, bool mono) {
    FontDesc desc{fallback, size, {}};
    for (std::string_view want : preferred_families(mono)) {
        // Exact, case-sensitive match; the first preference found wins even if a later one is also
        // installed.
        if (std::find(installed.begin(), installed.end(), want) != installed.end()) {
            desc.family = std::string(want);
            break;
        }
    }
    // Any other weight text is kept as given, though qfont treats only "bold" as bold.
    if (!weight.empty() && weight != "normal") desc.weight = std::string(weight);
    return desc;
}

FontDesc pick_font(int size, std::string_view weight, bool mono) {
    // The family list does not change while the window runs; reading it once keeps every
    // button and header redraw cheap.
    static const std::vector<std::string> installed = installed_families();
    static const std::string fallback = QGuiApplication::font().family().toStdString();
    return pick_font_from(installed, fallback, size, weight, mono);
}

void register_bundled_fonts() {
    const QDir carried(QStringLiteral(":/fonts"));
    const QStringList files = carried.entryList(QDir::Files);
    for (const QString& file : files) QFontDatabase::addApplicationFont(carried.filePath(file));
    // With no carried files, or when the default family is present, the default font is left
    // alone.
    if (files.isEmpty() || QFontDatabase::hasFamily(QGuiApplication::font().family())) return;
    QFont sans = QGuiApplication::font();
    sans.setFamily(QStringLiteral("DejaVu Sans"));
    QGuiApplication::setFont(sans);
}

QFont qfont(const FontDesc& desc) {
    QFont font(QString::fromStdString(desc.family));
    font.setPointSize(desc.size);
    // Every weight other than "bold", including an empty one, maps to Normal.
    font.setWeight(desc.weight == "bold" ? QFont::Bold : QFont::Normal);
    return font;
}

}  // namespace vel::ui
