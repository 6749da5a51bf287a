// The lazy manifest index: every manifest of the cache read into memory so that a shard is loaded
// only when the guest reaches code it covers and the bytes in RAM match. Region loads pick the best
// file for an address; the lazy-miss cache remembers addresses with nothing to load; the
// modified-text limits keep a game that rewrites its own text from reloading forever; the
// image-warm thread maps the boot executable's shards ahead of use.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"
#include "codegen/overlay_loader_state.h"
#include "platform/clock.h"
#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"

// ovl_lazy_rebuild chains the manifest functions three ways: by hash of the entry address, by
// owning shard and by guest page. ovl_region_load follows the hash chain, then if need be the page
// chain, tests candidates against RAM through lazy_match and passes the winning file to
// ovl_load_one. Generation counters make old verdicts and remembered misses lapse without a sweep.
// The warm thread works through atomic slots, whose state (0 idle, 1 queued, 2 mapped, 3
// cancelled, -1 failed) decides which side closes a mapped module.
std::atomic<int32_t> g_overlay_image_warm_pending{0};
// Counts successful maps and is not lowered when a module is taken or closed.
// overlay_loader_image_warm_held gives the number mapped at present.
std::atomic<int32_t> g_overlay_image_warm_loaded{0};

namespace {

uint32_t lazy_bucket(uint32_t phys) { return ovl_hash_slot(phys, 0xFFFF); }

bool page_dirty(uint32_t page) { return dirty_ram_is_dirty(page * 4096) != 0; }

// One bit per page, 32 pages to a word: page 37 is bit 5 of word 1.
bool page_text_modified_bit(uint32_t page) { return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1; }

void set_bit(uint32_t* bitmap, uint32_t bit) { bitmap[bit >> 5] |= 1u << (bit & 31); }

// The cache entry's loaded flag, computed again when the loaded paths changed since.
bool entry_loaded(OverlayCacheEntry& e) {
    if (e.loaded_stamp != g_ovl.nloaded) {
        e.loaded = ovl_path_loaded(e.path) ? 1 : 0;
        e.loaded_stamp = g_ovl.nloaded;
    }
    return e.loaded != 0;
}

// Region loading relies on this test to move on: a file that failed or is already loaded stops
// being a candidate, so the next round picks another.
bool entry_usable(int owner) {
    if (owner < 0 || owner >= g_ovl.cache_n) return false;
    OverlayCacheEntry& e = g_ovl.cache_idx[owner];
    return !e.load_failed && !e.suppressed && !entry_loaded(e);
}

// Does the entry's code in live RAM match its manifest record.
bool lazy_match(OverlayLazyEntry& l) {
    const OverlayManifestFunc& f = l.func;
    if (!overlay_manifest_func_usable(f)) {
        l.state = 1;
        return false;
    }
    const uint32_t sum = ovl_pagegen_sum(f.range_start, f.range_len, f.range_count);
    // The generation sum stands in for the bytes of the pages: while it is unchanged the last
    // verdict holds and no CRC is computed. State 0 is a match and 1 a mismatch. A fresh entry has
    // 255, which passes neither test, so its initial page_gen of 0 can't be taken for a verdict.
    if (l.state == 0 && sum == l.page_gen) return true;
    if (l.state == 1 && sum == l.page_gen) return false;
    uint32_t crc = 0;
    // Stored before the ranges are read, so that a failure to read them is also remembered for
    // this sum.
    l.page_gen = sum;
    if (!ovl_ranges_crc(f.range_start, f.range_len, f.range_count, &crc)) {
        g_ovl.last_crc = 0;
        l.state = 1;
        return false;
    }
    g_ovl.last_crc = crc;
    if (crc != f.crc || !ovl_delay_slot_ok(f.range_start, f.range_len, f.range_count)) {
        l.state = 1;
        return false;
    }
    l.state = 0;
    return true;
}

bool bundle_match(int owner) {
    int walked = 0;
    for (int32_t li = g_ovl.lazy_bundle_head[owner]; li >= 0; li = g_ovl.lazy_man[li].next_in_bundle) {
        if (!lazy_match(g_ovl.lazy_man[li])) return false;
        ++walked;
    }
    // The chain holds only indexed functions, so the count is compared with the manifest's. A
    // shard with a skipped invalid function, or one cut off by a full index, can't pass as a whole
    // match. A shard with no functions would pass with 0 == 0, which is why the callers test
    // manifest_funcs first.
    return walked == g_ovl.cache_idx[owner].manifest_funcs;
}

// Higher tier wins, then the later write time, then the greater path, so the result for two
// different files doesn't depend on their order in the index. A negative b means there is no rival
// yet.
bool better_owner(int a, int b) {
    if (b < 0) return true;
    const OverlayCacheEntry &x = g_ovl.cache_idx[a], &y = g_ovl.cache_idx[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.write_time != y.write_time) return x.write_time > y.write_time;
    return std::strcmp(x.path, y.path) > 0;
}

bool lazy_candidate(int32_t li, uint32_t segment) {
    OverlayLazyEntry& l = g_ovl.lazy_man[li];
    // The cheap tests run first because lazy_match may have to compute a CRC over guest RAM. The
    // segment is the top three address bits, so an entry at 0x80012000 is not offered for segment
    // 0xA0000000.
    return entry_usable(l.owner) && (l.func.entry & 0xE0000000u) == segment && lazy_match(l);
}

bool ranges_contain(const OverlayManifestFunc& f, uint32_t phys) {
    for (int r = 0; r < f.range_count; ++r) {
        const uint32_t s = ovl_phys(f.range_start[r]);
        // The end is computed in 64 bits, since a 32-bit sum could wrap and make a range near the
        // top of the address space look empty.
        if (phys >= s && uint64_t(phys) < uint64_t(s) + f.range_len[r]) return true;
    }
    return false;
}

// Keeps the best entry of two kinds: region, whose file belongs to the region being loaded, and
// bundle, whose whole manifest matches RAM whatever its region. One entry can hold both places.
struct Choice {
    int32_t region = -1, bundle = -1;  // lazy entries

