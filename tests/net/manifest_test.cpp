// Manifest retrieval with its failures, and the acceptance rule of each element.
#include "net/manifest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths/paths.hpp"
#include "net/http.hpp"
#include "support/loopback_server.hpp"

namespace vel {
namespace {

using test::LoopbackServer;

// A 64-character lower-case hex text, the length of a SHA-256 digest written in hex; it stands for
// any well-formed digest, since only its form is checked.
const std::string HEX(64, 'a');
// The same length in upper case: file items refuse it, while bundle items and launcher offers take
// it and lower-case it.
const std::string HEX_UPPER(64, 'A');

// Returns the message of the ManifestError that fetch_manifest throws for `url`. If nothing is
// thrown it records a failure and returns an empty text, so any comparison by the caller fails
// too. Exceptions of other types are not caught and end the test.
std::string manifest_error(const std::string& url) {
    try {
        fetch_manifest(url);
    } catch (const ManifestError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no ManifestError for " << url;
    return {};
}

// The returned document keeps members the launcher does not read, such as "extra", beside "files"
// and "game_version".
TEST(FetchManifest, ReturnsTheObject) {
    LoopbackServer server;
    server.serve("/m.json", R"({"files": [], "game_version": "1.2", "extra": {"x": 1}})");
    const Json doc = fetch_manifest(server.url("/m.json")).doc();
    EXPECT_TRUE(doc["files"].is_array());
    EXPECT_EQ(doc["game_version"], "1.2");
}

// Documents the fast reader leaves to nlohmann still load, and parse failures keep nlohmann's
// message (it is shown to the user).
TEST(FetchManifest, EveryDocumentNlohmannReadsLoads) {
    LoopbackServer server;
    // 300 nested arrays: per the comment above, too deep for the fast reader, so this path goes
    // through nlohmann.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    server.serve("/deep.json", R"({"files": [], "nested": )" + deep + "}");
    EXPECT_EQ(fetch_manifest(server.url("/deep.json")).doc()["nested"].dump(),
              Json::parse(deep).dump());

    server.serve("/bad.json", R"({"files": [1,]})");
    // The expected message is taken from nlohmann parsing the same bad text, so the test follows
    // whatever wording the linked library gives.
    std::string expected;
    try {
        const Json never = Json::parse(R"({"files": [1,]})");
        ADD_FAILURE() << never.dump();
    } catch (const Json::exception& e) {
        expected = e.what();
    }
    EXPECT_EQ(manifest_error(server.url("/bad.json")), expected);
}

TEST(FetchManifest, RefusedAddressSendsNoRequest) {
    LoopbackServer server;
    server.serve("/m.json", R"({"files": []})");
    const std::string port = std::to_string(server.port());
    for (const std::string& url : std::vector<std::string>{
             "ftp://127.0.0.1:" + port + "/m.json", "file:///m.json", "127.0.0.1:" + port, ""}) {
        EXPECT_EQ(manifest_error(url), MANIFEST_URL_TEXT) << url;
    }
    EXPECT_EQ(server.requests(), 0u);
}

TEST(FetchManifest, BodiesThatAreNotTheDocument) {
    struct Case {
        std::string body;
        // `shape` picks which message must appear; the other case only requires a non-empty
        // message different from the shape text.
        bool shape;  // the shape text, otherwise a decoder or parser text
    };
    // The first seven bodies fail while being decoded or parsed (a byte-order mark, invalid UTF-8,
    // bytes after a NUL). The last six are valid JSON but not an object whose "files" is an array.
    const Case cases[] = {
        {"not json", false},
        {"", false},
        {"{\"files\": []", false},
        {"\xEF\xBB\xBF{\"files\": []}", false},  // byte-order mark
        {"{\"files\": [], \"x\": \"\xFF\"}", false},
        {"{\"files\": [], \"x\": \"\xC0\xAF\"}", false},    // overlong "/"
        {std::string("{\"files\": []}\0junk", 18), false},  // nlohmann would stop at the NUL
        {"[]", true},
        {"{}", true},
        {"\"files\"", true},
        {"{\"files\": {}}", true},
        {"{\"files\": null}", true},
        {"{\"files\": \"a\"}", true},
    };
    LoopbackServer server;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // One path per case ("/m0", "/m1", ...), so a single server holds every body at once.
        const std::string path = "/m" + std::to_string(i);
        server.serve(path, cases[i].body);
        const std::string text = manifest_error(server.url(path));
        SCOPED_TRACE(i);
        if (cases[i].shape)
            EXPECT_EQ(text, MANIFEST_SHAPE_TEXT);
        else
            EXPECT_TRUE(!text.empty() && text != MANIFEST_SHAPE_TEXT) << text;
    }
}

// A passing server fault is tried again as every file is; one that persists, or a missing
// manifest, passes through.
TEST(FetchManifest, TransientFailuresAreTriedAgain) {
    struct Case {
        const char* name;
        // A 404 is answered once and never again; 5xx answers are given in order and every later
        // request gets the manifest.
        std::vector<int> statuses;  // answer to each request in turn; then the manifest
        std::size_t requests;
        int fails_with;  // 0: fetched
    };
    // Traced: "three 502" answers requests 0, 1 and 2 with 502 and the fourth with the manifest,
    // so 4 requests. "four 503" fails on the fourth with no fifth request, so 4 attempts are the
    // most made.
    const Case cases[] = {
        {"one 503", {503}, 2, 0},
        {"three 502", {502, 502, 502}, 4, 0},
        {"four 503", {503, 503, 503, 503}, 4, 503},
        {"404 is not retried", {404}, 1, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and counter per case, so each case's request count starts at zero.
        LoopbackServer server;
        // Atomic because the handler runs on the server's thread, not the test's.
        std::atomic<std::size_t> n{0};
        server.on("/m.json", [&](const httplib::Request&, httplib::Response& res) {
            // The post-increment yields the old count, so the first request reads statuses[0].
            const std::size_t i = n++;
            if (i < c.statuses.size()) {
                res.status = c.statuses[i];
                return;
            }
            res.set_content(R"({"files": []})", "application/json");
        });
        if (c.fails_with == 0) {
            EXPECT_NO_THROW(fetch_manifest(server.url("/m.json")));
        } else {
            try {
                fetch_manifest(server.url("/m.json"));
                ADD_FAILURE() << "no failure";
            } catch (const HttpError& e) {
                EXPECT_EQ(e.status, c.fails_with);
            }
        }
        // Checked in both branches, so a retry count that is too high or too low fails even when
        // the outcome is right.
        EXPECT_EQ(n.load(), c.requests);
    }
}

TEST(FetchManifest, HttpFailuresPassThrough) {
    LoopbackServer server;
    server.status("/m.json", 404);
    try {
        fetch_manifest(server.url("/m.json"));
        ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_STREQ(e.what(), "HTTP Error 404: Not Found");
    }
    // Port 1 on loopback, where nothing is expected to listen: a connection failure also surfaces
    // as HttpError, not ManifestError.
    EXPECT_THROW(fetch_manifest("http://127.0.0.1:1/m.json"), HttpError);
}

// An element is taken only as an object with a text path that stays inside the folder and is no
// device name, a digest of exactly 64 lower-case hex characters, and a final name that is not
// protected in any letter case.
TEST(FileItem, AcceptanceRules) {
    struct Case {
        const char* name;
        Json item;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", {{"path", "a/b.bin"}, {"sha256", HEX}}, true},
        {"not an object", Json::array({"a", HEX}), false},
        {"path missing", {{"sha256", HEX}}, false},
        {"path not a text", {{"path", 5}, {"sha256", HEX}}, false},
        {"path escapes", {{"path", "a/../b"}, {"sha256", HEX}}, false},
        {"digest upper case", {{"path", "a"}, {"sha256", HEX_UPPER}}, false},
        {"digest with blank", {{"path", "a"}, {"sha256", HEX + " "}}, false},
        {"digest too short", {{"path", "a"}, {"sha256", HEX.substr(1)}}, false},
        {"digest a number", {{"path", "a"}, {"sha256", 1}}, false},
        {"protected at top", {{"path", "launcher.cfg.json"}, {"sha256", HEX}}, false},
        {"protected in a folder", {{"path", "x/launcher.cfg.json"}, {"sha256", HEX}}, false},
        {"protected cache", {{"path", ".vel_launcher_cache.json"}, {"sha256", HEX}}, false},
        // One file on a file system that ignores case.
        {"protected in any letter case",
         {{"path", "Data/LAUNCHER.CFG.JSON"}, {"sha256", HEX}},
         false},
        {"a device name", {{"path", "data/aux.bin"}, {"sha256", HEX}}, false},
    };
    // Only acceptance is checked here; which rule refused is checked in the next test.
    for (const auto& c : cases)
        EXPECT_EQ(accept_file_item(c.item).has_value(), c.accepted) << c.name;
}

// Every refused element is refused by one named rule, the first it fails; the manifest's
// compact form keeps that rule and the path as written. A publisher asks the same rules of a
// name alone.
TEST(FileItem, EachRefusalNamesItsRule) {
    using R = FileRefusal;
    // `why` is the first rule failed, none when accepted; `written` is the path the compact form
    // keeps, none when there is no text path.
    struct Case {
        const char* name;
        Json item;
        std::optional<R> why;
        std::optional<std::string> written;
    };
    // Read off the cases: rules run in the order object, path, path safety, digest, protected
    // name. An escaping path with a bad digest reports UnsafePath; a protected name with no digest
    // reports BadDigest. Accepted paths are normalised ("a\\b.bin" to "a/b.bin", "./a" to "a"),
    // while a refused unsafe path and a protected name keep their exact spelling.
    const Case cases[] = {
        {"accepted", {{"path", "a\\b.bin"}, {"sha256", HEX}}, std::nullopt, "a/b.bin"},
        {"not an object", Json::array({"a", HEX}), R::NotObject, std::nullopt},
        {"path missing", {{"sha256", HEX}}, R::NoPath, std::nullopt},
        {"path a number", {{"path", 5}, {"sha256", HEX}}, R::NoPath, std::nullopt},
        {"path escapes, digest bad too",
         {{"path", "a/../../b"}, {"sha256", 1}},
         R::UnsafePath,
         "a/../../b"},
        {"a device name", {{"path", "x/con.txt"}, {"sha256", HEX}}, R::UnsafePath, "x/con.txt"},
        {"digest upper case", {{"path", "./a"}, {"sha256", HEX_UPPER}}, R::BadDigest, "a"},
        {"digest and protected",
         {{"path", "launcher.cfg.json"}},
         R::BadDigest,
         "launcher.cfg.json"},
        {"protected",
         {{"path", "x/LAUNCHER.CFG.JSON"}, {"sha256", HEX}},
         R::ProtectedName,
         "x/LAUNCHER.CFG.JSON"},
    };
    // Every element goes into one ManifestFiles, so index i matches cases[i].
    ManifestFiles files;
    for (const auto& c : cases) files.add(c.item);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(files.refusal(i), c.why) << c.name;
        EXPECT_EQ(files.accepted(i), !c.why) << c.name;
        EXPECT_EQ(files.written_path(i), c.written) << c.name;
        // BadDigest cases are skipped because a name alone carries no digest; for the accepted
        // case path_refusal must return none.
        if (c.written && c.why != R::BadDigest) {
            EXPECT_EQ(path_refusal(*c.written), c.why) << c.name;
        }
    }
    // The control byte 0x1b in the path comes out percent-encoded as %1B in the refusal text.
    EXPECT_EQ(refusal_text(R::CaseTwin, "Data/\x1b.bin"),
              "hanya beda huruf besar/kecil dengan Data/%1B.bin");
}

// The letter-case twins a publisher refuses are the ones planning refuses: the first spelling
// stays, exact repetitions are no twins, and names compare as Windows compares them.
TEST(FileItem, CaseTwinsPointAtTheFirstSpelling) {
    // Index 3 repeats index 0 exactly; 2 and 4 differ from 0 only in letter case; 5 and 6 are
    // non-ASCII names expected to match; 7 differs from 1 in case.
    const std::vector<std::string_view> paths = {"Data/Map.bin", "b.txt",        "data/map.BIN",
                                                 "Data/Map.bin", "DATA/MAP.BIN", "\xC3\xA4.txt",
                                                 "\xC3\x84.txt", "B.TXT"};
    // The caller supplies a count and an accessor from index to name, so the same search runs over
    // any store of paths.
    const auto twins = find_case_twins(paths.size(), [&](std::size_t k) { return paths[k]; });
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const auto& t : twins) got.emplace_back(t.later, t.earlier);
    // Both 2 and 4 point at 0, the first spelling, never at each other. The pair {6, 5} shows
    // folding reaches past ASCII, and 3 is absent because exact repetition is no twin.
    EXPECT_EQ(got,
              (std::vector<std::pair<std::size_t, std::size_t>>{{2, 0}, {4, 0}, {6, 5}, {7, 1}}));
}

TEST(FileItem, FieldsOfAnAcceptedItem) {
    // The path shows trimming, the leading "./" dropped, backslashes turned into slashes and a
    // doubled separator collapsed, giving "data/a.bin".
    auto entry = accept_file_item(
        {{"path", " .\\data\\\\a.bin "}, {"sha256", HEX}, {"size", 12}, {"bundle", "b/x.zip"}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, "data/a.bin");
    EXPECT_EQ(entry->sha256, HEX);
    EXPECT_EQ(entry->size, 12);
    EXPECT_EQ(entry->bundle, "b/x.zip");

    // A size is kept only as an integer: fractions, whole-valued floats such as 1.0, numeric
    // texts, null and booleans all give no size and still accept the item.
    for (const Json& size : {Json(1.5), Json(1.0), Json("12"), Json(nullptr), Json(true)}) {
        auto e = accept_file_item({{"path", "a"}, {"sha256", HEX}, {"size", size}});
        ASSERT_TRUE(e) << size;
        EXPECT_EQ(e->size, std::nullopt) << size;
    }
}

TEST(FileItem, BundleNeverRefusesTheItem) {
    struct Case {
        Json bundle;
        std::optional<std::string> named;
    };
    // Text has its backslashes turned into slashes, and the number 7 becomes "7". Empty text, 0,
    // booleans, null, arrays and an escaping path give no bundle, and never refuse the item.
    const Case cases[] = {
        {"packs\\one.zip", "packs/one.zip"},
        {7, "7"},
        {"", std::nullopt},
        {0, std::nullopt},
        {false, std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {Json::array({"a"}), std::nullopt},
        {"../up.zip", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json item = {{"path", "a"}, {"sha256", HEX}, {"bundle", c.bundle}};
        auto entry = accept_file_item(item);
        ASSERT_TRUE(entry) << c.bundle;
        EXPECT_EQ(entry->bundle, c.named) << c.bundle;
        // item_bundle on the raw element must agree with the accepted entry's bundle.
        EXPECT_EQ(item_bundle(item), c.named) << c.bundle;
    }
    // Membership is read also from an element that is refused as a file.
    EXPECT_EQ(item_bundle({{"path", "a"}, {"sha256", HEX_UPPER}, {"bundle", "b.zip"}}), "b.zip");
    // A non-object element has no bundle, and no exception is thrown.
    EXPECT_EQ(item_bundle(Json::array({"b.zip"})), std::nullopt);
}

// The compact form of `files` answers for each element exactly as the element rules do, whether
// the document was read by the fast reader or by nlohmann (an element nested too deeply for the
// fast reader), or built as JSON.
TEST(ManifestFiles, AnswerLikeTheElements) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string elements = "[" + std::string(R"({"path": "a/b.bin", "sha256": ")") + HEX +
                                 R"(", "size": 12, "bundle": "packs\\one.zip"},
        {"path": " .\\data\\\\x.bin ", "sha256": ")" +
                                 HEX +
                                 R"(", "size": 1.5, "bundle": 7},
        {"path": "caf\u00e9/\ud83d\ude00.bin", "sha256": ")" +
                                 HEX +
                                 R"(", "size": 18446744073709551615},
        {"path": "a", "sha256": ")" +
                                 HEX_UPPER +
                                 R"(", "size": 3, "bundle": "packs/one.zip"},
        {"path": "x/launcher.cfg.json", "sha256": ")" +
                                 HEX +
                                 R"(", "size": "12", "bundle": "../up.zip"},
        {"path": "first", "path": "later", "sha256": ")" +
                                 HEX +
                                 R"(", "size": -4, "bundle": ["a"]},
        {"path": "../b", "sha256": ")" +
                                 HEX + R"(", "bundle": "b.zip"},
        {"path": 5, "sha256": ")" +
                                 HEX + R"(", "size": 2e3},
        {"sha256": ")" + HEX + R"("}, {"path": "n", "sha256": 1, "size": null, "bundle": ""},
        "a", 12, null, [")" + HEX +
                                 R"("], {}])";
    // The first text repeats "files"; the expected `raw` is whatever nlohmann makes of that, and
    // the compact form must match it. The second adds a deep member so the document reaches
    // nlohmann.
    const std::string texts[] = {
        R"({"files": "replaced", "game_version": "1", "files": )" + elements + "}",
        R"({"files": )" + elements + R"(, "deep": )" + deep + "}",
    };
    for (const std::string& text : texts) {
        const Json doc = Json::parse(text);
        const Json& raw = doc["files"];
        // Both ways of building a Manifest, from text and from a parsed document, must give the
        // same answers.
        for (const Manifest& m : {read_manifest(text), Manifest(doc)}) {
            SCOPED_TRACE(text.substr(0, 30));
            // The kept document has "files" emptied: the elements are reachable only through the
            // compact form.
            EXPECT_EQ(m.doc()["files"], Json::array());
            EXPECT_EQ(m.doc().value("game_version", Json()), doc.value("game_version", Json()));
            const ManifestFiles& files = m.files();
            ASSERT_EQ(files.size(), raw.size());
            for (std::size_t i = 0; i < raw.size(); ++i) {
                const Json& e = raw[i];
                SCOPED_TRACE(e.dump());
                EXPECT_EQ(files.is_object(i), e.is_object());
                const auto accepted = accept_file_item(e);
                ASSERT_EQ(files.accepted(i), accepted.has_value());
                if (accepted) {
                    const FileEntry entry = files.entry(i);
                    EXPECT_EQ(entry.path, accepted->path);
                    EXPECT_EQ(entry.sha256, accepted->sha256);
                    EXPECT_EQ(entry.size, accepted->size);
                    EXPECT_EQ(entry.bundle, accepted->bundle);
                }
                // path(i) answers for any element with a "path" member, refused or not; "a" with
                // an upper-case digest still has path "a".
                const Json* path = e.is_object() && e.contains("path") ? &e["path"] : nullptr;
                const auto rel = path ? safe_relpath(*path) : std::nullopt;
                EXPECT_EQ(files.path(i),
                          rel ? std::optional<std::string_view>(*rel) : std::nullopt);
                const auto bundle = item_bundle(e);
                EXPECT_EQ(files.bundle(i),
                          bundle ? std::optional<std::string_view>(*bundle) : std::nullopt);
                // number_size reports any JSON number as a double, including 1.5, -4 and 2e3,
                // which the entry's integer size would drop.
                const Json* size = e.is_object() && e.contains("size") ? &e["size"] : nullptr;
                EXPECT_EQ(files.number_size(i), size && size->is_number()
                                                    ? std::optional<double>(size->get<double>())
                                                    : std::nullopt);
            }
        }
    }
}

