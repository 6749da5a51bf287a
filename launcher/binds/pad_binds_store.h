// The gamepad mapping store: per console, which gamepad source drives each controller input, with
// a layout, display name and deadzone remembered per pad, mirrored in the console's input.ini.
// Each console passes its constant layout record (DuiPadBindsSpec), whose address is the store's identity.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int DUI_PAD_MAX_STORES = 4;

struct DuiPadBindsSpec {
    const char* const* key_names;
    const char* const* defaults;
    int32_t count;
    int32_t cardinal_count;
    int32_t default_deadzone;
    int32_t key_width;
    const char* seed;
    const char* const* legacy_probe;
    int32_t cardinal_first;
};

extern const DuiPadBindsSpec kPsxPadSpec;
// The GBA layout, passed directly by the bind edits (no wrappers, no seed).
extern const DuiPadBindsSpec kDuiGbaPadSpec;

// Every operation takes the controller layout and the file path (null = "input.ini") and first opens the store,
// reloading it when the path changed. Mutating operations rewrite the file.
void dui_pad_binds_init(const DuiPadBindsSpec* spec, const char* path);
void dui_pad_binds_remember(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name,
                            int deadzone);
void dui_pad_binds_save_profile(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name,
                                int name_custom, int deadzone);
void dui_pad_binds_rename(const DuiPadBindsSpec* spec, const char* path, const char* key, const char* name);
void dui_pad_binds_delete(const DuiPadBindsSpec* spec, const char* path, const char* key);
// kind 1 = gamepad button code, 2 = axis code with direction; anything else unbinds.
void dui_pad_binds_set(const DuiPadBindsSpec* spec, const char* path, const char* key, int input, int kind, int code,
                       int direction);
void dui_pad_binds_reset(const DuiPadBindsSpec* spec, const char* path, const char* key);
void dui_pad_binds_label(const DuiPadBindsSpec* spec, const char* path, const char* key, int input, char* out,
                         size_t capacity);
int dui_pad_binds_known_count(const DuiPadBindsSpec* spec, const char* path);
int dui_pad_binds_known_at(const DuiPadBindsSpec* spec, const char* path, int k, char* key, size_t key_capacity,
                           char* name, size_t name_capacity);
void dui_pad_binds_name(const DuiPadBindsSpec* spec, const char* path, const char* key, char* out, size_t capacity);
int dui_pad_binds_name_is_custom(const DuiPadBindsSpec* spec, const char* path, const char* key);
int dui_pad_binds_deadzone(const DuiPadBindsSpec* spec, const char* path, const char* key);
// The folder of base (through its last separator) followed by file; file alone without one.
void dui_pad_binds_sibling_path(const char* base, const char* file, char* out, size_t capacity);

// The PS1 store: the same operations bound to kPsxPadSpec.
void dui_psx_pad_binds_init(const char* path);
void dui_psx_pad_binds_label(const char* path, const char* key, int input, char* out, size_t capacity);
// A label's sources as the pad's own names, for the player to read: "lefttrigger" is "L2",
// "a" is "Cross", "lefty-" is "L-Stick Up"; a name without a PS1 meaning stays as written.
void dui_psx_pad_source_names(const char* sources, char* out, size_t capacity);
void dui_psx_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction);
void dui_psx_pad_binds_reset(const char* path, const char* key);
void dui_psx_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone);
void dui_psx_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom,
                                    int deadzone);
void dui_psx_pad_binds_rename(const char* path, const char* key, const char* name);
void dui_psx_pad_binds_delete(const char* path, const char* key);
int dui_psx_pad_binds_known_count(const char* path);
int dui_psx_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                               size_t name_capacity);
void dui_psx_pad_binds_name(const char* path, const char* key, char* out, size_t capacity);
int dui_psx_pad_binds_name_is_custom(const char* path, const char* key);
int dui_psx_pad_binds_deadzone(const char* path, const char* key);