    void consider(int32_t li, uint32_t region_start) {
        const int owner = g_ovl.lazy_man[li].owner;
        const OverlayCacheEntry& e = g_ovl.cache_idx[owner];
        if (e.region == region_start && (region < 0 || better_owner(owner, g_ovl.lazy_man[region].owner)))
            region = li;
        // bundle_match stands last because it may check every function of the file; a file that
        // can't beat the present bundle is not checked at all.
        if (e.manifest_funcs > 0 && e.indexed_funcs == e.manifest_funcs &&
            (bundle < 0 || better_owner(owner, g_ovl.lazy_man[bundle].owner)) && bundle_match(owner))
            bundle = li;
    }
};

// A result of 0 means the counter has wrapped. Callers then clear what was stamped with it and
// restart at 1, so a cleared stamp of 0 can't equal a live generation.
uint32_t bump(uint32_t gen) { return gen == 0xFFFFFFFFu ? 0 : gen + 1; }

void clear_miss_cache() { std::memset(g_ovl.lazy_miss, 0, sizeof g_ovl.lazy_miss); }

// Holds its own copies of the paths, so the thread needs nothing from cache_idx. The thread frees
// it, or ovl_image_warm_seed does if no thread starts.
struct WarmJob {
    std::vector<std::pair<int, std::string>> items;
    uint64_t not_before_ms;
};

// On Linux a thread id given here changes the nice value of that thread alone, so the rest of the
// process keeps its priority.
void lower_priority() { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10); }

