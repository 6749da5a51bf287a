// The shard loader: native shards (shared objects of native guest functions) found in the code
// cache, checked against their range manifests and live guest RAM, dispatched to in place of the
// interpreter, and handed the runtime service table. Everything runs on the emulation thread
// unless a comment says otherwise; the core and the CPU reach the loader through the hook record
// it fills at initialisation (psx/overlay_hooks.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// ---- Identity and the shard interface ----

// One guest function of a range manifest: entry and range starts as written (segment bits
// included), the CRC-32 of the ranges' bytes in range order.
struct OverlayManifestFunc {
    uint32_t entry;
    uint32_t crc;
    uint32_t valid;  // 1 for every record read from a manifest
    uint32_t range_start[16];
    uint32_t range_len[16];
    int32_t range_count;
};

uint32_t overlay_loader_abi_tag();        // 54
uint32_t overlay_loader_codegen_hash();   // 0x68AD6057
uint32_t overlay_loader_codegen_ver();    // 19
const char* overlay_loader_arch_abi();    // the architecture tag of cache folders
// The runtime service table handed to every shard's overlay_init: 87 pointer-sized slots.
void** overlay_loader_callbacks();
constexpr int kOverlayServiceSlots = 87;

// Service slot 0: a guest call made from shard code.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
// What a direct call keeps between its two services, on the shard's stack (the shard ABI header's
// PsxNearFrame: 64 bytes the shard does not read).
struct PsxNearFrame {
    void (*saved_flush)();
    uint32_t target, return_address;
    uint32_t ring, pushed, saved_inprogress;
    uint32_t probed_phase, saved_phase, call_phase, saved_active;
    uint32_t spare[5];  // [0]: a hand-over kept the cycles held
};
static_assert(sizeof(PsxNearFrame) == 64);
// Slot 79: a guest call from shard code to a constant target, before the callee: the native function
// the loader would run there, which the shard runs and then calls slot 80; null when the whole call
// has been made.
using OverlayNative = void (*)(CPUState*);
OverlayNative overlay_near_enter(CPUState* cpu, uint32_t target, uint32_t return_address, PsxNearFrame* fr);
// Slot 80: the same call after the callee; the caller's record where the last refresh's still holds
// (slot 81 hands the callee's entry its caller's alike), null where the caller refreshes.
struct PsxShardFast;
const PsxShardFast* overlay_near_leave(CPUState* cpu, const PsxNearFrame* fr);
// Slot 84: a part of a function whose code goes on forward into the next part of the same function
// (the code before falls in, or a branch's poll was made): that part's native function where the
// loader holds it and its code is unchanged, which the part before runs itself and then calls slot
// 85, so that no dispatcher and no poll stand between them; null, with cpu->pc at the entry, where
// the part before leaves for the dispatcher instead. keep_cycles: the cycles the part before holds
// stay held where the next part's library holds them too (a plain shard's, as in one function).
OverlayNative overlay_hand_over(CPUState* cpu, uint32_t entry, uint32_t keep_cycles, PsxNearFrame* fr);
// Slot 85: the same hand-over after the next part ran; cpu->pc is where it left.
void overlay_handed_back(CPUState* cpu, const PsxNearFrame* fr);
// Slots 1 and 2: interrupt poll points inside shard code.
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
// Slot 3: guest cycles counted by shard code.
void overlay_cpu_charge(uint32_t cycles);
// What a shard may do on its own until it next calls the runtime (the shard ABI header's
// PsxShardFast, field for field).
struct PsxShardFast {
    const uint8_t* ram;
    uint32_t ram_mask;
    uint32_t direct;       // RAM loads may read ram[] directly
    uint32_t room;         // cycles before the next device service; 0: charge every cycle at once
    uint32_t poll_quiet;   // a back-edge poll now would deliver nothing and only count itself (with no
                           // room, nothing before the service that is due)
    uint32_t load_timing;  // RAM loads follow the plain load timing (1) or the console bus's (2)
    uint32_t dma_penalty;
    uint32_t icache;       // 0 every fetch to the runtime, 1 tag hits cost nothing, 2 fetches cost nothing
    const uint32_t* icache_tags;
    uint32_t slice;        // block leaders ask the slicing gate (slot 28) first
    uint32_t store_plain;  // a RAM store in a page clear in both sets may write ram[] and count itself
    const uint32_t* store_pages;
    const uint32_t* exec_pages;
    uint64_t* store_count;
    const uint32_t* plain_words;  // a store to a word set here is plain whatever the page sets say
    uint64_t clock;               // the guest cycle of the refresh, from which the shard counts
    uint64_t* console_bus;        // PsxConsoleBus: the last load off RAM's end, the queue's drain
    uint32_t store_timing;        // a plain RAM store: 0 to the runtime, 1 in line, 2 in line through the queue
};
static_assert(sizeof(PsxShardFast) == 112 && offsetof(PsxShardFast, icache_tags) == 40 &&
              offsetof(PsxShardFast, slice) == 48 && offsetof(PsxShardFast, store_pages) == 56 &&
              offsetof(PsxShardFast, store_count) == 72 && offsetof(PsxShardFast, plain_words) == 80 &&
              offsetof(PsxShardFast, clock) == 88 && offsetof(PsxShardFast, console_bus) == 96 &&
              offsetof(PsxShardFast, store_timing) == 104);
