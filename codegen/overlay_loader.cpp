// Shard loading: initialisation and its switches, loading one shard with all of its acceptance
// checks, candidate registration and validation against live RAM, the candidate-table shortfall,
// BIOS-resident shards, publication from the autocompile and the rescan.
#include "codegen/overlay_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "codegen/overlay_loader_paths.h"
#include "codegen/overlay_loader_state.h"
#include "codegen/shard_load_marker.h"
#include "netplay/netplay_session.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/path_rules.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/data_shards.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"

// Turns shard files on disk into native functions that may stand in for interpreted code, and
// keeps checking them against the bytes now in RAM. Initialisation or a rescan fills the cache
// index. A load then reads the manifest, opens and checks the library, runs its init and registers
// one candidate per exported function. Candidates go into an exact-entry hash, a page index and a
// bitmap, all held in this one shared state. Validation later decides whether a candidate may run.
// Published shards arrive in two steps: prepare opens the library, then commit loads it or discard
// closes it.
OverlayLoaderState g_ovl;

namespace {

std::mutex s_root_lock;  // the canonical root is computed by whichever thread asks first

// The canonical cache root, computed once.
bool canonical_root() {
    std::lock_guard<std::mutex> lock(s_root_lock);
    // State 0 means not tried yet, 1 resolved and -1 failed. A failure is remembered as well, so
    // later calls refuse without trying again until initialisation sets the state back to 0.
    if (g_ovl.canon_root_state == 0)
        g_ovl.canon_root_state =
            overlay_path_canonicalize(g_ovl.cache_root, g_ovl.canon_root, sizeof g_ovl.canon_root) ? 1 : -1;
    if (g_ovl.canon_root_state < 0)
        ovl_msg("publication rejected: cache root %s does not canonicalize", g_ovl.cache_root);
    return g_ovl.canon_root_state > 0;
}

// A path inside the canonical root naming a shard file of either length.
bool publishable(const char* canonical) {
    if (!overlay_path_inside_root(g_ovl.canon_root, canonical)) return false;
    const char* name = overlay_path_file_name(canonical);
    const size_t n = std::strlen(name);
    uint32_t region, crc;
    // The length test comes on top of the name parser, so a name that parses but has another
    // length is still refused.
    return (n == 20 || n == 29) && psx_overlay_cache_name_parse(name, &region, &crc);
}

// Swaps the shard suffix for the manifest suffix, which puts the manifest beside the library. A
// path without the shard suffix keeps its whole name and gets the manifest suffix appended.
void manifest_path_of(const char* so_path, char* out, size_t size) {
    const size_t n = std::strlen(so_path), sn = sizeof kOverlayShardSuffix - 1;
    const size_t stem = n >= sn && std::strcmp(so_path + n - sn, kOverlayShardSuffix) == 0 ? n - sn : n;
    std::snprintf(out, size, "%.*s%s", int(stem), so_path, kOverlayManifestSuffix);
}

// The segment of a shard file by the name of its folder.
uint32_t folder_segment(const char* path) {
    // Looks only at the folder that directly holds the file: for "x/seg-kseg1/a" the name between
    // the last two slashes has 9 characters and matches, giving 0xA0000000. A path without a
    // folder, or with one of any other name, gives 0x80000000.
    const char* slash = std::strrchr(path, '/');
    if (!slash) return 0x80000000u;
    const char* start = slash;
    while (start > path && start[-1] != '/') --start;
    if (slash - start != 9) return 0x80000000u;
    if (strncasecmp(start, "seg-kuseg", 9) == 0) return 0x00000000u;
    if (strncasecmp(start, "seg-kseg1", 9) == 0) return 0xA0000000u;
    return 0x80000000u;
}

// Returns the position in the cache index, or -1 for a shard the index does not hold; callers
// treat -1 as a normal case.
int cache_entry_of(const char* path) {
    for (int i = 0; i < g_ovl.cache_n; ++i)
        if (overlay_path_equal(g_ovl.cache_idx[i].path, path)) return i;
    return -1;
}

// Two pairs are the same only if tier, provenance, pair id and every function agree, in the same
// order. Entries are compared with their segment bits, while range starts are compared as physical
// addresses, so two spellings of one RAM range count as equal.
bool same_pair(const OverlayLoadedPair& p, const OverlayManifest& m, int tier) {
    if (p.tier != tier || p.provenance != m.provenance || p.pair_id != m.pair_id || p.funcs.size() != m.funcs.size())
        return false;
    for (size_t i = 0; i < p.funcs.size(); ++i) {
        const OverlayManifestFunc &a = p.funcs[i], &b = m.funcs[i];
        if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid || a.range_count != b.range_count) return false;
        for (int r = 0; r < a.range_count; ++r)
            if (ovl_phys(a.range_start[r]) != ovl_phys(b.range_start[r]) || a.range_len[r] != b.range_len[r])
                return false;
    }
    return true;
}

