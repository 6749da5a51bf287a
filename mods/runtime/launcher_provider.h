// The provider table's change slots: each applies one change to the selection, saves state.toml
// and resolves a fresh preview plan; 1 on success, else 0 with the reason in the runtime's last
// error (the change stays applied when only the save failed).
#pragma once

#include <cstdint>

namespace KestrivelV4 {
int32_t provider_install(void* context, const char* archive);
int32_t provider_remove(void* context, const char* package_id, const char* version);
int32_t provider_enable(void* context, const char* package_id, int32_t enabled);
int32_t provider_select(void* context, const char* package_id, const char* version);
int32_t provider_set_option(void* context, const char* package_id, const char* key, const char* value);
int32_t provider_feature_enable(void* context, const char* package_id, const char* feature_id, int32_t enabled);
int32_t provider_feature_set_option(void* context, const char* package_id, const char* feature_id, const char* key,
                                    const char* value);
int32_t provider_feature_resource_set_path(void* context, const char* package_id, const char* feature_id,
                                           const char* resource_id, const char* path);
// Quick visibility: saved at once, no preview and no change to the last error.
int32_t provider_feature_set_quick(void* context, const char* package_id, const char* feature_id, int32_t visible);
}  // namespace KestrivelV4
