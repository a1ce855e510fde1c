#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "core/constants.hpp"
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

TEST(Sha256, UnreadableFilesRaise) {
    test::TempDir tmp;
    EXPECT_THROW(sha256_file(tmp / "missing"), std::system_error);
    EXPECT_THROW(sha256_file(tmp.path()), std::system_error);  // a folder cannot be read
}

}  // namespace
}  // namespace vel
