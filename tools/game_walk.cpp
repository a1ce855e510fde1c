/*
 * Walks a game folder recursively and collects each regular file it reaches, following links, with
 * its slash-separated path relative to the folder, plus a "rel: why" line for each entry that
 * cannot be published. walk_game seeds the chain with the canonical game folder. Walker::walk
 * pushes each subfolder's real path before it descends and pops it afterwards, so the chain always
 * runs from the root down to the folder being read. A folder link whose real path contains any
 * folder in the chain is refused as a loop. The caller either receives the problems or gets one
 * PublishError that lists them all, sorted.
 */
#include "game_walk.hpp"

#include <algorithm>
#include <system_error>

#include "platform/platform.hpp"
#include "publish.hpp"

namespace vel::publish {

namespace {

// generic_u8string gives '/' separators and UTF-8 on every system, and the element-by-element copy
// turns it into a plain std::string whatever its character type.
std::string u8_name(const fs::path& p) {
    const auto u8 = p.generic_u8string();
    return std::string(u8.begin(), u8.end());
}

// True when `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
    // Worked cases: inner /g/a with outer /g gives "a", so true; inner equal to outer gives ".",
    // so true; inner /g with outer /g/a starts with "..", so false; paths with no relation give an
    // empty result, so false.
    const auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

// Only reached for entries that are neither a regular file nor a folder; because fs::status
// follows links, a link is never reported here as a link.
std::string kind_text(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "a pipe";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "an entry of unknown kind";
    }
}

class Walker {
  public:
    std::vector<WalkedFile> files;
    std::vector<std::string> problems;  // "rel: why"

    // `chain`: the canonical folders from the game folder down to `folder`; a folder link whose
    // target holds one of them would lead the walk back into itself.
    void walk(const fs::path& folder, const std::string& prefix, std::vector<fs::path>& chain) {
        // directory_iterator throws when the folder cannot be read, and its order is unspecified,
        // which is why nothing_published sorts.
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path& at = entry.path();
            const std::string rel = prefix + u8_name(at.filename());
            std::error_code ec;
            // is_symlink looks at the entry itself, while fs::status follows the link to its
            // target; both are needed to tell a dangling link from an unreadable entry.
            const bool link = entry.is_symlink(ec);
            const fs::file_status st = fs::status(at, ec);
            if (ec || !fs::exists(st)) {
                // A link whose target is missing reports not_found; the target is read only for
                // the message, so a failure of read_symlink is ignored.
                if (link && st.type() == fs::file_type::not_found) {
                    std::error_code read_ec;
                    const fs::path target = fs::read_symlink(at, read_ec);
                    problems.push_back(rel + ": a link that points nowhere (" +
                                       platform::utf8_path(target) + ")");
                } else if (ec == std::errc::too_many_symbolic_link_levels) {
                    problems.push_back(rel + ": links that lead back to themselves, a loop");
                } else {
                    problems.push_back(rel + ": cannot be read (" + ec.message() + ")");
                }
                continue;
            }
            if (fs::is_regular_file(st)) {
                files.push_back({rel, at});
            } else if (fs::is_directory(st)) {
                // For a link, canonical resolves every link on the way. A plain folder crosses no
                // link, so its real path is the parent's real path plus its name, e.g. /real/g
                // plus "data" gives /real/g/data.
                fs::path real = link ? fs::canonical(at, ec) : chain.back() / at.filename();
                if (ec) {
                    problems.push_back(rel + ": cannot be followed (" + ec.message() + ")");
                    continue;
                }
                // Refuses a link whose real target holds any folder of the chain. For example,
                // with chain [/real/g, /real/g/a], a link to /real/g makes within(/real/g,
                // /real/g) true. Plain folders are not checked, because they cannot lead back up.
                if (link && std::any_of(chain.begin(), chain.end(),
                                        [&](const fs::path& c) { return within(c, real); })) {
                    problems.push_back(rel + ": a folder link that leads back into itself (" +
                                       platform::utf8_path(real) + "), a loop");
                    continue;
                }
                // Push before descending and pop afterwards, so that sibling folders never see
                // each other's paths in the chain.
                chain.push_back(std::move(real));
                walk(at, rel + "/", chain);
                chain.pop_back();
            } else {
                problems.push_back(rel + ": " + kind_text(st.type()) +
                                   (link ? " behind a link" : "") +
                                   ", neither a file nor a folder");
            }
        }
    }
};

}  // namespace

// Sorting makes the message the same whatever order the folders were read in. For one problem the
// text reads "nothing published: 1 entry of the game folder cannot be published" followed by an
// indented line.
std::string nothing_published(std::vector<std::string> problems) {
    std::sort(problems.begin(), problems.end());
    std::string text = "nothing published: " + std::to_string(problems.size()) + " entr" +
                       (problems.size() == 1 ? "y" : "ies") +
                       " of the game folder cannot be published";
    for (const auto& p : problems) text += "\n  " + p;
    return text;
}

std::vector<WalkedFile> walk_game(const fs::path& game_dir, std::vector<std::string>* problems) {
    Walker walker;
    // canonical without an error code throws a filesystem error when the game folder itself cannot
    // be resolved.
    std::vector<fs::path> chain{fs::canonical(game_dir)};
    walker.walk(game_dir, "", chain);
    // With a problems vector, these entries never throw; the files found are still returned, and
    // the caller decides what to do.
    if (problems) {
        problems->insert(problems->end(), walker.problems.begin(), walker.problems.end());
    } else if (!walker.problems.empty()) {
        throw PublishError(nothing_published(std::move(walker.problems)));
    }
    return std::move(walker.files);
}

}  // namespace vel::publish