// Slot 7: the record brought up to date for cpu.
const PsxShardFast* overlay_shard_fast_refresh(CPUState* cpu);
// Slot 82: after a GTE site (a transfer or a command), the record the last refresh made where a
// refresh now would make the same but for the room; null where the shard refreshes. address is the
// word an LWC2 read or an SWC2 wrote (0 at a register transfer or a command): off RAM and the
// scratchpad the access may have served a device.
const PsxShardFast* overlay_shard_gte_record(CPUState* cpu, uint32_t address);
// A whole LWC2 from `address` into GTE data register `reg`, then what slot 82 answers after it.
const PsxShardFast* overlay_shard_lwc2(CPUState* cpu, uint32_t address, uint32_t reg);
// Slot 59: back-edge polls a shard left out while the record said they would only count themselves.
void overlay_shard_polls_skipped(uint32_t count);
// Slot 76: the wait note of a loop that stores and calls nothing, at its back-edge while the record
// said its poll would only count itself (the shard counts that poll as left out); the back-edges to
// leave the next note out at.
uint32_t overlay_shard_wait_note(CPUState* cpu, uint32_t resume_pc);
// Slot 16: the shard was entered at an address it cannot run.
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);

// Set by slot 16, consumed by the native call.
extern uint32_t g_native_bad_entry;

// ---- Cache layout ----

// 1 when name is "RRRRRRRR_CCCCCCCC.so" or "RRRRRRRR_CCCCCCCC_TTTTTTTT.so" (hex digits of either
// case, suffix in lower case); writes region and CRC then.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
// The canonical form of an existing path (symbolic links resolved); 1 on success.
int overlay_path_canonicalize(const char* path, char* dst, size_t size);
// The canonical form of the file an open descriptor names; 1 on success.
int overlay_path_canonicalize_handle(int fd, char* dst, size_t size);

// The folder scan and dynamic loading of this platform.
// Calls visit with each name in dir that matches the shard search pattern; the number matched.
int psx_overlay_posix_scan_cache_dir(const char* dir, void (*visit)(const char* name, void* ctx), void* ctx);
// 1 when folder (a tier's architecture folder) holds a "cg*" sub-folder other than own_tag with at
// least one shard file; its name is copied into other.
int psx_overlay_posix_find_other_cache_tag(const char* folder, const char* own_tag, char* other, size_t size);
// Reads a shard file before anything loads it: a regular 64-bit x86-64 shared object whose
// segments lie inside the file, whose overlay_abi (when exported) is code, which carries the
// Kestrivel ABI note with this runtime's tag, and which neither the file's owner nor any folder
// above it lets another user replace. 1 when it may be loaded; else 0 with the reason in why.
int overlay_shard_file_check(const char* path, char* why, size_t size);
// overlay_shard_file_check, then dlopen(RTLD_NOW | RTLD_LOCAL); null with the reason in error on
// failure (a refused file is never mapped).
void* psx_overlay_posix_library_open(const char* path, char* error, size_t size);
void* psx_overlay_posix_library_symbol(void* library, const char* name);
// Walks the library's defined global functions in symbol-table order; -1 when it has no dynamic
// symbol table, else the number visited.
int psx_overlay_posix_library_entry(void* library, void (*visit)(const char* name, void* address, void* ctx),
                                    void* ctx);
