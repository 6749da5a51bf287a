// Switching mod features, asking for their missing files, and the Quick Mods card. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_mod_provider.h"

struct LauncherModel;

// A row of a feature list: the provider index and the record feature_get filled.
struct ModFeatureListItem {
    int32_t index;
    DravikLauncherCModFeature feature;
};

// By group, name, package id, feature id (byte-wise).
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The patterns of a comma-separated list, empty pieces dropped.
std::vector<std::string> mod_resource_patterns(const char* text);
// Opens the picker for one resource; done gets (path or null after a cancel, accepted).
void pick_mod_feature_resource(LauncherModel* model, const char* package, const char* feature,
                               const DravikLauncherCModResource& resource, std::function<void(const char*, bool)> done);
// Asks for the first required resource without a path from start on; each accepted pick asks for
// the next.
void prompt_missing_mod_resources(LauncherModel* model, const char* package, const char* feature, int start);
void draw_quick_mods(LauncherModel* model);
// Re-checks the BIOS when the title uses one and the game can verify it.
void mod_refresh_bios_status(LauncherModel* model);
