// The N64 runners' binding file input.cfg: one keyboard and one controller binding set shared by
// every player, two slots per input, "<dev>.<input>.<slot>=<field>" lines.
#pragma once
#include <cstddef>

constexpr int kN64Devices = 2;  // 0 keyboard ("kb"), 1 controller ("pad")
constexpr int kN64Inputs = 18;

// Reads the table from path (the defaults where it cannot be read).
void dui_n64_binds_init(const char* path);
// kind 0 / value -1 for arguments out of range.
void dui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value);
// Stores the binding and rewrites the whole file at path.
void dui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value);
void dui_n64_binds_reset_device(const char* path, int device);
// The short text of a binding ("—" when unbound), cut to the buffer.
void dui_n64_binds_label(int kind, int value, char* out, size_t size);
