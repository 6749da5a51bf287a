/*
 * Drops a package's developer-channel features together with the options, constraints,
 * requirements, patches, overlays, plugins and resources that belong to them, so none is left
 * naming a feature that is gone. The ids are gathered first because those records are matched by
 * feature id alone.
 */
#include <algorithm>
#include <set>

#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

template <typename Record>
void drop_owned(std::vector<Record>& records, const std::set<std::string>& features) {
    records.erase(
        std::remove_if(records.begin(), records.end(), [&](const Record& r) { return features.count(r.feature) != 0; }),
        records.end());
}

}  // namespace

bool strip_developer_features(ModPackage& package) {
    std::set<std::string> developer;
    for (const ModFeature& f : package.feature)
        if (f.channel == ModChannel::developer) developer.insert(f.id);
    // False means that no feature is left. A package that came without features gives false as
    // well.
    if (developer.empty()) return !package.feature.empty();
    package.feature.erase(std::remove_if(package.feature.begin(), package.feature.end(),
                                         [&](const ModFeature& f) { return developer.count(f.id) != 0; }),
                          package.feature.end());
    drop_owned(package.option, developer);
    drop_owned(package.constraint, developer);
    drop_owned(package.requirement, developer);
    drop_owned(package.patch, developer);
    drop_owned(package.overlay, developer);
    drop_owned(package.plugin, developer);
    drop_owned(package.resource, developer);
    return !package.feature.empty();
}

}  // namespace KestrivelV4
