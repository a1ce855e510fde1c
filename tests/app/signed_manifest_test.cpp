// Signed manifests through the real executable against a loopback server: every manifest that
// is not the maintainers' own, current one is refused with status 1 and leaves the game folder
// byte for byte as it was; the good ones repair it and remember their serial.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher_fixture.hpp"
#include "content_server.hpp"
#include "manifest_signing.hpp"
#include "net/http.hpp"
#include "net/manifest_serial.hpp"
#include "net/manifest_signature.hpp"
#include "publish.hpp"
#include "support/forged_signature.hpp"
#include "support/signing_keys.hpp"

namespace vel::test {
namespace {

using nlohmann::ordered_json;

// The published game; player_folder below holds an older build, an older data/one.dat and no
// data/two.dat, so a good update must change two files and add one.
const std::map<std::string, std::string> GAME = {
    {"Vellmora.exe", "game build 2"},
    {"data/one.dat", "one, new"},
    {"data/two.dat", "two"},
};

// Writes the key to signer.pem in dir, replacing any earlier one, signs the exact bytes given and
// returns them in the signature file's text form.
std::string signature_of(const TestKey& key, const std::string& bytes, const fs::path& dir) {
    const auto signer = publish::SigningKey::load(write_key(dir, key, "signer.pem"));
    return publish::signature_file_text(signer.sign(bytes));
}

struct SignedManifests : ::testing::Test {
    LauncherHome home;
    LoopbackServer server;
    TempDir work{"vel-signed"};
    // Tests sign manifest.dump(2) plus a line break themselves, so the bytes served are those they
    // signed.
    ordered_json manifest;  // as published, signed by KEY_A with serial 100

    void SetUp() override {
        // Both KEY_A and KEY_B are pinned, so a manifest signed by either is trusted, as the
        // rotated-key case below relies on.
        write_file(home.dir() / "launcher.cfg.json",
                   nlohmann::json{{"manifest_public_keys", {KEY_A.pin, KEY_B.pin}}}.dump());
        for (const auto& [rel, data] : GAME) write_file(work / "game" / rel, data);
        publish::PublishRequest request;
        request.game_dir = work / "game";
        request.base_url = server.url("/content/");
        request.game_version = "2.0";
        // Signed with KEY_A at serial 100, the serial the refusal tests store as already accepted.
        request.signing = publish::Signing{write_key(work.path(), KEY_A), 100, ""};
        manifest = publish::publish(request, work / "content").manifest;
        // Game files are served from the published folder under /content/, while the manifest and
        // its .sig are served separately under /client/, so each test can swap them in freely.
        server.mount("/content/", work / "content");
    }