// Every member the steps act on is taken once, by the same rules as on the document, whichever
// reader made the manifest.
TEST(ManifestModel, MembersFollowTheirRules) {
    const std::string url = "https://h/launcher.exe";
    // Version with blanks and an upper-case digest, so trimming and lower-casing must match
    // between the two readers.
    const Json offer = {{"version", " 2.0 "}, {"url", url}, {"sha256", HEX_UPPER}, {"size", 7}};
    // The first document exercises varied bundle elements. The second gives "bundles" as an
    // object, a numeric base_url and an empty exe. The third gives texts where objects are
    // expected.
    const Json docs[] = {
        {{"files", Json::array()},
         {"bundles",
          {{{"path", "packs\\one.zip"}, {"sha256", " " + HEX_UPPER}, {"size", 9}},
           "two.zip",
           {{"path", 5}, {"sha256", HEX}},
           {{"path", "../up.zip"}, {"sha256", HEX}},
           {{"sha256", HEX}},
           {{"path", "no-digest.zip"}},
           {{"path", "packs/one.zip"}, {"sha256", HEX}}}},
         {"base_url", " https://h/c/ "},
         {"game_version", nullptr},
         {"total_files", 3},
         {"launcher", {{"exe", "Game.exe"}}},
         {"launcher_update", offer},
         {"slides_url", "https://h/feed"}},
        {{"files", Json::array()},
         {"bundles", {{"path", "a.zip"}, {"sha256", HEX}}},
         {"base_url", 5},
         {"game_version", "1.4"},
         {"launcher", {{"exe", ""}}},
         {"launcher_update", {{"version", "1.0.0"}, {"url", url}, {"sha256", HEX}}}},
        {{"files", Json::array()}, {"launcher", "Game.exe"}, {"launcher_update", "2.0"}},
    };
    // ASSERT_EQ inside the lambda returns from the lambda only, so a presence mismatch still lets
    // the caller go on.
    const auto same_offer = [](const std::optional<LauncherOffer>& a,
                               const std::optional<LauncherOffer>& b) {
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) return;
        EXPECT_EQ(a->version, b->version);
        EXPECT_EQ(a->url, b->url);
        EXPECT_EQ(a->sha256, b->sha256);
        EXPECT_EQ(a->size, b->size);
    };
    for (const Json& doc : docs) {
        SCOPED_TRACE(doc.dump());
        // Expected values are built with the per-element functions on the raw document, then
        // compared against both manifests.
        std::vector<BundleItem> accepted;
        std::vector<std::optional<std::string>> paths;
        if (const Json* bundles = member(doc, "bundles"); bundles && bundles->is_array()) {
            for (const Json& element : *bundles) {
                if (auto item = accept_bundle_item(element)) accepted.push_back(*item);
                const Json* path = member(element, "path");
                // One entry per array element, refused or not, so bundle_paths() keeps indices
                // aligned with the document's array.
                paths.push_back(path ? safe_relpath(*path) : std::nullopt);
            }
        }
        for (const Manifest& m : {read_manifest(doc.dump()), Manifest(doc)}) {
            ASSERT_EQ(m.bundles().size(), accepted.size());
            for (std::size_t i = 0; i < accepted.size(); ++i) {
                EXPECT_EQ(m.bundles()[i].path, accepted[i].path);
                EXPECT_EQ(m.bundles()[i].sha256, accepted[i].sha256);
                EXPECT_EQ(m.bundles()[i].size, accepted[i].size);
            }
            EXPECT_EQ(m.bundle_paths(), paths);
            EXPECT_EQ(m.base_url(), manifest_base_url(doc));
            // Presence must match first; the values are compared only when both are present, so a
            // null pointer is never dereferenced.
            const auto same_member = [&](const Json* got, const char* key) {
                const Json* want = member(doc, key);
                ASSERT_EQ(got != nullptr, want != nullptr) << key;
                if (want) {
                    EXPECT_EQ(*got, *want) << key;
                }
            };
            same_member(m.game_version(), "game_version");
            same_member(m.total_files(), "total_files");
            same_member(m.slides_url(), "slides_url");
            const Json* exe = manifest_game_exe(doc);
            ASSERT_EQ(m.game_exe() != nullptr, exe != nullptr);
            if (exe) {
                EXPECT_EQ(*m.game_exe(), *exe);
            }
            // Running versions include padded spellings, so the offer check must treat them the
            // same way for both readers.
            for (const char* running : {"1.0.0", "2.0", " 2.0\t"})
                same_offer(m.launcher_offer(running), accept_launcher_update(doc, running));
        }
    }
}

