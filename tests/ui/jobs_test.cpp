// The window's jobs against a real loopback server and real folders: what the player sees, in
// order, for each road through a check and an update; the game start and the links.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content_server.hpp"
#include "core/config/config.hpp"
#include "core/files/folder_lock.hpp"
#include "core/hashing/sha256.hpp"
#include "manifest_signing.hpp"
#include "net/http.hpp"
#include "support/loopback_server.hpp"
#include "support/signing_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "ui/bar.hpp"
#include "ui/header.hpp"
#include "ui/launcher_app.hpp"
#include "ui/rbtn.hpp"
#include "ui/text_styles.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::pair<std::string, std::string>>;  // text, style

Json file_item(const std::string& path, const std::string& body) {
    return {{"path", path},
            {"sha256", sha256_hex(body)},
            {"size", static_cast<std::int64_t>(body.size())}};
}

struct Jobs : ::testing::Test {
    test::TempDir home{"vel-jobs"};
    test::LoopbackServer server;
    std::shared_ptr<std::vector<test::RecordedBox>> boxes =
        std::make_shared<std::vector<test::RecordedBox>>();
    std::vector<int> exits;
    std::vector<std::string> opened;
    std::vector<std::string> trace;  // every visible change, in order
    std::unique_ptr<LauncherApp> app;

    void configure(const Json& cfg) { test::write_file(home / "launcher.cfg.json", cfg.dump()); }
    void serve_manifest(const Json& manifest) {
        server.serve("/client/manifest.json", manifest.dump(), "application/json");
        configure({{"manifest_url", server.url("/client/manifest.json")}});
    }
    // A manifest that offers launcher build 9.9.9, served with it; the launcher file is an older
    // one. Returns the offered build's bytes.
    std::string offer_build() {
        const std::string build = "#!/bin/sh\nexit 0\n";
        server.serve("/launcher/new", build);
        test::write_file(home / "vel_launcher_under_test", "old");
        serve_manifest({{"files", Json::array()},
                        {"launcher_update",
                         {{"version", "9.9.9"},
                          {"url", server.url("/launcher/new")},
                          {"sha256", sha256_hex(build)}}}});
        return build;
    }
    // Waits for the helper script to swap `build` in. While it replaces the file (cmd's move,
    // under wine), the file can be missing or held for a moment: not yet swapped.
    bool swapped_to(const std::string& build) {
        return test::wait_for(
            [&] {
                try {
                    return test::read_file(home / "vel_launcher_under_test") == build;
                } catch (const std::exception&) {
                    return false;
                }
            },
            std::chrono::seconds(10));
    }
    LauncherApp& window() {
        if (!app) {
            LauncherOptions options = test::quiet_options(home.path(), boxes);
            options.exit_step = [this](int status) { exits.push_back(status); };
            options.launcher_file = home / "vel_launcher_under_test";
            options.open_url = [this](const std::string& url) { opened.push_back(url); };
            options.timings.game_poll = std::chrono::milliseconds(50);
            options.timings.check_after_game = std::chrono::milliseconds(100);
            options.trace = [this](const std::string& change) { trace.push_back(change); };
            app = std::make_unique<LauncherApp>(std::move(options));
        }
        return *app;
    }
    // Runs one press of PERIKSA/PERBARUI to its end; the lines it said.
    Lines press_check() {
        LauncherApp& w = window();
        const std::size_t before = w._said.size();
        w.on_check();
        EXPECT_TRUE(w.busy);
        EXPECT_TRUE(test::wait_for([&] { return !w.busy; }, std::chrono::seconds(30)));
        test::settle();
        return said_since(before);
    }
    // The lines said from history entry `from` on. A line of several parts comes as one, its
    // styles joined by "+" ("err+m").
    Lines said_since(std::size_t from) {
        const LauncherApp& w = window();
        Lines lines;
        bool open = false;
        for (std::size_t i = from; i < w._said.size(); ++i) {
            std::string text = w._said[i].first;
            const bool ends = !text.empty() && text.back() == '\n';
            if (ends) text.pop_back();
            if (open) {
                lines.back().first += text;
                lines.back().second += "+" + w._said[i].second;
            } else {
                lines.emplace_back(text, w._said[i].second);
            }
            open = !ends;
        }
        return lines;
    }
    std::string status() { return window().status->text().toStdString(); }
    std::string label() { return window().btn_check->text(); }
};