    std::string url() const { return server.url("/client/manifest.json"); }
    void serve(const std::string& bytes, std::optional<std::string> signature) {
        server.serve("/client/manifest.json", bytes, "application/json");
        // Without a signature the .sig URL answers 404, which is how an unsigned manifest looks to
        // the launcher.
        if (signature) {
            server.serve("/client/manifest.json.sig", *signature, "text/plain");
        } else {
            server.status("/client/manifest.json.sig", 404, "not found");
        }
    }
    // A player's folder that needs a repair: one file old, one missing, and the state of
    // `accepted` when given.
    fs::path player_folder(const std::string& name, std::optional<std::int64_t> accepted) {
        const fs::path dir = work / name;
        write_file(dir / "Vellmora.exe", "game build 1");
        write_file(dir / "data/one.dat", "one, old");
        // The stored serial is one line: the number and a line break.
        if (accepted) write_file(dir / ".vel_manifest_serial", std::to_string(*accepted) + "\n");
        return dir;
    }
    ProcessResult update(const fs::path& dir) {
        // Runs the launcher from its prepared home, whose launcher.cfg.json holds the pinned keys.
        return home.run({"--update", "--manifest-url", url(), "--game-dir", dir.string()});
    }
};

TEST_F(SignedManifests, EveryRefusalLeavesTheFolderAsItWas) {
    const std::string good = manifest.dump(2) + "\n";
    // good_sig is a valid KEY_A signature of the published bytes; the cases below damage either
    // the bytes or this signature.
    const std::string good_sig = signature_of(KEY_A, good, work.path());
    const auto signed_by = [&](const TestKey& key, const ordered_json& doc) {
        const std::string bytes = doc.dump(2) + "\n";
        return std::make_pair(bytes, signature_of(key, bytes, work.path()));
    };
    ordered_json other = manifest;
    other["game_version"] = "2.1";
    ordered_json lower = manifest;
    lower["manifest_serial"] = 99;
    ordered_json expired = manifest;
    expired["expires"] = "2020-01-01T00:00:00Z";
    ordered_json unserialled = manifest;
    unserialled.erase("manifest_serial");
    ordered_json negative = manifest;
    negative["manifest_serial"] = -1;
    ordered_json odd_time = manifest;
    odd_time["expires"] = "2099-02-30T00:00:00Z";

    std::string flipped = good;
    flipped[flipped.find("\"2.0\"") + 1] ^= 0x01;  // "2.0" becomes "3.0"
    // Drops the final line break so the bare base64 line can be rebuilt below with padding,
    // blanks, a split or a CR LF.
    const std::string sig_line = good_sig.substr(0, good_sig.size() - 1);
    std::string not_base64 = sig_line;
    // '!' is outside the base64 alphabet.
    not_base64[10] = '!';

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> signature;  // nothing: the .sig is not there (404)
        std::string why;                       // part of the refusal's text
    };
    // Two expected refusal reasons: one for a signature that matches no pinned key, and one for a
    // signature file that cannot be read as a signature.
    const std::string unmatched = "tanda tangan tidak cocok dengan kunci yang dipercaya";
    const std::string broken = "berkas tanda tangan rusak";
    const std::vector<Case> cases = {
        {"unsigned", good, std::nullopt, "tanda tangan " + url() + ".sig tidak dapat diambil"},
        {"one flipped byte", flipped, good_sig, unmatched},
        {"signature of another manifest", good, signed_by(KEY_A, other).second, unmatched},
        {"untrusted key", good, signed_by(KEY_UNTRUSTED, manifest).second, unmatched},
        {"truncated", good, sig_line.substr(0, 80) + "\n", broken},
        {"padded", good, sig_line + "AAAA\n", broken},
        {"padded with blanks", good, " " + sig_line + " \n", broken},
        {"two lines", good, sig_line.substr(0, 76) + "\n" + sig_line.substr(76) + "\n", broken},
        {"not base64", good, not_base64, broken},
        {"an HTML page with 200", good, "<html><body>Welcome</body></html>", broken},
        {"empty", good, "", broken},
        {"lower serial", signed_by(KEY_A, lower).first, signed_by(KEY_A, lower).second,
         "manifest_serial 99 lebih rendah dari yang sudah diterima (100)"},
        {"expired", signed_by(KEY_A, expired).first, signed_by(KEY_A, expired).second,
         "manifest sudah kedaluwarsa sejak 2020-01-01T00:00:00Z"},
        {"no serial", signed_by(KEY_A, unserialled).first, signed_by(KEY_A, unserialled).second,
         "manifest bertanda tangan tanpa manifest_serial"},
        {"negative serial", signed_by(KEY_A, negative).first, signed_by(KEY_A, negative).second,
         "manifest_serial harus bilangan bulat tidak negatif"},
        {"impossible expiry", signed_by(KEY_A, odd_time).first, signed_by(KEY_A, odd_time).second,
         "expires harus berbentuk YYYY-MM-DDTHH:MM:SSZ"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.bytes, c.signature);
        // Each case gets its own folder with serial 100 already accepted, and a counter keeps the
        // names apart.
        const fs::path dir = player_folder("refused" + std::to_string(n++), 100);
        const auto before = folder_bytes(dir);
        const auto r = update(dir);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("  Gagal mengambil manifest: Manifest ditolak: " + c.why),
                  std::string::npos)
            << r.err;
        // Nothing of the manifest was read: not even its version line.
        EXPECT_EQ(r.out.find("versi"), std::string::npos) << r.out;
        // folder_bytes compares the whole folder, the stored serial included, so a refusal may
        // change nothing at all.
        EXPECT_EQ(folder_bytes(dir), before);
    }
    // Checked once after all cases: no refusal went on to request a single game file.
    EXPECT_EQ(server.hits_under("/content/"), 0u);
}

