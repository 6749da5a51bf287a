// The shard loader's tables and counters, shared by its modules (scan, loading, lazy index,
// dispatch, tier holds, shadow comparison, diagnostics). Owned by the emulation thread; the
// image-warm thread touches only the warm slots and counters.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_manifest.h"

constexpr int kOverlayCacheIdxCap = 4096;
constexpr int kOverlayCandCap = 32768;
constexpr uint32_t kOverlayIdxSlots = 65536;
constexpr uint32_t kOverlayRangeLinkCap = 262144;
constexpr uint32_t kOverlayRangeCacheSlots = 16384;
constexpr int kOverlayMaxDlls = 4096;
constexpr int kOverlayPathMax = 768;
constexpr int kOverlayLazyCap = 65536;
constexpr uint32_t kOverlayLazyLinkCap = 524288;
constexpr uint32_t kOverlayLazyMissSlots = 16384;
constexpr uint32_t kOverlayNearMemoSlots = 256;
constexpr uint32_t kOverlayPages = 2048;  // 4 KiB pages of the first 8 MiB
constexpr int kOverlayCheckedCap = 256;
constexpr int kOverlayNativeBlockCap = 64;
constexpr int kOverlayActiveStackCap = 64;
constexpr uint32_t kOverlayRingSize = 16384;
constexpr uint32_t kOverlayModtextTakeoutLimit = 32;
constexpr uint64_t kOverlayNever = ~0ull;

struct OverlayCacheEntry {
    uint32_t region;
    uint32_t crc;
    uint32_t segment;
    uint64_t write_time;  // st_mtim in nanoseconds
    int32_t manifest_funcs;
    int32_t indexed_funcs;
    uint8_t tier;  // 2 gcc, 1 tcc
    uint8_t manifest_ok;
    uint8_t load_failed;
    int32_t bios_resident;
    int32_t suppressed;
    int32_t loaded_stamp;
    int32_t loaded;
    char path[kOverlayPathMax];
};

struct OverlayCandidate {
    uint32_t entry;    // physical
    uint32_t segment;  // 0, 0x80000000 or 0xA0000000
    void (*native)(CPUState*);
    uint32_t range_start[16];  // physical
    uint32_t range_len[16];
    int32_t range_count;
    uint32_t crc;
    uint32_t page_gen;
    // The code-write generation (lazy_watched_code_gen) at which page_gen last matched; 0 none.
    uint32_t checked_gen;
    int32_t state;  // 0 validated, 1 stale, 2 blacklisted
    int32_t owner;
    uint8_t tier;
    int32_t next_same_entry;
    uint32_t diff_passes;
    int32_t device_touch;
    uint8_t kernel_verdict;  // 0 untested, 1 clear, 2 overlaps a kernel patch range
    uint8_t static_verdict;  // 0 untested, 1 clear, 2 a word the static recompilation runs
};

struct OverlayLazyEntry {
    int32_t owner;  // cache index entry
    OverlayManifestFunc func;
    uint32_t page_gen;
    uint8_t state;  // 255 not compared, 0 match, 1 no match
    int32_t next_same_hash;
    int32_t next_in_bundle;
};

struct OverlayLink {
    int32_t item;
    int32_t next;
};

struct OverlayLoadedPair {
    uint64_t pair_id;
    std::vector<OverlayManifestFunc> funcs;
    uint8_t tier;
    int32_t provenance;
};

struct OverlayLoadedFile {
    char path[kOverlayPathMax];
    uint64_t dev, ino;  // 0, 0 when the file could not be identified
};

struct OverlayRingRecord {
    uint32_t addr, crc, frame;
    uint64_t seq;
    int32_t returned;
};

// One call of the function-pointer log.
struct OverlayFpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    uint32_t in_regs[34], out_regs[34];
};
constexpr uint32_t kOverlayFpRingSize = 65536;

