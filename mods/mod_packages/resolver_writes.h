// The write and overlay side of the resolver: [[patch]] entries become writes, [[overlay]]
// entries become verified payloads, and the finished lists are tested against each other.
#pragma once

#include <map>
#include <string>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

// Whether the entry's feature exists and is on and its conditions hold.
bool mod_entry_applies(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                       const ModConditions& conditions);
void append_patch_writes(const ModPackage& package, const ModSelection& selection, ModResolution& plan);
void append_overlays(const ModPackage& package, const ModSelection& selection,
                     const std::map<std::string, const ModPackage*>& active,
                     const std::map<std::string, ModSelection>& effective, bool preview, ModMediaLoader& loader,
                     ModResolution& plan);
// Drops invalid writes, exact duplicates, guard clashes and collisions, in that order.
void check_writes(ModResolution& plan);
void check_overlays(ModResolution& plan);

}  // namespace KestrivelV4
