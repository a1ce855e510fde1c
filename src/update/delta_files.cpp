#include "update/delta_files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/config/constants.hpp"
#include "core/files/inside_folder.hpp"
#include "core/hashing/sha256.hpp"
#include "core/paths/paths.hpp"
#include "delta/chunk_index.hpp"
#include "delta/rebuild_plan.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "platform/file_seek.hpp"
#include "platform/platform.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

constexpr const char* WHY_INDEX = "indeks potongan tidak bisa dipakai";
constexpr const char* WHY_RANGE = "server tidak melayani Range";
constexpr const char* WHY_DIGEST = "hasil susunan tidak cocok";

struct File {
    FileEntry entry;
    fs::path target;
    fs::path part;
    std::string url;
    delta::ChunkIndex index;
    delta::RebuildPlan plan;
    std::vector<ByteRange> ranges;  // still to fetch
    std::uint64_t travelled = 0;
    std::int64_t adjusted = 0;  // told to adjust_total for this file
    std::optional<std::string> failure;
    std::optional<std::string> whole;  // set: download whole, for this reason
    bool cancelled = false;
    bool made_part = false;  // the partial file is this rebuild's (not a whole download's)
};

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, Closer>;

// The very file at `path` for reading and writing, never through a link.
FilePtr open_in_place(const fs::path& path) {
    if (platform::is_link(path)) return nullptr;
    FilePtr file(platform::open_file(path, "r+b"));
    if (!file) return nullptr;
    const auto id = platform::file_id(file.get());
    if (!id || platform::file_id(path) != id) return nullptr;
    return file;
}

bool read_at(std::FILE* f, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    return platform::seek_to(f, at) && std::fread(out, 1, n, f) == n;
}

void forget(const fs::path& part) {
    _quiet_remove(part);
    _quiet_remove(validator_path(part));
}

// The chunk index named by the entry, checked against its digest and size and against the file.
std::optional<delta::ChunkIndex> fetch_index(File& file, const DeltaRequest& request) {
    const ChunkIndexRef& ref = *file.entry.chunk_index;
    const std::string url = download_address(request.base, chunk_index_path(ref.sha256));
    std::string bytes;
    try {
        bytes = http_get(url, request.batch.timeout, static_cast<std::size_t>(ref.size),
                         request.batch.cancel);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    file.travelled += bytes.size();
    if (request.batch.on_bytes) request.batch.on_bytes(bytes.size());
    if (static_cast<std::int64_t>(bytes.size()) != ref.size) return std::nullopt;
    const auto hex = sha256_of(bytes);
    if (std::string_view(hex.data(), hex.size()) != ref.sha256) return std::nullopt;
    auto index = delta::decode_index(bytes);
    if (!index ||
        (file.entry.size && index->file_size != static_cast<std::uint64_t>(*file.entry.size)))
        return std::nullopt;
    return index;
}

// The partial file of the new content at its full size. An earlier run's of that size (the
// name ties it to this content) is kept, and the ranges it already holds are not fetched again.
// False when there is none to write: the whole download then decides, and continues the
// partial file that an earlier whole download of this content left.
bool prepare_part(File& file, const DeltaRequest& request) {
    if (request.resume && platform::stat_regular(validator_path(file.part))) return false;
    const auto st = platform::stat_regular(file.part);
    if (request.resume && st && !platform::is_link(file.part) && st->size == file.index.file_size) {
        if (FilePtr in = open_in_place(file.part)) {
            for (const auto& r : file.plan.fetch) {
                const auto read = [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
                    return read_at(in.get(), at, out, n);
                };
                if (!delta::range_intact(file.index, r, read))
                    file.ranges.push_back({r.from, r.length});
            }
            file.made_part = true;
            return true;
        }
    }
    std::FILE* created = platform::create_exclusive(file.part);
    if (!created) return false;
    std::fclose(created);
    std::error_code ec;
    fs::resize_file(file.part, file.index.file_size, ec);
    if (ec) {
        _quiet_remove(file.part);
        return false;
    }
    file.made_part = true;
    for (const auto& r : file.plan.fetch) file.ranges.push_back({r.from, r.length});
    return true;
}

enum class Built { Match, Mismatch, Failed };

// Copies the older copy's chunks into the partial file and hashes the whole new content in
// order. Two files, one read and one written.
Built build_file(const File& file, const CancelFlag* cancel) {
    FilePtr out = open_in_place(file.part);
    FilePtr old(platform::open_file(file.target, "rb"));
    if (!out || !old) return Built::Failed;
    Sha256 digest;
    const auto buffer = std::make_unique<std::uint8_t[]>(CHUNK);
    for (const auto& step : file.plan.steps) {
        if (cancelled(cancel)) throw Cancelled();
        if (!platform::seek_to(out.get(), step.at)) return Built::Failed;
        if (step.local_at && !platform::seek_to(old.get(), *step.local_at)) return Built::Failed;
        for (std::uint64_t done = 0; done < step.length;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, step.length - done));
            if (step.local_at) {
                if (std::fread(buffer.get(), 1, n, old.get()) != n) return Built::Mismatch;
                if (std::fwrite(buffer.get(), 1, n, out.get()) != n) return Built::Failed;
            } else if (std::fread(buffer.get(), 1, n, out.get()) != n) {
                return Built::Failed;
            }
            digest.update(buffer.get(), n);
            done += n;
        }
    }
    if (std::fclose(out.release()) != 0) return Built::Failed;
    return digest.hex_digest() == file.entry.sha256 ? Built::Match : Built::Mismatch;
}

}  // namespace