TEST_F(SignedManifests, GoodManifestsRepairAndRememberTheirSerial) {
    const std::string good = manifest.dump(2) + "\n";
    ordered_json future = manifest;
    future["expires"] = "2099-12-31T23:59:59Z";
    future["manifest_serial"] = 101;
    const std::string future_bytes = future.dump(2) + "\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;
        std::optional<std::int64_t> accepted;  // the folder's state before
        std::int64_t remembered;               // and after
    };
    const std::vector<Case> cases = {
        {"first signed manifest", good, signature_of(KEY_A, good, work.path()), std::nullopt, 100},
        {"equal serial", good, signature_of(KEY_A, good, work.path()), 100, 100},
        {"the rotated key", good, signature_of(KEY_B, good, work.path()), 50, 100},
        {"not yet expired", future_bytes, signature_of(KEY_A, future_bytes, work.path()), 100, 101},
        // Written by `base64` without -w0: ended by a line break; a Windows editor's CR LF too.
        {"CR LF", good,
         [&] {
             std::string s = signature_of(KEY_A, good, work.path());
             // Swaps the final "\n" for "\r\n", so the reader must drop a trailing CR too.
             return s.substr(0, s.size() - 1) + "\r\n";
         }(),
         100, 100},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.bytes, c.signature);
        const fs::path dir = player_folder("good" + std::to_string(n++), c.accepted);
        const auto r = update(dir);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(dir / "Vellmora.exe"), "game build 2");
        EXPECT_EQ(read_file(dir / "data/two.dat"), "two");
        EXPECT_EQ(read_file(dir / ".vel_manifest_serial"), std::to_string(c.remembered) + "\n");
    }
}

// The maintainer's own tool chain: a key and a signature made by openssl's command line.
TEST_F(SignedManifests, ASignatureMadeByOpensslsCommandLine) {
#ifdef _WIN32
    GTEST_SKIP() << "no openssl command under wine";
#else
    // The test needs the openssl command and is skipped where there is none.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    const fs::path key = work / "maintainer.pem";
    const fs::path body = work / "manifest.json";
    const fs::path sig = work / "manifest.json.sig";
    ASSERT_EQ(
        std::system(("openssl genpkey -algorithm ed25519 -out '" + key.string() + "'").c_str()), 0);
    // The DER public key ends with the raw 32-byte Ed25519 key; tail takes those bytes and base64
    // -w0 writes them as one line with no line break, the pin form the config expects.
    const std::string pin_cmd = "openssl pkey -in '" + key.string() +
                                "' -pubout -outform DER | tail -c 32 | base64 -w0 > '" +
                                (work / "pin").string() + "'";
    ASSERT_EQ(std::system(pin_cmd.c_str()), 0);
    // Only the new key is pinned now, replacing KEY_A and KEY_B from SetUp.
    write_file(home.dir() / "launcher.cfg.json",
               nlohmann::json{{"manifest_public_keys", {read_file(work / "pin")}}}.dump());
    write_file(body, manifest.dump(2) + "\n");
    // Ed25519 signs the message itself, so -rawin hands openssl the whole file; -w0 leaves the
    // signature without a line break, unlike the launcher's own signature files.
    const std::string sign_cmd = "openssl pkeyutl -sign -rawin -inkey '" + key.string() +
                                 "' -in '" + body.string() + "' | base64 -w0 > '" + sig.string() +
                                 "'";
    ASSERT_EQ(std::system(sign_cmd.c_str()), 0);
    serve(read_file(body), read_file(sig));
    const fs::path dir = player_folder("openssl", std::nullopt);
    const auto r = update(dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "Vellmora.exe"), "game build 2");

    // The same launcher refuses what KEY_A signed: only the pinned key counts.
    serve(manifest.dump(2) + "\n", signature_of(KEY_A, manifest.dump(2) + "\n", work.path()));
    const fs::path other = player_folder("openssl-other", std::nullopt);
    EXPECT_EQ(update(other).status, 1);
#endif
}