TEST(BundleItem, AcceptanceRules) {
    // Unlike a file item, a bundle digest is trimmed and lower-cased before acceptance, and
    // backslashes in the path become slashes.
    auto item = accept_bundle_item(
        {{"path", "packs\\one.zip"}, {"sha256", " " + HEX_UPPER + "\n"}, {"size", 99}});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, "packs/one.zip");
    EXPECT_EQ(item->sha256, HEX);
    EXPECT_EQ(item->size, 99);

    // A fractional size drops only the size; the item stays accepted, so the dereference holds.
    EXPECT_EQ(accept_bundle_item({{"path", "a.zip"}, {"sha256", HEX}, {"size", 2.5}})->size,
              std::nullopt);
    EXPECT_FALSE(accept_bundle_item(Json("a.zip")));
    EXPECT_FALSE(accept_bundle_item({{"sha256", HEX}}));
    EXPECT_FALSE(accept_bundle_item({{"path", "/abs.zip"}, {"sha256", HEX}}));
    EXPECT_FALSE(accept_bundle_item({{"path", "a.zip"}}));
    EXPECT_FALSE(accept_bundle_item({{"path", "a.zip"}, {"sha256", "xyz"}}));
}

// Only a text value counts and it is trimmed; a number, null, a missing member or a non-object
// document give an empty text.
TEST(BaseUrl, TrimmedTextOrEmpty) {
    EXPECT_EQ(manifest_base_url({{"base_url", "  https://h/files/ \t"}}), "https://h/files/");
    EXPECT_EQ(manifest_base_url({{"base_url", 5}}), "");
    EXPECT_EQ(manifest_base_url({{"base_url", nullptr}}), "");
    EXPECT_EQ(manifest_base_url(Json::object()), "");
    EXPECT_EQ(manifest_base_url(Json::array()), "");
}