// A manifest without a pair id, or with provenance -1, never matches, so such a shard is not
// treated as a duplicate and registers its own candidates.
bool pair_loaded(const OverlayManifest& m, int tier) {
    if (!m.has_pair_id || m.provenance == -1) return false;
    for (int i = 0; i < g_ovl.nloaded_pairs; ++i)
        if (same_pair(g_ovl.loaded_pairs[i], m, tier)) return true;
    return false;
}

// The upper part of the number picks the 32-bit word and the low five bits the place in it: bit 37
// lands in word 1, bit 5.
void set_bit(uint32_t* bitmap, uint32_t bit) { bitmap[bit >> 5] |= 1u << (bit & 31); }

// Adds a candidate to the open-addressed hash of entry addresses. Each used slot heads a chain of
// the candidates that share one entry. Stepping with a mask needs a power-of-two slot count, and
// the probe limit ends the search when the table is full.
void index_exact(int32_t ci) {
    OverlayCandidate& c = g_ovl.cand[ci];
    c.next_same_entry = -1;
    if (c.entry == 0) return;  // 0 marks an empty slot: such an entry is found by range search only
    uint32_t slot = ovl_hash_slot(c.entry, kOverlayIdxSlots - 1);
    for (uint32_t probes = 0; probes < kOverlayIdxSlots; ++probes, slot = (slot + 1) & (kOverlayIdxSlots - 1)) {
        auto& s = g_ovl.idx[slot];
        if (s.entry == 0) {
            s.entry = c.entry;
            s.head = ci;
            c.next_same_entry = -1;
            return;
        }
        if (s.entry != c.entry) continue;
        int32_t prev = -1, cur = s.head;
        // The chain stays sorted from the highest tier down, and the walk stops at the first
        // candidate of equal or lower tier. A new tier 1 candidate in a chain of tiers 2, 1, 0
        // therefore lands right after the 2, ahead of the older 1.
        while (cur >= 0 && g_ovl.cand[cur].tier > c.tier) {
            prev = cur;
            cur = g_ovl.cand[cur].next_same_entry;
        }
        c.next_same_entry = cur;
        if (prev < 0) {
            s.head = ci;
        } else {
            g_ovl.cand[prev].next_same_entry = ci;
        }
        return;
    }
    c.next_same_entry = -1;  // every slot taken: reachable by range search only
}

// Links the candidate into the list of every page its ranges touch, for lookups of addresses that
// are not an exact entry.
void index_ranges(int32_t ci) {
    const OverlayCandidate& c = g_ovl.cand[ci];
    uint32_t pages[kOverlayMaxRangePages];
    const int n = ovl_range_pages(c.range_start, c.range_len, c.range_count, pages);
    for (int i = 0; i < n; ++i)
        if (!ovl_link_page(g_ovl.range_page_head, g_ovl.range_page_tail, g_ovl.range_links, &g_ovl.range_link_n,
                           kOverlayRangeLinkCap, pages[i], ci)) {
            // The link pool is shared by all candidates and can run out midway. Pages linked so
            // far stay linked, and the flag records that the page index no longer covers
            // everything.
            g_ovl.range_index_overflow = 1;
            return;
        }
}

// Registers one manifest function of a loaded shard; false when it was skipped.
bool register_candidate(const OverlayManifestFunc& f, void* native, int owner, int tier, uint64_t* dropped) {
    // Fills the next free slot, hashes the live RAM once to set the first state, then enters the
    // slot in the indexes. A candidate whose bytes do not match now is registered all the same,
    // because its code may be copied into RAM later.
    if (ovl_tier_held()) return false;
    if (g_ovl.cand_n >= kOverlayCandCap) {
        ++g_ovl.candidate_overflow;
        ++*dropped;
        return false;
    }
    if (!overlay_manifest_func_usable(f)) return false;
    const int32_t ci = g_ovl.cand_n;
    OverlayCandidate& c = g_ovl.cand[ci];
    c = OverlayCandidate{};
    c.entry = ovl_phys(f.entry);
    // The top three address bits are kept apart from the physical entry: 0xA0010000 leaves
    // 0xA0000000 here.
    c.segment = f.entry & 0xE0000000u;
    c.native = reinterpret_cast<void (*)(CPUState*)>(native);
    c.range_count = f.range_count;
    for (int r = 0; r < f.range_count; ++r) {
        c.range_start[r] = ovl_phys(f.range_start[r]);
        c.range_len[r] = f.range_len[r];
    }
    c.crc = f.crc;
    c.owner = owner;
    c.tier = uint8_t(tier);
    c.next_same_entry = -1;
    // Watching starts before the generations are summed, so the stored sum belongs to pages whose
    // changes are being counted from then on.
    ovl_watch_ranges(c.range_start, c.range_len, c.range_count);
    c.page_gen = ovl_pagegen_sum(c.range_start, c.range_len, c.range_count);
    uint32_t crc = 0;
    const bool match = ovl_ranges_crc(c.range_start, c.range_len, c.range_count, &crc) && crc == c.crc &&
                       ovl_delay_slot_ok(c.range_start, c.range_len, c.range_count);
    // State 0 means the RAM bytes matched at the last check, 1 that they did not. The validated
    // counter follows the number of candidates in state 0, so each change between the two has to
    // adjust it.
    c.state = match ? 0 : 1;
    if (match) ++g_ovl.validated;
    g_ovl.cand_n = ci + 1;
    index_exact(ci);
    // The bitmap has one bit per aligned word below 0x800000. Entry 0x10000 is bit 0x4000, which
    // is word 512, bit 0. Other entries get no bit.
    if ((c.entry & 3) == 0 && c.entry < 0x800000u) set_bit(g_ovl.exact_entry_bitmap, c.entry / 4);
    index_ranges(ci);
    // The generation skips 0 when it wraps, so 0 is never the number of a live candidate set. The
    // near memo is dropped next, since what it remembers predates the new candidate.
    if (++g_ovl.range_candidate_generation == 0) g_ovl.range_candidate_generation = 1;
    ovl_near_memo_forget();
    return true;
}

