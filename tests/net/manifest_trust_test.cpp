// The holes a hostile review of signed manifests found, each closed: weak keys, configuration
// values that would switch signing off, the serial memory in its every state against the
// build's floor, channels, the signature's address beside a query, and a trickling server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "manifest_signing.hpp"
#include "net/http.hpp"
#include "net/manifest_serial.hpp"
#include "net/manifest_signature.hpp"
#include "net/signed_manifest.hpp"
#include "support/forged_signature.hpp"
#include "support/loopback_server.hpp"
#include "support/signing_keys.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every encoding of a point of small order: the eight canonical ones (order 1, 2, 4 and 8, both
// signs where x is not 0), then the non-canonical ones OpenSSL also decodes: x = 0 with its sign
// bit set, and y = p and p + 1 (standing for 0 and 1) with either sign.
const char* const SMALL_ORDER_KEYS[] = {
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // identity
    "7P///////////////////////////////////////38=",  // (0, -1), order 2
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // (+sqrt(-1), 0), order 4
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",  // (-sqrt(-1), 0), order 4
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=",  // order 8
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",  // order 8
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=",  // order 8
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=",  // order 8
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",  // identity, x = -0
    "7P////////////////////////////////////////8=",  // (0, -1), x = -0
    "7f///////////////////////////////////////38=",  // y = p
    "7f////////////////////////////////////////8=",
    "7v///////////////////////////////////////38=",  // y = p + 1
    "7v////////////////////////////////////////8=",
};

PublicKey key_bytes(const std::string& pin) {
    const auto bytes = decode_base64(pin);
    PublicKey key{};
    if (bytes && bytes->size() == key.size()) std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string signed_by_a(const std::string& body, const fs::path& dir) {
    const auto signer = publish::SigningKey::load(test::write_key(dir, test::KEY_A, "a.pem"));
    return publish::signature_file_text(signer.sign(body));
}

ManifestTrust trust_in_a() {
    ManifestTrust trust;
    trust.in_force = true;
    trust.keys.push_back(*read_public_key(test::KEY_A.pin));
    return trust;
}

// The refusal's text, or nothing when the manifest was taken.
std::optional<std::string> refusal(const std::function<void()>& attempt) {
    try {
        attempt();
    } catch (const ManifestError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(MANIFEST_REFUSED, 0), 0u) << e.what();
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(WeakKeys, EverySmallOrderEncodingIsNoKey) {
    for (const char* pin : SMALL_ORDER_KEYS) {
        ASSERT_EQ(decode_base64(pin).value_or("").size(), 32u) << pin;
        EXPECT_TRUE(is_weak_public_key(key_bytes(pin))) << pin;
        EXPECT_FALSE(read_public_key(pin)) << pin;
    }
    // y = p + 2 and y = 2^255 - 1: no real key has y >= p either.
    EXPECT_FALSE(read_public_key("7////////////////////////////////////////38="));
    EXPECT_FALSE(read_public_key("/////////////////////////////////////////38="));
    // Real keys, and the largest canonical y, stay keys.
    for (const char* pin : {test::KEY_A.pin, test::KEY_B.pin, test::KEY_UNTRUSTED.pin,
                            "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw="})
        EXPECT_TRUE(read_public_key(pin)) << pin;
    EXPECT_FALSE(is_weak_public_key(key_bytes("6////////////////////////////////////////38=")));
}

// The attack itself: with the all-zero key in the configuration, a manifest nobody signed.
TEST(WeakKeys, AForgedSignatureForTheAllZeroKeyIsRefused) {
    // About one manifest in three has no forgery of this form: the serial is changed until one
    // has. OpenSSL 3.0 takes it, so only the launcher's own refusal is left.
    std::string body, forged;
    for (int serial = 999999; forged.empty() && serial < 999999 + 64; ++serial) {
        body = R"({"files": [], "manifest_serial": )" + std::to_string(serial) + "}";
        forged = test::forge_for_zero_key(body);
    }
    // Nothing in 64 tries: this OpenSSL refuses small-order keys itself.
    if (forged.empty()) GTEST_SKIP() << "this OpenSSL takes no forgery for the all-zero key";
    EXPECT_TRUE(test::openssl_verifies(body, forged, std::string(32, '\0')));
    Signature signature{};
    std::copy(forged.begin(), forged.end(), signature.begin());
    EXPECT_FALSE(verify_signature(body, signature, PublicKey{}));

    TempDir dir;
    const Json configured = Json::array({test::ZERO_KEY_PIN});
    const ManifestTrust trust = manifest_trust("", &configured, dir.path());
    EXPECT_TRUE(trust.in_force);
    const auto why = refusal([&] {
        accept_signed_manifest(body, encode_base64(forged) + "\n", trust,
                               std::chrono::system_clock::now());
    });
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("tidak ada kunci publik yang sah"), std::string::npos) << *why;
    EXPECT_FALSE(fs::exists(dir / ".vel_manifest_serial"));
}

// The state file in its every form against the build's floor: what is taken, what is refused,
// what is warned of, and what the file holds afterwards.
TEST(SerialMemory, EveryStateAgainstTheFloor) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;  // the state file before
        std::int64_t floor;
        std::int64_t serial;
        std::optional<std::string> refused;  // part of the refusal; nothing: taken
        bool warned;                         // the memory was unreadable
        bool stored;                         // afterwards the file holds `serial`
    };
    const auto text = [](std::string t) {
        return [t](const fs::path& file) { test::write_file(file, t); };
    };
    const auto nothing = [](const fs::path&) {};
    const auto folder = [](const fs::path& file) { fs::create_directories(file / "x"); };
    const std::string below_floor = "lebih rendah dari batas build ini (MANIFEST_MIN_SERIAL 100)";
    const std::string below_held = "lebih rendah dari yang sudah diterima (200)";
    const std::vector<Case> cases = {
        {"missing", nothing, 0, 5, std::nullopt, false, true},
        {"missing, below the floor", nothing, 100, 99, below_floor, false, false},
        {"missing, at the floor", nothing, 100, 100, std::nullopt, false, true},
        {"no line break", text("200"), 0, 150, below_held, false, false},
        {"CR LF", text("200\r\n"), 0, 150, below_held, false, false},
        {"a blank before", text(" 200"), 0, 150, below_held, false, false},
        {"equal", text("200\n"), 0, 200, std::nullopt, false, true},
        {"higher", text("200\n"), 0, 201, std::nullopt, false, true},
        {"floor above the file", text("50\n"), 100, 99, below_floor, false, false},
        {"20 digits", text("99999999999999999999\n"), 100, 150, std::nullopt, true, true},
        {"20 digits, below the floor", text("99999999999999999999\n"), 100, 50, below_floor, false,
         false},
        {"garbled", text("2x0\n"), 100, 150, std::nullopt, true, true},
        {"empty", text(""), 0, 150, std::nullopt, true, true},
        // A folder cannot be replaced by a file: taken with the warning, and not stored.
        {"a folder", folder, 100, 150, std::nullopt, true, false},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = dir / std::to_string(n++);
        fs::create_directories(game);
        const fs::path file = game / ".vel_manifest_serial";
        c.make(file);
        ManifestTrust trust = trust_in_a();
        trust.serial_file = file;
        trust.min_serial = c.floor;
        const std::string body =
            R"({"files": [], "manifest_serial": )" + std::to_string(c.serial) + "}";
        TrustReport report;
        std::optional<Manifest> taken;
        const auto why = refusal([&] {
            taken = accept_signed_manifest(body, signed_by_a(body, dir.path()), trust,
                                           std::chrono::system_clock::now(), &report);
        });
        if (c.refused) {
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(*c.refused), std::string::npos) << *why;
            continue;
        }
        ASSERT_FALSE(why) << *why;
        EXPECT_EQ(report.serial, c.serial);
        EXPECT_EQ(report.key, test::KEY_A.pin);
        ASSERT_EQ(report.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(report.warnings[0].find(file.string()), std::string::npos);
        }
        const auto failure = remember_manifest_serial(trust, *taken);
        EXPECT_EQ(failure.has_value(), !c.stored);
        if (c.stored) {
            EXPECT_EQ(read_accepted_serial(file), c.serial);
        }
    }
}