struct OverlayWarmSlot {
    std::atomic<int32_t> state;  // 0 idle, 1 queued, 2 loaded, 3 cancelled, -1 failed
    std::atomic<void*> module;
};

struct OverlayShadowRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    int64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

struct OverlayLoaderState {
    // Settings from initialisation.
    char cache_root[512];
    char game_id[64];
    uint32_t config_hash;
    int canon_root_state;  // 0 not computed, 1 ok, -1 failed
    char canon_root[1024];

    // Cache index.
    OverlayCacheEntry cache_idx[kOverlayCacheIdxCap];
    int32_t cache_n;

    // Candidates and their indexes.
    OverlayCandidate cand[kOverlayCandCap];
    int32_t cand_n;
    struct {
        uint32_t entry;
        int32_t head;
    } idx[kOverlayIdxSlots];
    uint32_t exact_entry_bitmap[2097152 / 32];
    int32_t range_page_head[kOverlayPages], range_page_tail[kOverlayPages];
    OverlayLink range_links[kOverlayRangeLinkCap];
    uint32_t range_link_n;
    int range_index_overflow;
    struct {
        uint32_t key, generation;
        int32_t cand;
    } range_pc_cache[kOverlayRangeCacheSlots];
    uint32_t range_candidate_generation;

    // Loaded shards.
    void (*dll_flush[kOverlayMaxDlls])();
    int32_t ndlls;
    OverlayLoadedFile loaded[kOverlayMaxDlls];
    int32_t nloaded;
    OverlayLoadedPair loaded_pairs[kOverlayMaxDlls];
    int32_t nloaded_pairs;
    uint32_t checked[kOverlayCheckedCap];
    int32_t nchecked;

    // Switches.
    int native_exec;
    int image_warm_enabled;
    int hot_sampling;
    uint32_t native_block[kOverlayNativeBlockCap];
    uint32_t native_block_n;
    uint64_t native_block_hits;
    int irq_suppress;
    uint32_t irq_rate_limit;
    uint64_t irq_calls, irq_suppressed;
    int irq_no_cdrom, irq_defer_cdrom, irq_post_pump;
    uint32_t irq_budget;
    uint64_t irq_last_check;
    uint64_t ci_entered, ci_skip_unit, ci_skip_none, ci_skip_sr, ci_skip_deliv;
    int diff_mode;
    uint32_t diff_addr;
    int load_freeze;

    // Counters.
    int32_t validated;
    int32_t abi_rejected;
    uint64_t no_manifest, invalidations, revalidations, rehashes, rehash_misses, stale_blocked, gen_fastpath;
    uint64_t candidate_overflow, pair_aliases;
    uint32_t last_crc;
    int file_found;
    uint64_t load_us_total, load_us_max, load_us_last;
    uint64_t self_mod_count;
    uint32_t last_write_addr, last_write_size, last_write_pc;
    uint64_t native_dispatches, kernel_window_native;
    uint64_t segment_native, segment_alias_interp;
    uint64_t native_calls_total, would_run;
    uint64_t bad_entry_count;
    uint32_t bad_entry_owner, bad_entry_pc;
    uint64_t miss_outside[kMissReasonCount], miss_kernel[kMissReasonCount];
    char last_msg[256];
    char stale_msg[256];

    // Lazy manifest index.
    OverlayLazyEntry lazy_man[kOverlayLazyCap];
    int32_t lazy_man_n;
    int lazy_man_overflow;
    int32_t lazy_entry_head[65536], lazy_entry_tail[65536];
    int32_t lazy_bundle_head[kOverlayCacheIdxCap];
    int32_t lazy_page_head[kOverlayPages], lazy_page_tail[kOverlayPages];
    OverlayLink lazy_links[kOverlayLazyLinkCap];
    uint32_t lazy_link_n;
    struct {
        uint32_t addr, dirty_gen, watched_gen, loader_gen;
    } lazy_miss[kOverlayLazyMissSlots];
    uint32_t lazy_watched_code_gen;
    uint32_t lazy_loader_gen;
    uint8_t modtext_page_loads[kOverlayPages];
    uint8_t modtext_takeouts[kOverlayPages];
    uint64_t modtext_loads, modtext_load_us, modtext_taken_out_events;
    uint32_t modtext_load_bound_pages, modtext_backed_off_pages;
    uint32_t modtext_load_limit;  // 0 until first read
    OverlayWarmSlot warm[kOverlayCacheIdxCap];
    uint64_t image_warm_not_before_ms;
    int capacity_warm_dropped;

