#include "core/hashing/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "core/config/constants.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

constexpr const char* EMPTY_SHA =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), EMPTY_SHA);
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    Sha256 h;
    h.update("a");
    h.update("");
    h.update("bc");
    EXPECT_EQ(h.hex_digest(), sha256_hex("abc"));
}

TEST(Sha256, Files) {
    test::TempDir tmp;
    test::write_file(tmp / "empty", "");
    EXPECT_EQ(sha256_file(tmp / "empty"), EMPTY_SHA);

    // Larger than one piece and not a multiple of it.
    const std::string big = test::make_bytes(2 * CHUNK + 12345, 7);
    test::write_file(tmp / "big", big);
    EXPECT_EQ(sha256_file(tmp / "big"), sha256_hex(big));

    const std::string exact(CHUNK, 'a');
    test::write_file(tmp / "exact", exact);
    EXPECT_EQ(sha256_file(tmp / "exact"), sha256_hex(exact));
}

// The expected size only sizes the reads: the digest is always of the whole content, whether
// the file is as expected, grew or shrank since it was seen; one thread hashes them in turn.
TEST(Sha256, ReadWholeWhateverSizeWasExpected) {
    test::TempDir tmp;
    struct Case {
        std::size_t size;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0},
        {0, 100},
        {100, 100},
        {100, 0},
        {100, 99},
        {100, 101},
        {CHUNK, CHUNK},
        {CHUNK, 5},
        {CHUNK + 1, 1},
        {2 * CHUNK + 9, 2 * CHUNK + 9},
        {2 * CHUNK + 9, 4 * CHUNK},
        {CHUNK - 1, CHUNK - 1},
    };
    for (const Case& c : cases) {
        const std::string content = test::make_bytes(c.size, static_cast<unsigned>(c.size % 251));
        test::write_file(tmp / "f", content);
        platform::ReadFile file = platform::open_read(tmp / "f");
        ASSERT_TRUE(file.is_open());
        const auto hex = sha256_read(file, c.expected);
        EXPECT_EQ(std::string(hex.data(), hex.size()), sha256_hex(content))
            << c.size << " bytes, " << c.expected << " expected";
    }
}

TEST(Sha256, UnreadableFilesRaise) {
    test::TempDir tmp;
    EXPECT_THROW(sha256_file(tmp / "missing"), std::system_error);
    EXPECT_THROW(sha256_file(tmp.path()), std::system_error);  // a folder cannot be read
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// A digest text is taken only as exactly 64 lower-case hex digits, and then as its bytes.
TEST(Sha256, LowerHexDigestTakesOnlyExactLowerCaseHex) {
    const std::string good = sha256_hex("abc");
    const auto bytes = lower_hex_digest(good);
    ASSERT_TRUE(bytes.has_value());
    const auto back = digest_hex(*bytes);
    EXPECT_EQ(std::string(back.data(), back.size()), good);
    EXPECT_EQ(*bytes, digest_bytes(good));

    auto with = [&](std::size_t at, char c) {
        std::string text = good;
        text[at] = c;
        return text;
    };
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"upper case", with(0, 'A')},
        {"not a digit", with(63, 'g')},
        {"a blank", with(10, ' ')},
        {"a NUL byte", with(31, '\0')},
        {"a byte past ASCII", with(5, static_cast<char>(0xC3))},
        {"63 digits", good.substr(1)},
        {"65 digits", good + "0"},
        {"empty", ""},
    };
    for (const auto& c : refused) EXPECT_FALSE(lower_hex_digest(c.text).has_value()) << c.name;
}

}  // namespace
}  // namespace vel