void warm_thread(WarmJob* job) {
    lower_priority();
    const uint64_t now = platform::mono_ms();
    if (job->not_before_ms > now) platform::sleep_micros((job->not_before_ms - now) * 1000);
    for (const auto& [index, path] : job->items) {
        OverlayWarmSlot& slot = g_ovl.warm[index];
        // A slot cancelled before its turn is skipped, yet the pending count below still drops for
        // it, as it was raised once per item.
        if (slot.state.load() == 1) {
            void* module = psx_overlay_posix_library_open(path.c_str(), nullptr, 0);
            int32_t expected = 1;
            if (module) {
                // The pointer must be in place before the state becomes 2, because
                // ovl_image_warm_take reads it as soon as it sees that state.
                slot.module.store(module);
                if (slot.state.compare_exchange_strong(expected, 2)) {
                    g_overlay_image_warm_loaded.fetch_add(1);
                } else {
                    // The slot was cancelled while the library was being opened. Nobody else can
                    // have taken the module, so this thread closes it and makes the slot idle
                    // again.
                    slot.module.store(nullptr);
                    psx_overlay_posix_library_close(module);
                    slot.state.store(0);
                }
            } else if (!slot.state.compare_exchange_strong(expected, -1)) {
                // Only a cancelled slot returns to idle here. A plain failure stays at -1, and
                // since seeding claims only idle slots, that file is not queued again.
                slot.state.store(0);
            }
        }
        g_overlay_image_warm_pending.fetch_sub(1);
    }
    delete job;
}

}  // namespace

// ---- index rebuild ----

void ovl_lazy_rebuild() {
    std::memset(g_ovl.exact_entry_bitmap, 0, sizeof g_ovl.exact_entry_bitmap);
    g_ovl.lazy_man_n = 0;
    g_ovl.lazy_man_overflow = 0;
    g_ovl.lazy_link_n = 0;
    // Bytes of 0xFF read as -1, the end mark of the chains.
    std::memset(g_ovl.lazy_entry_head, 0xFF, sizeof g_ovl.lazy_entry_head);
    std::memset(g_ovl.lazy_entry_tail, 0xFF, sizeof g_ovl.lazy_entry_tail);
    std::memset(g_ovl.lazy_bundle_head, 0xFF, sizeof g_ovl.lazy_bundle_head);
    std::memset(g_ovl.lazy_page_head, 0xFF, sizeof g_ovl.lazy_page_head);
    std::memset(g_ovl.lazy_page_tail, 0xFF, sizeof g_ovl.lazy_page_tail);
    OverlayManifest* m = new (std::nothrow) OverlayManifest;
    // Without memory for the scratch manifest the index stays empty, but the entries of the
    // candidates are still marked at the end.
    bool stop = !m;
    for (int i = 0; i < g_ovl.cache_n && !stop; ++i) {
        OverlayCacheEntry& e = g_ovl.cache_idx[i];
        e.indexed_funcs = 0;
        e.manifest_ok = 0;
        char manifest_path[kOverlayPathMax + 16];
        const size_t n = std::strlen(e.path), sn = sizeof kOverlayShardSuffix - 1;
        // Replaces the shard suffix with the manifest suffix. The path has to end in
        // kOverlayShardSuffix, or the cut falls in the wrong place.
        std::snprintf(manifest_path, sizeof manifest_path, "%.*s%s", int(n - sn), e.path, kOverlayManifestSuffix);
        if (!overlay_manifest_read(manifest_path, m)) continue;
        if (m->segment != e.segment) {
            ovl_msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", manifest_path,
                    m->segment, e.segment);
            continue;
        }
        e.manifest_ok = 1;
        e.manifest_funcs = int32_t(m->funcs.size());
        for (const OverlayManifestFunc& f : m->funcs) {
            if (!f.valid || f.range_count < 1) continue;
            const uint32_t p = ovl_phys(f.entry);
            // One bit per aligned word of the first 8 MB: p = 0x10000 gives bit 0x4000, which is
            // bit 0 of word 512. It is set before the capacity test, so the first function that
            // doesn't fit is still marked.
            if ((p & 3) == 0 && p < 0x800000u) set_bit(g_ovl.exact_entry_bitmap, p / 4);
            if (g_ovl.lazy_man_n >= kOverlayLazyCap) {
                g_ovl.lazy_man_overflow = 1;
                stop = true;
                break;
            }
            const int32_t li = g_ovl.lazy_man_n++;
            OverlayLazyEntry& l = g_ovl.lazy_man[li];
            l.owner = i;
            l.func = f;
            l.page_gen = 0;
            l.state = 255;
            const uint32_t b = lazy_bucket(p);
            // Entries are pushed at the head, so a chain runs from the newest to the oldest, and
            // the tail is set only when the bucket was empty.
            l.next_same_hash = g_ovl.lazy_entry_head[b];
            if (g_ovl.lazy_entry_head[b] < 0) g_ovl.lazy_entry_tail[b] = li;
            g_ovl.lazy_entry_head[b] = li;
            l.next_in_bundle = g_ovl.lazy_bundle_head[i];
            g_ovl.lazy_bundle_head[i] = li;
            ++e.indexed_funcs;
            ovl_watch_ranges(f.range_start, f.range_len, f.range_count);
            uint32_t pages[kOverlayMaxRangePages];
            const int np = ovl_range_pages(f.range_start, f.range_len, f.range_count, pages);
            // If the links run out, this entry remains reachable by hash and by owner but not from
            // all its pages, and indexing ends here.
            for (int k = 0; k < np && !stop; ++k)
                if (!ovl_link_page(g_ovl.lazy_page_head, g_ovl.lazy_page_tail, g_ovl.lazy_links, &g_ovl.lazy_link_n,
                                   kOverlayLazyLinkCap, pages[k], li)) {
                    g_ovl.lazy_man_overflow = 1;
                    stop = true;
                }
            if (stop) break;
        }
    }
    delete m;
    // The bitmap was cleared above, so the entries of the candidates have to be marked again or a
    // rebuild would lose them.
    for (int32_t ci = 0; ci < g_ovl.cand_n; ++ci) {
        const uint32_t p = g_ovl.cand[ci].entry;
        if ((p & 3) == 0 && p < 0x800000u) set_bit(g_ovl.exact_entry_bitmap, p / 4);
    }
}

