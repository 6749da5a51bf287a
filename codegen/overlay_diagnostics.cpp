// What the shard loader reports without changing anything: its messages and counters.
#include <cstdio>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/overlay_hooks.h"

// Copies the loader's messages, counters and status out of the shared g_ovl, skipping each output
// pointer that is null. Two parts also write state: overlay_loader_take_hot_native clears the
// sample counts it reads, and the dispatch probe keeps a record of one watched address. The probe
// is armed with overlay_loader_cps_probe_set, filled in by ovl_probe_note after a dispatch has
// been decided, and read with overlay_loader_cps_probe_get. Its hits add up, while its other
// results describe the latest dispatch.
const char* overlay_loader_last_msg() { return g_ovl.last_msg; }
const char* overlay_loader_stale_cache_msg() { return g_ovl.stale_msg; }
int overlay_loader_abi_rejected() { return g_ovl.abi_rejected; }

void overlay_loader_get_counters(int* dlls, uint64_t* invalidations, uint64_t* no_manifest, uint64_t* native,
                                 uint64_t* misses, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, int* dlls_again,
                                 uint64_t* revalidations) {
    uint64_t m = 0;
    // No total is stored. ovl_count_miss puts a miss in just one of the two tables, by address, so
    // this sum counts none twice.
    for (int i = 0; i < kMissReasonCount; ++i) m += g_ovl.miss_outside[i] + g_ovl.miss_kernel[i];
    if (dlls) *dlls = g_ovl.ndlls;
    if (invalidations) *invalidations = g_ovl.invalidations;
    if (no_manifest) *no_manifest = g_ovl.no_manifest;
    if (native) *native = g_ovl.native_dispatches;
    if (misses) *misses = m;
    if (stale_blocked) *stale_blocked = g_ovl.stale_blocked;
    if (last_write_pc) *last_write_pc = g_ovl.last_write_pc;
    if (last_write_addr) *last_write_addr = g_ovl.last_write_addr;
    if (last_write_size) *last_write_size = g_ovl.last_write_size;
    if (dlls_again) *dlls_again = g_ovl.ndlls;
    if (revalidations) *revalidations = g_ovl.revalidations;
}

void overlay_loader_get_load_timing(uint64_t* total, uint64_t* max, uint64_t* last) {
    if (total) *total = g_ovl.load_us_total;
    if (max) *max = g_ovl.load_us_max;
    if (last) *last = g_ovl.load_us_last;
}

void overlay_loader_get_rehash_counts(uint64_t* rehashes, uint64_t* rehash_misses) {
    if (rehashes) *rehashes = g_ovl.rehashes;
    if (rehash_misses) *rehash_misses = g_ovl.rehash_misses;
}

// The two strings are cut to their buffers and terminated, and a size of 0 skips them. count
// receives the full number of checked regions, not the number copied: with max 4 and 6 regions, 4
// values are written and count is 6, so a caller must not read past its own max.
void overlay_loader_get_status(int* active, int* validated, int* regions_checked, char* cache_dir, size_t cache_dir_size,
                               char* game_id, size_t game_id_size, uint32_t* checked, int max, int* count,
                               uint32_t* last_crc, int* file_found) {
    if (active) *active = int(g_overlay_loader_active);
    if (validated) *validated = g_ovl.validated;
    if (regions_checked) *regions_checked = g_ovl.nchecked;
    if (cache_dir && cache_dir_size) std::snprintf(cache_dir, cache_dir_size, "%s", g_ovl.cache_root);
    if (game_id && game_id_size) std::snprintf(game_id, game_id_size, "%s", g_ovl.game_id);
    for (int i = 0; checked && i < max && i < g_ovl.nchecked; ++i) checked[i] = g_ovl.checked[i];
    if (count) *count = g_ovl.nchecked;
    if (last_crc) *last_crc = g_ovl.last_crc;
    if (file_found) *file_found = g_ovl.file_found;
}

void overlay_loader_get_reload_debug(int* validated, uint64_t* self_mod, int* candidates, int* dlls, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_misses, uint32_t* last_crc_again) {
    if (validated) *validated = g_ovl.validated;
    if (self_mod) *self_mod = g_ovl.self_mod_count;
    if (candidates) *candidates = g_ovl.cand_n;
    if (dlls) *dlls = g_ovl.ndlls;
    if (last_crc) *last_crc = g_ovl.last_crc;
    if (rehashes) *rehashes = g_ovl.rehashes;
    if (rehash_misses) *rehash_misses = g_ovl.rehash_misses;
    if (last_crc_again) *last_crc_again = g_ovl.last_crc;
}

uint32_t overlay_loader_range_link_count() { return g_ovl.range_link_n; }
int overlay_loader_range_index_overflow() { return g_ovl.range_index_overflow; }
uint64_t overlay_loader_candidate_overflow() { return g_ovl.candidate_overflow; }

