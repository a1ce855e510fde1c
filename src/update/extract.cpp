#include "update/extract.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/config/constants.hpp"
#include "core/files/inside_folder.hpp"
#include "core/hashing/sha256.hpp"
#include "core/paths/paths.hpp"
#include "core/run/ordered_run.hpp"
#include "platform/platform.hpp"
#include "update/plan.hpp"

namespace vel {

namespace fs = std::filesystem;

void WantedMap::put(const FileEntry& entry) {
    const auto [at, fresh] = index_.try_emplace(entry.path, items_.size());
    if (fresh) {
        items_.emplace_back(entry.path, entry);
    } else {
        items_[at->second].second = entry;
    }
}

namespace {

constexpr std::string_view NOT_IN_BUNDLE = "tidak ada di dalam bundel";
constexpr std::string_view OUTSIDE_GAME = "path di luar folder game";
constexpr std::string_view CONTENT_MISMATCH = "isi di bundel tidak cocok dengan manifest";

// Unix file type bits of a symbolic link, in the upper half of the external attributes.
constexpr zip_uint32_t LINK_TYPE = 0120000;

struct ArchiveCloser {
    // Read-only: nothing to write back, so discard instead of close.
    void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* zf) const noexcept { zip_fclose(zf); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

Archive open_archive(const fs::path& zip_path) {
    int code = 0;
    // libzip takes file names as UTF-8 on every system.
    const auto name = zip_path.u8string();
    zip_t* za = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ExtractError(text);
    }
    return Archive(za);
}

bool is_symlink(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
    return ((attributes >> 16) & LINK_TYPE) == LINK_TYPE;
}

// Normalised member name -> index in the central directory; later duplicates win.
std::unordered_map<std::string, zip_uint64_t> member_index(zip_t* za) {
    std::unordered_map<std::string, zip_uint64_t> index;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<zip_uint64_t>(i);
        // STRICT decodes as the format says: UTF-8 only with the language-encoding flag,
        // otherwise code page 437. (The default GUESS would also take unflagged UTF-8.)
        const char* raw = zip_get_name(za, at, ZIP_FL_ENC_STRICT);
        if (!raw) continue;
        const std::string_view name(raw);
        if (name.empty() || name.back() == '/') continue;
        if (is_symlink(za, at)) continue;
        auto rel = safe_relpath(name);
        if (!rel) continue;
        index.insert_or_assign(std::move(*rel), at);
    }
    return index;
}

struct CopyOutcome {
    enum Kind { Ok, ReadFailed, TooLarge, Stopped } kind = Ok;
    std::string error;   // ReadFailed: the reader's or the system's text
    std::string digest;  // Ok: SHA-256 of what was written
};

std::string zip_text(zip_t* za) {
    std::string text = zip_strerror(za);
    zip_error_clear(za);
    return text;
}

std::string errno_text(const char* what, const fs::path& p) {
    const int err = errno;
    return err ? std::generic_category().message(err) : what + platform::utf8_path(p);
}

// Streams one member into `part`, hashing what is written. Stops as soon as the member yields
// more than `limit` bytes, so a member that inflates without end never fills the disk.
// A set `cancel` stops it before the next piece.
CopyOutcome copy_member(zip_t* za, zip_uint64_t index, std::optional<std::uint64_t> limit,
                        const fs::path& part, std::vector<char>& buffer, const CancelFlag* cancel) {
    CopyOutcome out;
    Member member(zip_fopen_index(za, index, 0));
    if (!member) return {CopyOutcome::ReadFailed, zip_text(za), {}};

    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::create_exclusive(part),
                                                         &std::fclose);
    if (!file) return {CopyOutcome::ReadFailed, errno_text("cannot create ", part), {}};

    Sha256 hash;
    std::uint64_t total = 0;
    for (;;) {
        if (cancelled(cancel)) return {CopyOutcome::Stopped, {}, {}};
        const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
        if (got < 0) {
            std::string text = zip_file_strerror(member.get());
            return {CopyOutcome::ReadFailed, std::move(text), {}};
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (limit && total > *limit) return {CopyOutcome::TooLarge, {}, {}};
        errno = 0;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file.get()) !=
            static_cast<std::size_t>(got))
            return {CopyOutcome::ReadFailed, errno_text("cannot write ", part), {}};
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    errno = 0;
    if (std::fclose(file.release()) != 0)
        return {CopyOutcome::ReadFailed, errno_text("cannot write ", part), {}};
    if (const int code = zip_fclose(member.release()); code != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return {CopyOutcome::ReadFailed, std::move(text), {}};
    }
    out.digest = hash.hex_digest();
    return out;
}

std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// Archive handles for the extraction threads: a zip_t serves one thread at a time, so each
// thread borrows one and at most as many are opened as threads run.
class ArchiveShelf {
  public:
    ArchiveShelf(const fs::path& zip_path, Archive first) : zip_path_(zip_path) {
        free_.push_back(std::move(first));
    }