// Travels through the untyped context pointer of the export walk: the manifest, owner and tier go
// in, the counts of registered and dropped functions come out.
struct ExportWalk {
    const OverlayManifest* manifest;
    int owner, tier, registered;
    uint64_t dropped;
};

// Accepts only names made of "func_" and exactly eight hex digits, 13 characters in all;
// func_80012340 yields entry 0x80012340. Other exports, such as overlay_init, are passed over
// without being counted.
void visit_export(const char* name, void* address, void* ctx) {
    auto* w = static_cast<ExportWalk*>(ctx);
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13) return;
    uint32_t v = 0;
    for (int i = 5; i < 13; ++i) {
        const char c = name[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return;
        v = v << 4 | uint32_t(d);
    }
    if (v == 0) return;
    const OverlayManifestFunc* f = nullptr;
    for (const OverlayManifestFunc& m : w->manifest->funcs)
        if (m.entry == v) {
            f = &m;
            break;
        }
    // A function without a manifest record or without ranges has no bytes to be checked against,
    // so it is counted and never registered.
    if (!f || f->range_count == 0) {
        ++g_ovl.no_manifest;
        return;
    }
    if (register_candidate(*f, address, w->owner, w->tier, &w->dropped)) ++w->registered;
}

// Remembers both the path and the file's device and inode numbers. If stat fails both numbers are
// 0, which the lookup reads as having no file identity, leaving the path as the only key.
void note_loaded(const char* path) {
    if (g_ovl.nloaded >= kOverlayMaxDlls) return;
    OverlayLoadedFile& f = g_ovl.loaded[g_ovl.nloaded++];
    std::snprintf(f.path, sizeof f.path, "%s", path);
    struct stat st;
    if (stat(path, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    } else {
        f.dev = f.ino = 0;
    }
}

}  // namespace

// Matches by path first and then by device and inode, so a file already loaded is also recognised
// under a second name, for example through a link.
bool ovl_path_loaded(const char* path) {
    struct stat st;
    const bool have = stat(path, &st) == 0;
    for (int i = 0; i < g_ovl.nloaded; ++i) {
        const OverlayLoadedFile& f = g_ovl.loaded[i];
        if (overlay_path_equal(f.path, path)) return true;
        if (have && (f.dev | f.ino) && f.dev == st.st_dev && f.ino == st.st_ino) return true;
    }
    return false;
}

// The indexed tier wins over the folder name. Only a shard the index does not hold is judged by a
// "gcc" or "tcc" path component, and without either it gets tier 0.
int ovl_candidate_tier(const char* path) {
    const int i = cache_entry_of(path);
    if (i >= 0) return g_ovl.cache_idx[i].tier;
    if (overlay_path_has_component(path, "gcc")) return 2;
    if (overlay_path_has_component(path, "tcc")) return 1;
    return 0;
}

// While netplay is simulating frames again, or the freeze is set, no shard may come in through a
// rescan or a commit.
bool ovl_loading_refused() { return g_ovl.load_freeze || psx_netplay_is_resimulating(); }

// Returns 1 if the shard must not be loaded because the candidate table lacks room for all of its
// functions. With 10 slots free and a need of 12 it is suppressed, although 10 would fit.
// Suppression sticks to the cache entry, so the message and the overflow count come once per
// entry. A bad index or a need of 0 suppresses nothing.
int ovl_shortfall_suppresses(int i, int need) {
    if (i < 0 || i >= g_ovl.cache_n || need <= 0) return 0;
    OverlayCacheEntry& e = g_ovl.cache_idx[i];
    if (e.suppressed) return 1;
    const int free_slots = kOverlayCandCap - g_ovl.cand_n;
    if (free_slots >= need) return 0;
    // With no slot left nothing more can be registered, so all warming is dropped, once. While
    // some slots remain only this shard's warming is cancelled, because smaller shards may still
    // fit.
    if (free_slots == 0 && !g_ovl.capacity_warm_dropped) {
        ovl_image_warm_drop_all();
        g_ovl.capacity_warm_dropped = 1;
    } else if (i < kOverlayCacheIdxCap) {
        ovl_image_warm_cancel(i);
    }
    g_ovl.candidate_overflow += uint64_t(need);
    e.suppressed = 1;
    ovl_msg(
        "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
        "coverage is falling back to the interpreter",
        kOverlayCandCap, e.path, need, free_slots);
    return 1;
}