    // Native calls.
    OverlayRingRecord nring[kOverlayRingSize];
    uint64_t nring_seq;
    int32_t active_stack[kOverlayActiveStackCap];
    int32_t active_depth;
    uint32_t native_inprogress;
    struct {
        uint32_t entry;
        uint64_t count;
    } native_hot[256];

    // Function-pointer log, allocated at the first record.
    std::vector<OverlayFpRecord> fp;
    uint64_t fp_seq;

    // Dispatch probe.
    struct {
        uint32_t addr;
        uint64_t hits;
        uint32_t found;
        int32_t index = -2;  // before the first hit
        int32_t ranges;
        int32_t matched;
        int32_t outcome = -1;  // not yet seen
        int32_t in_range;
    } probe;

    // Tier holds.
    OverlayTierWitness witness;

    // Shadow comparison.
    int in_shadow;
    int32_t shadow_cand;  // the candidate whose native run is in progress, -1 none
    // Other candidates whose native code ran inside that run: a comparison checks them too.
    int32_t shadow_nested[32];
    int shadow_nested_n;
    uint64_t shadow_epoch;
    int shadow_scheduler_bail;
    struct {
        int irq_suppress, native_exec;
        int32_t mmio_watch;
        uint32_t exec_phase, call_bail, func_addr;
        uint64_t irq_calls, irq_suppressed;
        bool gte_sandbox, cycle_replay;
    } shadow_saved;
    uint64_t shadow_comparisons, shadow_divergences, shadow_skipped;
    uint32_t shadow_escapes, shadow_escapes_native;
    uint64_t diff_gate_interp;
    OverlayShadowRecord sdiv[512];
    int32_t sdiv_n;
    struct {
        int captured;
        uint32_t addr;
        uint32_t native_gpr[32], interp_gpr[32];
        uint32_t native_hi, interp_hi, native_lo, interp_lo;
    } shadow_detail;
    // near_call's last answer per entry: the candidate it ran, valid while the epoch stands.
    struct {
        uint32_t entry, epoch;
        int32_t cand;
    } near_memo[kOverlayNearMemoSlots];
    uint32_t near_memo_epoch;
};

extern OverlayLoaderState g_ovl;

// ---- shared between the loader's modules ----

inline uint32_t ovl_phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t ovl_hash_slot(uint32_t v, uint32_t mask) { return (v * 0x9E3779B1u) & mask; }

