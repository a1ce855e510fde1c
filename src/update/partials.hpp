// Partial files that a later run may continue. A download of the update engine writes
// "<path>.<first 16 hex digits of its digest>.part" (numbered like every temporary name when
// the manifest lists that name) with the server's validator beside it in "<...>.part.tag".
// The name ties the partial file to its target and to the content it must end as: a run that
// expects other content never continues it, and the end of an update removes it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "net/download.hpp"  // resumable_suffix
#include "net/manifest.hpp"
#include "update/temp_names.hpp"

namespace vel {

// Removes every partial file (and validator) in `game_dir` of that form that no listed file or
// bundle of `manifest` would continue: its file is no longer listed, or listed with another
// digest, or it is a validator whose partial file is gone. Also the temporaries a killed run
// leaves that nothing continues: a listed file's "<path>.part" (a bundle member's extraction), a
// bundle's "<bundle>.dl" copy and its "<bundle>.dl.part". Files the manifest lists are never
// touched, links are removed as links (never followed), and failures are ignored.
// The launcher's own build on its way ("<launcher>.new" + resumable_suffix, at the top of the
// folder) is its self-update's business and stays.
void remove_stale_partials(const std::filesystem::path& game_dir, const Manifest& manifest,
                           const TempNames& temp);

}  // namespace vel
