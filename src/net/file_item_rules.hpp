// Why the launcher refuses an element of a manifest's `files`: the acceptance rules of a file
// item in one place, each refusal with its reason in the player's words. The manifest reader
// judges every element with them, planning adds the letter-case twins, and a publisher refuses
// the same names before any launcher meets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "core/json/json_values.hpp"

namespace vel {

enum class FileRefusal : std::uint8_t {
    NotObject,      // the element is no object
    NoPath,         // `path` is absent or no text
    UnsafePath,     // safe_relpath refuses `path`
    BadDigest,      // `sha256` is not 64 lower-case hex digits as written
    ProtectedName,  // the last segment is one of the launcher's own names
    CaseTwin,       // an earlier entry has the same name apart from letter case
};

// The reason as a log line states it ("path tidak aman", ...). A letter-case twin names the
// earlier spelling when `twin_of` is given.
std::string refusal_text(FileRefusal why, std::string_view twin_of = {});

// What the rules make of one element: its normalised path and digest as far as they pass, and
// the first rule it fails (nothing: accepted).
struct FileItemJudgement {
    std::optional<std::string> path;
    std::optional<DigestBytes> sha256;
    std::optional<FileRefusal> refusal;
};

// The element rules in their order: an object, a `path` text that safe_relpath accepts, a
// `sha256` of 64 lower-case hex digits exactly as written, a last segment that is no protected
// name. `path` and `sha256` are the element's members (nullptr: absent).
FileItemJudgement judge_file_item(bool object, const Json* path, const Json* sha256);

// The rules a name alone must pass (a publisher's file about to be listed): UnsafePath,
// ProtectedName, or nothing.
std::optional<FileRefusal> path_refusal(std::string_view path);

// Paths that differ only in letter case name one file on Windows, where players are: among
// `count` paths (`path(k)` the k-th, in listing order) the first spelling of a name stays and
// every later other spelling is a twin of it, on every platform alike. Exact repetitions are no
// twins. Returned in the order of `later`.
struct CaseTwin {
    std::size_t later;
    std::size_t earlier;  // the first spelling
};
std::vector<CaseTwin> find_case_twins(std::size_t count,
                                      const std::function<std::string_view(std::size_t)>& path);

// A path as the manifest wrote it, for a log line: control and bidirectional formatting
// characters shown as "%XX" of their UTF-8 bytes, and a text longer than 120 code points cut
// there with "…". Normalised paths (safe_relpath's) show unchanged.
std::string shown_path(std::string_view written);

}  // namespace vel
