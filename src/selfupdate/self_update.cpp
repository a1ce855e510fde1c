#include "selfupdate/self_update.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "core/paths/paths.hpp"
#include "net/download_batch.hpp"
#include "platform/platform.hpp"
#include "selfupdate/helper_start.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

std::string preparation_failure(const std::string& description) {
    return "gagal menyiapkan pembantu (" + description + ")";
}

// Everything after the download: the staged build is verified and in place.
std::optional<std::string> start_helper(const fs::path& staged, const fs::path& target) {
    // The old launcher is gone once the helper has moved the new one in: the new build must
    // be on the disk before that can happen.
    if (auto failure = platform::flush_to_disk(staged)) return failure;
    return start_helper_script(staged, target);
}

}  // namespace

std::optional<SelfUpdateInfo> self_update_plan(const Manifest& manifest) {
    return manifest.launcher_offer(LAUNCHER_VERSION);
}

std::optional<SelfUpdateInfo> self_update_plan(const Manifest& manifest, const fs::path& running) {
    auto offer = self_update_plan(manifest);
    if (!offer) return offer;
    const fs::path file = running.empty() ? platform::executable_path() : running;
    if (!file.empty() && is_offered_build(*offer, file)) return std::nullopt;
    return offer;
}

bool is_offered_build(const SelfUpdateInfo& info, const fs::path& running) {
    const auto st = platform::stat_regular(running);
    if (!st) return false;
    // A size that differs settles it without reading the file.
    if (info.size && (*info.size < 0 || static_cast<std::uint64_t>(*info.size) != st->size))
        return false;
    try {
        return sha256_file(running) == info.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> apply_self_update(const SelfUpdateInfo& info, const LogSink& log,
                                             const ByteCallback& on_bytes,
                                             const CancelFlag* cancel) {
    const fs::path target = platform::executable_path();
    // Without our own path there is nothing to stage beside: "<empty>.new" would land in
    // the working directory.
    if (target.empty()) return preparation_failure("launcher path unknown");
    return apply_self_update(info, target, log, on_bytes, cancel);
}

namespace {

// Partial builds of other offers beside the launcher ("<staged><other digest>.part"): an
// offer that changed leaves them behind, and only this update would ever continue them.
void remove_other_partials(const fs::path& staged, const fs::path& keep) {
    const std::string prefix = platform::utf8_path(staged.filename()) + ".";
    const std::string ours = platform::utf8_path(keep.filename());
    std::error_code ec;
    for (fs::directory_iterator it(staged.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = platform::utf8_path(it->path().filename());
        if (!name.starts_with(prefix) || name == ours || name == ours + ".tag") continue;
        std::string_view rest(name);
        rest.remove_prefix(prefix.size());
        if (rest.ends_with(".tag")) rest.remove_suffix(4);
        if (rest.size() == RESUMABLE_DIGEST_CHARS + 5 && rest.ends_with(".part"))
            _quiet_remove(it->path());
    }
}

// download_to with the retries of every download of the launcher (a moment's fault of the
// server does not cost the player the new build) and its resume: a broken transfer keeps
// "<staged><digest>.part" with its validator, and the next attempt, in this run or a later
// one, continues it. The digest still decides. Raises what download_to raises.
std::optional<std::string> fetch_staged(const SelfUpdateInfo& info, const fs::path& staged,
                                        const ByteCallback& on_bytes, const CancelFlag* cancel) {
    fs::path part = staged;
    part += resumable_suffix(info.sha256);
    remove_other_partials(staged, part);
    std::optional<std::string> result = std::string(CANCELLED_TEXT);
    std::exception_ptr raised;
    BatchOptions options;
    options.cancel = cancel;
    options.on_bytes = on_bytes;
    options.retry = DEFAULT_RETRY;
    options.resume = true;
    download_batch(
        1,
        [&](std::size_t) {
            return std::optional<BatchItem>(
                BatchItem{info.url, staged, info.sha256, info.size, part});
        },
        [&](std::size_t, std::optional<std::string> failure, std::exception_ptr error) {
            result = std::move(failure);
            raised = error;
        },
        options);
    if (raised) std::rethrow_exception(raised);
    return result;
}

}  // namespace

std::optional<std::string> apply_self_update(const SelfUpdateInfo& info, const fs::path& target,
                                             const LogSink& log, const ByteCallback& on_bytes,
                                             const CancelFlag* cancel) {
    fs::path staged = target;
    staged += ".new";

    if (auto failure = fetch_staged(info, staged, on_bytes, cancel)) return failure;

    std::optional<std::string> failure;
    try {
        failure = start_helper(staged, target);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    if (failure) {
        _quiet_remove(staged);
        return preparation_failure(*failure);
    }

    emit(log, std::string(SELF_UPDATE_READY_TEXT), SUCCESS);
    return std::nullopt;
}

}  // namespace vel
