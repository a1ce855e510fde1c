// Names of temporary files beside their targets (".part", ".dl") that never fall on a file the
// manifest lists: "a.part" is a's partial file unless the manifest lists "a.part" itself, and
// then the first of "a.1.part", "a.2.part", ... that it does not list. So a listed file never
// serves as another's temporary file, and is never removed as one.
#pragma once

#include <string>
#include <string_view>

#include "core/paths/path_set.hpp"
#include "net/manifest.hpp"

namespace vel {

class TempNames {
  public:
    TempNames() = default;  // nothing listed
    explicit TempNames(const Manifest& manifest);

    // `rel` + `suffix`, or the first numbered variant that the manifest does not list.
    std::string beside(std::string_view rel, std::string_view suffix) const;

  private:
    PathSet listed_;
};

}  // namespace vel