// How long BATAL took to end a job, kept in the test's record (--gtest_output) for the notes.
void record_cancel(const std::string& phase, std::chrono::steady_clock::time_point pressed) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    ::testing::Test::RecordProperty("cancel_ms_" + phase, static_cast<int>(took.count()));
}

const std::pair<std::string, std::string> CHECKING{"Memeriksa pembaruan…", "acc"};
const std::pair<std::string, std::string> READY{"Siap dimainkan.", "ok"};

TEST_F(Jobs, AddressesThatCannotBeUsed) {
    configure({{"manifest_url", "   "}});
    EXPECT_EQ(press_check(), (Lines{{"Alamat pembaruan belum diatur.", "err"}}));
    EXPECT_EQ(status(), "Selesai.");
    EXPECT_EQ(label(), "PERIKSA");
    EXPECT_EQ(server.requests(), 0u);
}

// The failure line speaks as the command line does: the player's reason, the same sentence a
// failed download gives, then the client's own text in the muted style.
TEST_F(Jobs, FailuresOfTheFetchShowOneLine) {
    test::RefusingPort refusing;
    struct Case {
        const char* name;
        std::string url;
        std::string line_start;
        std::string styles;
    };
    server.serve("/shape.json", R"({"files": 3})");
    server.serve("/bom.json", "\xEF\xBB\xBF{\"files\": []}");
    const Case cases[] = {
        {"unreachable", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/m.json",
         "Gagal: tidak bisa menghubungi server \u2014 ", "err+m"},
        {"wrong shape", server.url("/shape.json"),
         "Gagal: Isi manifest tidak sesuai bentuk yang diharapkan", "err"},
        {"not found", server.url("/none.json"),
         "Gagal: berkasnya tidak ada di server \u2014 HTTP Error 404", "err+m"},
        {"not JSON", server.url("/bom.json"),
         "Gagal: isi manifest tidak bisa dibaca \u2014 Unexpected UTF-8 BOM", "err+m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        configure({{"manifest_url", c.url}});
        const Lines lines = press_check();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], CHECKING);
        EXPECT_EQ(lines[1].first.rfind(c.line_start, 0), 0u) << lines[1].first;
        EXPECT_EQ(lines[1].second, c.styles);
        EXPECT_EQ(status(), "Selesai.");
        EXPECT_FALSE(window().manifest);
    }
    // In the card the technical text wears the muted colour, the reason the error colour.
    window()._show_log();
    const QTextBlock line = window().text->document()->lastBlock().previous();
    std::vector<std::pair<std::string, QColor>> parts;
    for (auto it = line.begin(); !it.atEnd(); ++it)
        parts.emplace_back(it.fragment().text().toStdString(),
                           it.fragment().charFormat().foreground().color());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, "Gagal: isi manifest tidak bisa dibaca");
    const auto colour_of = [&](std::string_view style) {
        return char_format(style, window().f_body, window().f_mono).foreground().color();
    };
    EXPECT_EQ(parts[0].second, colour_of("err"));
    EXPECT_EQ(parts[1].second, colour_of("m"));
    EXPECT_NE(colour_of("err"), colour_of("m"));
}

TEST_F(Jobs, CheckThenUpdateThenReady) {
    const std::string body = "game data";
    server.serve("/files/data/a.bin", body);
    serve_manifest({{"game_version", "1.2.3"},
                    {"base_url", server.url("/files/")},
                    {"files", {file_item("data/a.bin", body)}}});

    EXPECT_EQ(press_check(), (Lines{CHECKING, {"Ada 1 berkas yang perlu diunduh.", "warn"}}));
    EXPECT_EQ(label(), "PERBARUI");
    EXPECT_EQ(window().head->chip_text(), "v1.2.3");
    EXPECT_EQ(status(), "Selesai.");
    EXPECT_TRUE(window().btn_check->enabled());
    EXPECT_TRUE(window().btn_play->enabled());
    EXPECT_FALSE(window().btn_cancel->enabled());

    // PERBARUI with a plan held: the update runs without a new check.
    EXPECT_EQ(press_check(),
              (Lines{{"Mengunduh berkas game (1 berkas)…", "acc"}, {"Merapikan…", "acc"}, READY}));
    EXPECT_EQ(label(), "PERIKSA");
    EXPECT_FALSE(window().plan);
    EXPECT_EQ(test::read_file(home / "data" / "a.bin"), body);
    EXPECT_EQ(window().bar_file->value(), 0.0);

    EXPECT_EQ(press_check(), (Lines{CHECKING, READY}));
}

