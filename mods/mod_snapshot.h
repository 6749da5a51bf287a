// The mods' part of a machine state: the snapshot sections plugins register by package id, their
// guards and loaded-state observers, and the "MSNP" blob of the sections with its layout cookie,
// as the machine-state container asks them. A section takes part only while its package is
// active in the committed plan, as the mod runtime answers through the activity query.
#pragma once

#include <cstddef>
#include <cstdint>

struct PSXModSnapshotProvider {
    uint32_t version;  // nonzero
    uint32_t (*size)();
    int (*write)(uint8_t* destination, uint32_t size);
    int (*validate)(const uint8_t* payload, uint32_t size);
    void (*read)(const uint8_t* payload, uint32_t size);
    int (*ready)();  // optional: nonzero when a state may be taken now
};

// 1 when registered; 0 for an invalid id, a bad record, a full registry (64) or a repeated id.
// Ids are package ids: 1 to 96 of a-z, 0-9, '-', '_' and '.', not starting or ending with '.'.
int psx_mod_register_snapshot_provider(const char* id, const PSXModSnapshotProvider* provider);
// A guard with a legacy section version (nonzero, with its validator) accepts that section in
// states written before; at most 8 such guards.
int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t* payload, uint32_t size));
int psx_mod_register_snapshot_loaded_observer(const char* id, void (*loaded)(const uint8_t* state, size_t size));
// Empties the registry and the observers (plugins register before main; tests start afresh).
void psx_mod_snapshot_clear_registrations();
// The mod runtime's answer whether a package takes part in the committed plan; null: none does.
void psx_mod_snapshot_set_activity_query(int (*package_active)(const char* package_id));

// Nonzero when every active guard and provider allows a state to be taken now.
int psx_mod_snapshot_ready();
// A new blob from malloc (the caller frees it) of the active sections (null and 0 when none takes
// part); 0 on failure, with nothing allocated.
int psx_mod_snapshot_capture(uint8_t** out_blob, uint32_t* out_size);
// FNV-1a cookie of the active sections' ids and versions; 0 when none takes part.
uint32_t psx_mod_snapshot_layout_cookie();
// Nonzero when the cookie names the active sections with some choice of the legacy guards.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// 1 when the blob parses and every record's validator accepts it.
int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size);
// Restores the provider records of a blob that parses (1); a blob that does not changes nothing (0).
int psx_mod_snapshot_read(const uint8_t* blob, uint32_t size);
// A state was restored; the container's bytes for the active observers.
void psx_mod_snapshot_notify_loaded(const uint8_t* container, size_t size);