void psx_overlay_posix_library_close(void* library);

// ---- Loading and validation ----

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
void overlay_loader_rescan();

// A shard published into the cache, opened on a worker thread and committed on the emulation
// thread.
struct OverlayPreparedShard {
    void* module;
    char path[768];
};
OverlayPreparedShard* overlay_loader_prepare_published(const char* so_path);
// Candidates registered (0 none, -1 an identical pair is already loaded); always consumes prepared.
// A caller that publishes compiled shards asks through republished: 1 when prepared names a file
// that is already loaded (the compile published the same bytes' shard again), so the commit
// registers nothing and fails nothing. When that file holds other code than the loaded one, the
// loader then says that it goes live at the next start.
int overlay_loader_commit_published(OverlayPreparedShard* prepared, int* republished = nullptr);
void overlay_loader_discard_prepared(OverlayPreparedShard* prepared);

void overlay_loader_resync_validation_after_restore();
void overlay_loader_check_cache(uint32_t address, uint32_t length);
int overlay_loader_is_candidate(uint32_t pc);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
int overlay_loader_registered_count();

// ---- Lazy manifest index ----

void overlay_loader_clear_lazy_miss();
void overlay_loader_note_code_write();
void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* taken_out_events, uint32_t* backed_off_pages,
                                      uint32_t* threshold);
void overlay_loader_get_modified_text_loads(uint64_t* load_microseconds, uint32_t* load_bound_pages,
                                           uint32_t* limit);
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
// Preloads of the boot executable's shards queued and done by the image-warm thread.
extern std::atomic<int32_t> g_overlay_image_warm_pending;
extern std::atomic<int32_t> g_overlay_image_warm_loaded;
// Preloaded modules still held for a region load that has not come yet.
int overlay_loader_image_warm_held();

// ---- Native dispatch ----

// 1 when native code ran (cpu->pc holds the continuation, 0 after a normal return), 0 when the
// caller must interpret.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
// A call from interpreted code: 1 when native code ran the callee or the interrupt poll at its
// entry left for elsewhere (cpu->pc holds the continuation), 0 when the caller must interpret.
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
void overlay_loader_active_write_check(uint32_t address, uint32_t size);

void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
uint32_t overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear();
uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t max);
uint64_t overlay_loader_native_block_hits();

int overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none_pending,
                                     uint64_t* status_register, uint64_t* no_delivery, uint64_t* entered);
int32_t overlay_loader_call_unit_depth();
int overlay_unit_defer_enabled();
void overlay_loader_native_nesting(int32_t* depth, uint32_t* in_progress);
void overlay_loader_set_native_nesting(int32_t depth, uint32_t in_progress);
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();

// Reasons a dispatch did not run natively.
enum OverlayMissReason : int {
    kMissCached = 0,
    kMissNoUnit = 1,
    kMissStaleBytes = 2,
    kMissOutsideWindow = 3,
    kMissDeviceTouch = 4,
    kMissNativeOff = 5,
    kMissDiffGate = 6,
    kMissRank = 7,
    kMissBadEntry = 8,
    kMissModifiedTextBackoff = 9,
    kMissModifiedTextLoadBound = 10,
    kMissKernelPatch = 11,
    kMissStaticText = 12,
    kMissReasonCount = 13,
};
extern const char* const kOverlayMissReasonNames[kMissReasonCount];
void overlay_loader_get_miss_reasons(uint64_t outside[13], uint64_t kernel_window[13]);
void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* misses);
uint64_t overlay_loader_segment_native();
uint64_t overlay_loader_segment_alias_interp();
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);

// ---- Tier holds and shadow comparison ----

