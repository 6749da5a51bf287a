// The mod provider table the runtime hands the launcher, and the records its slots fill. Every
// function slot takes the context first; any slot may be null. The slots the launcher's services
// call carry their types; the others are typed with the pages that call them.
#pragma once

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
    int32_t link_count;
    char description[512];
    char licence[64];
    char source_name[128];
    char source_url[256];
    char warning_text[256];  // the image-mismatch text
    int32_t enabled;
    int32_t option_count;
    int32_t removable;  // not required by the selection
    int32_t warning;    // the package does not match the game image
};

struct DravikLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;
};

struct DravikLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    DravikLauncherCModAuthorLink author_links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char note[256];
    int32_t enabled;
    int32_t option_count;
    int32_t warning;
    int32_t camera_controls;
    int32_t hidden;
    int32_t channel;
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
    int32_t type;
    int64_t minimum, maximum, step;
    int32_t choice_count;
    int32_t disabled;
    int32_t slider;
    int32_t wheel_allowed;
    int64_t divisor;
};

typedef void (*DravikLauncherCModSlot)(void);

struct DravikLauncherCModProvider {
    void* context;
    int (*package_count)(void* context);
    int (*package_get)(void* context, int index, DravikLauncherCModPackage* out);
    DravikLauncherCModSlot option_get;
    DravikLauncherCModSlot choice_get;
    int (*version_count)(void* context, const char* package);
    int (*version_get)(void* context, const char* package, int index, DravikLauncherCModVersion* out);
    DravikLauncherCModSlot install;
    DravikLauncherCModSlot remove;
    DravikLauncherCModSlot enable;
    DravikLauncherCModSlot select;
    DravikLauncherCModSlot set_option;
    DravikLauncherCModSlot commit;
    DravikLauncherCModSlot error;
    DravikLauncherCModSlot feature_count;
    DravikLauncherCModSlot feature_get;
    int (*feature_option_get)(void* context, const char* package, const char* feature, int index,
                              DravikLauncherCModOption* out);
    DravikLauncherCModSlot feature_choice_get;
    DravikLauncherCModSlot feature_enable;
    DravikLauncherCModSlot feature_set_option;
    DravikLauncherCModSlot diagnostic_count;
    DravikLauncherCModSlot diagnostic_get;
    const char* install_extension;
    const char* install_description;
    int (*commit_netplay)(void* context, const char* rom_path);
    DravikLauncherCModSlot feature_resource_count;
    DravikLauncherCModSlot feature_resource_get;
    DravikLauncherCModSlot feature_resource_set_path;
    DravikLauncherCModSlot failed_package_count;
    DravikLauncherCModSlot failed_package_get;
    intptr_t hide_hidden_features;  // a 32-bit switch in a pointer-size slot
    DravikLauncherCModSlot reserved_0;
    DravikLauncherCModSlot reserved_1;
    DravikLauncherCModSlot feature_set_quick;
    DravikLauncherCModSlot reserved_2;
    DravikLauncherCModSlot resource_import;
};

}  // extern "C"

static_assert(sizeof(DravikLauncherCModProvider) == 36 * sizeof(void*));