// The whole road as the player sees it, change by change: the check, then the update.
TEST_F(Jobs, TheRoadOfACheckAndAnUpdateChangeByChange) {
    const std::string body(1000, 'g');
    server.serve("/files/a.bin", body);
    serve_manifest({{"game_version", "2.0"},
                    {"base_url", server.url("/files/")},
                    {"files", {file_item("a.bin", body)}}});
    press_check();
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "buttons running",
                         "status Memeriksa pembaruan…|spin",
                         "say acc|Memeriksa pembaruan…",
                         "status Memeriksa 1 dari 1 berkas|1|1",
                         "say warn|Ada 1 berkas yang perlu diunduh.",
                         "label PERBARUI",
                         "buttons idle",
                         "status Selesai.|0|0",
                     }));
    trace.clear();
    press_check();
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "buttons running",
                         "status Mengunduh…|spin",
                         "say acc|Mengunduh berkas game (1 berkas)…",
                         "status Mengunduh berkas game 0 dari 1  ·  0 B / 1,000 B|0|0",
                         "status Mengunduh berkas game 0 dari 1  ·  1,000 B / 1,000 B|0|1",
                         "status Mengunduh berkas game 1 dari 1  ·  1,000 B / 1,000 B|1|1",
                         "say acc|Merapikan…",
                         "label PERIKSA",
                         "say ok|Siap dimainkan.",
                         "buttons idle",
                         "status Selesai.|0|0",
                     }));
}

// Without sizes the bytes in all are unknown: the file bar moves, the total bar stays at 0.
TEST_F(Jobs, AManifestWithoutSizesLeavesTheTotalBarAtZero) {
    server.serve("/files/a", "aa");
    server.serve("/files/b", "bb");
    serve_manifest({{"base_url", server.url("/files/")},
                    {"files",
                     {{{"path", "a"}, {"sha256", sha256_hex("aa")}},
                      {{"path", "b"}, {"sha256", sha256_hex("bb")}}}}});
    // One transfer at a time: the file bar then passes through each file in turn (with several
    // at once, both may be under way before either ends).
    configure({{"manifest_url", server.url("/client/manifest.json")}, {"download_jobs", 1}});
    press_check();
    trace.clear();
    press_check();
    std::vector<std::string> bars;
    for (const auto& change : trace)
        if (change.rfind("status Mengunduh berkas game", 0) == 0)
            bars.push_back(change.substr(change.find('|')));
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.front(), "|0|0");
    EXPECT_EQ(bars.back(), "|1|0");
    for (const auto& b : bars) EXPECT_EQ(b.substr(b.rfind('|')), "|0") << b;
    EXPECT_EQ(window().bar_total->value(), 0.0);
}

// Once a second's worth of data has come, the status line adds the speed and the time left
// as the meter words them; until then, and in the first status, the line reads as ever.
TEST_F(Jobs, TheStatusLineAddsSpeedAndTimeLeftOnceKnown) {
    test::TempDir www{"vel-jobs-paced"};
    const std::string body = test::make_bytes(600000, 3);
    test::write_file(www / "big.bin", body);
    ContentServer paced(www.path());
    paced.set_rate(250000);  // about two and a half seconds
    paced.start();
    serve_manifest({{"base_url", paced.url()}, {"files", {file_item("big.bin", body)}}});
    press_check();
    trace.clear();
    press_check();
    http_drop_connections();
    EXPECT_EQ(test::read_file(home / "big.bin"), body);

    std::vector<std::string> texts;  // the download's status texts, in order
    for (const auto& change : trace)
        if (change.rfind("status Mengunduh berkas game", 0) == 0)
            texts.push_back(change.substr(7, change.find('|') - 7));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Mengunduh berkas game 0 dari 1  ·  0 B / 585.9 KB");
    const std::regex plain("Mengunduh berkas game [01] dari 1  ·  [0-9.,]+ K?B / 585\\.9 KB");
    const std::regex told(
        "Mengunduh berkas game [01] dari 1  ·  [0-9.,]+ K?B / 585\\.9 KB"
        "  ·  [0-9.]+ K?B/s  ·  sisa 0:0[0-9]");
    // Plain texts first, then texts with speed and time left to the end.
    const auto first_told = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
        return std::regex_match(t, told);
    });
    ASSERT_NE(first_told, texts.end());
    for (auto it = texts.begin(); it != first_told; ++it)
        EXPECT_TRUE(std::regex_match(*it, plain)) << *it;
    for (auto it = first_told; it != texts.end(); ++it)
        EXPECT_TRUE(std::regex_match(*it, told)) << *it;
}

