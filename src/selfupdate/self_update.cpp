#include "selfupdate/self_update.hpp"

#include <exception>
#include <utility>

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

std::optional<SelfUpdateInfo> self_update_plan(const Json& manifest) {
    return accept_launcher_update(manifest, LAUNCHER_VERSION);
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

// download_to with the retries of every download of the launcher: a moment's fault of the
// server does not cost the player the new build. Raises what download_to raises.
std::optional<std::string> fetch_staged(const SelfUpdateInfo& info, const fs::path& staged,
                                        const ByteCallback& on_bytes, const CancelFlag* cancel) {
    std::optional<std::string> result = std::string(CANCELLED_TEXT);
    std::exception_ptr raised;
    BatchOptions options;
    options.cancel = cancel;
    options.on_bytes = on_bytes;
    options.retry = DEFAULT_RETRY;
    download_batch(
        1,
        [&](std::size_t) {
            return std::optional<BatchItem>(
                BatchItem{info.url, staged, info.sha256, info.size, {}});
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