// ---- window, miss cache and modified text ----

uint32_t ovl_modtext_load_limit() {
    // 0 means not read yet, which works because accepted values start at 1. They end at 255, where
    // the per-page load counter stops. Text such as "12x" or a value out of range leaves the limit
    // at 8.
    if (g_ovl.modtext_load_limit == 0) {
        uint32_t limit = 8;
        if (const char* v = std::getenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT"); v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && !*end && n >= 1 && n <= 255) limit = uint32_t(n);
        }
        g_ovl.modtext_load_limit = limit;
    }
    return g_ovl.modtext_load_limit;
}

bool ovl_page_modified_text(uint32_t page) {
    const uint32_t addr = page * 4096;
    // Dirty pages are left out because ovl_lazy_window admits them without the limits on modified
    // text.
    return addr >= 0x10000u && addr < g_overlay_region_floor && !page_dirty(page) && page_text_modified_bit(page);
}

int32_t ovl_lazy_bucket_head(uint32_t phys) { return g_ovl.lazy_entry_head[lazy_bucket(phys)]; }

bool ovl_lazy_entry_exact(uint32_t address) {
    // The bucket comes from the physical address, but the comparison uses the full address, so the
    // same code reached through another segment doesn't count as exact.
    for (int32_t li = g_ovl.lazy_entry_head[lazy_bucket(ovl_phys(address))]; li >= 0; li = g_ovl.lazy_man[li].next_same_hash)
        if (g_ovl.lazy_man[li].func.entry == address) return true;
    return false;
}

int ovl_lazy_window(uint32_t address) {
    const uint32_t p = ovl_phys(address);
    // The low 64 KB, everything from the region floor up and dirty memory are open to lazy loading
    // without further tests.
    if ((address & 0x1FFF0000u) == 0 || p >= g_overlay_region_floor || dirty_ram_is_dirty(address)) return 1;
    if (p >= 0x800000u) return 0;
    const uint32_t page = p / 4096;
    // Clean text below the floor is admitted only if it was modified, has an exact entry and is
    // under both page limits. With the default limit, eight loads noted by ovl_lazy_note_load
    // close the page.
    return ovl_page_modified_text(page) && g_ovl.modtext_takeouts[page] < kOverlayModtextTakeoutLimit &&
                   g_ovl.modtext_page_loads[page] < ovl_modtext_load_limit() && g_overlay_loader_active &&
                   ovl_lazy_entry_exact(address)
               ? 1
               : 0;
}