// vel_manifest signs and prints the key in pin form; the content server of vel_serve serves the
// signature like any file.
TEST_F(SignedManifests, PublishedWithTheToolsAndServed) {
    const fs::path key = write_key(work.path(), KEY_B, "b.pem");
    const fs::path content = work / "tool-content";
    const auto published = run_process(
        {VEL_MANIFEST_BIN, "--game", (work / "game").string(), "--out", content.string(),
         "--base-url", "http://127.0.0.1:1/", "--game-version", "2.0", "--sign-key", key.string(),
         "--serial", "7", "--expires", "2099-01-01T00:00:00Z"});
    ASSERT_EQ(published.status, 0) << published.err;
    // The tool prints the signing key's pin, so it can be copied into launcher.cfg.json.
    EXPECT_NE(published.out.find("key      : " + std::string(KEY_B.pin) + "\n"), std::string::npos)
        << published.out;
    const auto doc = nlohmann::json::parse(read_file(content / "manifest.json"));
    EXPECT_EQ(doc["manifest_serial"], 7);
    EXPECT_EQ(doc["expires"], "2099-01-01T00:00:00Z");
    const auto signature = read_signature_file(read_file(content / "manifest.json.sig"));
    ASSERT_TRUE(signature);
    // Verifies the written manifest bytes against the written signature with the pin's public key,
    // independently of the launcher.
    EXPECT_TRUE(verify_signature(read_file(content / "manifest.json"), *signature,
                                 *read_public_key(KEY_B.pin)));
    {
        ContentServer served(content);
        served.start();
        EXPECT_EQ(http_get(served.url("manifest.json.sig")),
                  read_file(content / "manifest.json.sig"));
        // Closes pooled connections inside the block, while the server that served them is still
        // in scope.
        http_drop_connections();
    }

    // Options that cannot be used stop the tool before it writes anything.
    for (const auto& extra : std::vector<std::vector<std::string>>{
             {"--serial", "7"},
             {"--sign-key", key.string(), "--serial", "-3"},
             {"--sign-key", key.string(), "--expires", "2099-01-01 00:00:00"},
             {"--sign-key", (work / "game" / "Vellmora.exe").string()}}) {
        std::vector<std::string> argv = {VEL_MANIFEST_BIN,
                                         "--game",
                                         (work / "game").string(),
                                         "--out",
                                         (work / "unused").string(),
                                         "--base-url",
                                         "http://127.0.0.1:1/",
                                         "--game-version",
                                         "2.0"};
        // Each refusal uses the same "unused" folder; since none may create it, one case cannot
        // affect the next.
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = run_process(argv);
        EXPECT_NE(r.status, 0) << extra.back();
        EXPECT_FALSE(fs::exists(work / "unused")) << extra.back();
    }
}

// Values that elsewhere count as not set are a mistake here, never a way to switch signing off;
// the all-zero key is no key, and a manifest forged for it is refused.
TEST_F(SignedManifests, ConfigurationsThatHoldNoKeyRefuseEverything) {
    const std::string good = manifest.dump(2) + "\n";
    // Each value holds no usable key: an empty list, an empty string, false, 0, and a list holding
    // only the all-zero pin.
    const std::vector<nlohmann::json> values = {nlohmann::json::array(), "", false, 0,
                                                nlohmann::json::array({ZERO_KEY_PIN})};
    int n = 0;
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        write_file(home.dir() / "launcher.cfg.json",
                   nlohmann::json{{"manifest_public_keys", value}}.dump());
        // Each value is tried both without a signature and with a valid KEY_A signature; both must
        // be refused.
        for (const bool is_signed : {false, true}) {
            serve(good,
                  is_signed ? std::optional(signature_of(KEY_A, good, work.path())) : std::nullopt);
            const fs::path dir = player_folder("nokey" + std::to_string(n++), std::nullopt);
            const auto before = folder_bytes(dir);
            const auto r = update(dir);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("Manifest ditolak: "), std::string::npos) << r.err;
            EXPECT_EQ(folder_bytes(dir), before);
        }
    }
}