// Links are never taken for the memory, and the write replaces the link, never its target.
TEST(SerialMemory, LinksAreNoMemoryAndAreReplaced) {
    TempDir dir;
    const fs::path file = dir / ".vel_manifest_serial";
    std::error_code ec;
    fs::create_symlink(dir / "nowhere", file, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(read_serial_state(file).kind, SerialState::Kind::Unreadable);
    EXPECT_FALSE(store_accepted_serial(file, 150));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_accepted_serial(file), 150);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    test::write_file(dir / "elsewhere", "300\n");
    fs::remove(file);
    fs::create_symlink(dir / "elsewhere", file);
    ManifestTrust trust = trust_in_a();
    trust.serial_file = file;
    const std::string body = R"({"files": [], "manifest_serial": 150})";
    TrustReport report;
    EXPECT_NO_THROW(accept_signed_manifest(body, signed_by_a(body, dir.path()), trust,
                                           std::chrono::system_clock::now(), &report));
    EXPECT_EQ(report.warnings.size(), 1u);
    EXPECT_FALSE(store_accepted_serial(file, 150));
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "300\n");
}

TEST(SerialMemory, NothingIsWrittenIntoAFolderThatIsNotThere) {
    TempDir dir;
    ManifestTrust trust = trust_in_a();
    trust.serial_file = dir / "missing" / ".vel_manifest_serial";
    EXPECT_FALSE(remember_manifest_serial(trust, Json::parse(R"({"manifest_serial": 3})")));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Channels, OnlyTheNamedChannelIsTaken) {
    struct Case {
        const char* name;
        std::string channel;  // the launcher's
        std::string member;   // the manifest's `channel` member as JSON text; empty: none
        bool taken;
    };
    const std::vector<Case> cases = {
        {"match", "production", R"("production")", true},
        {"another channel", "production", R"("beta")", false},
        {"none", "production", "", false},
        {"null", "production", "null", false},
        {"not a text", "production", "5", false},
        {"case differs", "production", R"("Production")", false},
        {"launcher names none", "", R"("beta")", true},
        {"neither names one", "", "", true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body =
            R"({"files": [], "manifest_serial": 1)" +
            (c.member.empty() ? std::string() : R"(, "channel": )" + c.member) + "}";
        ManifestTrust trust = trust_in_a();
        trust.channel = c.channel;
        const auto why = refusal([&] {
            accept_signed_manifest(body, signed_by_a(body, dir.path()), trust,
                                   std::chrono::system_clock::now());
        });
        EXPECT_EQ(!why.has_value(), c.taken) << why.value_or("");
        if (why) {
            EXPECT_NE(why->find("channel"), std::string::npos) << *why;
        }
        // Without keys the channel holds too.
        ManifestTrust unsigned_trust;
        unsigned_trust.channel = c.channel;
        const auto unsigned_why =
            refusal([&] { check_manifest_channel(Json::parse(body), unsigned_trust); });
        EXPECT_EQ(!unsigned_why.has_value(), c.taken);
    }
}

TEST(Channels, TheBuildsChannelWinsOverTheConfiguration) {
    // This build names none (the default): the configuration's is used, trimmed.
    const Json channel = " beta ";
    EXPECT_EQ(manifest_trust(nullptr, "/game", &channel).channel, "beta");
    const Json empty = "";
    EXPECT_EQ(manifest_trust(nullptr, "/game", &empty).channel, "");
    const Json number = 5;
    const ManifestTrust odd = manifest_trust(nullptr, "/game", &number);
    EXPECT_TRUE(odd.channel_unusable);
    EXPECT_TRUE(refusal([&] { check_manifest_channel(Json::parse("{}"), odd); }));
}

TEST(SignatureAddress, SigEndsThePathBeforeAnyQuery) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/c/manifest.json", "http://h/c/manifest.json.sig"},
        {"http://h/c/manifest.json?v=2", "http://h/c/manifest.json.sig?v=2"},
        {"http://h/c/manifest.json?v=2&x=/y.json", "http://h/c/manifest.json.sig?v=2&x=/y.json"},
        {"http://h/c/manifest.json#top", "http://h/c/manifest.json.sig"},
        {"http://h/c/manifest.json?v=2#top?x", "http://h/c/manifest.json.sig?v=2"},
        {" http://h/m.json \n", "http://h/m.json.sig"},
    };
    for (const auto& [url, sig] : cases) EXPECT_EQ(signature_address(url), sig) << url;
}

