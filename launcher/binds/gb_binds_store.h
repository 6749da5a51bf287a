// The Game Boy keyboard bindings: 8 actions with two key slots each, kept as
// "keyboard.<action>.<slot>=key:<code>" lines among the runtime's other preferences.
#pragma once

constexpr int kGbActions = 8;

// Defaults, then the file at path when one is given; a key held by two slots keeps one of them.
void dui_gb_binds_init(const char* path);
int dui_gb_binds_get_slot(const char* path, int action, int slot);
int dui_gb_binds_get(const char* path, int action);
// A non-zero code leaves every other slot first; the file's own lines are replaced or appended.
void dui_gb_binds_set_slot(const char* path, int action, int slot, int code);
void dui_gb_binds_set(const char* path, int action, int code);
void dui_gb_binds_reset(const char* path);
