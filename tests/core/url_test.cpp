#include "core/paths/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vel {
namespace {

struct UrlCase {
    std::string input;
    bool accepted;
};

TEST(CheckUrl, Table) {
    const std::vector<UrlCase> cases = {
        {"https://content.example/client/manifest.json", true},
        {"HTTPS://content.example/x", true},
        {"Http://content.example", true},
        {"http://host:8080/a?b#c", true},
        {"ftp://content.example/x", false},
        {"file:///etc/passwd", false},
        {"https:/content.example/x", false},    // no authority
        {"https:///content.example/x", false},  // empty authority
        {"https://user@/x", true},              // authority is not empty
        {"https://[::1/x", false},
        {"https://::1]/x", false},
        {" https://content.example/x", true},
        {"\x01\x1f https://content.example/x", true},  // leading C0 controls are ignored
        {"https://content.example/\tx\ny", true},
        {"ht\ttps://content.example/", true},  // tab inside the scheme is dropped for the test
        {"https:/\n/content.example/", true},
        {"", false},
        {"content.example/x", false},
        {"//content.example/x", false},  // no scheme
        {"1http://content.example/", false},
        {"ht_tp://content.example/", false},
        {"https://", false},
        {"https://?q", false},
        {"https://#f", false},
        // bracketed hosts
        {"http://[::1]:8080/x", true},
        {"http://[2001:db8::7]/", true},
        {"http://[2001:db8:0:0:0:0:2:1]/", true},
        {"http://[::ffff:192.0.2.1]/", true},
        {"http://[fe80::1%25eth0]/", true},  // a zone
        {"http://[fe80::1%]/", false},       // empty zone
        {"http://[127.0.0.1]/", false},      // IPv4 in brackets
        {"http://[::1::2]/", false},
        {"http://[::]/", true},
        {"http://[::1:2:3:4:5:6:7]/", true},
        {"http://[1:2:3:4:5:6:7::]/", true},
        {"http://[1::2:3:4:5:6:7:8]/", false},  // "::" standing for nothing
        {"http://[::ffff:1.2.3.4:5]/", false},
        {"http://[12345::]/", false},
        {"http://[1:2:3:4:5:6:7:8:9]/", false},
        {"http://[1:2:3:4:5:6:7]/", false},
        {"http://[::ffff:192.0.2.01]/", false},  // leading zero in the quad
        {"http://[g::1]/", false},
        {"http://[]/", false},
        {"http://[v1.fe80::a+en1]/", true},  // IPvFuture
        {"http://[v1.]/", false},
        {"http://[v.x]/", false},
        {"http://[vx.y]/", false},
        {"http://[v1.a b]/", false},
        {"http://host]x[/", false},
        // NFKC: U+2100 (a/c), U+FF0F (/), U+FF1A (:), U+FE6B (@), U+FF03 (#), U+FF1F (?)
        {"https://evil\xE2\x84\x80.example/", false},
        {"https://a\xEF\xBC\x8F"
         "b.example/",
         false},
        {"https://a\xEF\xBC\x9A"
         "80/",
         false},
        {"https://a\xEF\xB9\xAB"
         "b/",
         false},
        {"https://a\xEF\xBC\x83/", false},
        {"https://a\xEF\xBC\x9F/", false},
        {"https://b\xC3\xBC"
         "cher.example/",
         true},  // non-ASCII that stays a name
        {"https://user:pw@b\xC3\xBC"
         "cher.example:443/",
         true},  // existing delimiters are fine
        {"https://a\xEF\xBC\x8F/", false},
        {"https://\xFF\xFE/", false},         // not UTF-8
        {"https://host/\xEF\xBC\x8F", true},  // outside the authority nothing is tested
    };
    for (const auto& c : cases) {
        const auto result = check_url(c.input);
        EXPECT_EQ(result.has_value(), c.accepted) << "input: " << c.input;
        if (result) {
            EXPECT_EQ(*result, c.input);
        }  // returned exactly as passed in
    }
}

TEST(DisplayUrl, MasksUserInformationAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://cdn.example/a/b", "https://cdn.example/a/b"},
        {"https://user:s3cret@cdn.example/a", "https://***@cdn.example/a"},
        {"https://token@cdn.example", "https://***@cdn.example"},
        {"HTTP://a:b@c:8080/x?y=z@w", "HTTP://***@c:8080/x?y=z@w"},  // "@" after the host stays
        {"https://a@b@cdn.example/", "https://***@cdn.example/"},    // up to the last "@"
        {"user:pw@cdn.example/x", "***@cdn.example/x"},              // no scheme
        {"https://cdn.example/p@th", "https://cdn.example/p@th"},
        {"https://cdn.example/\x1b[2J", "https://cdn.example/%1B[2J"},
        {"https://cdn.example/\xC2\x9B"
         "x\x7f",
         "https://cdn.example/%C2%9Bx%7F"},
        {"", ""},
    };
    for (const auto& [input, shown] : cases) EXPECT_EQ(display_url(input), shown) << input;
}

TEST(PercentEncodePath, KeepsUnreservedAndSlash) {
    EXPECT_EQ(percent_encode_path("data/maps/a_b.c-d~e.bin"), "data/maps/a_b.c-d~e.bin");
    EXPECT_EQ(percent_encode_path("a b"), "a%20b");
    EXPECT_EQ(percent_encode_path("caf\xC3\xA9"), "caf%C3%A9");
    EXPECT_EQ(percent_encode_path("a?b#c%d+e&f:g"), "a%3Fb%23c%25d%2Be%26f%3Ag");
    EXPECT_EQ(percent_encode_path(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(percent_encode_path(""), "");
}

}  // namespace
}  // namespace vel