// With many transfers at once the status line counts the files that have ended: a first file
// slow to come does not hold the count at its start while the others arrive.
TEST_F(Jobs, TheStatusLineCountsFilesThatHaveEnded) {
    const std::string slow(5000, 's');
    std::atomic<bool> release{false};
    server.on("/files/slow.bin", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 1000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(slow, "application/octet-stream");
    });
    Json files = {file_item("slow.bin", slow)};
    for (const std::string name : {"b.bin", "c.bin", "d.bin"}) {
        server.serve("/files/" + name, name);
        files.push_back(file_item(name, name));
    }
    serve_manifest({{"base_url", server.url("/files/")}, {"files", files}});
    press_check();
    trace.clear();
    window().on_check();
    const auto counted = [&](const std::string& count) {
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& change) {
            return change.rfind("status Mengunduh berkas game " + count + " dari 4", 0) == 0;
        });
    };
    const bool moved = test::wait_for([&] { return counted("3"); }, std::chrono::seconds(10));
    release = true;
    EXPECT_TRUE(moved);
    ASSERT_TRUE(test::wait_for([&] { return !window().busy; }, std::chrono::seconds(30)));
    EXPECT_TRUE(counted("0"));
    EXPECT_TRUE(counted("4"));
    EXPECT_EQ(test::read_file(home / "slow.bin"), slow);
}

// Two bundles extracted in one update: "Mengekstrak…" once.
TEST_F(Jobs, TheExtractLineComesOncePerJob) {
    test::TempDir zips{"vel-jobs-zips"};
    Json files = Json::array();
    Json bundles = Json::array();
    for (const std::string pack : {"p1", "p2"}) {
        test::ZipBuilder(zips / (pack + ".zip"))
            .file(pack + "/x.dat", pack + " x")
            .file(pack + "/y.dat", pack + " y");
        for (const std::string name : {"x", "y"}) {
            Json item = file_item(pack + "/" + name + ".dat", pack + " " + name);
            item["bundle"] = pack + ".zip";
            files.push_back(item);
        }
        const std::string zip = test::read_file(zips / (pack + ".zip"));
        server.serve("/files/" + pack + ".zip", zip);
        bundles.push_back({{"path", pack + ".zip"},
                           {"sha256", sha256_hex(zip)},
                           {"size", static_cast<std::int64_t>(zip.size())}});
    }
    serve_manifest({{"base_url", server.url("/files/")}, {"files", files}, {"bundles", bundles}});
    press_check();
    EXPECT_EQ(press_check(), (Lines{{"Mengunduh berkas game (4 berkas)…", "acc"},
                                    {"Mengekstrak…", "acc"},
                                    {"Merapikan…", "acc"},
                                    READY}));
    EXPECT_EQ(test::read_file(home / "p2" / "y.dat"), "p2 y");
    EXPECT_EQ(server.hits("/files/p1.zip") + server.hits("/files/p2.zip"), 2u);
}

// A body that starts and then stops coming.
void stall_after_a_little(test::RawConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    c.send(std::string(100, 'x'));
    c.hold(std::chrono::seconds(60));
}

