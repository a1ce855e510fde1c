#include "update/bundles.hpp"

#include <algorithm>

namespace vel {

BundleIndex bundle_index(const Manifest& manifest) {
    BundleIndex index;
    for (const BundleItem& item : manifest.bundles()) {
        BundleRecord record;
        record.path = item.path;
        record.sha256 = item.sha256;
        record.size = item.size;
        // A later element with the same path wins, and membership is counted afresh below.
        index.insert_or_assign(item.path, std::move(record));
    }
    if (index.empty()) return index;

    // Membership runs over the raw elements: refused and already-correct files count too, so
    // the record describes the whole bundle rather than what happens to be needed.
    const ManifestFiles& files = manifest.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto bundle = files.bundle(i);
        if (!bundle) continue;
        auto it = index.find(std::string(*bundle));
        if (it == index.end()) continue;
        it->second.members += 1;
        if (auto size = files.number_size(i)) it->second.member_bytes += *size;
    }
    return index;
}

bool worth_bundle(const BundleRecord& info, const std::vector<FileEntry>& needed_items) {
    if (needed_items.empty()) return false;

    double needed = 0.0;
    for (const auto& entry : needed_items) {
        if (entry.size) needed += static_cast<double>(*entry.size);
    }
    const double covered = info.member_bytes != 0.0 ? info.member_bytes
                           : needed != 0.0          ? needed
                                                    : 1.0;
    const double fraction = needed / covered;
    const double zip_size =
        info.size && *info.size != 0 ? static_cast<double>(*info.size) : covered;
    const auto small = static_cast<double>(BUNDLE_SMALL);

    if (zip_size <= small && fraction >= BUNDLE_FRACTION) return true;
    if (needed_items.size() >= BUNDLE_MANY_FILES && fraction >= BUNDLE_MANY_FRAC) return true;
    if (fraction < BUNDLE_FRACTION) return false;
    return zip_size <= std::max(small, static_cast<double>(BUNDLE_WASTE_MAX) * needed);
}

}  // namespace vel
