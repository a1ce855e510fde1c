// What a job's worker thread owns: copies of what it needs from the window, and the port it
// speaks and hands results back through. Never the window itself: the window may be gone
// before the worker ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/config/config.hpp"
#include "core/files/folder_lock.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "ui/window_port.hpp"
#include "update/plan.hpp"

namespace vel::ui {

struct Job {
    WindowPort port;
    std::shared_ptr<const CancelFlag> cancel;
    Config cfg;
    std::filesystem::path game_dir;
    std::filesystem::path launcher_file;  // empty: the running executable
    bool full_verify = false;
    std::chrono::milliseconds quit_delay{900};

    // What the window held when the job started; the job hands new ones back by posting.
    std::shared_ptr<const Manifest> manifest;
    std::shared_ptr<HashCache> cache;
    std::shared_ptr<const PlanRecord> plan;

    // The game folder's lock, held from the job's first look at the folder to its end.
    std::optional<FolderLock> lock;
};

}  // namespace vel::ui
