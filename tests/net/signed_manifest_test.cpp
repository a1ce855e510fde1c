// The pieces of a signed manifest: the signature file's reader, pinned keys, Ed25519 through
// OpenSSL, the keys in force, the serial state and the expiry time.
#include "net/signed_manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "manifest_signing.hpp"
#include "net/manifest_serial.hpp"
#include "net/manifest_signature.hpp"
#include "support/loopback_server.hpp"
#include "support/signing_keys.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::TempDir;

// Turns each pair of hex digits into one byte; the loop stops while a pair is complete, so an odd
// last digit is dropped.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// RFC 8032, section 7.1, test 2: a one-byte message.
const std::string RFC_KEY =
    from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
// 128 hex digits give 64 bytes, the one length the signature reader accepts.
const std::string RFC_SIGNATURE = from_hex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
const std::string RFC_MESSAGE = "\x72";

TEST(SignatureFile, ReadsOneLineOfBase64OfSixtyFourBytes) {
    const std::string line = encode_base64(RFC_SIGNATURE);
    // 64 bytes are 21 groups of three plus one byte, so base64 takes 22 groups of four characters,
    // 88 in all, ending in "==".
    ASSERT_EQ(line.size(), 88u);
    struct Case {
        const char* name;
        std::string body;
        bool read;
    };
    // Only the exact 88 characters, alone or followed by a single LF or CRLF, are read. 84
    // characters decode to 63 bytes, 86 lack padding, and 87 leave a group unfinished.
    const Case cases[] = {
        {"bare line", line, true},
        {"line break", line + "\n", true},
        {"CR LF", line + "\r\n", true},
        {"two line breaks", line + "\n\n", false},
        {"CR alone", line + "\r", false},
        {"blank before", " " + line, false},
        {"blank after", line + " ", false},
        {"truncated", line.substr(0, 84), false},
        {"one character short", line.substr(0, 87), false},
        {"padded", line + "AAAA", false},
        {"without padding", line.substr(0, 86), false},
        {"wrapped", line.substr(0, 76) + "\n" + line.substr(76), false},
        {"not base64", "!" + line.substr(1), false},
        {"URL-safe alphabet", std::string(86, '_') + "==", false},
        // The last character carries bits beyond the 64 bytes: another spelling of the same
        // signature, refused so that one signature has one text.
        {"stray bits", line.substr(0, 85) + "B==", false},
        {"an HTML page", "<html><body>404</body></html>", false},
        {"empty", "", false},
        {"sixty-five bytes", encode_base64(RFC_SIGNATURE + "x"), false},
    };
    for (const auto& c : cases) {
        const auto got = read_signature_file(c.body);
        EXPECT_EQ(got.has_value(), c.read) << c.name;
        // The bytes are compared only for the cases expected to read, so a refusal is never
        // matched against the vector.
        if (got && c.read) {
            EXPECT_EQ(std::string(got->begin(), got->end()), RFC_SIGNATURE) << c.name;
        }
    }
}

// Lengths 0 to 69 cover every remainder modulo three, so each padding form is encoded and decoded
// at least once.
TEST(SignatureFile, Base64RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << n;
        bytes += static_cast<char>(n * 37 + 11);
    }
    // Two bytes fill 16 bits, but three base64 characters carry 18, so the last two bits must be
    // zero; "5" sets one of them and is refused.
    EXPECT_EQ(encode_base64("\xff\xfe"), "//4=");
    EXPECT_FALSE(decode_base64("//5="));  // the same bytes with a bit set past them
    // Three padding characters, or padding before the data, are refused as well.
    EXPECT_FALSE(decode_base64("A==="));
    EXPECT_FALSE(decode_base64("=AAA"));
}

