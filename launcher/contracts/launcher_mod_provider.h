// The launcher's flat interface to the mods: a table of 36 pointer-size slots of plain functions
// and the plain records they fill. Every function takes the table's context pointer first; any
// slot may be null ("not offered") and callers test each before use. Texts are NUL-terminated
// UTF-8 cut to their field.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct DravikLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

struct DravikLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    DravikLauncherCModAuthorLink author_links[8];
    int32_t link_count;  // at most 8
    char description[512];
    char licence[64];
    char source_name[128];
    char source_url[256];
    char warning_text[256];  // the image-mismatch text
    int32_t enabled;  // some feature is on
    int32_t option_count;
    int32_t removable;  // installed, not shipped with the game, and no feature on
    int32_t warning;  // the package does not match the game image
};

struct DravikLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];  // the feature's own, else the package's
    DravikLauncherCModAuthorLink author_links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char note[256];  // the first resolution diagnostic that names the feature
    int32_t enabled;
    int32_t option_count;
    int32_t warning;  // the note holds a diagnostic
    int32_t camera_controls;
    int32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    int32_t quick_visible;
    int32_t forces_vsync_off;
};

struct DravikLauncherCModOption {
    char key[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 binding
    int64_t minimum;
    int64_t maximum;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;  // nonzero: the option cannot be changed
    // 1 a slider; 2 (integer type with a divisor) a slider whose value is kept as a decimal number
    // ("1.5"), minimum and maximum counted in steps of 1/divisor.
    int32_t slider;
    int32_t wheel_allowed;
    int64_t divisor;
};

struct DravikLauncherCModChoice {
    char value[128];
    char label[128];
};

struct DravikLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;
};

struct DravikLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char patterns[128];  // comma-separated
    char kind[128];      // the picker's description
    char reserved_text[128];
    int32_t required;
    int32_t ready;  // the selected path exists with the right type
    char type[64];  // "file", "directory" or "folder"
    int32_t import;
};

struct DravikLauncherCModDiagnostic {
    int32_t kind;  // 2: an error
    char resource[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};

struct DravikLauncherCModProvider {
    void* context;
    int32_t (*package_count)(void* context);
    int32_t (*package_get)(void* context, int32_t index, DravikLauncherCModPackage* out);
    int32_t (*option_get)(void* context, const char* package, int32_t index, DravikLauncherCModOption* out);
    int32_t (*choice_get)(void* context, const char* package, const char* option, int32_t index,
                          DravikLauncherCModChoice* out);
    int32_t (*version_count)(void* context, const char* package);
    int32_t (*version_get)(void* context, const char* package, int32_t index, DravikLauncherCModVersion* out);
    int32_t (*install)(void* context, const char* archive);
    int32_t (*remove)(void* context, const char* package, const char* version);
    int32_t (*enable)(void* context, const char* package, int32_t enabled);
    int32_t (*select)(void* context, const char* package, const char* version);
    int32_t (*set_option)(void* context, const char* package, const char* option, const char* value);
    int32_t (*commit)(void* context, const char* disc_image);
    const char* (*error)(void* context);
    int32_t (*feature_count)(void* context);
    int32_t (*feature_get)(void* context, int32_t index, DravikLauncherCModFeature* out);
    int32_t (*feature_option_get)(void* context, const char* package, const char* feature, int32_t index,
                                  DravikLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* context, const char* package, const char* feature, const char* option,
                                  int32_t index, DravikLauncherCModChoice* out);
    int32_t (*feature_enable)(void* context, const char* package, const char* feature, int32_t enabled);
    int32_t (*feature_set_option)(void* context, const char* package, const char* feature, const char* option,
                                  const char* value);
    int32_t (*diagnostic_count)(void* context, const char* package, const char* feature);
    int32_t (*diagnostic_get)(void* context, const char* package, const char* feature, int32_t index,
                              DravikLauncherCModDiagnostic* out);
    const char* install_extension;
    const char* install_description;
    int32_t (*commit_netplay)(void* context, const char* disc_image);
    int32_t (*feature_resource_count)(void* context, const char* package, const char* feature);
    int32_t (*feature_resource_get)(void* context, const char* package, const char* feature, int32_t index,
                                    DravikLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* context, const char* package, const char* feature,
                                         const char* resource, const char* path);
    // Packages that failed to load (count, get).
    int32_t (*failed_package_count)(void* context);
    int32_t (*failed_package_get)(void* context, int32_t index, void* out);
    // Asks the launcher to hide features marked hidden; beside it the word announcing asynchronous
    // commits (0: the launcher commits synchronously).
    uint32_t hide_hidden_features;
    uint32_t async_commits;
    void* unused_31;
    void* unused_32;
    int32_t (*feature_set_quick)(void* context, const char* package, const char* feature, int32_t visible);
    void* unused_34;
    void* resource_import;
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "the provider table has 8-byte slots");
static_assert(sizeof(DravikLauncherCModAuthorLink) == 320);
static_assert(offsetof(DravikLauncherCModPackage, author_links) == 352);
static_assert(offsetof(DravikLauncherCModPackage, link_count) == 2912);
static_assert(offsetof(DravikLauncherCModPackage, warning_text) == 3876);
static_assert(offsetof(DravikLauncherCModPackage, enabled) == 4132);
static_assert(sizeof(DravikLauncherCModPackage) == 4148);
static_assert(offsetof(DravikLauncherCModFeature, author_links) == 576);
static_assert(offsetof(DravikLauncherCModFeature, link_count) == 3136);
static_assert(offsetof(DravikLauncherCModFeature, note) == 4132);
static_assert(offsetof(DravikLauncherCModFeature, enabled) == 4388);
static_assert(sizeof(DravikLauncherCModFeature) == 4420);
static_assert(offsetof(DravikLauncherCModOption, type) == 1088);
static_assert(offsetof(DravikLauncherCModOption, minimum) == 1096);
static_assert(offsetof(DravikLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(DravikLauncherCModOption, divisor) == 1136);
static_assert(sizeof(DravikLauncherCModOption) == 1144);
static_assert(sizeof(DravikLauncherCModChoice) == 256);
static_assert(sizeof(DravikLauncherCModVersion) == 40);
static_assert(offsetof(DravikLauncherCModResource, required) == 2400);
static_assert(offsetof(DravikLauncherCModResource, type) == 2408);
static_assert(sizeof(DravikLauncherCModResource) == 2476);
static_assert(offsetof(DravikLauncherCModDiagnostic, message) == 196);
static_assert(sizeof(DravikLauncherCModDiagnostic) == 900);
static_assert(offsetof(DravikLauncherCModProvider, install_extension) == 22 * 8);
static_assert(offsetof(DravikLauncherCModProvider, hide_hidden_features) == 30 * 8);
static_assert(offsetof(DravikLauncherCModProvider, async_commits) == 30 * 8 + 4);
static_assert(offsetof(DravikLauncherCModProvider, feature_set_quick) == 33 * 8);
static_assert(sizeof(DravikLauncherCModProvider) == 36 * 8);
