#include "core/paths/path_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vel {
namespace {

// Answers like a std::set of the same texts, through repeats, prefixes, the empty text and the
// growth of its index.
TEST(PathSet, AnswersLikeASet) {
    PathSet set;
    std::set<std::string> model;
    EXPECT_FALSE(set.contains(""));
    const std::string fixed[] = {"a", "a/b", "a/b.part", "", "a", "A", "a/b"};
    for (const std::string& text : fixed) {
        set.insert(text);
        model.insert(text);
    }
    for (int i = 0; i < 5000; ++i) {
        const std::string text = "data/" + std::to_string(i % 1700) + "/f" + std::to_string(i);
        set.insert(text);
        model.insert(text);
    }
    EXPECT_EQ(set.size(), model.size());
    for (const std::string& text : model) EXPECT_TRUE(set.contains(text)) << text;
    for (const char* absent : {"a/", "a/b/", "b", "data/1", "data/0/f", "data/0/f5000"})
        EXPECT_FALSE(set.contains(absent)) << absent;

    PathSet reserved;
    reserved.reserve(3, 6);
    for (const char* text : {"x", "y", "x", "zz"}) reserved.insert(text);
    EXPECT_EQ(reserved.size(), 3u);
    EXPECT_TRUE(reserved.contains("zz"));
    EXPECT_FALSE(reserved.contains("z"));
}

}  // namespace
}  // namespace vel