// Returns the number of candidates registered, 0 for a refusal or -1 for a checked duplicate of a
// loaded pair. It takes over the module passed in: every refusal closes it, and it stays open only
// when candidates point into it. With a null module the library is opened here, after the manifest
// and capacity checks, so a shard refused by those never gets its code mapped by this call.
int ovl_load_one(const char* path, void* module) {
    auto refuse = [&](int result) {
        if (module) psx_overlay_posix_library_close(module);
        return result;
    };
    if (ovl_tier_held()) {
        ovl_tier_block_admission();
        return refuse(0);
    }
    if (g_ovl.nloaded >= kOverlayMaxDlls) {
        ovl_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                kOverlayMaxDlls, path);
        return refuse(0);
    }
    const int tier = ovl_candidate_tier(path);
    const uint64_t t0 = platform::mono_ns();
    char manifest_path[kOverlayPathMax + 16];
    manifest_path_of(path, manifest_path, sizeof manifest_path);
    OverlayManifest* m = new (std::nothrow) OverlayManifest;
    if (!m) return refuse(0);
    // Frees the manifest on every return below; the export walk only borrows the pointer.
    struct Free {
        OverlayManifest* m;
        ~Free() { delete m; }
    } free_manifest{m};
    if (!overlay_manifest_read(manifest_path, m) || m->funcs.empty()) {
        ovl_msg("no/empty manifest %s \u2014 DLL left to interpreter", manifest_path);
        return refuse(0);
    }
    const uint32_t folder_seg = folder_segment(path);
    // The segment recorded in the manifest has to agree with the folder the shard lies in, or the
    // two would disagree about which addresses its functions belong to.
    if (m->segment != folder_seg) {
        ovl_msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                manifest_path, m->segment, folder_seg);
        return refuse(0);
    }
    // Closes the timing of an attempt and books its result. A duplicate (-1) is recorded as a
    // loaded file, so it is not tried again, but does not raise ndlls, since it owns no flush
    // slot. A result of 0 leaves the file unrecorded.
    auto finish = [&](int result) {
        const uint64_t us = (platform::mono_ns() - t0) / 1000;
        g_ovl.load_us_last = us;
        g_ovl.load_us_total += us;
        if (us > g_ovl.load_us_max) g_ovl.load_us_max = us;
        if (result != 0) {
            ovl_lazy_bump_loader_gen();
            note_loaded(path);
            if (result > 0) ++g_ovl.ndlls;
        }
        return result;
    };
    const int nfuncs = int(m->funcs.size());
    // Decided early because a duplicate needs no candidate slots and may pass a full table. It
    // still goes through the ABI, pair id and export checks below before it is accepted.
    const bool alias = pair_loaded(*m, tier);
    if (!alias) {
        const int ci = cache_entry_of(path);
        if (ci >= 0) {
            const OverlayCacheEntry& e = g_ovl.cache_idx[ci];
            int need = nfuncs;
            if (g_ovl.cand_n >= kOverlayCandCap) {
                if (e.suppressed) return finish(refuse(0));
                // With the table full, the need comes from the indexed counts, and the final 1
                // keeps it above zero when both are 0. Zero free slots are then always too few, so
                // the entry becomes suppressed and the next attempt ends quietly above.
                need = e.indexed_funcs ? e.indexed_funcs : e.manifest_funcs ? e.manifest_funcs : 1;
            }
            if (ovl_shortfall_suppresses(ci, need)) return finish(refuse(0));
        }
    }
    if (shard_load_refused(path)) return finish(refuse(0));
    // From here the shard's own code may run (constructors, overlay_abi, overlay_init): a start that
    // dies before the load returns leaves the marker, and the next one sets the shard aside.
    const ShardLoadMarker marker(path);
    if (!module) {
        char why[512];
        module = psx_overlay_posix_library_open(path, why, sizeof why);
        if (!module) {
            ovl_msg("dlopen(%s) failed: %s", path, why);
            platform::log_error("shard set aside: %s: %s", path, why);
            return finish(0);
        }
    }
    using AbiFn = uint32_t (*)();
    using PairFn = uint64_t (*)();
    using InitFn = void (*)(void**);
    using FlushFn = void (*)();
    const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(module, "overlay_abi"));
    // A library without overlay_abi counts as tag 0 and is compared like any other. The tag is
    // checked before any other export is called, because their signatures are only agreed on for a
    // matching ABI.
    const uint32_t dll_abi = abi ? abi() : 0;
    if (dll_abi != overlay_loader_abi_tag()) {
        ovl_msg_stale("ABI/flavor mismatch: dll=0x%X runtime=0x%X \u2014 rejecting without pathname deletion: %s",
                      dll_abi, overlay_loader_abi_tag(), path);
        ++g_ovl.abi_rejected;
        return finish(refuse(0));
    }
    const auto pair = reinterpret_cast<PairFn>(psx_overlay_posix_library_symbol(module, "overlay_pair_id"));
    // The id must be present in both library and manifest, or in neither, and must be equal. This
    // catches a new library lying next to an old manifest, or the reverse, while a publication
    // replaces the two files.
    if ((pair != nullptr) != m->has_pair_id || (pair && pair() != m->pair_id)) {
        ovl_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                path);
        return finish(refuse(0));
    }
    const auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(module, "overlay_init"));
    if (!init) {
        ovl_msg("no overlay_init in %s", path);
        return finish(refuse(0));
    }
    // Every manifest function must be exported before anything is registered, so a shard is taken
    // whole or not at all. The lookup uses uppercase digits: entry 0x8001ABCD asks for
    // func_8001ABCD.
    for (const OverlayManifestFunc& f : m->funcs) {
        char name[32];
        std::snprintf(name, sizeof name, "func_%08X", f.entry);
        if (!psx_overlay_posix_library_symbol(module, name)) {
            ovl_msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return finish(refuse(0));
        }
    }
    const auto flush = reinterpret_cast<FlushFn>(psx_overlay_posix_library_symbol(module, "overlay_flush_cycles"));
    if (!flush) {
        ovl_msg("no ABI-v11 cycle flush export in %s", path);
        return finish(refuse(0));
    }
    // The library is closed again, since the candidates of the first copy already serve the same
    // functions at the same tier.
    if (alias) {
        ++g_ovl.pair_aliases;
        ovl_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        return finish(refuse(-1));
    }
    // The owner number is the next index into dll_flush. It is used up only when finish sees a
    // positive result, so a shard that registers nothing leaves the slot for the next one.
    const int owner = g_ovl.ndlls;
    if (owner >= kOverlayMaxDlls) {
        ovl_msg("overlay DLL owner table full for %s", path);
        return finish(refuse(0));
    }
    // Unlike the earlier test, this one uses the manifest's own count and also covers shards that
    // are not in the cache index.
    if (kOverlayCandCap - g_ovl.cand_n < nfuncs) {
        g_ovl.candidate_overflow += uint64_t(nfuncs);
        ovl_msg(
            "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
            "coverage is falling back to the interpreter",
            kOverlayCandCap, path, nfuncs);
        return finish(refuse(0));
    }
    // A walk without a visitor only tests whether the exports can be listed, so a library that
    // cannot be walked is refused before its init runs.
    if (psx_overlay_posix_library_entry(module, nullptr, nullptr) < 0) {
        ovl_msg("no export dir in %s", path);
        return finish(refuse(0));
    }
    // The shard receives its callbacks and its flush function is stored before the first candidate
    // is registered, so no candidate can be found while its library is still unprepared.
    init(overlay_loader_callbacks());
    g_ovl.dll_flush[owner] = flush;
    ExportWalk walk{m, owner, tier, 0, 0};
    psx_overlay_posix_library_entry(module, visit_export, &walk);
    // Only a shard with every function registered is remembered as a pair. Otherwise a later
    // duplicate would be turned away in favour of an incomplete set.
    if (m->has_pair_id && m->provenance != -1 && walk.registered == nfuncs && g_ovl.nloaded_pairs < kOverlayMaxDlls &&
        !pair_loaded(*m, tier)) {
        OverlayLoadedPair& p = g_ovl.loaded_pairs[g_ovl.nloaded_pairs];
        try {
            // The vector copy is the one step here that can run out of memory, so it comes first
            // and the count is raised last. On failure the half-filled slot is not counted, and
            // the shard still loads.
            p.funcs = m->funcs;
            p.pair_id = m->pair_id;
            p.tier = uint8_t(tier);
            p.provenance = m->provenance;
            ++g_ovl.nloaded_pairs;
        } catch (const std::bad_alloc&) {
            p.funcs.clear();
        }
    }
    if (walk.dropped) {
        ovl_msg(
            "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
            "back to the interpreter. Raise CAND_CAP.",
            kOverlayCandCap, path, walk.registered, static_cast<unsigned long long>(walk.dropped));
    } else {
        ovl_msg("loaded %s -> %d candidates (%u no-manifest)", path, walk.registered, unsigned(g_ovl.no_manifest));
    }
    // No candidate points into the library, so its flush pointer is cleared before the code behind
    // it is unmapped.
    if (walk.registered == 0) {
        g_ovl.dll_flush[owner] = nullptr;
        psx_overlay_posix_library_close(module);
    }
    return finish(walk.registered);
}