struct OverlayTierSnapshot {
    uint64_t frame, cycle, candidates, dlls, native_entries;
};
struct OverlayTierWitness {
    uint32_t holders[2];  // 0 replay, 1 netplay
    int saved_native_exec;
    uint64_t intervals;
    uint64_t admission_checks, blocked_admissions;
    uint64_t dispatch_checks, blocked_dispatches;
    uint64_t blocked_flag_changes;
    OverlayTierSnapshot begin, end;
    uint32_t violations;  // 1 native on, 2 candidates, 4 DLLs, 8 native calls changed
    uint64_t first_violation_frame, first_violation_cycle;
    uint32_t first_violation_pc;
    int overflow;
};
int overlay_loader_tier_hold(int holder);
void overlay_loader_tier_release(int holder);
void overlay_loader_tier_witness(OverlayTierWitness* out);
int overlay_loader_tier_witness_json(char* buf, int size);
void overlay_loader_set_load_freeze(int freeze);
int overlay_loader_load_frozen();

int overlay_loader_set_diff_mode(int on);
int psx_overlay_shadow_diff_active();
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_get_shadow_summary(uint64_t* comparisons, uint64_t* divergences, uint32_t* detail_entry);

// ---- Diagnostics ----

const char* overlay_loader_last_msg();
const char* overlay_loader_stale_cache_msg();
int overlay_loader_abi_rejected();
void overlay_loader_get_counters(int* dlls, uint64_t* invalidations, uint64_t* no_manifest, uint64_t* native,
                                 uint64_t* misses, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* dlls_again,
                                 uint64_t* revalidations);
void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last);
void overlay_loader_get_rehash_counts(uint64_t* rehashes, uint64_t* rehash_misses);
// Texts are copied with at most size - 1 characters; checked receives at most max region starts.
void overlay_loader_get_status(int* active, int* validated, int* regions_checked, char* cache_dir, size_t cache_dir_size,
                               char* game_id, size_t game_id_size, uint32_t* checked, int max, int* count,
                               uint32_t* last_crc, int* file_found);
// The last CRC is reported twice.
void overlay_loader_get_reload_debug(int* validated, uint64_t* self_mod, int* candidates, int* dlls, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_misses, uint32_t* last_crc_again);
uint32_t overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_gen_fastpath();
uint64_t overlay_loader_pair_aliases();
uint32_t psx_overlay_resident_crc_at(uint32_t address, uint8_t* out);
// The entry with the highest sampled count and its count, then every count back to 0; 0 and 0
// while hot-native sampling (PSX_RUNTIME_PERF_DIAG) is off.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count);
// The dispatch probe: armed for address AND 0x1FFFFFFF with its results reset; the next dispatch
// decisions there record the candidate found (index -2 before the first hit), its range count,
// whether it matched live RAM, the candidates whose ranges contain the address and the outcome:
// -1 not yet seen, 0 no candidate, 1 CRC mismatch, 2 native, 3 device_touch, 4 native execution
// off or blocked, 5 shadow gate, 8 kernel patch range, 9 static text.
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* hits, uint32_t* found, int32_t* index, int32_t* ranges,
                                  int32_t* matched, int32_t* outcome, int32_t* in_range);

// The function-pointer call log (PSX_OVERLAY_FP_LOG, read once).
int overlay_fp_enabled();
// General registers 0-31, HI, LO.
void overlay_regs_snap(uint32_t* dst, const CPUState* cpu);
// Complemented CRC-32 of registers 1-31, HI and LO.
uint32_t overlay_regs_crc(const CPUState* cpu);
// Appends a call with the registers before it and cpu's after it; the CRC of the registers after.
uint32_t overlay_fp_log(uint32_t address, const uint32_t* in_snapshot, const CPUState* cpu, int native);
// The most recent records (at most 65,536, oldest first) as a JSON array; their number, or
// 0xFFFFFFFF when the file cannot be written.
uint32_t overlay_loader_write_fp_file(const char* path);

// JSON renderings into a caller buffer (always terminated when size > 0); the length written.
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size);
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_shadow_detail(char* buf, int size);