    Archive borrow() {
        {
            std::lock_guard lock(mu_);
            if (!free_.empty()) {
                Archive a = std::move(free_.back());
                free_.pop_back();
                return a;
            }
        }
        return open_archive(zip_path_);
    }

    void give_back(Archive a) {
        std::lock_guard lock(mu_);
        free_.push_back(std::move(a));
    }

  private:
    fs::path zip_path_;
    std::mutex mu_;
    std::vector<Archive> free_;
};

// What became of one wanted member.
struct Outcome {
    enum Kind { Installed, Failed, Stopped } kind = Installed;
    std::string reason;  // Failed only
};

Outcome failed(std::string reason) {
    return {Outcome::Failed, std::move(reason)};
}

Outcome extract_one(zip_t* za, zip_uint64_t index, const std::string& rel, const FileEntry& entry,
                    const fs::path& dest_dir, const TempNames& temp, std::vector<char>& buffer,
                    const CancelFlag* cancel) {
    auto target = resolve_in(dest_dir, platform::path_from_utf8(rel));
    if (!target) return failed(std::string(OUTSIDE_GAME));
    // A folder that cannot be made, or a link on the way, fails this member alone.
    if (auto failure = prepare_folders(dest_dir, rel)) {
        return failed(failure->substr(0, failure->find('|')));
    }

    // Never write more than either the manifest or the zip itself says the file holds.
    std::optional<std::uint64_t> limit;
    if (entry.size && *entry.size >= 0) limit = static_cast<std::uint64_t>(*entry.size);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        limit = smaller(limit, st.size);

    if (buffer.empty()) buffer.resize(CHUNK);
    auto part = resolve_in(dest_dir, platform::path_from_utf8(temp.beside(rel, ".part")));
    if (!part) return failed(std::string(OUTSIDE_GAME));
    CopyOutcome copied;
    try {
        copied = copy_member(za, index, limit, *part, buffer, cancel);
    } catch (const std::exception& e) {
        copied = {CopyOutcome::ReadFailed, e.what(), {}};
    }
    if (copied.kind == CopyOutcome::Stopped) {
        _quiet_remove(*part);
        return {Outcome::Stopped, {}};
    }
    if (copied.kind == CopyOutcome::ReadFailed) {
        _quiet_remove(*part);
        return failed("gagal dibaca dari bundel (" + copied.error + ")");
    }
    if (copied.kind == CopyOutcome::TooLarge || copied.digest != entry.sha256) {
        _quiet_remove(*part);
        return failed(std::string(CONTENT_MISMATCH));
    }
    if (auto error = platform::replace_file(*part, *target)) {
        _quiet_remove(*part);
        return failed("gagal ditulis (" + *error + ")");
    }
    return {};
}

}  // namespace

ExtractResult extract_members(const fs::path& zip_path, const fs::path& dest_dir,
                              const WantedMap& wanted, const LogSink& log, const TempNames& temp,
                              const CancelFlag* cancel) {
    ExtractResult result;
    {
        Archive archive = open_archive(zip_path);
        const auto members = member_index(archive.get());
        ArchiveShelf shelf(zip_path, std::move(archive));
        const auto& items = wanted.items();

        // Inflating and hashing are work for a processor each: members are taken out on
        // several threads, and their outcomes reported in the wanted order.
        const auto threads = static_cast<unsigned>(
            std::min<std::size_t>(default_workers(), std::max<std::size_t>(items.size(), 1)));
        OrderedRun<Outcome> run(items.size(), threads, [&](std::size_t i) -> Outcome {
            const auto& [rel, entry] = items[i];
            if (cancelled(cancel)) return {Outcome::Stopped, {}};
            auto found = members.find(rel);
            if (found == members.end()) return failed(std::string(NOT_IN_BUNDLE));
            std::vector<char>& buffer = platform::per_thread<std::vector<char>>();
            Archive za = shelf.borrow();
            Outcome outcome;
            try {
                outcome = extract_one(za.get(), found->second, rel, entry, dest_dir, temp, buffer,
                                      cancel);
            } catch (...) {
                shelf.give_back(std::move(za));
                throw;
            }
            shelf.give_back(std::move(za));
            return outcome;
        });
        for (std::size_t i = 0; i < items.size(); ++i) {
            Outcome outcome = run.take(i);
            switch (outcome.kind) {
                case Outcome::Installed:
                    result.done.push_back(items[i].first);
                    break;
                case Outcome::Failed:
                    result.failed.emplace_back(items[i].first, std::move(outcome.reason));
                    break;
                case Outcome::Stopped:
                    result.stopped.push_back(items[i].first);
                    break;
            }
        }
    }
    if (log && !result.failed.empty()) {
        emit(log,
             "  " + std::to_string(result.failed.size()) + " berkas gagal dikeluarkan dari bundel.",
             WARNING);
    }
    return result;
}

}  // namespace vel