TEST(SignatureFile, VerifiesTheRfcVectorAndNothingElse) {
    Signature sig{};
    std::copy(RFC_SIGNATURE.begin(), RFC_SIGNATURE.end(), sig.begin());
    const auto key = read_public_key(encode_base64(RFC_KEY));
    ASSERT_TRUE(key);
    EXPECT_TRUE(verify_signature(RFC_MESSAGE, sig, *key));
    EXPECT_FALSE(verify_signature("\x73", sig, *key));
    EXPECT_FALSE(verify_signature(RFC_MESSAGE + " ", sig, *key));
    Signature flipped = sig;
    // Changing one bit of the signature must be enough to fail it.
    flipped[10] ^= 0x20;
    EXPECT_FALSE(verify_signature(RFC_MESSAGE, flipped, *key));
    // The vector's signature checked against another pinned key must also fail.
    EXPECT_FALSE(verify_signature(RFC_MESSAGE, sig, *read_public_key(test::KEY_A.pin)));
    // Not a point of the curve: no key, no verification, no crash.
    PublicKey junk{};
    // Every byte 0xff: the key cannot be loaded, so verification reports false.
    junk.fill(0xff);
    EXPECT_FALSE(verify_signature(RFC_MESSAGE, sig, junk));
}

TEST(SignatureFile, PinsAndTheirLists) {
    // Blanks around a pin are trimmed, but 43 characters are too few for the 44 that 32 bytes
    // need.
    EXPECT_TRUE(read_public_key(std::string("  ") + test::KEY_A.pin + "\n"));
    EXPECT_FALSE(read_public_key(std::string(test::KEY_A.pin).substr(0, 43)));
    EXPECT_FALSE(read_public_key(encode_base64(RFC_SIGNATURE)));  // 64 bytes, not 32
    // The list is split on commas, each item is trimmed, and empty items are dropped.
    EXPECT_EQ(split_key_list(" a= ,, b= ,"), (std::vector<std::string>{"a=", "b="}));
    EXPECT_TRUE(split_key_list(" , ").empty());
}