// Returns 1 if the candidate's bytes in RAM are the ones it was built from, so that it may run.
// The tests go from cheap to costly: the global code-write generation, the sum of page
// generations, then a CRC over the ranges. State 2 is refused outright and never leaves that state
// here.
int ovl_validate_candidate(int32_t ci) {
    OverlayCandidate& c = g_ovl.cand[ci];
    if (c.state == 2) return 0;
    // Every change of a watched page's generation moves the code-write generation on (a reset of
    // the watch clears checked_gen): while it stands still the page sum still matches.
    if (c.state == 0 && c.checked_gen == g_ovl.lazy_watched_code_gen) {
        ++g_ovl.gen_fastpath;
        return 1;
    }
    const uint32_t sum = ovl_pagegen_sum(c.range_start, c.range_len, c.range_count);
    // No page has changed since the last hash, so the last verdict stands: state 0 still matches,
    // and state 1 still fails without hashing again.
    if (sum == c.page_gen) {
        if (c.state == 0) {
            ++g_ovl.gen_fastpath;
            c.checked_gen = g_ovl.lazy_watched_code_gen;
            return 1;
        }
        return 0;
    }
    ++g_ovl.rehashes;
    uint32_t crc = 0;
    const bool in_ram = ovl_ranges_crc(c.range_start, c.range_len, c.range_count, &crc);
    g_ovl.last_crc = in_ram ? crc : 0;
    // Stored before the verdict, for a mismatch too, so a failing candidate is hashed again only
    // after one of its pages changes.
    c.page_gen = sum;
    if (in_ram && crc == c.crc && ovl_delay_slot_ok(c.range_start, c.range_len, c.range_count)) {
        if (c.state == 1) {
            ++g_ovl.revalidations;
            ++g_ovl.validated;
        }
        // checked_gen is left as it is; the next call finds the page sum unchanged and stores the
        // current generation then.
        c.state = 0;
        return 1;
    }
    ++g_ovl.rehash_misses;
    ++g_ovl.stale_blocked;
    // Only the step from matching to stale lowers the validated count and notes the takeout. A
    // candidate that was stale already is counted as a miss and nothing more.
    if (c.state == 0) {
        ++g_ovl.invalidations;
        --g_ovl.validated;
        ovl_lazy_note_takeout(c);
    }
    c.state = 1;
    return 0;
}