uint64_t overlay_loader_gen_fastpath() { return g_ovl.gen_fastpath; }
uint64_t overlay_loader_pair_aliases() { return g_ovl.pair_aliases; }

// The address plays no part: the answer is the loader's last CRC whichever address is asked.
uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* out) {
    if (out) *out = 0;
    return g_ovl.last_crc;
}

// Returns the entry with the highest count and starts a new sampling period. On a tie the earlier
// slot wins. With sampling off both results are 0 and the table is left alone.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
    uint32_t best_entry = 0;
    uint64_t best = 0;
    if (g_ovl.hot_sampling) {
        for (auto& s : g_ovl.native_hot) {
            if (s.count > best) {
                best = s.count;
                best_entry = s.entry;
            }
            // Only the count is cleared. The entry stays, so note_hot goes on from 0 for the same
            // function; a different entry in the slot replaces it.
            s.count = 0;
        }
    }
    if (entry) *entry = best_entry;
    if (count) *count = best;
}

// ---- dispatch probe ----

void overlay_loader_cps_probe_set(uint32_t address) {
    auto& p = g_ovl.probe;
    // Stored as a physical address, so a dispatch through any segment alias hits the probe.
    // Address 0 turns it off.
    p.addr = ovl_phys(address);
    p.hits = 0;
    p.found = 0;
    // -2 means that no dispatch has been seen since the probe was set; ovl_probe_note writes -1
    // when it saw one but found no candidate.
    p.index = -2;
    p.ranges = 0;
    p.matched = 0;
    p.outcome = -1;
    p.in_range = 0;
}

void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* hits, uint32_t* found, int32_t* index, int32_t* ranges,
                                  int32_t* matched, int32_t* outcome, int32_t* in_range) {
    const auto& p = g_ovl.probe;
    if (address) *address = p.addr;
    if (hits) *hits = p.hits;
    if (found) *found = p.found;
    if (index) *index = p.index;
    if (ranges) *ranges = p.ranges;
    if (matched) *matched = p.matched;
    if (outcome) *outcome = p.outcome;
    if (in_range) *in_range = p.in_range;
}

namespace {

// Turns the dispatcher's answer into the probe's own codes, where a reason of -1 stands for a
// native run. Reasons without a case, such as kMissNoUnit or kMissCached, give 0.
int probe_outcome(int reason) {
    switch (reason) {
        case -1: return 2;
        case kMissStaleBytes: return 1;
        case kMissDeviceTouch: return 3;
        case kMissNativeOff:
        case kMissBadEntry: return 4;
        case kMissDiffGate: return 5;
        case kMissKernelPatch: return 8;
        case kMissStaticText: return 9;
        default: return 0;
    }
}

}  // namespace

void ovl_probe_note(uint32_t address, int reason) {
    auto& p = g_ovl.probe;
    const uint32_t phys = ovl_phys(address);
    if (p.addr == 0 || phys != p.addr) return;
    ++p.hits;
    const uint32_t segment = address & 0xE0000000u;
    p.found = 0;
    p.index = -1;
    p.ranges = 0;
    p.matched = 0;
    p.in_range = 0;
    for (int32_t ci = 0; ci < g_ovl.cand_n; ++ci) {
        const OverlayCandidate& c = g_ovl.cand[ci];
        if (c.segment != segment) continue;
        bool inside = false;
        // Stops at the first range that holds the address, so a candidate with overlapping ranges
        // adds only 1 to in_range. This count also takes in candidates with another entry or in
        // state 2, which the next test leaves out.
        for (int r = 0; r < c.range_count && !inside; ++r)
            inside = phys >= c.range_start[r] && uint64_t(phys) < uint64_t(c.range_start[r]) + c.range_len[r];
        if (inside) ++p.in_range;
        if (c.entry != phys || c.state == 2) continue;
        // The candidate the decision saw: the one that matched, else the last one looked at.
        uint32_t crc = 0;
        // The CRC is computed now, after the dispatch returned. A callee that changed its own
        // bytes can therefore show matched 0 beside an outcome of 2.
        const bool match = ovl_ranges_crc(c.range_start, c.range_len, c.range_count, &crc) && crc == c.crc;
        // Once a match is recorded, later candidates cannot replace it; until then each one
        // overwrites the last. If candidates 3, 7 and 9 share the entry and only 7 matches, index
        // is 7; if none matches, it is 9 with matched 0.
        if (p.index >= 0 && p.matched) continue;
        p.found = c.segment | c.entry;
        p.index = ci;
        p.ranges = c.range_count;
        p.matched = match ? 1 : 0;
    }
    p.outcome = probe_outcome(reason);
}
