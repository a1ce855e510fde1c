// Font choice: the first installed family of a preference list, as a font description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QFont>

namespace vel::ui {

// A family and a size in points; `weight` is "bold" or empty for the normal weight, so the
// description has two elements, or three when the weight is not normal.
struct FontDesc {
    std::string family;
    int size = 10;
    std::string weight;

    std::size_t elements() const { return weight.empty() ? 2 : 3; }
    bool operator==(const FontDesc&) const = default;
};

// A family name without the " [foundry]" suffix the toolkit adds when several foundries
// offer the family.
std::string without_foundry(std::string name);

// The toolkit's installed family names, each without a " [foundry]" suffix.
std::vector<std::string> installed_families();

// The preference lists, best first.
const std::vector<std::string_view>& preferred_families(bool mono);

// The first family of the preference list found in `installed` (exact, case included), else
// `fallback`. `weight` "normal" (or empty) gives a two-element description.
FontDesc pick_font_from(const std::vector<std::string>& installed, const std::string& fallback,
                        int size, std::string_view weight = "normal", bool mono = false);

// pick_font_from over the installed families, falling back to the toolkit's default font.
// Needs a QGuiApplication.
FontDesc pick_font(int size, std::string_view weight = "normal", bool mono = false);

// Registers the fonts the build carries inside the program (Windows builds: DejaVu Sans, its bold
// and its monospace), and when the toolkit's default family is not installed (a bare wine
// prefix), makes the carried sans-serif the default so dialogs stay clear too. Without carried
// fonts it does nothing. Call it once after the application object exists, before any pick_font.
void register_bundled_fonts();

// The toolkit font of a description.
QFont qfont(const FontDesc& desc);

}  // namespace vel::ui
