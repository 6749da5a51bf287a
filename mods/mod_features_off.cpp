// No mod layer in this build: no feature is selected or running and nothing changes live.
#include "mods/mod_features.h"

int psx_mod_feature_selected(const char*, const char*) { return 0; }
int psx_mod_feature_active(const char*, const char*) { return 0; }
int psx_mod_option_value(const char*, const char*, const char*, char* buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    return 0;
}
int psx_mod_option_live_capable(const char*, const char*, const char*) { return 0; }
int psx_mod_option_live_host_only(const char*, const char*, const char*) { return 0; }
int psx_mod_set_option_live(const char*, const char*, const char*, const char*) { return 0; }
