// The command line's first half, through the real executable: header, manifest source, fetch
// failures, version line, option errors.
#include <gtest/gtest.h>

#include <string>

#include "app/launcher_fixture.hpp"
#include "vel/build_config.hpp"

namespace vel::test {
namespace {

// The source text used whenever --manifest-url decides the address; every header and failure for
// an argument carries it.
const std::string kSourceArg = "argumen --manifest-url";

// Expected stdout up to the fetch: the address, its source and the game folder, one line each. A
// failing run prints only this; a successful one goes on after it.
std::string header(const std::string& url, const std::string& src, const fs::path& dir) {
    return "  manifest : " + url + "\n  sumber   : " + src + "\n  folder   : " + dir.string() +
           "\n";
}

TEST(CliFetch, FailuresGoToStderrWithTheirSource) {
    LoopbackServer server;
    // Each body fails for its own reason: a 404 status, text that is not JSON, JSON behind a UTF-8
    // byte-order mark, a Latin-1 byte in game_version, a top-level array, no files key, and files
    // as an object.
    server.status("/missing.json", 404, "not here");
    server.serve("/text.json", "hello, no json");
    server.serve("/bom.json", "\xEF\xBB\xBF{\"files\": []}");
    server.serve("/array.json", "[]");
    server.serve("/nofiles.json", "{\"base_url\": \"http://x/\"}");
    server.serve("/filesobj.json", "{\"files\": {}}");
    server.serve("/latin1.json", "{\"files\": [], \"game_version\": \"caf\xe9\"}");
    // A port that refuses connections, so that fetch fails before any HTTP reply.
    RefusingPort refusing;

    struct Case {
        std::string url;
        std::string expect_in_failure;  // empty: only the prefix is checked
    };
    const std::vector<Case> cases = {
        {server.url("/missing.json"), "404"},
        {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/m.json", ""},
        {server.url("/text.json"), ""},
        {server.url("/bom.json"), ""},
        {server.url("/latin1.json"), ""},
        {server.url("/array.json"), "Isi manifest tidak sesuai bentuk yang diharapkan"},
        {server.url("/nofiles.json"), "Isi manifest tidak sesuai bentuk yang diharapkan"},
        {server.url("/filesobj.json"), "Isi manifest tidak sesuai bentuk yang diharapkan"},
        {"ftp://127.0.0.1/m.json", "URL manifest harus http:// atau https://"},
    };
    LauncherHome home;
    for (const auto& c : cases) {
        // No mode option is given: each fetch fails before the mode matters, so every case ends
        // with status 1.
        const auto r = home.run({"--manifest-url", c.url, "--game-dir", home.scratch().string()});
        SCOPED_TRACE(c.url);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, header(c.url, kSourceArg, home.scratch()));
        const auto err = lines_of(r.err);
        // Exactly two stderr lines: the failure with its reason, then where the address came from.
        // An argument adds no advice.
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0].rfind("  Gagal mengambil manifest: ", 0), 0u) << err[0];
        // The failure must carry some reason after the prefix, even in cases whose wording is not
        // checked.
        EXPECT_GT(err[0].size(), std::string("  Gagal mengambil manifest: ").size());
        if (!c.expect_in_failure.empty()) {
            EXPECT_NE(err[0].find(c.expect_in_failure), std::string::npos) << err[0];
        }
        EXPECT_EQ(err[1], "  Alamat itu berasal dari: " + kSourceArg);
    }
    EXPECT_TRUE(fs::is_empty(home.scratch()));  // nothing written before a manifest exists
}

TEST(CliFetch, ConfiguredAddressFailureAddsAdvice) {
    LoopbackServer server;
    server.status("/gone.json", 404);
    LauncherHome home;
    write_file(home.dir() / "launcher.cfg.json",
               "{\"manifest_url\": \"" + server.url("/gone.json") + "\"}");
    const std::string src = "launcher.cfg.json di " + home.dir().string();

    // No --manifest-url, so the configured address decides. That address gets a 404, so --check
    // still ends with status 1.
    const auto r = home.run({"--check", "--game-dir", home.scratch().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(server.url("/gone.json"), src, home.scratch()));
    const auto err = lines_of(r.err);
    // Four lines: the failure, the source, then two lines of advice to delete the file or override
    // it with --manifest-url.
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_EQ(err[1], "  Alamat itu berasal dari: " + src);
    EXPECT_EQ(err[2],
              "  Kalau alamat itu tidak kamu kenali, hapus berkas launcher.cfg.json di folder "
              "tersebut,");
    EXPECT_EQ(err[3], "  atau timpa sekali ini dengan --manifest-url <alamat>.");

    // An empty --manifest-url counts as not given: the configuration still decides.
    const auto empty_arg = home.run({"--manifest-url=", "--game-dir", home.scratch().string()});
    // Stdout identical to the run without the option shows that the empty value fell through to
    // the configured address.
    EXPECT_EQ(empty_arg.out, r.out);
    EXPECT_EQ(lines_of(empty_arg.err).size(), 4u);

    // The argument wins, and its failure carries no advice about the file.
    const auto arg = home.run(
        {"--manifest-url", server.url("/gone.json?x"), "--game-dir", home.scratch().string()});
    EXPECT_EQ(arg.status, 1);
    // The "?x" query makes the address differ from the configured one, so the header shows which
    // source won.
    EXPECT_EQ(arg.out, header(server.url("/gone.json?x"), kSourceArg, home.scratch()));
    EXPECT_EQ(lines_of(arg.err).size(), 2u);
}

TEST(CliFetch, ConfiguredAddressOfAnotherKindFailsAsAnAddress) {
    LauncherHome home;
    // manifest_url holds an array, not a text.
    write_file(home.dir() / "launcher.cfg.json", R"({"manifest_url": ["http://x/m.json"]})");
    const auto r = home.run({"--update", "--game-dir", home.scratch().string()});
    EXPECT_EQ(r.status, 1);
    // The header prints the configured value as JSON text, brackets and quotes included.
    EXPECT_EQ(lines_of(r.out).at(0), "  manifest : [\"http://x/m.json\"]");
    const auto err = lines_of(r.err);
    // Four lines, as for any configured address: the two lines of advice follow the source.
    ASSERT_EQ(err.size(), 4u);
    // A value that is not a text fails with the same reason as an address whose scheme is not
    // http.
    EXPECT_EQ(err[0], "  Gagal mengambil manifest: URL manifest harus http:// atau https://");
}

TEST(CliFetch, WithoutAddressTheBuiltInOneIsUsed) {
    // Requests go to a proxy that refuses, so the built-in address never leaves the machine.
    RefusingPort refusing;
    LauncherHome home;
    ProcessOptions options;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing.port());
    // Proxy variables in both letter cases point at the refusing port, and the no_proxy entries
    // are given no value.
    options.env = {{"https_proxy", proxy},
                   {"HTTPS_PROXY", proxy},
                   {"http_proxy", proxy},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}};
    // Run directly, without --game-dir, so the header's folder is the launcher's own folder. The
    // empty --manifest-url and no written configuration leave the built-in address.
    const auto r = run_process({home.exe().string(), "--manifest-url=", "--check"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(build::MANIFEST_URL, "bawaan program (MANIFEST_URL)", home.dir()));
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[1], "  Alamat itu berasal dari: bawaan program (MANIFEST_URL)");
}

