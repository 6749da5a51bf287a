// The segment-miss recorder: a ring of every miss and a table of the distinct addresses.
#include <cstring>

#include "debug/segment_miss.h"

namespace {

// Both sizes must stay powers of two, since slots are found by masking.
SegmentMissRecord s_ring[kSegmentMissRing];
SegmentMissEntry s_unique[kSegmentMissUnique];
uint64_t s_seq = 0;
int s_unique_count = 0;

// The order decides which alias psx_segment_miss_home prefers when several have code.
constexpr uint32_t kSegments[] = {0x00000000u, 0x80000000u, 0xA0000000u};

void count_unique(uint32_t pc, uint32_t home, uint32_t kind) {
    // A pc of 0 marks an empty slot, so such a miss can't be entered here; the ring still holds
    // it.
    if (pc == 0) return;
    // Instructions are four bytes apart, so the two low bits are dropped to spread neighbours:
    // 0x80010008 starts at slot 2.
    uint32_t slot = (pc >> 2) & (kSegmentMissUnique - 1);
    // A taken slot sends the search to the next one, wrapping at the end. Once all 1,024 slots are
    // taken, a new address is left out of the table while the ring and the total still count it.
    for (int probe = 0; probe < kSegmentMissUnique; ++probe, slot = (slot + 1) & (kSegmentMissUnique - 1)) {
        SegmentMissEntry& e = s_unique[slot];
        if (e.pc == pc) {
            e.count++;
            return;
        }
        if (e.pc == 0) {
            // The home and kind of the first miss stay; later misses at this pc only raise the
            // count.
            e = SegmentMissEntry{pc, home, kind, 1};
            s_unique_count++;
            return;
        }
    }
}

}  // namespace

uint32_t psx_segment_miss_home(uint32_t addr, SegmentCodeProbe fn) {
    if (!fn) return 0;
    for (uint32_t base : kSegments) {
        const uint32_t alias = (addr & 0x1FFFFFFFu) | base;
        // For 0x80010000 this tries 0x00010000, then 0xA0010000, and skips the address itself.
        if (alias != addr && fn(alias)) return alias;
    }
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t addr, SegmentCodeProbe fn, uint32_t ra, uint32_t sp, uint32_t frame) {
    if (!fn || fn(addr)) return 0;
    const uint32_t home = psx_segment_miss_home(addr, fn);
    if (home) psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
    return home;
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
    psx_segment_miss_record_kind(pc, home, ra, sp, frame, 0);
}

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
    const uint64_t seq = s_seq++;
    s_ring[seq & (kSegmentMissRing - 1)] = SegmentMissRecord{seq, pc, home, ra, sp, frame, kind};
    count_unique(pc, home, kind);
}

uint64_t psx_segment_miss_total() { return s_seq; }
int psx_segment_miss_unique() { return s_unique_count; }

void psx_segment_miss_get(SegmentMissRecord* out, uint64_t seq) {
    if (out) *out = s_ring[seq & (kSegmentMissRing - 1)];
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max) {
    // Repeated selection: each pass takes the best entry strictly after the previous pick.
    uint64_t prev_count = ~0ull;
    // With the count at its maximum, the first pass accepts every used entry.
    uint32_t prev_pc = 0;
    int n = 0;
    while (n < max) {
        const SegmentMissEntry* best = nullptr;
        for (const SegmentMissEntry& e : s_unique) {
            if (e.pc == 0) continue;
            // Addresses in the table are distinct, so count and pc give a strict order and no
            // entry is picked twice. Counts of 5 at 0x100, 5 at 0x200 and 3 at 0x80 come out in
            // that order.
            const bool after = e.count < prev_count || (e.count == prev_count && e.pc > prev_pc);
            if (!after) continue;
            if (!best || e.count > best->count || (e.count == best->count && e.pc < best->pc)) best = &e;
        }
        if (!best) break;
        if (pcs) pcs[n] = best->pc;
        if (homes) homes[n] = best->home;
        if (counts) counts[n] = best->count;
        if (kinds) kinds[n] = best->kind;
        prev_count = best->count;
        prev_pc = best->pc;
        ++n;
    }
    return n;
}

void psx_segment_miss_reset() {
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    // Sequence numbers start again at 0, so one saved before the reset no longer names the same
    // record.
    s_seq = 0;
    s_unique_count = 0;
}
