// The GPU timeline: display, drawing, DMA and present events stamped with the guest cycle, the
// last 32,768 of them.
#include "render/frame_timing.h"

namespace {

struct GpuTimeline {
    GpuTimelineEvent events[kGpuTimelineSize];
    // Both the number of events recorded and the sequence number of the next one.
    uint64_t total = 0;
    int frozen = 0;
};
GpuTimeline s_timeline;

uint64_t (*s_guest_cycle)() = nullptr;
const uint64_t* s_frame_count = nullptr;

}  // namespace

void frame_timing_set_sources(uint64_t (*guest_cycle)(), const uint64_t* frame_count) {
    s_guest_cycle = guest_cycle;
    s_frame_count = frame_count;
}

void gpu_timeline_note(int kind, int a, int b) {
    // While frozen, events are dropped and total stands still, so the recorded window can be read
    // without being overwritten.
    if (s_timeline.frozen) return;
    // The mask replaces a modulo, which needs a power-of-two size: sequence 32770 lands in slot 2.
    GpuTimelineEvent& e = s_timeline.events[s_timeline.total & (kGpuTimelineSize - 1)];
    e.cycle = s_guest_cycle ? s_guest_cycle() : 0;
    e.frame = s_frame_count ? uint32_t(*s_frame_count) : 0;
    e.a = a;
    e.b = b;
    e.kind = uint8_t(kind);
    s_timeline.total++;
}

int gpu_timeline_set_frozen(int on) {
    s_timeline.frozen = on ? 1 : 0;
    return s_timeline.frozen;
}

uint64_t gpu_timeline_total() { return s_timeline.total; }

int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent* out) {
    // Only the last 32,768 events are still stored. With a total of 40000, sequence 7232 is the
    // oldest that can be read; 7231 has been overwritten.
    if (!out || sequence >= s_timeline.total || s_timeline.total - sequence > kGpuTimelineSize) return 0;
    *out = s_timeline.events[sequence & (kGpuTimelineSize - 1)];
    return 1;
}

const char* gpu_timeline_kind_name(int kind) {
    static const char* const names[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                        "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? names[kind] : "?";
}
