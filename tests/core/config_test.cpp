/*
 * Tests for loading and saving the launcher config. load_config falls back to DEFAULT_CONFIG for a
 * missing, empty or malformed file. Known keys take the file's values whatever their JSON type,
 * and unknown keys are dropped. save_config writes every known key in default order, escaping
 * non-ASCII characters. Saving goes through a temporary file, so a failed write leaves the old
 * file untouched. defaults() builds the expected fallback by copying each default pair.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Expected result of any fallback load: an empty Config filled with every DEFAULT_CONFIG pair.
Config defaults() {
    Config cfg;
    for (const auto& [k, v] : DEFAULT_CONFIG) cfg[k] = v;
    return cfg;
}

TEST(Config, BrokenFilesGiveTheDefaults) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"syntax error", "{\"manifest_url\": \"http://x/\","},
        {"byte-order mark", "\xEF\xBB\xBF{\"manifest_url\": \"http://x/\"}"},
        {"array", "[{\"manifest_url\": \"http://x/\"}]"},
        {"not UTF-8", "{\"manifest_url\": \"http://x/\xff\"}"},
        {"empty", ""},
    };
    // Each case gets a fresh folder so one case's file cannot leak into the next; the streamed
    // name tells which input failed.
    for (const auto& [name, text] : cases) {
        TempDir dir;
        write_file(dir / "launcher.cfg.json", text);
        EXPECT_EQ(load_config(dir.path()), defaults()) << name;
    }
    // A folder with no config file, and an empty path, both give the defaults as well.
    TempDir missing;
    EXPECT_EQ(load_config(missing.path()), defaults());
    EXPECT_EQ(load_config({}), defaults());
}

TEST(Config, KnownKeysReplaceDefaultsWhateverTheirValue) {
    TempDir dir;
    write_file(dir / "launcher.cfg.json",
               R"({"manifest_url": "http://m/", "delete_extra": "false", "full_verify": null,
                   "slides_url": 5, "colour": "red"})");
    const Config cfg = load_config(dir.path());
    // "colour" is not a default key, so it is dropped and the size stays equal to the default
    // count.
    EXPECT_EQ(cfg.size(), DEFAULT_CONFIG.size());
    EXPECT_EQ(cfg.at("manifest_url"), "http://m/");
    EXPECT_EQ(cfg.at("slides_url"), 5);
    EXPECT_TRUE(cfg.at("full_verify").is_null());
    EXPECT_EQ(cfg.count("colour"), 0u);
    // A flag is on when set: the text "false" counts as set; null does not.
    EXPECT_TRUE(config_flag(cfg, "delete_extra"));
    EXPECT_FALSE(config_flag(cfg, "full_verify"));
    // discord_url defaults to empty text, which counts as not set.
    EXPECT_FALSE(config_flag(cfg, "discord_url"));
    EXPECT_FALSE(config_flag(cfg, "no_such_key"));
}

TEST(Config, SaveWritesTheExactForm) {
    TempDir dir;
    Config cfg;
    cfg["slides_url"] = "http://s/é";
    cfg["delete_extra"] = true;
    // Not a known key, so it must not appear in the saved text.
    cfg["colour"] = "ignored";
    save_config(dir.path(), cfg);
    EXPECT_EQ(read_file(dir / "launcher.cfg.json"),
              "{\n"
              "  \"manifest_url\": \"\",\n"
              "  \"slides_url\": \"http://s/\\u00e9\",\n"
              "  \"delete_extra\": true,\n"
              "  \"full_verify\": false,\n"
              "  \"discord_url\": \"\",\n"
              "  \"facebook_url\": \"\",\n"
              "  \"manifest_public_keys\": null,\n"
              "  \"manifest_channel\": \"\",\n"
              "  \"download_jobs\": 0,\n"
              "  \"download_rate_limit\": \"\"\n"
              "}");
    // Reading back decodes the escape to the original UTF-8 bytes.
    const Config back = load_config(dir.path());
    EXPECT_EQ(back.at("slides_url"), "http://s/é");
    EXPECT_EQ(back.at("delete_extra"), true);
}

TEST(Config, SaveReplacesTheFileWholeOrNotAtAll) {
    TempDir dir;
    Config cfg = load_config(dir.path());
    cfg["full_verify"] = true;
    save_config(dir.path(), cfg);
    EXPECT_EQ(load_config(dir.path()).at("full_verify"), true);
    // A successful save renames the temporary file away rather than leaving it behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.cfg.json.tmp"));

    // The new content cannot be written: the old file stays whole.
    const std::string before = read_file(dir / "launcher.cfg.json");
    // A folder at the temporary name makes writing the new content fail.
    std::filesystem::create_directories(dir / "launcher.cfg.json.tmp");
    cfg["full_verify"] = false;
    save_config(dir.path(), cfg);
    EXPECT_EQ(read_file(dir / "launcher.cfg.json"), before);
}

TEST(Config, AppDirIsTheExecutablesFolder) {
    const auto here = app_dir();
    ASSERT_FALSE(here.empty());
    EXPECT_TRUE(here.is_absolute());
    // The test binary is named test_app, plus the platform's executable suffix.
    EXPECT_TRUE(std::filesystem::exists(here / (std::string("test_app") + test::EXE_SUFFIX)));
}

}  // namespace
}  // namespace vel