// Loads ahead of time the shards marked as BIOS resident. It can run again after each rescan,
// since shards already loaded are skipped.
void ovl_load_bios_resident() {
    int loads = 0, candidates = 0;
    for (int i = 0; i < g_ovl.cache_n; ++i) {
        const OverlayCacheEntry& e = g_ovl.cache_idx[i];
        // An entry qualifies only if its indexed function count equals the manifest's, so one that
        // is indexed in part is left out.
        if (!e.bios_resident || e.manifest_funcs <= 0 || e.manifest_funcs != e.indexed_funcs || e.suppressed ||
            ovl_path_loaded(e.path))
            continue;
        char path[kOverlayPathMax];
        std::snprintf(path, sizeof path, "%s", e.path);
        const uint64_t span = g_debug_hooks.host_span_begin();
        const int r = ovl_load_one(path, nullptr);
        g_debug_hooks.host_span_end(5, span, r);
        if (r > 0) {
            ++loads;
            candidates += r;
        }
    }
    if (loads) ovl_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loads, candidates);
}

// ---- interface ----

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    // A second call changes nothing, because the active flag is set at the very end of the first.
    if (g_overlay_loader_active) return;
    g_ovl.hot_sampling = ovl_env_on("PSX_RUNTIME_PERF_DIAG");
    // -1 marks an empty page list, as 0 is a valid link number.
    for (uint32_t p = 0; p < kOverlayPages; ++p) g_ovl.range_page_head[p] = g_ovl.range_page_tail[p] = -1;
    g_ovl.range_link_n = 0;
    g_ovl.range_index_overflow = 0;
    g_ovl.range_candidate_generation = 1;
    // Starting at 1 keeps these generations apart from the checked_gen of 0 that a resync stores
    // to force a fresh look.
    g_ovl.lazy_watched_code_gen = g_ovl.lazy_loader_gen = 1;
    g_ovl.native_exec = 1;
    g_ovl.image_warm_enabled = 1;
    g_ovl.shadow_cand = -1;
    g_ovl.irq_last_check = kOverlayNever;
    std::snprintf(g_ovl.cache_root, sizeof g_ovl.cache_root, "%s", cache_root ? cache_root : "");
    // The title id is one folder of the cache; an id that could climb out of it gets no cache.
    const bool plain_id = game_id && KestrivelV4::host_path_component_refusal(game_id).empty();
    if (game_id && *game_id && !plain_id) ovl_msg("title id \"%s\" is not one folder name: no shard cache", game_id);
    std::snprintf(g_ovl.game_id, sizeof g_ovl.game_id, "%s", plain_id ? game_id : "");
    g_ovl.config_hash = config_hash;
    // The root was just replaced, so any earlier canonical form is void and is worked out again on
    // first use.
    g_ovl.canon_root_state = 0;
    ds_init(g_ovl.cache_root, g_ovl.game_id);
    // A shard that ended a start is trusted no more, and without it the title's code would have
    // no native code at all: it runs interpreted, as the set-aside line promised.
    if (shard_load_markers_settle() > 0 || shard_load_title_has_set_aside()) {
        dirty_ram_interpret_game_code();
        platform::log_error("a shard of %s was set aside, so the title's code runs interpreted", g_ovl.game_id);
    }
    ovl_fill_callbacks();
    ovl_scan_cache();
    // Needs the index from the scan above. It also has to follow the settling of old markers,
    // because each load sets a marker of its own.
    ovl_load_bios_resident();

    // Only the first character counts, so "0", "no" and "N" all switch warming off and anything
    // else leaves it on.
    if (const char* v = std::getenv("PSX_OVERLAY_IMAGE_WARM"); v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n'))
        g_ovl.image_warm_enabled = 0;
    g_ovl.image_warm_not_before_ms = platform::mono_ms() + 5000;
    ovl_image_warm_seed();

    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        const char* p = v;
        // Reads numbers separated by commas, blanks or tabs. Base 0 accepts 0x for hex and takes a
        // leading 0 as octal. In "foo,0x80012340" the word is skipped and the number is kept.
        while (*p) {
            while (*p == ',' || *p == ' ' || *p == '\t') ++p;
            if (!*p) break;
            char* end = nullptr;
            const unsigned long long a = std::strtoull(p, &end, 0);
            if (end == p) {  // not a number: skip to the next separator
                while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
                continue;
            }
            p = end;
            // Blocks are kept by physical address: 0x80012340 becomes 0x12340. A result of 0 is
            // dropped.
            const uint32_t phys = uint32_t(a) & 0x1FFFFFFFu;
            if (phys) overlay_loader_native_block_add(phys);
        }
        const uint32_t n = g_ovl.native_block_n;
        ovl_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", int(n), n == 1 ? "y" : "ies", v);
    }
    if (ovl_env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_ovl.native_exec = 0;
        ovl_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    uint64_t n = 0;
    if (ovl_env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        ovl_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (ovl_env_number("PSX_OVERLAY_IRQ_RATELIMIT", &n)) {
        // A rate of 0 is raised to 1, because 0 is what the branch above passes for full
        // suppression. If both variables are set, full suppression wins.
        const uint32_t rate = n ? uint32_t(n) : 1;
        overlay_loader_set_irq_suppress(1, rate);
        ovl_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", rate);
    }
    if (ovl_env_number("PSX_OVERLAY_IRQ_BUDGET", &n)) {
        g_ovl.irq_budget = uint32_t(n);
        g_ovl.irq_last_check = kOverlayNever;
        ovl_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", g_ovl.irq_budget);
    }
    if (ovl_env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        g_ovl.irq_no_cdrom = 1;
        ovl_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (ovl_env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_ovl.irq_defer_cdrom = 1;
        ovl_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (ovl_env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_ovl.irq_post_pump = 1;
        g_ovl.irq_last_check = kOverlayNever;
        ovl_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (ovl_env_on("PSX_OVERLAY_DIFF")) {
        g_ovl.diff_mode = 1;
        ovl_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (ovl_env_number("PSX_OVERLAY_DIFF_ADDR", &n)) {
        g_ovl.diff_addr = uint32_t(n);
        ovl_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_ovl.diff_addr);
    }
    if (overlay_fp_enabled())
        ovl_msg(
            "PSX_OVERLAY_FP_LOG set: native shard calls are logged; interpreted calls are not logged in this build");
    ovl_install_hooks();
    // Set last, so the entry points that test it refuse work until the tables, switches and hooks
    // are in place.
    g_overlay_loader_active = 1;
}

// Reads the cache folder again and loads new BIOS-resident shards. Other new shards are only
// indexed at this point. Raising the loader generation and clearing nchecked makes earlier lookup
// results give way to the new index.
void overlay_loader_rescan() {
    if (!g_overlay_loader_active) return;
    if (ovl_tier_held()) {
        ovl_tier_block_admission();
        return;
    }
    if (ovl_loading_refused()) return;
    const uint64_t span = g_debug_hooks.host_span_begin();
    ovl_scan_cache();
    ovl_load_bios_resident();
    ovl_lazy_bump_loader_gen();
    g_ovl.nchecked = 0;
    g_debug_hooks.host_span_end(4, span, g_ovl.cache_n);
}

// Does the slow part of a publication, opening the library, without touching the candidate tables.
// The caller owns the result and must hand it to commit or to discard, exactly once. Null means
// the path was refused or the library did not open.
OverlayPreparedShard* overlay_loader_prepare_published(const char* so_path) {
    if (!g_overlay_loader_active || !so_path || !*so_path) return nullptr;
    if (!canonical_root()) return nullptr;
    char canonical[1024];
    if (!overlay_path_canonicalize(so_path, canonical, sizeof canonical) || !publishable(canonical)) return nullptr;
    auto* prepared = new (std::nothrow) OverlayPreparedShard{};
    if (!prepared) return nullptr;
    // The path is resolved a second time from the open descriptor and checked again, so the name
    // used from here on is that of the file actually opened, even if a link changed after the
    // first check.
    const int fd = open(canonical, O_RDONLY | O_CLOEXEC);
    char opened[1024];
    const bool ok = fd >= 0 && overlay_path_canonicalize_handle(fd, opened, sizeof opened) && publishable(opened) &&
                    std::strlen(opened) < sizeof prepared->path;
    if (fd >= 0) close(fd);
    if (ok) {
        std::memcpy(prepared->path, opened, std::strlen(opened) + 1);
        char why[512];
        prepared->module = psx_overlay_posix_library_open(prepared->path, why, sizeof why);
        if (!prepared->module) {
            ovl_msg("shard set aside: %s: %s", prepared->path, why);
            platform::log_error("shard set aside: %s: %s", prepared->path, why);
        }
    }
    // Either the checks failed or the library did not open, so there is no module to close and
    // only the wrapper is freed.
    if (!ok || !prepared->module) {
        delete prepared;
        return nullptr;
    }
    return prepared;
}

// The way out for a prepared shard that will not be loaded. It ends both the library handle and
// the wrapper, so the pointer is dead afterwards.
void overlay_loader_discard_prepared(OverlayPreparedShard* prepared) {
    if (!prepared) return;
    psx_overlay_posix_library_close(prepared->module);
    delete prepared;
}

namespace {

// Whether the loaded library under canonical holds other code than the file there now: a name
// may come back with other code (a later capture of the same bytes found more functions). The
// loaded library keeps the name for this process; the new build waits in the cache.
bool new_build_waits(const char* canonical) {
    char manifest_path[kOverlayPathMax + 16];
    manifest_path_of(canonical, manifest_path, sizeof manifest_path);
    auto m = std::make_unique<OverlayManifest>();
    // An unreadable manifest counts as a new build, and so does one without a pair id, since
    // pair_loaded never matches it.
    return !overlay_manifest_read(manifest_path, m.get()) || !pair_loaded(*m, ovl_candidate_tier(canonical));
}

}  // namespace

// Registers a prepared shard and consumes it on every path, so the caller must not use the pointer
// again. The result is that of ovl_load_one, or 0 if loading is barred, the path no longer
// qualifies or the file is loaded already. republished may be null; otherwise it becomes 1 only in
// the last of these cases.
int overlay_loader_commit_published(OverlayPreparedShard* prepared, int* republished) {
    if (republished) *republished = 0;
    if (!prepared) return 0;
    const uint64_t span = g_debug_hooks.host_span_begin();
    int result = 0;
    char canonical[1024];
    // Resolved afresh, because the file system may have changed between prepare and commit.
    const bool resolved = canonical_root() && overlay_path_canonicalize(prepared->path, canonical, sizeof canonical);
    const bool loaded = resolved && ovl_path_loaded(canonical);
    if (loaded && republished) {
        *republished = 1;
        if (new_build_waits(canonical))
            ovl_msg("%s is loaded already; its new build goes live at the next start", canonical);
    }
    if (ovl_tier_held()) {
        ovl_tier_block_admission();
        overlay_loader_discard_prepared(prepared);
    } else if (ovl_loading_refused() || !resolved || !publishable(canonical) || loaded) {
        overlay_loader_discard_prepared(prepared);
    } else {
        const uint64_t load_span = g_debug_hooks.host_span_begin();
        result = ovl_load_one(canonical, prepared->module);
        g_debug_hooks.host_span_end(5, load_span, result);
        // Only the wrapper is freed: ovl_load_one has taken the module and either keeps it open or
        // has closed it. Discarding here would close it a second time.
        delete prepared;
    }
    g_debug_hooks.host_span_end(3, span, result);
    return result;
}

void overlay_loader_resync_validation_after_restore() {
    // RAM and the page watch may both have started over (a restore or a boot): no stored sum may
    // match, and every range is watched again.
    for (int32_t i = 0; i < g_ovl.cand_n; ++i) {
        OverlayCandidate& c = g_ovl.cand[i];
        // Moves the stored sum by half the 32-bit range, so 5 becomes 0x80000005, far from the
        // sums of a watch that has just restarted. The state is kept, and the next validation
        // hashes the ranges and decides.
        c.page_gen -= 0x80000000u;
        c.checked_gen = 0;
        ovl_watch_ranges(c.range_start, c.range_len, c.range_count);
    }
    ovl_near_memo_forget();
    for (int32_t i = 0; i < g_ovl.lazy_man_n; ++i) {
        OverlayLazyEntry& l = g_ovl.lazy_man[i];
        l.state = 255;
        ovl_watch_ranges(l.func.range_start, l.func.range_len, l.func.range_count);
    }
}

void overlay_loader_check_cache(uint32_t, uint32_t) {}

// A single bit test that can rule out most addresses before any hash lookup. A set bit says that a
// candidate was registered at this entry, not that its bytes match RAM now. Physical address
// 0x10004 tests word 512, bit 1; unaligned addresses and those from 0x800000 up give 0.
int overlay_loader_is_candidate(uint32_t pc) {
    const uint32_t p = ovl_phys(pc);
    if (!g_overlay_loader_active || (p & 3) || p >= 0x800000u) return 0;
    return (g_ovl.exact_entry_bitmap[(p / 4) >> 5] >> ((p / 4) & 31)) & 1;
}

// Counts the candidates whose bytes matched at their last check, not all that were registered, so
// the number falls when their code is overwritten and rises when it returns.
int overlay_loader_registered_count() { return g_ovl.validated; }