bool ovl_lazy_miss_hit(uint32_t address) {
    const auto& s = g_ovl.lazy_miss[(address / 4) & (kOverlayLazyMissSlots - 1)];
    // A remembered miss holds only while all three generations stand still; a change in any of
    // them could have given the address something to load.
    return s.addr == address && s.dirty_gen == g_dirty_ram_code_gen && s.watched_gen == g_ovl.lazy_watched_code_gen &&
           s.loader_gen == g_ovl.lazy_loader_gen;
}

void ovl_lazy_miss_store(uint32_t address) {
    // Each address has one possible slot, so two that share it displace each other. That costs a
    // repeated search, not a wrong answer, because the address is stored too.
    auto& s = g_ovl.lazy_miss[(address / 4) & (kOverlayLazyMissSlots - 1)];
    s.addr = address;
    s.dirty_gen = g_dirty_ram_code_gen;
    s.watched_gen = g_ovl.lazy_watched_code_gen;
    s.loader_gen = g_ovl.lazy_loader_gen;
}

void ovl_lazy_bump_loader_gen() {
    g_ovl.lazy_loader_gen = bump(g_ovl.lazy_loader_gen);
    if (g_ovl.lazy_loader_gen == 0) {
        clear_miss_cache();
        g_ovl.lazy_loader_gen = 1;
    }
}

void overlay_loader_clear_lazy_miss() {
    // The new generation voids the remembered misses at once, without touching the slots.
    ovl_lazy_bump_loader_gen();
    g_ovl.nchecked = 0;
}

void overlay_loader_note_code_write() {
    g_ovl.lazy_watched_code_gen = bump(g_ovl.lazy_watched_code_gen);
    if (g_ovl.lazy_watched_code_gen == 0) {
        clear_miss_cache();
        // The candidates' stamps are reset together with the counter, since an old stamp could
        // otherwise equal the restarted count.
        for (int32_t i = 0; i < g_ovl.cand_n; ++i) g_ovl.cand[i].checked_gen = 0;
        g_ovl.lazy_watched_code_gen = 1;
    }
}

void ovl_lazy_note_load(uint32_t address) {
    const uint32_t page = ovl_phys(address) / 4096;
    if (page >= kOverlayPages) return;
    ++g_ovl.modtext_loads;
    g_ovl.modtext_load_us += g_ovl.load_us_last;
    if (g_ovl.modtext_page_loads[page] < 255) {
        ++g_ovl.modtext_page_loads[page];
        // The test for equality counts a page once, at the moment it reaches the limit.
        if (g_ovl.modtext_page_loads[page] == ovl_modtext_load_limit()) ++g_ovl.modtext_load_bound_pages;
    }
}

void ovl_lazy_note_takeout(const OverlayCandidate& c) {
    uint32_t pages[kOverlayMaxRangePages];
    const int n = ovl_range_pages(c.range_start, c.range_len, c.range_count, pages);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const uint32_t pg = pages[i];
        if (pg < 16 || !ovl_page_modified_text(pg)) continue;
        any = true;
        // The count stops at the limit, so a page adds to the backed-off total only once.
        if (g_ovl.modtext_takeouts[pg] < kOverlayModtextTakeoutLimit &&
            ++g_ovl.modtext_takeouts[pg] == kOverlayModtextTakeoutLimit)
            ++g_ovl.modtext_backed_off_pages;
    }
    // One event per candidate, however many of its pages hold modified text.
    if (any) ++g_ovl.modtext_taken_out_events;
}

void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* taken_out_events, uint32_t* backed_off_pages,
                                      uint32_t* threshold) {
    if (loads) *loads = g_ovl.modtext_loads;
    if (taken_out_events) *taken_out_events = g_ovl.modtext_taken_out_events;
    if (backed_off_pages) *backed_off_pages = g_ovl.modtext_backed_off_pages;
    if (threshold) *threshold = kOverlayModtextTakeoutLimit;
}

void overlay_loader_get_modified_text_loads(uint64_t* load_microseconds, uint32_t* load_bound_pages,
                                           uint32_t* limit) {
    if (load_microseconds) *load_microseconds = g_ovl.modtext_load_us;
    if (load_bound_pages) *load_bound_pages = g_ovl.modtext_load_bound_pages;
    if (limit) *limit = ovl_modtext_load_limit();
}