// Messages go to the last-message buffer only.
void ovl_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, also kept as the stale-cache message when none is kept yet.
void ovl_msg_stale(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// 1 when the first character of the variable is set and not "0".
int ovl_env_on(const char* name);
// A number with automatic base; false when unset or empty.
bool ovl_env_number(const char* name, uint64_t* out);

// Page-generation sum of the ranges that fit in RAM.
uint32_t ovl_pagegen_sum(const uint32_t* starts, const uint32_t* lens, int count);
// CRC-32 of the ranges' live bytes in order; false when a range lies outside RAM.
bool ovl_ranges_crc(const uint32_t* starts, const uint32_t* lens, int count, uint32_t* crc);
// The delay-slot rule over live RAM.
bool ovl_delay_slot_ok(const uint32_t* starts, const uint32_t* lens, int count);
// Marks the ranges' pages watched.
void ovl_watch_ranges(const uint32_t* starts, const uint32_t* lens, int count);
// The distinct 4 KiB pages below 8 MiB that the ranges touch (each at most once, clamped to the
// last page); their number.
constexpr int kOverlayMaxRangePages = kOverlayPages;
int ovl_range_pages(const uint32_t* starts, const uint32_t* lens, int count, uint32_t* pages);
// Appends item to a page's list of links; false when the links are full.
bool ovl_link_page(int32_t* head, int32_t* tail, OverlayLink* links, uint32_t* count, uint32_t cap, uint32_t page,
                   int32_t item);

// 1 when a tier hold is active.
int ovl_tier_held();
// Counts an admission check that the hold blocks.
void ovl_tier_block_admission();
// Counts a dispatch check that the hold blocks.
void ovl_tier_block_dispatch();
// Records violations against the hold's begin values.
void ovl_tier_check(uint32_t pc);
// A saturating 64-bit counter of the witness.
void ovl_tier_count(uint64_t* counter);

// Loading.
int ovl_load_one(const char* path, void* module);
int ovl_validate_candidate(int32_t ci);
// Drops near_call's remembered candidates (a candidate added, a verdict changed).
void ovl_near_memo_forget();
bool ovl_path_loaded(const char* path);
int ovl_candidate_tier(const char* path);
int ovl_shortfall_suppresses(int entry, int need);
bool ovl_loading_refused();
void ovl_scan_cache();
void ovl_load_bios_resident();

// Lazy index.
void ovl_lazy_rebuild();
int ovl_lazy_window(uint32_t address);
int ovl_region_load(uint32_t segment, uint32_t phys);
bool ovl_lazy_entry_exact(uint32_t address);
// The first lazy entry of the physical address's bucket (linked by next_same_hash), -1 when none.
int32_t ovl_lazy_bucket_head(uint32_t phys);
void ovl_lazy_note_load(uint32_t address);
void ovl_lazy_note_takeout(const OverlayCandidate& c);
void ovl_lazy_bump_loader_gen();
bool ovl_lazy_miss_hit(uint32_t address);
void ovl_lazy_miss_store(uint32_t address);
uint32_t ovl_modtext_load_limit();
bool ovl_page_modified_text(uint32_t page);
void ovl_image_warm_seed();
// Queued preload of the entry: cancelled (1 -> 3).
void ovl_image_warm_cancel_queued(int entry);
// Queued or warmed preload of the entry: cancelled, a warmed module unloaded.
void ovl_image_warm_cancel(int entry);
void ovl_image_warm_drop_all();
// The warmed module of the entry, taken out of its slot (null when none).
void* ovl_image_warm_take(int entry);
uint32_t ovl_region_start(uint32_t phys);

// Dispatch.
int ovl_dispatch_seg(CPUState* cpu, uint32_t address, int* reason);
void ovl_native_call_protocol(CPUState* cpu, const OverlayCandidate& c, uint32_t address);
void ovl_count_miss(uint32_t address, int reason);
bool ovl_native_blocked(uint32_t phys);
int ovl_in_kernel_window(uint32_t address);
void ovl_fill_callbacks();
void ovl_install_hooks();

// Diagnostics: records the dispatch decision at the probe address (reason -1 when native code ran).
void ovl_probe_note(uint32_t address, int reason);

// Shadow comparison.
bool ovl_shadow_selected(const OverlayCandidate& c);
// The return address lies in the candidate's own code (a resume point after one of its calls, or
// a recursive call) or, for an entry inside another candidate's code, in that candidate's.
bool ovl_shadow_returns_inside(const OverlayCandidate& c, uint32_t return_address);
// Runs the call in the interpreter and the candidate on a copy, and compares them; 1 when the call
// ran (the interpreter's result stands), 0 when it could not run here.
int ovl_run_shadow_diff(CPUState* cpu, int32_t ci, uint32_t address);
