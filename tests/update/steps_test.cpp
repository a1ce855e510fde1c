// The shared steps as the two front ends rely on them: where the manifest address comes from,
// which configuration values switch a check, and what a chosen value that is no text does.
#include "update/steps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/manifest.hpp"
#include "vel/build_config.hpp"

namespace vel {
namespace {

Config with(const char* key, Json value) {
    Config cfg;
    for (const auto& [k, v] : DEFAULT_CONFIG) cfg.emplace(k, v);
    cfg[key] = std::move(value);
    return cfg;
}

TEST(Steps, ManifestChoice) {
    const std::string here = "/games/vellmora";
    const std::string configured = "launcher.cfg.json di " + here;
    const std::string built_in = "bawaan program (MANIFEST_URL)";
    struct Case {
        const char* name;
        Config cfg;
        std::optional<std::string_view> argument;
        Json url;
        ManifestSource source;
        std::string text;
    };
    const Case cases[] = {
        {"nothing anywhere", with("manifest_url", ""), std::nullopt,
         std::string(build::MANIFEST_URL), ManifestSource::BuiltIn, built_in},
        {"configured", with("manifest_url", " http://a/m.json "), std::nullopt, " http://a/m.json ",
         ManifestSource::ConfigFile, configured},
        {"argument wins", with("manifest_url", "http://a/m.json"), "http://b/m.json",
         "http://b/m.json", ManifestSource::Argument, "argumen --manifest-url"},
        {"empty argument counts as not given", with("manifest_url", "http://a/m.json"), "",
         "http://a/m.json", ManifestSource::ConfigFile, configured},
        {"configured value of another kind", with("manifest_url", 5), std::nullopt, 5,
         ManifestSource::ConfigFile, configured},
        {"configured value not set", with("manifest_url", false), std::nullopt,
         std::string(build::MANIFEST_URL), ManifestSource::BuiltIn, built_in},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestChoice got = choose_manifest(c.cfg, here, c.argument);
        EXPECT_EQ(got.url, c.url);
        EXPECT_EQ(got.source, c.source);
        EXPECT_EQ(got.source_text, c.text);
    }
}

TEST(Steps, AChosenValueThatIsNoTextIsRefusedWithoutANetworkRequest) {
    const ManifestChoice choice{Json::array({"http://127.0.0.1:9/m.json"}),
                                ManifestSource::ConfigFile, ""};
    try {
        fetch_chosen_manifest(choice, ManifestTrust{});
        FAIL() << "fetched";
    } catch (const ManifestError& e) {
        EXPECT_EQ(std::string(e.what()), MANIFEST_URL_TEXT);
    }
}

TEST(Steps, FlagsAreOnExactlyWhenSet) {
    struct Case {
        Json value;
        bool on;
    };
    const Case cases[] = {{false, false}, {0, false}, {"", false},     {nullptr, false},
                          {true, true},   {1, true},  {"false", true}, {Json::array({0}), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(read_flags(with("delete_extra", c.value)).delete_extra, c.on);
        EXPECT_EQ(read_flags(with("full_verify", c.value)).full, c.on);
    }
}

TEST(Steps, DownloadJobsAndRateComeFromTheConfiguration) {
    struct Case {
        Json jobs;
        unsigned want_jobs;
        Json rate;
        std::uint64_t want_rate;
    };
    const Case cases[] = {
        {0, DEFAULT_DOWNLOAD_JOBS, "", 0},  // the defaults: not set
        {4, 4, "500K", 500 * 1024},
        {" 12 ", 12, "4M", 4 * 1024 * 1024},
        {1, 1, 1000, 1000},  // a plain number of bytes a second
        {-3, DEFAULT_DOWNLOAD_JOBS, "fast", 0},
        {MAX_DOWNLOAD_JOBS + 1, DEFAULT_DOWNLOAD_JOBS, "-4M", 0},
        {2.5, DEFAULT_DOWNLOAD_JOBS, Json::array({1}), 0},
        {"many", DEFAULT_DOWNLOAD_JOBS, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobs.dump() + " " + c.rate.dump());
        Config cfg = with("download_jobs", c.jobs);
        cfg["download_rate_limit"] = c.rate;
        const CheckFlags flags = read_flags(cfg);
        EXPECT_EQ(flags.jobs, c.want_jobs);
        EXPECT_EQ(flags.rate_limit, c.want_rate);
    }
}

}  // namespace
}  // namespace vel
