// The mods' part of a machine state: their snapshot guards, the blob of their registered snapshot
// sections and its layout cookie, as the machine-state container asks them.
#pragma once

#include <cstddef>
#include <cstdint>

// Nonzero when every registered snapshot guard allows a state to be taken or restored now.
int psx_mod_snapshot_ready();
// A new heap blob of the registered sections (null and 0 when none is registered); 0 on failure.
int psx_mod_snapshot_capture(uint8_t** out_blob, uint32_t* out_size);
// FNV-1a cookie of the registered sections' ids and versions; 0 when none is registered.
uint32_t psx_mod_snapshot_layout_cookie();
// Nonzero when the cookie names the current registry or an accepted variant of it.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size);
int psx_mod_snapshot_read(const uint8_t* blob, uint32_t size);
// A state was restored; the container's bytes for the mods that want them.
void psx_mod_snapshot_notify_loaded(const uint8_t* container, size_t size);