int overlay_loader_lazy_manifest_count() { return g_ovl.lazy_man_n; }
int overlay_loader_lazy_manifest_overflow() { return g_ovl.lazy_man_overflow; }

int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
    for (int i = 0; i < g_ovl.cache_n; ++i) {
        const OverlayCacheEntry& e = g_ovl.cache_idx[i];
        if (e.region != region || e.crc != crc) continue;
        // Neither load_failed nor the loaded flag is tested: the answer is whether a completely
        // indexed shard matches RAM now, not whether it can still be loaded.
        if (!e.manifest_ok || e.suppressed || e.manifest_funcs <= 0 || e.indexed_funcs != e.manifest_funcs) continue;
        if (bundle_match(i)) return 1;
    }
    return 0;
}

// ---- region loads ----

uint32_t ovl_region_start(uint32_t phys) {
    uint32_t page = phys / 4096;
    // The walk down over dirty pages stops at 0, 0x10000 or the region floor, whichever bounds the
    // zone of phys. For phys 0x13000 with pages 17 and 18 dirty and 16 clean, the region starts at
    // 0x11000. The page of phys itself is not tested.
    const uint32_t bound = phys < 0x10000u ? 0 : phys < g_overlay_region_floor ? 16 : g_overlay_region_floor / 4096;
    while (page > bound && page_dirty(page - 1)) --page;
    return page * 4096;
}

int ovl_region_load(uint32_t segment, uint32_t phys) {
    // Both refusals return before the region is listed as checked.
    if (ovl_tier_held()) {
        ovl_tier_block_admission();
        return 0;
    }
    if (ovl_loading_refused()) return 0;
    const uint32_t region = ovl_region_start(phys);
    bool listed = false;
    for (int i = 0; i < g_ovl.nchecked && !listed; ++i) listed = g_ovl.checked[i] == region;
    // When the list is full the region goes unrecorded, but the load is still tried.
    if (!listed && g_ovl.nchecked < kOverlayCheckedCap) g_ovl.checked[g_ovl.nchecked++] = region;

    // Each round tries one file. A failure sets load_failed, which removes the file from the next
    // round, so cache_n rounds are enough to go through all of them.
    for (int attempt = 0; attempt < g_ovl.cache_n; ++attempt) {
        Choice choice;
        for (int32_t li = g_ovl.lazy_entry_head[lazy_bucket(phys)]; li >= 0; li = g_ovl.lazy_man[li].next_same_hash)
            if (ovl_phys(g_ovl.lazy_man[li].func.entry) == phys && lazy_candidate(li, segment))
                choice.consider(li, region);
        // Without a file of this region that enters exactly at phys, the page chain is searched
        // for functions whose ranges contain phys, as when the guest jumps into the middle of one.
        // The bound keeps the page index inside the first 8 MB.
        if (choice.region < 0 && phys < 0x800000u) {
            for (int32_t link = g_ovl.lazy_page_head[phys / 4096]; link >= 0; link = g_ovl.lazy_links[link].next) {
                const int32_t li = g_ovl.lazy_links[link].item;
                const OverlayLazyEntry& l = g_ovl.lazy_man[li];
                if (ovl_phys(l.func.entry) == phys || g_ovl.cache_idx[l.owner].region != region) continue;
                if (ranges_contain(l.func, phys) && lazy_candidate(li, segment)) choice.consider(li, region);
            }
        }
        // A file that matches as a whole is preferred; the region's file wins only with a strictly
        // higher tier.
        int32_t chosen = choice.bundle >= 0 ? choice.bundle : choice.region;
        if (choice.bundle >= 0 && choice.region >= 0 &&
            g_ovl.cache_idx[g_ovl.lazy_man[choice.region].owner].tier >
                g_ovl.cache_idx[g_ovl.lazy_man[choice.bundle].owner].tier)
            chosen = choice.region;
        if (chosen < 0) return 0;
        const int owner = g_ovl.lazy_man[chosen].owner;
        OverlayCacheEntry& e = g_ovl.cache_idx[owner];
        if (owner >= kOverlayCacheIdxCap || e.load_failed || e.suppressed || entry_loaded(e) || e.manifest_funcs <= 0)
            continue;
        // Withdraws the file from the warm thread if it is still queued, so the thread skips it or
        // closes what it has just opened.
        ovl_image_warm_cancel_queued(owner);
        g_ovl.file_found = 1;
        char path[kOverlayPathMax];
        std::snprintf(path, sizeof path, "%s", e.path);
        const uint64_t span = g_debug_hooks.host_span_begin();
        const int r = ovl_load_one(path, nullptr);
        g_debug_hooks.host_span_end(5, span, r);
        // Closed only after ovl_load_one has run, so a warmed mapping is still in place during the
        // load.
        if (void* warmed = ovl_image_warm_take(owner)) psx_overlay_posix_library_close(warmed);
        if (r > 0) return 1;
        g_ovl.cache_idx[owner].load_failed = 1;
    }
    return 0;
}

