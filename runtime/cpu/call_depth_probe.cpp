// The call-depth probe: every crossing between native and interpreted code at a watched call
// target is counted per frame and kept in rings, and the run halts when a frame's crossings or
// the host stack in use pass the armed thresholds (runaway interplay shows as both growing).
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounded_print.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/switches.h"

// Watches chosen call targets and stops the run when crossings in one frame or the host stack grow
// past a limit. dirty_ram_xprobe_call_note does the work: it filters by the watch list, updates
// the open frame's totals, stores a detail record and then tests the limits. A crossing in a new
// frame first moves the old totals into the summary ring, and dirty_ram_xprobe_json prints both
// rings. The state is plain globals without a lock, so calls must not overlap.
int32_t g_mixed_depth = 0;

namespace {

constexpr int kWatchCap = 32;
constexpr uint32_t kDetailRing = 16384, kSummaryRing = 512;
constexpr uint32_t kHotTarget = 0x8001A954u;  // a crossing target counted on its own
constexpr uint8_t kOpNote = 6;

// One crossing. The data field holds a0 for phase 0 and v0 for other phases, and site tells the
// two apart as 20 and 21.
struct Detail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t source, target, data, sp, ra, stack_kb, i_stat, i_mask;
    uint16_t depth;
    uint8_t op, site;
};

struct Summary {
    uint32_t frame, crossings, hot, depth_max, stack_kb_max;
    uint64_t cycles;
};

uint32_t s_watch[kWatchCap];
int s_watch_n = 0;
bool s_switches_read = false;
// A limit of zero or less leaves its check off. Frames before the warm-up number are recorded but
// cannot trip.
int32_t s_frame_trip = 0, s_stk_kb_trip = 0, s_warmup = 0;
bool s_tripped = false;
uint32_t s_trip_frame = 0;

// The frame being counted.
uint32_t s_xf_frame = 0xFFFFFFFFu;
uint32_t s_xf_crossings = 0, s_xf_hot = 0, s_xf_depth_max = 0, s_xf_stack_max = 0;
uint64_t s_xf_cycle0 = 0;
uint32_t s_first_depth_frame = 0;
uint64_t s_first_depth_cycle = 0;
bool s_first_depth_seen = false;

Detail g_xdet[kDetailRing];
uint64_t g_xdet_seq = 0;
Summary g_xsum[kSummaryRing];
uint64_t g_xsum_seq = 0;

const char* const kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Replaces the list, so null or empty text watches nothing. Numbers may be decimal, hexadecimal or
// octal, and entries past the 32nd are dropped.
void parse_watch(const char* text) {
    s_watch_n = 0;
    if (!text) return;
    const char* p = text;
    while (*p && s_watch_n < kWatchCap) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (!*p) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {
            // Not a number: skip to the next separator.
            while (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ';') ++p;
            continue;
        }
        // Only the physical part is kept, so 0x8001A954 also matches a call through 0xA001A954.
        s_watch[s_watch_n++] = uint32_t(v) & 0x1FFFFFFFu;
        p = end;
    }
}

void read_switches_once() {
    if (s_switches_read) return;
    // The switches apply once, ahead of any explicit setting, because the functions that change
    // limits or targets call this first. Otherwise a later first read would overwrite their
    // values. A negative switch means not given.
    s_switches_read = true;
    const PsxSwitches::Cpu& c = psx_switches().cpu;
    if (!c.xprobe_watch.empty()) parse_watch(c.xprobe_watch.c_str());
    if (c.xprobe_frame_trip >= 0) s_frame_trip = c.xprobe_frame_trip;
    if (c.xprobe_stk_kb >= 0) s_stk_kb_trip = c.xprobe_stk_kb;
    if (c.xprobe_warmup >= 0) s_warmup = c.xprobe_warmup;
}

bool watched(uint32_t target) {
    const uint32_t p = target & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_n; ++i)
        if (s_watch[i] == p) return true;
    return false;
}

// The host stack in use by this thread, in KiB, from its base to here.
uint32_t stack_kb() {
    // The stack top is looked up once per thread. A failed lookup gives 0 and is tried again on
    // the next call.
    thread_local uintptr_t top = 0;
    if (!top) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            // The reported address is the low end, so adding the size gives the top from which the
            // stack grows down.
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) top = uintptr_t(addr) + size;
            pthread_attr_destroy(&attr);
        }
        if (!top) return 0;
    }
    char here;
    const uintptr_t at = uintptr_t(&here);
    return at < top ? uint32_t((top - at) / 1024) : 0;
}

void close_frame() {
    if (s_xf_frame == 0xFFFFFFFFu) return;
    // The cycles run from the frame's first watched crossing, not from the start of the frame.
    g_xsum[g_xsum_seq++ % kSummaryRing] = Summary{s_xf_frame,     s_xf_crossings, s_xf_hot, s_xf_depth_max,
                                                  s_xf_stack_max, psx_get_cycle_count() - s_xf_cycle0};
    s_xf_frame = 0xFFFFFFFFu;
}

