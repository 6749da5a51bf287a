// The registry of the mods' named counters: at most 128 names, the rest counted as overflow.
#include "mods/mod_counters.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxCounters = 128;

struct Counter {
    char name[96];
    uint64_t count, last_frame;
};

std::mutex s_mutex;
Counter s_counters[kMaxCounters];
// Places 0 to s_count - 1 are in use. Counters are only appended, so a counter keeps its index
// between snapshots.
int s_count = 0;
uint64_t s_overflow = 0;
const uint64_t* s_vblanks = nullptr;

}  // namespace

void psx_mod_counter_add(const char* name, unsigned amount) {
    if (!name || !*name) return;
    std::lock_guard<std::mutex> lock(s_mutex);
    const uint64_t frame = s_vblanks ? *s_vblanks : 0;
    for (int i = 0; i < s_count; i++)
        if (std::strncmp(s_counters[i].name, name, sizeof s_counters[i].name - 1) == 0) {
            s_counters[i].count += amount;
            s_counters[i].last_frame = frame;
            return;
        }
    if (s_count == kMaxCounters) {
        // Sums amounts, not names: a refused addition of 5 raises the overflow by 5.
        s_overflow += amount;
        return;
    }
    Counter& c = s_counters[s_count++];
    std::strncpy(c.name, name, sizeof c.name - 1);
    c.name[sizeof c.name - 1] = '\0';
    c.count = amount;
    c.last_frame = frame;
}

void psx_mod_counters_set_vblank_source(const uint64_t* vblanks) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_vblanks = vblanks;
}

int psx_mod_counters_snapshot(char (*names)[96], uint64_t* counts, uint64_t* last_frames, int max, uint64_t* overflow) {
    std::lock_guard<std::mutex> lock(s_mutex);
    // A negative max copies nothing. The result is s_count rather than n, so a caller that passed
    // 10 and gets 40 knows that 30 were left out.
    const int n = std::min(std::max(max, 0), s_count);
    for (int i = 0; i < n; i++) {
        if (names) std::memcpy(names[i], s_counters[i].name, sizeof names[i]);
        if (counts) counts[i] = s_counters[i].count;
        if (last_frames) last_frames[i] = s_counters[i].last_frame;
    }
    if (overflow) *overflow = s_overflow;
    return s_count;
}