TEST_F(SignedManifests, AManifestForgedForTheAllZeroKeyIsRefused) {
    // Only the all-zero pin is configured.
    write_file(home.dir() / "launcher.cfg.json",
               nlohmann::json{{"manifest_public_keys", {ZERO_KEY_PIN}}}.dump());
    // The digest a signature is checked with covers its own first half, so a given manifest has
    // a forgery about two times in three: the forger tries serials until one has.
    ordered_json forged_doc = manifest;
    std::string bytes, forged;
    // Tries at most 64 serials from 999999 upward and stops at the first one forge_for_zero_key
    // returns non-empty bytes for.
    for (int serial = 999999; forged.empty() && serial < 999999 + 64; ++serial) {
        forged_doc["manifest_serial"] = serial;
        bytes = forged_doc.dump(2) + "\n";
        forged = forge_for_zero_key(bytes);
    }
    // Nothing in 64 tries: this OpenSSL refuses small-order keys itself.
    if (forged.empty()) GTEST_SKIP() << "this OpenSSL takes no forgery for the all-zero key";
    // The forged bytes go out base64-encoded with a trailing line break, like a real signature
    // file.
    serve(bytes, encode_base64(forged) + "\n");
    const fs::path dir = player_folder("forged", std::nullopt);
    const auto before = folder_bytes(dir);
    const auto r = update(dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Refused because no valid public key is configured, before any signature would count.
    EXPECT_NE(r.err.find("tidak ada kunci publik yang sah"), std::string::npos) << r.err;
    EXPECT_EQ(folder_bytes(dir), before);
    // A refused manifest leaves no stored serial behind.
    EXPECT_FALSE(fs::exists(dir / ".vel_manifest_serial"));
}

TEST_F(SignedManifests, TheCheckSaysWhatItTrusted) {
    const std::string good = manifest.dump(2) + "\n";
    serve(good, signature_of(KEY_B, good, work.path()));
    const fs::path dir = player_folder("said", std::nullopt);
    const auto check = [&] {
        return home.run({"--check", "--manifest-url", url(), "--game-dir", dir.string()});
    };
    auto r = check();
    // The check names the key by the first 8 characters of its pin and an ellipsis, then the
    // serial it accepted.
    EXPECT_NE(r.out.find("\n  tanda    : kunci " + std::string(KEY_B.pin).substr(0, 8) +
                         "… · manifest_serial 100\n"),
              std::string::npos)
        << r.out;
    // An empty config pins no keys, and the check line says the manifest was accepted unsigned.
    write_file(home.dir() / "launcher.cfg.json", "{}");
    r = check();
    EXPECT_NE(r.out.find("\n  tanda    : tidak ada kunci; manifest diterima tanpa tanda tangan\n"),
              std::string::npos)
        << r.out;
}

// A memory that cannot be read is said, the build's floor stands (0 here), and a serial that
// cannot be written is said too.
TEST_F(SignedManifests, AnUnreadableMemoryIsSaidAndReplaced) {
    const std::string good = manifest.dump(2) + "\n";
    serve(good, signature_of(KEY_A, good, work.path()));
    const fs::path garbled = player_folder("garbled", std::nullopt);
    // "1OO" uses the letter O, so the stored text is no number.
    write_file(garbled / ".vel_manifest_serial", "1OO\n");
    auto r = update(garbled);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  ! Serial manifest yang tersimpan di " +
                         (garbled / ".vel_manifest_serial").string() +
                         " tidak terbaca (isinya bukan serial)"),
              std::string::npos)
        << r.out;
    // An unreadable memory counts as none, so serial 100 is accepted and written over the garbled
    // text.
    EXPECT_EQ(read_file(garbled / ".vel_manifest_serial"), "100\n");

    const fs::path folder = player_folder("folder", std::nullopt);
    // A folder at the serial file's path can be neither read nor replaced by a file.
    fs::create_directories(folder / ".vel_manifest_serial" / "inside");
    r = update(folder);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("tidak terbaca (folder, bukan berkas biasa)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ! Serial manifest tidak bisa disimpan ("), std::string::npos) << r.out;
    // The folder and its contents are left in place; the failed save is reported and the update
    // still ends with status 0.
    EXPECT_TRUE(fs::is_directory(folder / ".vel_manifest_serial" / "inside"));
}

