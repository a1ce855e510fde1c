/*
 * Checks how a font description is chosen: pick_font_from takes the first family of a fixed
 * preference list that appears in the given installed list, or else the fallback name, and
 * pick_font does the same against the machine's real fonts. qfont turns the result into a QFont,
 * and without_foundry strips a bracketed foundry tag from a reported family name.
 */
#include "ui/fonts.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace vel::ui {
namespace {

TEST(PickFont, FirstInstalledFamilyOfThePreferenceList) {
    struct Case {
        std::vector<std::string> installed;
        int size;
        std::string weight;
        bool mono;
        FontDesc want;
    };
    // The preference list decides, not the installed order: Verdana wins although DejaVu Sans is
    // listed first, and Helvetica beats Arial. Mono requests use their own list, in which
    // monospace is not a match.
    const std::vector<Case> cases = {
        {{"DejaVu Sans", "Verdana", "Arial"}, 10, "normal", false, {"Verdana", 10, ""}},
        {{"Arial", "Helvetica"}, 12, "bold", false, {"Helvetica", 12, "bold"}},
        {{"Arial Rounded MT Bold", "Arial"},
         9,
         "bold",
         false,
         {"Arial Rounded MT Bold", 9, "bold"}},
        // Names compare exactly, case included.
        {{"dejavu sans", "DejaVu Sans Mono"}, 10, "normal", false, {"Fallback", 10, ""}},
        {{"DejaVu Sans", "DejaVu Sans Mono"}, 9, "normal", true, {"DejaVu Sans Mono", 9, ""}},
        {{"monospace", "Courier New"}, 9, "bold", true, {"Courier New", 9, "bold"}},
        {{"Consolas", "DejaVu Sans"}, 9, "normal", false, {"DejaVu Sans", 9, ""}},
        // None installed: the toolkit's default, with the weight rule all the same.
        {{}, 13, "bold", false, {"Fallback", 13, "bold"}},
        {{"Comic"}, 11, "normal", true, {"Fallback", 11, ""}},
    };
    for (const Case& c : cases) {
        const FontDesc got = pick_font_from(c.installed, "Fallback", c.size, c.weight, c.mono);
        EXPECT_EQ(got, c.want) << c.want.family << " " << c.size << " " << c.weight;
        // A weight of normal is left out of the description, with an empty weight and two
        // elements; any other weight adds a third element.
        EXPECT_EQ(got.elements(), c.weight == "normal" ? 2u : 3u);
    }
}

TEST(PickFont, FoundrySuffixIsDropped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DejaVu Sans [PfEd]", "DejaVu Sans"},
        {"DejaVu Sans", "DejaVu Sans"},
        {"Odd [Name] Sans", "Odd [Name] Sans"},
        {"[Weird]", "[Weird]"},
    };
    // Only a bracketed tag that follows a name at the end is removed; a bracket in the middle of a
    // name, or a name that is all tag, stays as it is.
    for (const auto& [raw, want] : cases) EXPECT_EQ(without_foundry(raw), want) << raw;
}

TEST(PickFont, InstalledDejaVuIsChosen) {
    // The machine's own font list: fonts-dejavu-core is a dependency of the window.
    EXPECT_EQ(pick_font(10).family, "DejaVu Sans");
    EXPECT_EQ(pick_font(9, "normal", true).family, "DejaVu Sans Mono");
    EXPECT_EQ(pick_font(10, "bold").elements(), 3u);
    EXPECT_EQ(qfont(pick_font(12, "bold")).weight(), QFont::Bold);
    EXPECT_EQ(qfont(pick_font(12, "bold")).pointSize(), 12);
}

}  // namespace
}  // namespace vel::ui
