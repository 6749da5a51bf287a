// Neighbours the session set-up calls whose owners are not built yet. Every definition in
// session_needs.cpp is weak; the real owner's definition wins at link time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx/bios.h"

// ---- BIOS modules: no toolchain builds them on this platform ----
int psx_bios_module_supported(const char* exe_dir);
// Display name of a known retail image with this CRC-32 and size, or null.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
int psx_bios_module_is_cached(const char* image_path, const char* exe_dir);
const PsxBiosBackend* psx_bios_module_acquire(const char* image_path, const char* exe_dir, int build_allowed, char* err,
                                              uint32_t err_size);

// ---- Mods, debug server, input routes, watchdog, on-screen volume ----
void host_volume_set(int volume);
void psx_crash_trace_note_settings(int settings_format, int expected_format, int legacy_boot_keys_ignored);
int input_route_session_admit(const char* path);
void freeze_heartbeat_start(const char* name);
void text_xlate_init(const char* config_dir, const char* default_language);
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity);

// ---- Session run: save states, mod session state ----
int savestate_request_load(int slot);
bool begin_session_mod_state(bool netplay);

// ---- Host frame: input routes ----
// Input-route playback is not built: no route ever finishes and none forces a pad word.
int input_route_session_boundary();
int input_route_session_release_override();