TEST(SignatureAddress, ServedBesideAManifestWithAQuery) {
    TempDir dir;
    test::LoopbackServer server;
    const std::string body = R"({"files": [], "manifest_serial": 4})";
    server.serve("/c/manifest.json", body);
    server.serve("/c/manifest.json.sig", signed_by_a(body, dir.path()));
    ManifestTrust trust = trust_in_a();
    TrustReport report;
    EXPECT_NO_THROW(
        fetch_trusted_manifest(server.url("/c/manifest.json?v=2#frag"), trust, nullptr, &report));
    EXPECT_EQ(report.serial, 4);
    EXPECT_EQ(server.hits("/c/manifest.json.sig"), 1u);
    for (const auto& seen : server.seen()) EXPECT_EQ(seen.path.find('#'), std::string::npos);
}

// A server that sends 1,100 bytes every half second passes every wait and the stall rule, and
// would take days over a big body: the deadline ends it, as the time-out it is.
TEST(ManifestDeadline, ATricklingServerFailsWithinTheDeadline) {
    const auto trickle = [](test::RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n");
        for (int i = 0; i < 200; ++i) {
            c.send(std::string(1100, ' '));
            c.hold(std::chrono::milliseconds(500));
        }
    };
    const auto deadline = std::chrono::seconds(3);
    {
        test::RawServer server(trickle);
        const auto start = std::chrono::steady_clock::now();
        try {
            fetch_trusted_manifest(server.url("/m.json"), ManifestTrust{}, nullptr, nullptr,
                                   deadline);
            ADD_FAILURE() << "the trickle was waited out";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind, HttpError::Kind::ResponseTimeout) << e.what();
            // The deadline, not the rate rule, which this server passes.
            EXPECT_EQ(std::string(e.what()).rfind("Operation timed out after ", 0), 0u) << e.what();
        }
        // Generous: a busy machine; the trickle itself would take 30 hours.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    {
        // The signature shares the manifest's deadline: a prompt manifest, a trickling signature.
        TempDir dir;
        test::LoopbackServer manifest_server;
        const std::string body = R"({"files": [], "manifest_serial": 4})";
        test::RawServer sig_server(trickle);
        manifest_server.redirect("/m.json.sig", sig_server.url("/m.json.sig"));
        manifest_server.serve("/m.json", body);
        const auto start = std::chrono::steady_clock::now();
        const auto why = refusal([&] {
            fetch_trusted_manifest(manifest_server.url("/m.json"), trust_in_a(), nullptr, nullptr,
                                   deadline);
        });
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("tidak dapat diambil"), std::string::npos) << *why;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

}  // namespace
}  // namespace vel