TEST(Trust, KeysInForce) {
    const std::string a = test::KEY_A.pin, b = test::KEY_B.pin;
    struct Case {
        const char* name;
        std::string pinned;
        Json configured;
        bool in_force;
        std::size_t keys;
    };
    // A non-empty pinned text replaces whatever is configured. A configured value of any kind
    // other than null puts trust in force, even when it yields no usable key.
    const Case cases[] = {
        {"configured list", "", Json::array({a, b}), true, 2},
        {"configured text", "", a, true, 1},
        {"pinned win", a, Json::array({b, b}), true, 1},
        {"two pinned", a + "," + b, nullptr, true, 2},
        // There but holding no key: everything is refused rather than nothing checked, also
        // for the values that elsewhere count as not set.
        {"mistyped", "", Json::array({"not a key"}), true, 0},
        {"wrong kind", "", 5, true, 0},
        {"empty list", "", Json::array(), true, 0},
        {"empty text", "", "", true, 0},
        {"false", "", false, true, 0},
        {"zero", "", 0, true, 0},
        {"null: left out", "", nullptr, false, 0},
        {"the all-zero key", "", Json::array({"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}),
         true, 0},
        {"a weak key beside a good one", "",
         Json::array({a, "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}), true, 1},
    };
    {
        // Without a pin and with no configured value at all, trust is off and no serial file is
        // named.
        const ManifestTrust absent = manifest_trust("", nullptr, "/game");
        EXPECT_FALSE(absent.in_force);
        EXPECT_TRUE(absent.serial_file.empty());
    }
    for (const auto& c : cases) {
        const ManifestTrust t = manifest_trust(c.pinned, &c.configured, "/game");
        EXPECT_EQ(t.in_force, c.in_force) << c.name;
        EXPECT_EQ(t.keys.size(), c.keys) << c.name;
        // A serial file is named exactly when trust is in force.
        EXPECT_EQ(t.serial_file.empty(), !c.in_force) << c.name;
    }
}

// With default trust, the manifest is accepted unsigned and its .sig file is never requested.
TEST(Trust, UnsignedManifestsAsBeforeWithoutKeys) {
    test::LoopbackServer server;
    server.serve("/m.json", R"({"files": []})");
    const Manifest m = fetch_trusted_manifest(server.url("/m.json"), ManifestTrust{});
    EXPECT_TRUE(m.doc().is_object());
    EXPECT_EQ(server.hits("/m.json.sig"), 0u);
}

// Trust in force with an empty key list refuses even a signature that KEY_A really made.
TEST(Trust, NoUsableKeyRefusesEvenAGoodSignature) {
    TempDir dir;
    const auto signer = publish::SigningKey::load(test::write_key(dir.path(), test::KEY_A));
    const std::string body = R"({"files": [], "manifest_serial": 1})";
    ManifestTrust trust;
    trust.in_force = true;
    try {
        accept_signed_manifest(body, publish::signature_file_text(signer.sign(body)), trust,
                               std::chrono::system_clock::now());
        FAIL() << "accepted";
    } catch (const ManifestError& e) {
        // rfind from position 0 checks that the message begins with MANIFEST_REFUSED.
        EXPECT_EQ(std::string(e.what()).rfind(MANIFEST_REFUSED, 0), 0u) << e.what();
    }
}

TEST(Trust, ExpiryIsComparedWithNow) {
    TempDir dir;
    const auto signer = publish::SigningKey::load(test::write_key(dir.path(), test::KEY_A));
    const std::string body =
        R"({"files": [], "manifest_serial": 1, "expires": "2030-06-01T12:00:00Z"})";
    const std::string sig = publish::signature_file_text(signer.sign(body));
    ManifestTrust trust;
    trust.in_force = true;
    trust.keys.push_back(*read_public_key(test::KEY_A.pin));
    // The expiry text is parsed into seconds and then turned into a clock time, so both
    // comparisons use the same instant.
    const auto at = std::chrono::system_clock::from_time_t(*parse_utc_time("2030-06-01T12:00:00Z"));
    EXPECT_NO_THROW(accept_signed_manifest(body, sig, trust, at - std::chrono::seconds(1)));
    // One second before the expiry is accepted; the expiry instant itself is already refused.
    EXPECT_THROW(accept_signed_manifest(body, sig, trust, at), ManifestError);
}

TEST(SerialState, KeepsTheHighestWrittenWhole) {
    TempDir dir;
    const auto file = dir / ".vel_manifest_serial";
    EXPECT_FALSE(read_accepted_serial(file));
    // A false result means the store reported no problem, including for 3, which leaves the stored
    // 5 unchanged.
    EXPECT_FALSE(store_accepted_serial(file, 5));
    EXPECT_EQ(test::read_file(file), "5\n");
    EXPECT_FALSE(store_accepted_serial(file, 3));  // lower: kept as it was
    EXPECT_EQ(read_accepted_serial(file), 5);
    // The largest signed 64-bit value is stored and read back whole.
    EXPECT_FALSE(store_accepted_serial(file, 9223372036854775807));
    EXPECT_EQ(read_accepted_serial(file), 9223372036854775807);
    // No .tmp file may remain after the writes.
    EXPECT_FALSE(std::filesystem::exists(dir / ".vel_manifest_serial.tmp"));
    // Blanks around the number are fine; what is not a serial counts as none.
    for (const char* text : {"5", "5\r\n", " 5", "\t5 \n", "05\n"}) {
        test::write_file(file, text);
        EXPECT_EQ(read_accepted_serial(file), 5) << text;
    }
    for (const char* text :
         {"", "-5\n", "x\n", "5 5\n", "+5", "9223372036854775808\n", "99999999999999999999\n"}) {
        test::write_file(file, text);
        EXPECT_FALSE(read_accepted_serial(file)) << text;
        EXPECT_EQ(read_serial_state(file).kind, SerialState::Kind::Unreadable) << text;
    }
}

TEST(SerialState, UtcTimes) {
    EXPECT_EQ(parse_utc_time("1970-01-01T00:00:00Z"), 0);
    // From 1970 to 2000 is 10957 days, and January and February of the leap year 2000 add 60,
    // giving 11017 × 86400 = 951868800.
    EXPECT_EQ(parse_utc_time("2000-03-01T00:00:00Z"), 951868800);
    EXPECT_EQ(parse_utc_time("2024-02-29T23:59:59Z"), 1709251199);
    for (const char* bad :
         {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z",
          "2024-01-01T00:00:60Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
          "2024-01-01T00:00:00+00:00", "2024-1-01T00:00:00Z", "", "1900-02-29T00:00:00Z"})
        EXPECT_FALSE(parse_utc_time(bad)) << bad;
    // 4102444799 is the last second before 2100, so the round trip covers a wide span of dates.
    for (std::int64_t t : {0LL, 951868800LL, 1709251199LL, 4102444799LL})
        EXPECT_EQ(parse_utc_time(format_utc_time(t)), t);
}

}  // namespace
}  // namespace vel