// BATAL while a file or the launcher comes down: how long it takes goes in the test's record.
TEST_F(Jobs, CancelDuringADownload) {
    test::RawServer stalled(stall_after_a_little);
    const Json big = {{"path", "a.bin"}, {"sha256", std::string(64, 'a')}, {"size", 100000}};
    struct Case {
        const char* name;
        Json manifest;
        Lines lines;  // what the job that is cancelled says
        const char* label;
    };
    const Case cases[] = {
        {"file",
         {{"base_url", stalled.url("/files/")}, {"files", {big}}},
         {{"Mengunduh berkas game (1 berkas)…", "acc"},
          {"Merapikan…", "acc"},
          {"1 berkas gagal diunduh.", "err"},
          {"   dibatalkan", "warn"}},
         "PERIKSA"},
        {"launcher",
         {{"files", {file_item("a.bin", "whatever")}},
          {"launcher_update",
           {{"version", "9.9.9"}, {"url", stalled.url("/new")}, {"sha256", std::string(64, 'a')}}}},
         {CHECKING,
          {"Versi launcher baru tersedia (9.9.9).", "warn"},
          {"Mengunduh launcher baru…", "acc"},
          {"Pembaruan launcher gagal, melanjutkan dengan versi ini.", "warn"}},
         "PERIKSA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        boxes->clear();
        serve_manifest(c.manifest);
        LauncherApp& w = window();
        const std::size_t before_connections = stalled.connections();
        if (std::string(c.name) == "file") {
            press_check();
            w.on_update();
        } else {
            w.on_check();
        }
        const std::size_t from = w._said.size();
        ASSERT_TRUE(test::wait_for([&] { return stalled.connections() > before_connections; }));
        // Let the first bytes arrive, so the transfer is under way.
        test::wait_for([] { return false; }, std::chrono::milliseconds(200));
        // MAIN does nothing while a job runs (there is no game yet: it would say so).
        w.on_play();
        EXPECT_TRUE(boxes->empty());
        EXPECT_FALSE(w.isMinimized());
        const auto pressed = std::chrono::steady_clock::now();
        w.on_cancel();
        test::settle();
        // Shown while the job winds down (a quick end, as under wine, may already be shown).
        if (w.busy) {
            EXPECT_EQ(status(), "Membatalkan…");
        }
        ASSERT_TRUE(test::wait_for([&] { return !w.busy; }, std::chrono::seconds(10)));
        record_cancel(c.name, pressed);
        test::settle();
        Lines lines;
        for (std::size_t i = from; i < w._said.size(); ++i) {
            std::string text = w._said[i].first;
            text.pop_back();
            lines.emplace_back(text, w._said[i].second);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(status(), "Dibatalkan.");
        EXPECT_EQ(label(), c.label);
        EXPECT_TRUE(exits.empty());
        EXPECT_FALSE(fs::exists(home / "a.bin"));
    }
}

// BATAL while the manifest is on its way: the job ends quietly.
TEST_F(Jobs, CancelWhileTheManifestComes) {
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.hold(std::chrono::seconds(60));
    });
    configure({{"manifest_url", silent.url("/client/manifest.json")}});
    LauncherApp& w = window();
    w.on_check();
    ASSERT_TRUE(test::wait_for([&] { return silent.connections() > 0; }));
    const auto pressed = std::chrono::steady_clock::now();
    w.on_cancel();
    ASSERT_TRUE(test::wait_for([&] { return !w.busy; }, std::chrono::seconds(10)));
    record_cancel("manifest", pressed);
    test::settle();
    EXPECT_EQ(w._said.back(),
              std::make_pair(std::string("Memeriksa pembaruan…\n"), std::string("acc")));
    EXPECT_EQ(status(), "Dibatalkan.");
    EXPECT_FALSE(w.manifest);
}

