// The N64 gamepad mapping store: the generic store's operations bound to the N64 layout (its label
// is the input's source), beside the keyboard binds the N64 runners keep in input.cfg.
#pragma once
#include <cstddef>

#include "launcher/binds/pad_binds_store.h"

extern const DuiPadBindsSpec kN64PadSpec;

void dui_n64_pad_binds_init(const char* path);
void dui_n64_pad_binds_source(const char* path, const char* key, int input, char* out, size_t capacity);
void dui_n64_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction);
void dui_n64_pad_binds_reset(const char* path, const char* key);
void dui_n64_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone);
void dui_n64_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom, int deadzone);
void dui_n64_pad_binds_rename(const char* path, const char* key, const char* name);
void dui_n64_pad_binds_delete(const char* path, const char* key);
int dui_n64_pad_binds_known_count(const char* path);
int dui_n64_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                               size_t name_capacity);
void dui_n64_pad_binds_name(const char* path, const char* key, char* out, size_t capacity);
int dui_n64_pad_binds_name_is_custom(const char* path, const char* key);
int dui_n64_pad_binds_deadzone(const char* path, const char* key);
// input.ini beside the N64 binds file `base`.
void dui_n64_pad_binds_path(const char* base, char* out, size_t capacity);