TEST(DownloadAddress, OneSlashAndPercentEncoding) {
    // Trailing slashes collapse to one, and a base without a path gains one.
    EXPECT_EQ(download_base("https://h/files///"), "https://h/files/");
    EXPECT_EQ(download_base("https://h"), "https://h/");
    // A space becomes %20 and non-ASCII bytes become upper-case %XX, while "_", "-", ".", "~" and
    // the path's slashes stay as they are.
    EXPECT_EQ(download_address("https://h/files///", "data/a b.bin"),
              "https://h/files/data/a%20b.bin");
    EXPECT_EQ(download_address("https://h/files", "caf\xC3\xA9/x_y-z.~"),
              "https://h/files/caf%C3%A9/x_y-z.~");
}

TEST(LauncherUpdate, OfferRules) {
    const std::string url = "https://h/launcher.exe";
    // Wraps an offer in a document and checks it against a fixed running version "1.0.0".
    auto offer_of = [&](Json offer) {
        return accept_launcher_update({{"launcher_update", std::move(offer)}}, "1.0.0");
    };
    auto offer = offer_of({{"version", " 0.9.0 "},
                           {"url", " " + url + " "},
                           {"sha256", HEX_UPPER + " "},
                           {"size", 10}});
    // Version, url and digest are trimmed and the digest lower-cased; an integer size is kept.
    ASSERT_TRUE(offer);  // an older build is offered too
    EXPECT_EQ(offer->version, "0.9.0");
    EXPECT_EQ(offer->url, url);
    EXPECT_EQ(offer->sha256, HEX);
    EXPECT_EQ(offer->size, 10);

    // A numeric version is taken as its text.
    EXPECT_EQ(offer_of({{"version", 2}, {"url", url}, {"sha256", HEX}})->version, "2");
    EXPECT_EQ(offer_of({{"version", "2"}, {"url", url}, {"sha256", HEX}, {"size", 1.5}})->size,
              std::nullopt);

    // After trimming, the version equals the running one, so there is no offer; only a differing
    // version is offered.
    EXPECT_FALSE(offer_of({{"version", " 1.0.0 "}, {"url", url}, {"sha256", HEX}}));
    EXPECT_FALSE(offer_of({{"url", url}, {"sha256", HEX}}));
    EXPECT_FALSE(offer_of({{"version", nullptr}, {"url", url}, {"sha256", HEX}}));
    EXPECT_FALSE(offer_of({{"version", "  "}, {"url", url}, {"sha256", HEX}}));
    // A url that is not http(s) refuses the whole offer, as do a missing url, a short digest or a
    // non-object value below.
    EXPECT_FALSE(offer_of({{"version", "2"}, {"url", "ftp://h/x"}, {"sha256", HEX}}));
    EXPECT_FALSE(offer_of({{"version", "2"}, {"sha256", HEX}}));
    EXPECT_FALSE(offer_of({{"version", "2"}, {"url", url}, {"sha256", "abc"}}));
    EXPECT_FALSE(offer_of(Json("2.0.0")));
    EXPECT_FALSE(accept_launcher_update(Json::object(), "1.0.0"));
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// A file's chunk index reads alike from the streaming reader and from a document; anything but
// an object with a lower-case digest and a size above 0 is no index, and the file stays.
TEST(ManifestChunkIndex, OnlyAWellFormedMemberNamesAnIndex) {
    const std::string hex(64, 'a');
    const std::string upper(64, 'A');
    // Members use the placeholders HEX and UPPER, which are replaced below with the 64-character
    // digests.
    const struct {
        const char* member;
        bool index;
    } cases[] = {
        {R"({"sha256": "HEX", "size": 20})", true},
        {R"({"size": 20, "other": {"sha256": "x"}, "sha256": "HEX"})", true},
        {R"({"sha256": "HEX", "size": 20, "extra": [1, {"size": 0}]})", true},
        {R"({"sha256": "UPPER", "size": 20})", false},
        {R"({"sha256": "HEX", "size": 0})", false},
        {R"({"sha256": "HEX", "size": 2.5})", false},
        {R"({"sha256": "HEX"})", false},
        {R"({"sha256": "HEX", "size": {"n": 20}})", false},
        {R"(["HEX", 20])", false},
        {R"("HEX")", false},
    };
    for (const auto& c : cases) {
        std::string member = c.member;
        // The search restarts from the start after each replacement; it ends because the inserted
        // text never contains the placeholder.
        for (auto at = member.find("HEX"); at != std::string::npos; at = member.find("HEX"))
            member.replace(at, 3, hex);
        for (auto at = member.find("UPPER"); at != std::string::npos; at = member.find("UPPER"))
            member.replace(at, 5, upper);
        // The element has a valid path and digest, so it must be accepted whatever the chunk index
        // holds: a bad index only drops the index.
        const std::string text = R"({"files": [{"path": "p.bin", "sha256": ")" + hex +
                                 R"(", "size": 5, "chunk_index": )" + member + "}]}";
        SCOPED_TRACE(text);
        // The streaming reader and the parsed document must agree on every case.
        for (const Manifest& m : {read_manifest(text), Manifest(Json::parse(text))}) {
            ASSERT_TRUE(m.files().accepted(0));
            const FileEntry entry = m.files().entry(0);
            if (c.index) {
                ASSERT_TRUE(entry.chunk_index);
                EXPECT_EQ(entry.chunk_index->sha256, hex);
                EXPECT_EQ(entry.chunk_index->size, 20);
            } else {
                EXPECT_FALSE(entry.chunk_index);
            }
        }
    }
    // The index is stored under a name built from its digest, in the chunk-index folder with the
    // ".cidx" ending.
    EXPECT_EQ(chunk_index_path(hex), "chunk-index/" + hex + ".cidx");
}

}  // namespace
}  // namespace vel