TEST(CliFetch, RelativeGameDirIsShownAbsoluteAndToolFolderWarns) {
    LoopbackServer server;
    server.serve("/m.json", R"({"files": []})");
    LauncherHome home;
    fs::create_directories(home.scratch() / "work" / "game");
    // A file named vel_launcher.cpp in the game folder is what the tool-folder warning below is
    // about.
    write_file(home.scratch() / "work" / "game" / "vel_launcher.cpp", "int main() {}\n");

    // A relative path with a detour through a folder that does not exist and a trailing slash, run
    // from the scratch folder.
    const auto r = home.run(
        {"--check", "--manifest-url", server.url("/m.json"), "--game-dir", "./work/x/../game/"},
        home.scratch());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 6u) << r.out;
    // Shown absolute and normalized: "./work/x/../game/" becomes the scratch folder's work/game,
    // though work/x was never made.
    EXPECT_EQ(out[2], "  folder   : " + (home.scratch() / "work" / "game").string());
    EXPECT_EQ(out[3],
              "  ! Folder itu berisi vel_launcher, jadi kemungkinan besar folder alat, bukan "
              "folder game.");
    EXPECT_EQ(out[4], "    Tambahkan --game-dir \"D:\\folder\\game\" kalau salah.");
    // The run goes on: version line, then an empty plan.
    EXPECT_EQ(out[5], "  versi    : ?  (? berkas)");
    EXPECT_EQ(out.back(), "  sama 0 · perlu diperbarui 0");
}

TEST(CliFetch, VersionLineShowsTextFormsOrQuestionMarks) {
    LoopbackServer server;
    server.serve("/a.json", R"({"files": [], "game_version": "2.0.1", "total_files": 1234})");
    server.serve("/b.json", R"({"files": [], "game_version": 7})");
    server.serve("/c.json", R"({"files": [], "total_files": "banyak"})");
    LauncherHome home;
    // game_version 7 is a number, yet it shows as written. A text total_files shows as it stands,
    // and a missing value becomes "?".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a.json", "  versi    : 2.0.1  (1234 berkas)"},
        {"/b.json", "  versi    : 7  (? berkas)"},
        {"/c.json", "  versi    : ?  (banyak berkas)"},
    };
    for (const auto& [path, line] : cases) {
        const auto r = home.run(
            {"--check", "--manifest-url", server.url(path), "--game-dir", home.scratch().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // Index 3 is the line after the three header lines.
        EXPECT_EQ(lines_of(r.out).at(3), line);
    }
}

TEST(CliFetch, OptionErrorsAndHelp) {
    LauncherHome home;
    // "--u" is a prefix of both --update and --urls, so parsing fails with status 2 and nothing on
    // stdout.
    const auto bad = home.run({"--u"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(lines_of(bad.err).back(),
              "vel_launcher: error: ambiguous option: --u could match --update, --urls");
    // Stderr begins with the usage text and ends with the error line.
    EXPECT_EQ(bad.err.rfind("usage: vel_launcher [-h]", 0), 0u);

    // A positional argument is rejected the same way, with status 2.
    const auto positional = home.run({"somewhere"});
    EXPECT_EQ(positional.status, 2);
    EXPECT_EQ(lines_of(positional.err).back(),
              "vel_launcher: error: unrecognized arguments: somewhere");

    // Help comes before the configuration and any network use.
    write_file(home.dir() / "launcher.cfg.json", "{\"manifest_url\": \"http://127.0.0.1:1/\"}");
    // -h still wins after --check: status 0, an empty stderr, and the usage on stdout.
    const auto help = home.run({"--check", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: vel_launcher [-h]", 0), 0u);
    EXPECT_NE(help.out.find("\noptions:\n"), std::string::npos);
}

}  // namespace
}  // namespace vel::test