bool delta_candidate(const FileEntry& entry) {
    return entry.chunk_index && entry.reason == "beda" && entry.size &&
           static_cast<std::uint64_t>(*entry.size) >= delta::INDEX_THRESHOLD;
}

DeltaResult update_by_delta(const std::vector<FileEntry>& entries, const DeltaRequest& request) {
    const CancelFlag* cancel = request.batch.cancel;
    std::vector<File> files;
    for (const auto& entry : entries) {
        File& file = files.emplace_back();
        file.entry = entry;
        if (cancelled(cancel)) {
            file.cancelled = true;
            continue;
        }
        auto target = resolve_in(request.game_dir, platform::path_from_utf8(entry.path));
        const std::string suffix =
            request.resume ? resumable_suffix(entry.sha256) : std::string(".part");
        auto part = resolve_in(request.game_dir,
                               platform::path_from_utf8(request.temp->beside(entry.path, suffix)));
        // A link or anything but a regular file at the path: the whole download decides.
        if (!target || !part || platform::is_link(*target) || !platform::stat_regular(*target) ||
            link_on_way(request.game_dir, entry.path)) {
            file.whole = "";
            continue;
        }
        file.target = std::move(*target);
        file.part = std::move(*part);
        file.url = download_address(request.base, entry.path);
        try {
            auto index = fetch_index(file, request);
            if (!index) {
                file.whole = WHY_INDEX;
                continue;
            }
            file.index = std::move(*index);
            const auto local = delta::index_file(file.target, file.index.params, cancel);
            file.plan = delta::plan_rebuild(file.index, local.chunks);
        } catch (const Cancelled&) {
            file.cancelled = true;
            continue;
        } catch (const std::exception&) {
            file.whole = "";  // the older copy cannot be read: the whole download decides
            continue;
        }
        if (file.plan.reused == 0 || !prepare_part(file, request)) {
            file.whole = "";
            continue;
        }
        std::uint64_t to_fetch = 0;
        for (const auto& r : file.ranges) to_fetch += r.length;
        file.adjusted = static_cast<std::int64_t>(file.travelled + to_fetch) -
                        static_cast<std::int64_t>(file.index.file_size);
        if (request.adjust_total) request.adjust_total(file.adjusted);
    }

    // Every range of every file in one batch.
    std::vector<std::pair<File*, ByteRange>> items;
    for (auto& file : files)
        if (!file.whole && !file.cancelled)
            for (const auto& r : file.ranges) items.emplace_back(&file, r);
    if (!items.empty() && !cancelled(cancel)) {
        BatchOptions options = request.batch;
        const BatchNextFn next = [&](std::size_t i) -> std::optional<BatchItem> {
            // A file sent back to the whole download needs no more ranges; one whose range broke
            // goes on, so that a later run has less to fetch.
            File& file = *items[i].first;
            if (file.whole) return std::nullopt;
            BatchItem item{file.url,          file.target,
                           file.entry.sha256, static_cast<std::int64_t>(file.index.file_size),
                           file.part,         items[i].second};
            return item;
        };
        const BatchDoneFn done = [&](std::size_t i, std::optional<std::string> failure,
                                     std::exception_ptr) {
            File& file = *items[i].first;
            if (!failure) {
                file.travelled += items[i].second.length;
                return;
            }
            if (*failure == CANCELLED_TEXT) {
                file.cancelled = true;
            } else if (range_refused(*failure)) {
                file.whole = WHY_RANGE;
            } else if (!file.failure) {
                file.failure = std::move(failure);
            }
        };
        download_batch(items.size(), next, done, options);
        // Ranges a cancel left unattempted.
        if (cancelled(cancel))
            for (auto& file : files)
                if (!file.whole && !file.failure) file.cancelled = true;
    }

    DeltaResult result;
    for (auto& file : files) {
        if (!file.cancelled && !file.whole && !file.failure) {
            try {
                switch (build_file(file, cancel)) {
                    case Built::Match:
                        if (auto failure = platform::replace_file(file.part, file.target)) {
                            file.failure = "gagal menimpa (" + *failure + ")";
                        } else {
                            result.installed.push_back(
                                {file.entry, file.target, file.travelled, file.plan.reused});
                            continue;
                        }
                        break;
                    case Built::Mismatch:
                        file.whole = WHY_DIGEST;
                        break;
                    case Built::Failed:
                        file.whole = "";
                        break;
                }
            } catch (const Cancelled&) {
                file.cancelled = true;
            }
        }
        // What the ranges brought stays for a later run only when resuming.
        if (file.made_part && (file.whole || !request.resume)) forget(file.part);
        if (file.whole || file.cancelled) {
            // The whole file comes on top of what already travelled for it.
            if (file.whole && request.adjust_total)
                request.adjust_total(static_cast<std::int64_t>(file.travelled) - file.adjusted);
            result.whole.push_back({file.entry, file.whole.value_or("")});
        } else if (file.failure) {
            result.failed.push_back({file.entry, *file.failure, file.url});
        }
    }
    return result;
}

}  // namespace vel