TEST_F(Jobs, AFailedLauncherUpdateLetsTheCheckGoOn) {
    server.serve("/launcher/new", "not the build the manifest names");
    test::write_file(home / "vel_launcher_under_test", "old");
    serve_manifest({{"files", Json::array()},
                    {"launcher_update",
                     {{"version", "9.9.9"},
                      {"url", server.url("/launcher/new")},
                      {"sha256", std::string(64, 'b')}}}});
    EXPECT_EQ(press_check(),
              (Lines{CHECKING,
                     {"Versi launcher baru tersedia (9.9.9).", "warn"},
                     {"Mengunduh launcher baru…", "acc"},
                     {"Pembaruan launcher gagal, melanjutkan dengan versi ini.", "warn"},
                     READY}));
    EXPECT_EQ(status(), "Selesai.");
    EXPECT_FALSE(window().quitting);
    EXPECT_EQ(test::read_file(home / "vel_launcher_under_test"), "old");
    test::wait_for([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_TRUE(exits.empty());
}

// Another launcher holds the folder: the job says so in its failure line and touches nothing.
TEST_F(Jobs, AnotherLauncherOnTheFolderEndsTheJob) {
    server.serve("/files/a.bin", "a");
    serve_manifest({{"base_url", server.url("/files/")}, {"files", {file_item("a.bin", "a")}}});
    {
        FolderLock other(home.path());
        ASSERT_EQ(other.state(), FolderLock::State::Held);
        EXPECT_EQ(press_check(),
                  (Lines{CHECKING, {"Gagal: " + std::string(FOLDER_BUSY_TEXT), "err"}}));
        EXPECT_EQ(status(), "Selesai.");
        EXPECT_EQ(server.requests(), 0u);
    }
    press_check();
    ASSERT_EQ(label(), "PERBARUI");
    {
        // The update job also waits for no one: its held plan stays for the next press.
        FolderLock other(home.path());
        EXPECT_EQ(press_check(), (Lines{{"Gagal: " + std::string(FOLDER_BUSY_TEXT), "err"}}));
        EXPECT_EQ(label(), "PERBARUI");
        EXPECT_FALSE(fs::exists(home / "a.bin"));
    }
    EXPECT_EQ(press_check().back(), READY);
    EXPECT_EQ(test::read_file(home / "a.bin"), "a");
}

// With signing keys configured, a manifest that is not signed by one of them ends the check
// with one failure line and the buttons back: no version, no launcher update, no plan, and the
// folder as it was (the lock file aside, which the window takes before it fetches).
TEST_F(Jobs, AManifestNotSignedByATrustedKeyIsRefused) {
    test::TempDir keys;
    const auto trusted = publish::SigningKey::load(test::write_key(keys.path(), test::KEY_A));
    const auto stranger =
        publish::SigningKey::load(test::write_key(keys.path(), test::KEY_UNTRUSTED, "x.pem"));
    server.serve("/files/a.bin", "a");
    server.serve("/launcher/new", "new build");
    test::write_file(home / "vel_launcher_under_test", "old");
    test::write_file(home / "a.bin", "old a");
    const std::string body = Json{{"game_version", "4.0"},
                                  {"manifest_serial", 3},
                                  {"base_url", server.url("/files/")},
                                  {"files", {file_item("a.bin", "a")}},
                                  {"launcher_update",
                                   {{"version", "9.9.9"},
                                    {"url", server.url("/launcher/new")},
                                    // Not the served build's: an accepted manifest's launcher
                                    // update fails and the check goes on, without a helper script.
                                    {"sha256", sha256_hex("another build")}}}}
                                 .dump();
    server.serve("/client/manifest.json", body, "application/json");
    configure({{"manifest_url", server.url("/client/manifest.json")},
               {"manifest_public_keys", {test::KEY_A.pin}}});
    const auto folder = [this] {
        auto bytes = test::folder_bytes(home.path());
        bytes.erase(std::string(LOCK_NAME));
        return bytes;
    };
    const auto before = folder();

    struct Case {
        const char* name;
        std::optional<std::string> signature;
        std::string line;
    };
    const Case cases[] = {
        {"unsigned", std::nullopt, "Gagal: Manifest ditolak: tanda tangan "},
        {"untrusted key", publish::signature_file_text(stranger.sign(body)),
         "Gagal: Manifest ditolak: tanda tangan tidak cocok dengan kunci yang dipercaya"},
        {"an HTML page", "<html>hello</html>",
         "Gagal: Manifest ditolak: berkas tanda tangan rusak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signature) {
            server.serve("/client/manifest.json.sig", *c.signature);
        } else {
            server.status("/client/manifest.json.sig", 404);
        }
        const Lines lines = press_check();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], CHECKING);
        EXPECT_EQ(lines[1].first.rfind(c.line, 0), 0u) << lines[1].first;
        EXPECT_EQ(lines[1].second, "err");
        EXPECT_EQ(status(), "Selesai.");
        EXPECT_EQ(label(), "PERIKSA");
        EXPECT_TRUE(window().btn_check->enabled());
        EXPECT_TRUE(window().btn_play->enabled());
        EXPECT_FALSE(window().btn_cancel->enabled());
        EXPECT_FALSE(window().manifest);
        EXPECT_EQ(folder(), before);
    }
    EXPECT_EQ(server.hits("/launcher/new"), 0u);
    EXPECT_EQ(server.hits("/files/a.bin"), 0u);
    EXPECT_TRUE(exits.empty());

    // Signed by the trusted key, the same manifest goes through and its serial is remembered.
    server.serve("/client/manifest.json.sig", publish::signature_file_text(trusted.sign(body)));
    const Lines lines = press_check();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{
                            "Versi launcher baru tersedia (9.9.9).", "warn"}));
    EXPECT_EQ(lines.back(),
              (std::pair<std::string, std::string>{"Ada 1 berkas yang perlu diunduh.", "warn"}));
    EXPECT_EQ(test::read_file(home / ".vel_manifest_serial"), "3\n");
}