TEST_F(SignedManifests, AConfiguredChannelRefusesTheOthers) {
    write_file(
        home.dir() / "launcher.cfg.json",
        nlohmann::json{{"manifest_public_keys", {KEY_A.pin}}, {"manifest_channel", "production"}}
            .dump());
    const auto with_channel = [&](std::optional<std::string> channel) {
        ordered_json doc = manifest;
        if (channel) doc["channel"] = *channel;
        return doc.dump(2) + "\n";
    };
    struct Case {
        const char* name;
        std::optional<std::string> channel;
        int status;
    };
    int n = 0;
    // A manifest with another channel and one with no channel at all are both refused, even when
    // validly signed.
    for (const Case& c : {Case{"beta", "beta", 1}, Case{"none", std::nullopt, 1},
                          Case{"production", "production", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = with_channel(c.channel);
        serve(bytes, signature_of(KEY_A, bytes, work.path()));
        const fs::path dir = player_folder("channel" + std::to_string(n++), std::nullopt);
        const auto r = update(dir);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 1) {
            EXPECT_NE(r.err.find("launcher ini hanya menerima channel production"),
                      std::string::npos)
                << r.err;
            // A channel refusal stores no serial.
            EXPECT_FALSE(fs::exists(dir / ".vel_manifest_serial"));
        }
    }
}

// --expires as a span, a time already past, no --expires at all, and --channel.
TEST_F(SignedManifests, ExpiryAndChannelOfTheTool) {
    const fs::path key = write_key(work.path(), KEY_A, "tool.pem");
    // Every run signs with KEY_A; each case adds only its own options.
    const auto run_tool = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> argv = {VEL_MANIFEST_BIN,
                                         "--game",
                                         (work / "game").string(),
                                         "--out",
                                         (work / out).string(),
                                         "--base-url",
                                         "http://127.0.0.1:1/",
                                         "--game-version",
                                         "2.0",
                                         "--sign-key",
                                         key.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run_process(argv);
    };
    // Taken before the run, so the expiry the tool computes must fall between before and after
    // plus the span.
    const auto before = std::time(nullptr);
    auto r = run_tool("span", {"--expires", "30d", "--channel", "beta"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    auto doc = nlohmann::json::parse(read_file(work / "span" / "manifest.json"));
    const auto expires = parse_utc_time(doc["expires"].get<std::string>());
    ASSERT_TRUE(expires);
    // 30 days are 30 × 86400 = 2592000 seconds.
    EXPECT_GE(*expires, before + 30 * 86400);
    EXPECT_LE(*expires, std::time(nullptr) + 30 * 86400);
    // The tool echoes the computed expiry time in its summary.
    EXPECT_NE(r.out.find(", expires " + doc["expires"].get<std::string>() + ")"), std::string::npos)
        << r.out;
    EXPECT_EQ(doc["channel"], "beta");

    r = run_tool("hours", {"--expires", "12h"});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = nlohmann::json::parse(read_file(work / "hours" / "manifest.json"));
    // 12 hours are 12 × 3600 = 43200 seconds.
    EXPECT_GE(*parse_utc_time(doc["expires"].get<std::string>()), before + 12 * 3600);
    // Without --channel the manifest has no channel key at all.
    EXPECT_FALSE(doc.contains("channel"));

    // Without --expires: signed, with a warning of what a frozen server can do.
    r = run_tool("forever", {});
    ASSERT_EQ(r.status, 0) << r.err;
    // Signing without an expiry still succeeds, but the tool writes a warning to standard error.
    EXPECT_NE(r.err.find("vel_manifest: warning: signed without --expires"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("frozen"), std::string::npos) << r.err;

    for (const auto& extra :
         std::vector<std::vector<std::string>>{{"--expires", "2020-01-01T00:00:00Z"},
                                               {"--expires", "0d"},
                                               {"--expires", "30"},
                                               {"--expires", "-3d"},
                                               {"--expires", "2w"},
                                               {"--channel", ""},
                                               {"--channel", "be ta"}}) {
        SCOPED_TRACE(extra.back());
        r = run_tool("refused", extra);
        EXPECT_NE(r.status, 0);
        // All cases share the "refused" folder; since none may create it, each check stands on its
        // own.
        EXPECT_FALSE(fs::exists(work / "refused"));
    }
    // Repeated to check the message for a past time.
    r = run_tool("refused", {"--expires", "2020-01-01T00:00:00Z"});
    EXPECT_NE(r.err.find("is not in the future"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vel::test