// ---- image warm ----

void ovl_image_warm_seed() {
    if (!g_ovl.image_warm_enabled || g_ovl.capacity_warm_dropped || g_ovl.cand_n >= kOverlayCandCap) return;
    auto* job = new (std::nothrow) WarmJob;
    if (!job) return;
    job->not_before_ms = g_ovl.image_warm_not_before_ms;
    for (int i = 0; i < g_ovl.cache_n && i < kOverlayCacheIdxCap; ++i) {
        const OverlayCacheEntry& e = g_ovl.cache_idx[i];
        if (e.region != 0x00010000u || e.suppressed || e.manifest_funcs < 1 || e.manifest_funcs > 8) continue;
        int32_t idle = 0;
        // Moving the state from 0 to 1 claims the slot, so a shard that is queued, mapped or
        // failed is not queued a second time.
        if (!g_ovl.warm[i].state.compare_exchange_strong(idle, 1)) continue;
        try {
            job->items.emplace_back(i, e.path);
        } catch (const std::bad_alloc&) {
            g_ovl.warm[i].state.store(0);
            continue;
        }
        // Raised before the thread exists, so its decrements can't take the count below zero.
        g_overlay_image_warm_pending.fetch_add(1);
    }
    if (job->items.empty()) {
        delete job;
        return;
    }
    try {
        // From here the detached thread owns the job. If it can't be started, the handler returns
        // the slots to idle and takes back the pending count.
        std::thread(warm_thread, job).detach();
    } catch (...) {
        for (const auto& item : job->items) {
            g_overlay_image_warm_pending.fetch_sub(1);
            g_ovl.warm[item.first].state.store(0);
        }
        delete job;
    }
}

void ovl_image_warm_cancel_queued(int entry) {
    if (entry < 0 || entry >= kOverlayCacheIdxCap) return;
    int32_t queued = 1;
    // Only a queued slot changes. The warm thread's own exchange from 1 then fails, which tells it
    // to close the module itself.
    g_ovl.warm[entry].state.compare_exchange_strong(queued, 3);
}

void* ovl_image_warm_take(int entry) {
    if (entry < 0 || entry >= kOverlayCacheIdxCap) return nullptr;
    int32_t loaded = 2;
    // The exchange lets one caller win a mapped slot, and that caller must close the module it
    // gets.
    if (!g_ovl.warm[entry].state.compare_exchange_strong(loaded, 0)) return nullptr;
    return g_ovl.warm[entry].module.exchange(nullptr);
}

void ovl_image_warm_cancel(int entry) {
    // Cancelling has to come first. If taking came first, the thread could finish mapping between
    // the two steps, and the module would stay held with nobody to close it.
    ovl_image_warm_cancel_queued(entry);
    if (void* module = ovl_image_warm_take(entry)) psx_overlay_posix_library_close(module);
}

int overlay_loader_image_warm_held() {
    int held = 0;
    // The thread may change slots during the loop, so the sum is a passing value.
    for (int i = 0; i < kOverlayCacheIdxCap; ++i) held += g_ovl.warm[i].state.load() == 2;
    return held;
}

void ovl_image_warm_drop_all() {
    // Runs to the cap rather than to cache_n, so slots beyond a shorter index are released as
    // well.
    for (int i = 0; i < kOverlayCacheIdxCap; ++i) ovl_image_warm_cancel(i);
}