int put_detail(char* buf, int cap, int at, const Detail& d, bool first, bool full) {
    const char* op = d.op < 6 ? kOps[d.op] : d.op == kOpNote && !full ? kOps[6] : "?";
    at = put(buf, cap, at,
             "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
             "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
             first ? "" : ",", d.frame, (unsigned long long)d.cycle, op, unsigned(d.site), d.source, d.target, d.data,
             d.sp, d.ra, unsigned(d.depth), d.stack_kb);
    if (full) at = put(buf, cap, at, ",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\"", d.i_stat, d.i_mask);
    return put(buf, cap, at, "}");
}

}  // namespace

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, uint32_t phase) {
    read_switches_once();
    if (!cpu || !watched(target)) return;
    const uint32_t frame = uint32_t(debug_frame_count());
    const uint64_t cycle = psx_get_cycle_count();
    const uint32_t depth = g_mixed_depth > 0 ? uint32_t(g_mixed_depth) : 0;
    const bool hot = (target & 0x1FFFFFFFu) == (kHotTarget & 0x1FFFFFFFu);
    // A new frame is noticed only at a watched crossing, so frames without one leave no summary.
    if (frame != s_xf_frame) {
        close_frame();
        s_xf_frame = frame;
        s_xf_crossings = 1;
        s_xf_hot = hot ? 1 : 0;
        s_xf_depth_max = s_xf_stack_max = 0;
        s_xf_cycle0 = cycle;
    } else {
        ++s_xf_crossings;
        if (hot) ++s_xf_hot;
    }
    if (depth > s_xf_depth_max) s_xf_depth_max = depth;
    if (depth > 0 && !s_first_depth_seen) {
        s_first_depth_seen = true;
        s_first_depth_frame = frame;
        s_first_depth_cycle = cycle;
    }
    const uint32_t kb = stack_kb();
    if (kb > s_xf_stack_max) s_xf_stack_max = kb;
    // Stored before the limits are tested, so the crossing that trips is already in the ring when
    // the run halts.
    g_xdet[g_xdet_seq++ % kDetailRing] =
        Detail{frame,          cycle,         source, target, phase ? cpu->gpr[2] : cpu->gpr[4], cpu->gpr[29], cpu->gpr[31],
               kb,             interrupts_get_i_stat(), interrupts_get_i_mask(), uint16_t(depth > 0xFFFF ? 0xFFFF : depth),
               kOpNote,        uint8_t(phase ? 21 : 20)};
    // Compared in 64 bits, so a negative warm-up lets every frame through instead of turning into
    // a huge unsigned number.
    if (s_tripped || int64_t(frame) < s_warmup) return;
    // Both limits are exclusive: a frame limit of 100 trips on crossing 101.
    if ((s_frame_trip > 0 && s_xf_crossings > uint32_t(s_frame_trip)) || (s_stk_kb_trip > 0 && kb > uint32_t(s_stk_kb_trip))) {
        s_tripped = true;
        s_trip_frame = frame;
        psx_debug_fatal(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — see "
            "xprobe rings)");
    }
}

void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup) {
    read_switches_once();
    s_frame_trip = frame_trip;
    s_stk_kb_trip = stack_kb_trip;
    s_warmup = warmup;
    // Allows another trip. The frame number of the last one stays until it is replaced.
    s_tripped = false;
}

void dirty_ram_xprobe_watch_set(const char* text) {
    read_switches_once();
    parse_watch(text);
}

int dirty_ram_xprobe_watch_count() {
    read_switches_once();
    return s_watch_n;
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* pc) {
    read_switches_once();
    if (index < 0 || index >= s_watch_n || !pc) return 0;
    *pc = s_watch[index];
    return 1;
}

int dirty_ram_xprobe_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    read_switches_once();
    // Kept before close_frame clears it, because the detail section below selects by this frame.
    // Closing also has a lasting effect: further crossings in the same frame start a second
    // summary with the same number.
    const uint32_t current = s_xf_frame;
    close_frame();
    int at = put(buf, size, 0,
                 "{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%u,"
                 "\"first_depth_cycle\":%llu,\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%d,\"watched\":[",
                 s_tripped ? 1 : 0, s_trip_frame, g_mixed_depth, s_first_depth_frame,
                 (unsigned long long)s_first_depth_cycle, s_frame_trip, s_stk_kb_trip, s_warmup);
    const uint64_t first = g_xdet_seq > kDetailRing ? g_xdet_seq - kDetailRing : 0;
    bool none = true;
    // Printing goes from the oldest record and stops once fewer than 240 bytes are left. That room
    // holds any record whole, so a small buffer loses the newest records instead of cutting one in
    // half.
    for (uint64_t i = first; i < g_xdet_seq && size - at >= 240; ++i) {
        const Detail& d = g_xdet[i % kDetailRing];
        if (d.op != kOpNote && !watched(d.target)) continue;
        at = put_detail(buf, size, at, d, none, false);
        none = false;
    }
    at = put(buf, size, at, "],\"summary\":[");
    const uint64_t sfirst = g_xsum_seq > kSummaryRing ? g_xsum_seq - kSummaryRing : 0;
    // A summary entry is shorter, so 160 bytes of room are enough to keep it whole.
    for (uint64_t i = sfirst; i < g_xsum_seq && size - at >= 160; ++i) {
        const Summary& s = g_xsum[i % kSummaryRing];
        at = put(buf, size, at, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%u,\"stk\":%u,\"cyc\":%llu}",
                 i == sfirst ? "" : ",", s.frame, s.crossings, s.hot, s.depth_max, s.stack_kb_max,
                 (unsigned long long)s.cycles);
    }
    at = put(buf, size, at, "],\"detail\":[");
    // The last 24 records of the frame that was being counted.
    uint64_t from = g_xdet_seq;
    while (from > first && g_xdet_seq - from < 24 && g_xdet[(from - 1) % kDetailRing].frame == current) --from;
    for (uint64_t i = from; i < g_xdet_seq && size - at >= 240; ++i)
        at = put_detail(buf, size, at, g_xdet[i % kDetailRing], i == from, true);
    // Answers the text length without the terminator, which is below size.
    return put(buf, size, at, "]}");
}
