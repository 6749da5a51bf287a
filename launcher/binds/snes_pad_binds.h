// The SNES gamepad mapping store: the generic store's operations bound to the SNES layout, with the
// launcher row order and the older pad token names.
#pragma once
#include <cstddef>

#include "launcher/binds/pad_binds_store.h"

extern const DuiPadBindsSpec kSnesPadSpec;

void dui_snes_pad_binds_init(const char* path);
void dui_snes_pad_binds_label(const char* path, const char* key, int input, char* out, size_t capacity);
void dui_snes_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction);
void dui_snes_pad_binds_reset(const char* path, const char* key);
void dui_snes_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone);
void dui_snes_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom,
                                     int deadzone);
void dui_snes_pad_binds_rename(const char* path, const char* key, const char* name);
void dui_snes_pad_binds_delete(const char* path, const char* key);
int dui_snes_pad_binds_known_count(const char* path);
int dui_snes_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                                size_t name_capacity);
void dui_snes_pad_binds_name(const char* path, const char* key, char* out, size_t capacity);
int dui_snes_pad_binds_name_is_custom(const char* path, const char* key);
int dui_snes_pad_binds_deadzone(const char* path, const char* key);
// The store token of an older token name (case-blind, at most 23 characters), or null.
const char* dui_snes_pad_binds_legacy_token(const char* token);
// The store index of launcher row 0..11 (up, down, left, right, a, b, x, y, l, r, start, select), or -1.
int dui_snes_pad_binds_index_from_ui(int row);
