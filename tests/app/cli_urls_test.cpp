// The --urls address report of the real executable.
#include <gtest/gtest.h>

#include <string>

#include "app/launcher_fixture.hpp"

namespace vel::test {
namespace {

struct UrlsRun {
    ProcessResult result;
    std::vector<std::string> report;  // stdout after the header and version line
};

UrlsRun run_urls(const std::string& manifest, const std::vector<std::string>& extra = {}) {
    LoopbackServer server;
    server.serve("/m.json", manifest);
    LauncherHome home;
    std::vector<std::string> args{"--urls", "--manifest-url", server.url("/m.json"), "--game-dir",
                                  home.scratch().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    UrlsRun run{home.run(args), {}};
    const auto lines = lines_of(run.result.out);
    if (lines.size() > 4) run.report.assign(lines.begin() + 4, lines.end());
    return run;
}

TEST(CliUrls, ListsBundlesAndFirstThreeFilesUnderOneSlash) {
    const auto run = run_urls(R"({
        "base_url": "  http://cdn.test/game///  ",
        "bundles": [{"path": "packs\\data one.zip", "sha256": "not checked"},
                    {"path": "../up.zip"}, {"size": 3}, "text", {"path": 5},
                    {"path": "packs/data one.zip"}],
        "files": [{"path": "é.txt"}, {"path": "a/b c.dat"}, 7, {"path": "four"}]})");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    const std::string bad = "http://cdn.test/game/%28path%20tidak%20sah%29";
    const std::vector<std::string> expected = {
        "  base_url : http://cdn.test/game///",
        "",
        "  Bundel:",
        "    http://cdn.test/game/packs/data%20one.zip",
        "    " + bad,
        "    " + bad,
        "    " + bad,
        "    " + bad,
        "    http://cdn.test/game/packs/data%20one.zip",
        "",
        "  Tiga berkas pertama:",
        "    http://cdn.test/game/%C3%A9.txt",
        "    http://cdn.test/game/a/b%20c.dat",
        "    " + bad,
        "",
        "  Uji satu per satu:",
        "    curl -sI <URL> | head -1",
    };
    EXPECT_EQ(run.report, expected);
}

TEST(CliUrls, FewFilesAndNoBundles) {
    const auto run = run_urls(R"({"base_url": "https://h/", "files": [{"path": "x"}],
                                  "bundles": {"path": "ignored.zip"}})");
    EXPECT_EQ(run.result.status, 0);
    const std::vector<std::string> expected = {
        "  base_url : https://h/",
        "",
        "  Bundel:",
        "",
        "  Tiga berkas pertama:",
        "    https://h/x",
        "",
        "  Uji satu per satu:",
        "    curl -sI <URL> | head -1",
    };
    EXPECT_EQ(run.report, expected);
}

TEST(CliUrls, MissingOrInvalidBaseEndsWithStatusOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"files": []})", "(KOSONG)"},
        {R"({"files": [], "base_url": null})", "(KOSONG)"},
        {R"({"files": [], "base_url": 42})", "(KOSONG)"},
        {R"({"files": [], "base_url": "   "})", "(KOSONG)"},
        {R"({"files": [], "base_url": "ftp://h/c/"})", "ftp://h/c/"},
    };
    for (const auto& [manifest, shown] : cases) {
        const auto run = run_urls(manifest);
        EXPECT_EQ(run.result.status, 1) << manifest;
        const std::vector<std::string> expected = {
            "  base_url : " + shown, "  ! base_url tidak sah, harus http:// atau https://"};
        EXPECT_EQ(run.report, expected) << manifest;
        EXPECT_EQ(run.result.err, "");
    }
}

TEST(CliUrls, WithUpdateDownloadsNothing) {
    LoopbackServer server;
    LauncherHome home;
    const fs::path content = home.scratch() / "content";
    publish_game(server, home.scratch() / "source", content,
                 {{"data/a.txt", "alpha"}, {"data/b.txt", "beta"}, {"c.txt", "gamma"}}, {"data"});
    server.mount("/content/", content);
    const fs::path game = home.scratch() / "game";
    fs::create_directories(game);

    const auto r = home.run({"--urls", "--update", "--delete-extra", "--manifest-url",
                             server.url("/content/manifest.json"), "--game-dir", game.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[7], "    " + server.url("/content/bundles/data.zip"));
    EXPECT_EQ(server.hits_under("/content/bundles/") + server.hits_under("/content/data/") +
                  server.hits_under("/content/c.txt"),
              0u);
    EXPECT_TRUE(fs::is_empty(game));
}

}  // namespace
}  // namespace vel::test
