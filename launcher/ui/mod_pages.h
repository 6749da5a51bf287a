// The Mods view's pages: the installed packages and the features, with the search they share.
// UI thread only.
#pragma once

#include "launcher/contracts/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

#include <cstdint>
#include <string>

// The selected feature's provider index on the Features page.
extern int32_t g_mod_feature_selected;
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
// Switches off every listed feature outside the Settings packages; all or nothing.
void mod_disable_all(LauncherModel* model);

// The search text of both Mods pages.
extern char g_mod_search[96];

// Whether hay holds the search text, ignoring ASCII case; an empty search matches.
bool mod_search_contains(std::string hay, const char* search);
bool mod_text_matches(const char* text, const DravikLauncherCModPackage& package);
void draw_linkified_mod_author(const char* author, const DravikLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme);
// 1 unless hidden features are hidden and every feature of the package is hidden.
int launcher_mod_package_listed(const DravikLauncherCModProvider* provider, const DravikLauncherCModPackage* package);
