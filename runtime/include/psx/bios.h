// BIOS backends: the registry and the active backend through which every guest entry runs,
// unknown-dispatch resolution, the bail ledger, and the BIOS-call high-level emulation tiers.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/exceptions.h"

// ---- Image and backend descriptors ----
struct PsxBiosImage {
    uint32_t kbless_ram_lo;
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;
    const char* image_id;
    uint32_t bundled;
};

struct PsxBiosBackend {
    const PsxBiosImage* image;
    void (*dispatch)(CPUState* cpu, uint32_t pc);
    uint32_t (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc);
    const void* kernel_bodies;
    uint32_t kernel_body_count;
    const void* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
    int (*is_entry)(uint32_t addr);
};

struct PsxKnownBiosImage {
    const char* file_stem;
    const char* display_name;
    uint32_t crc32;
    uint32_t size;
};
extern const PsxKnownBiosImage psx_known_bios_images[4];

// ---- Registry and activation ----
constexpr uint32_t kPsxBiosRegistryMax = 8;
extern const PsxBiosBackend* psx_bios_registry[kPsxBiosRegistryMax];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const void* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const void* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// Puts the build's built-in backends (psx/bios_bundled.h) first in the registry; the program does
// this once at start-up, before any lookup. Later calls change nothing. Without it the registry
// starts empty, as in a build without a built-in backend.
void psx_bios_registry_seed(const PsxBiosBackend* const* builtin, uint32_t count);
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count();
const PsxBiosBackend* psx_bios_find(const char* image_id);
const PsxBiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(const PsxBiosBackend* backend);
uint32_t psx_bios_active_crc32();
void psx_dispatch(CPUState* cpu, uint32_t pc);
uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);
int psx_bios_is_entry(uint32_t addr);

// ---- Unknown dispatch and the bail ledger ----
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys, uint32_t unused);
int psx_is_dispatchable(uint32_t pc);
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique);
extern uint64_t g_psx_bail_count;
// Raised by native BIOS modules when they flatten a bail; the function trace records the bail
// when it sees the count change.
extern uint64_t g_psx_bail_flattened;
extern uint32_t g_bail_first_site_ra, g_bail_first_site_sp, g_bail_first_wild_pc, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;

// Inert answers of a build without statically compiled game code.
int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_game_source_page_crc32(uint32_t* crc, uint32_t* page, uint32_t* length);
int psx_build_idle_wait_configure();

// ---- BIOS high-level emulation and boot skip ----
struct PsxHleRingRecord {
    uint64_t seq, first_cycle, last_cycle;
    uint32_t table, fn, a0, a1, a2, a3, ra, result, repeat, tcb;
    uint8_t served, in_exception;
};
struct PsxBiosHlePlanIn {
    uint32_t hle_requested, keep_intro, fast_boot_requested, deliver_anchor, shell_anchor, title_allows_skip;
};
struct PsxBiosHlePlanOut {
    uint32_t hle_on, boot_skip_on, hle_unavailable, boot_skip_unavailable;
};

int bios_hle_dispatch(CPUState* cpu, uint32_t entry, uint32_t unused);
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t entry, uint32_t unused);
void psx_bios_hle_configure(int want_hle, int want_boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();
// What serves the kernel calls and what boots, for the start-up log: the bundled backend's host
// kernel and host boot are named as such.
const char* psx_bios_hle_backend_name();
const char* psx_bios_hle_boot_name();
void psx_bios_hle_plan(PsxBiosHlePlanOut* out, const PsxBiosHlePlanIn* in);
uint64_t psx_hle_ring_seq();
const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq);
