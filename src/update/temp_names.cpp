/*
 * Reads the manifest's listed paths into a set once, at construction; each call to beside then
 * only tests candidate names against that set.
 */
#include "update/temp_names.hpp"

#include "net/manifest.hpp"

namespace vel {

TempNames::TempNames(const Manifest& manifest) : listed_(listed_paths(manifest)) {}

// Example: with "a.part" and "a.1.part" listed, beside("a", ".part") tries both and returns
// "a.2.part".
std::string TempNames::beside(std::string_view rel, std::string_view suffix) const {
    std::string name = std::string(rel) + std::string(suffix);
    // Ends: the manifest lists finitely many names.
    for (std::size_t n = 1; listed_.contains(name); ++n)
        name = std::string(rel) + "." + std::to_string(n) + std::string(suffix);
    return name;
}

}  // namespace vel