TEST_F(Jobs, OnlyUnlistedFilesOfferAnUpdateOfNone) {
    test::write_file(home / "stray.txt", "x");
    // A manifest that lists nothing acceptable never deletes; this one lists a file in order.
    test::write_file(home / "kept.txt", "kept");
    server.serve("/client/manifest.json",
                 Json({{"base_url", server.url("/files/")},
                       {"files", Json::array({file_item("kept.txt", "kept")})}})
                     .dump());
    configure({{"manifest_url", server.url("/client/manifest.json")}, {"delete_extra", true}});
    EXPECT_EQ(press_check(), (Lines{CHECKING, {"Ada 0 berkas yang perlu diunduh.", "warn"}}));
    EXPECT_EQ(label(), "PERBARUI");
    EXPECT_EQ(press_check(),
              (Lines{{"Mengunduh berkas game (0 berkas)…", "acc"}, {"Merapikan…", "acc"}, READY}));
    EXPECT_FALSE(fs::exists(home / "stray.txt"));
}

TEST_F(Jobs, FourFailureReasonsShowTheCountAndThree) {
    server.status("/files/a", 404);
    server.status("/files/b", 403);
    server.status("/files/c", 500);
    server.serve("/files/d", "not what the list says");
    serve_manifest({{"base_url", server.url("/files/")},
                    {"files",
                     {file_item("a", "1"),
                      file_item("b", "2"),
                      file_item("c", "3"),
                      {{"path", "d"}, {"sha256", sha256_hex("x")}}}}});
    press_check();
    const Lines lines = press_check();
    EXPECT_EQ(lines, (Lines{{"Mengunduh berkas game (4 berkas)…", "acc"},
                            {"Merapikan…", "acc"},
                            {"4 berkas gagal diunduh.", "err"},
                            {"   berkasnya tidak ada di server", "warn"},
                            {"   server menolak aksesnya", "warn"},
                            {"   server sedang bermasalah", "warn"}}));
    EXPECT_EQ(label(), "PERIKSA");
}

