#include "core/text/human.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = KiB * 1024;
constexpr std::int64_t GiB = MiB * 1024;

struct Case {
    std::optional<std::int64_t> n;
    const char* text;
};

const Case CASES[] = {
    {std::nullopt, "0 B"}, {0, "0 B"},
    {999, "999 B"},        {1000, "1,000 B"},
    {1023, "1,023 B"},     {1024, "1.0 KB"},
    {1536, "1.5 KB"},      {MiB - 1, "1024.0 KB"},  // the unit is chosen before rounding
    {MiB, "1.0 MB"},       {5 * MiB, "5.0 MB"},
    {GiB, "1.0 GB"},       {2 * 1024 * GiB, "2048.0 GB"},  // GB is the last unit
};

void expect_table() {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.n ? std::to_string(*c.n) : "absent");
        EXPECT_EQ(human(c.n), c.text);
    }
}

TEST(Human, Table) {
    expect_table();
}

// A numpunct with a decimal comma and "." between thousands, as many players' systems use.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A C locale with a decimal comma: an installed one, or one built into a temporary folder.
bool set_comma_c_locale(const test::TempDir& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "id_ID.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) return true;
    }
#ifdef _WIN32
    (void)dir;  // Windows has no localedef; its C runtime keeps "." in the C locale
    return false;
#else
    const auto built = test::run_process(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
    if (built.status != 0 && built.status != 1) return false;  // 1: made, with warnings
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    return ok;
#endif
}

TEST(Human, SameUnderALocaleWithADecimalComma) {
    const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaPunct));
    test::TempDir dir{"vel-locale"};
    const bool c_locale = set_comma_c_locale(dir);
    if (c_locale) {
        EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
    }
    expect_table();
    std::setlocale(LC_ALL, "C");
    std::locale::global(previous);
}

}  // namespace
}  // namespace vel