TEST_F(Jobs, LauncherUpdateEndsTheProgramAfterTheDelay) {
    const std::string build = offer_build();
    window().show();
    ASSERT_NE(window().windowHandle(), nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(press_check(), (Lines{CHECKING,
                                    {"Versi launcher baru tersedia (9.9.9).", "warn"},
                                    {"Mengunduh launcher baru…", "acc"},
                                    {"Launcher akan terbuka ulang.", "ok"}}));
    EXPECT_EQ(status(), "Selesai.");
    EXPECT_TRUE(window().btn_check->enabled());
    EXPECT_TRUE(exits.empty());
    // The buttons refuse new jobs until the exit.
    window().on_check();
    EXPECT_FALSE(window().busy);
    ASSERT_TRUE(test::wait_for([&] { return !exits.empty(); }, std::chrono::seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(exits, std::vector<int>{0});
    // The window was destroyed before the exit, not only hidden.
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(window().windowHandle(), nullptr);
    // Let the helper script finish its swap before the folder goes.
    swapped_to(build);
}

// The offered build announces 9.9.9 but carries this build's version: after its restart it sees
// the same offer. Its own content is the offer's, so there is nothing to update and the
// window stays, instead of restarting every two seconds for ever.
TEST_F(Jobs, TheRestartedBuildDoesNotUpdateItselfAgain) {
    const std::string build = offer_build();
    const Lines updating{CHECKING,
                         {"Versi launcher baru tersedia (9.9.9).", "warn"},
                         {"Mengunduh launcher baru…", "acc"},
                         {"Launcher akan terbuka ulang.", "ok"}};
    EXPECT_EQ(press_check(), updating);
    ASSERT_TRUE(test::wait_for([&] { return !exits.empty(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(swapped_to(build));

    // The restart: a new window on the same folder, the swapped build as its own file.
    app.reset();
    const std::size_t requests = server.requests();
    EXPECT_EQ(press_check(), (Lines{CHECKING, READY}));
    EXPECT_FALSE(window().quitting);
    test::wait_for([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(exits, std::vector<int>{0});
    // Only the manifest was asked for, no build.
    EXPECT_EQ(server.requests(), requests + 1);
    EXPECT_FALSE(fs::exists(home / "vel_launcher_under_test.new"));
}

TEST_F(Jobs, CancelDuringPlanningForgetsTheHeldPlan) {
    serve_manifest({{"base_url", server.url("/files/")}, {"files", {file_item("b", "b")}}});
    EXPECT_EQ(press_check().back().first, "Ada 1 berkas yang perlu diunduh.");
    ASSERT_TRUE(window().plan);

    // The next manifest lists a file far too big to hash before BATAL.
    constexpr std::int64_t BIG = 8LL << 30;
    { std::ofstream(home / "big.bin"); }
    fs::resize_file(home / "big.bin", BIG);
    serve_manifest(
        {{"base_url", server.url("/files/")},
         {"files", {{{"path", "big.bin"}, {"sha256", std::string(64, 'a')}, {"size", BIG}}}}});
    LauncherApp& w = window();
    const auto old_manifest = w.manifest;
    w._relabel(CheckMode::check);
    w.on_check();
    ASSERT_TRUE(test::wait_for([&] { return w.manifest != old_manifest; }));
    const auto pressed = std::chrono::steady_clock::now();
    w.on_cancel();
    ASSERT_TRUE(test::wait_for([&] { return !w.busy; }, std::chrono::seconds(30)));
    record_cancel("planning", pressed);
    test::settle();
    EXPECT_EQ(status(), "Dibatalkan.");
    // A plan for the old manifest must not be applied against the new one.
    EXPECT_FALSE(w.plan);
    EXPECT_EQ(label(), "PERIKSA");
}

#ifndef _WIN32
TEST_F(Jobs, MainStartsTheGameAndTheWatchBringsTheWindowBack) {
    fs::create_directories(home / "bin");
    test::write_file(home / "bin" / "Game.exe",
                     "#!/bin/sh\npwd > started.txt\nwhile [ ! -e quit ]; do sleep 0.05; done\n");
    // As an update leaves it: no one may run it yet.
    fs::permissions(home / "bin" / "Game.exe",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    serve_manifest({{"launcher", {{"exe", "bin/Game.exe"}}}, {"files", Json::array()}});
    press_check();
    LauncherApp& w = window();
    w.show();
    w.on_play();
    EXPECT_TRUE(boxes->empty());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_TRUE(test::wait_for([&] { return w._said.back().first == "Selamat bermain.\n"; }));
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(home / "started.txt"); }));
    test::write_file(home / "quit", "");
    ASSERT_TRUE(test::wait_for([&] { return !w.isMinimized(); }));
    // The greeting, then the check that follows by itself.
    ASSERT_TRUE(test::wait_for([&] { return w._said.back().first == "Siap dimainkan.\n"; }));
    const auto greeting =
        std::find(w._said.begin(), w._said.end(),
                  std::make_pair(std::string("Selamat datang kembali.\n"), std::string("m")));
    EXPECT_NE(greeting, w._said.end());
    EXPECT_EQ(test::read_file(home / "started.txt"), fs::canonical(home.path()).string() + "\n");
    EXPECT_EQ(fs::status(home / "bin" / "Game.exe").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                  fs::perms::group_read | fs::perms::group_exec);
}
#endif

TEST_F(Jobs, MainRefusals) {
    struct Case {
        const char* name;
        Json manifest;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"nothing to start",
         {{"files", Json::array()}},
         "Belum bisa dimainkan",
         "Berkas game belum ada.\n\nTekan PERIKSA dulu untuk mengunduhnya."},
        {"climbing name",
         {{"files", Json::array()}, {"launcher", {{"exe", "../x.exe"}}}},
         "Belum bisa dimainkan",
         "Berkas game belum lengkap.\n\nTekan PERIKSA untuk melengkapinya."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        boxes->clear();
        serve_manifest(c.manifest);
        press_check();
        window().on_play();
        ASSERT_EQ(boxes->size(), 1u);
        EXPECT_EQ((*boxes)[0].kind, BoxKind::error);
        EXPECT_EQ((*boxes)[0].title, c.title);
        EXPECT_EQ((*boxes)[0].text, c.text);
        EXPECT_FALSE(window().isMinimized());
    }
}

TEST_F(Jobs, Links) {
    LauncherApp& w = window();
    const Json ftp = "ftp://example.org/x";
    const Json web = "https://discord.example/vellmora";
    const Json number = 5;
    w._open(&ftp);
    w._open(&number);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(boxes->empty());
    const Json empty = "";
    w._open(&empty);
    w._open(nullptr);
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].kind, BoxKind::info);
    EXPECT_EQ((*boxes)[0].title, "Belum diatur");
    EXPECT_EQ((*boxes)[0].text, "Tautan ini belum diisi di launcher.cfg.json.");
    w._open(&web);
    EXPECT_EQ(opened, std::vector<std::string>{"https://discord.example/vellmora"});
}

}  // namespace
}  // namespace vel::ui
