// The GPU's work at every guest VBlank, and the host presentation it triggers: at once, or
// deferred to the next safe interrupt poll point while netplay runs.
#include <cstring>

#include "mods/function_hooks.h"
#include "netplay/netplay_session.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/sio.h"
#include "render/frame_timing.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
// Null means no host presentation: the tick still does its GPU work and raises the interrupt, but
// arms nothing.
void (*vblank_callback)() = nullptr;
// Presents still owed. The tick and the arm function raise it from 0 to 1 and no further, so
// several VBlanks between two flushes collapse into one present.
int32_t s_present_pending = 0;
// Set while the flush runs the callback, so a flush reached from inside that callback returns at
// once.
int32_t s_flushing_present = 0;

// Resume addresses of the hosted title at which presenting would re-enter its interrupt code.
constexpr uint32_t kUnsafeResumePc[2] = {0x8006CD54u, 0x800768C8u};

// Closes the frame's split record: bytes 0 and 1 flag the left and right half, bytes 2-3 and 4-5
// hold the display width and height.
void split_trace_tick() {
    GpuState& gpu = gpu_state();
    std::memcpy(gpu.split_trace_last, gpu.split_trace_this, sizeof(gpu.split_trace_this));
    uint16_t w, h;
    std::memcpy(&w, gpu.split_trace_this + 2, 2);
    std::memcpy(&h, gpu.split_trace_this + 4, 2);
    // A new display size makes both ages 255, since what was seen at the old size no longer
    // counts. Width 0 means no size was noted, so the ages carry on.
    if (w != 0 && (w != gpu.split_recent_display_w || h != gpu.split_recent_display_h)) {
        gpu.split_recent_left_age = gpu.split_recent_right_age = 255;
        gpu.split_recent_display_w = w;
        gpu.split_recent_display_h = h;
    }
    uint8_t* ages[2] = {&gpu.split_recent_left_age, &gpu.split_recent_right_age};
    for (int half = 0; half < 2; half++) {
        // A half that was noted restarts at 0; otherwise its age grows by one per VBlank and
        // sticks at 255 instead of wrapping to 0, which would read as just seen.
        if (gpu.split_trace_this[half])
            *ages[half] = 0;
        else if (*ages[half] != 255)
            ++*ages[half];
    }
    std::memset(gpu.split_trace_this, 0, sizeof(gpu.split_trace_this));
}
}  // namespace

void gpu_vblank_tick() {
    GpuState& gpu = gpu_state();
    gpu.lcf ^= 1;
    gpu_line_bit_forget();
    gpu_timeline_note(1, gpu.lcf, 0);
    if (gpu.vertical_interlace) gpu.interlace_field = (~gpu.lcf) & 1;

    // The flag is taken before the countdown, so a hold of 2 skips two VBlanks: the flag goes 1,
    // 1, 0.
    gpu.d24_present_skip = gpu.d24_present_hold > 0 ? 1 : 0;
    if (gpu.d24_present_hold > 0) gpu.d24_present_hold--;

    // A frame without samples leaves the last known range in place instead of publishing the
    // empty-range sentinels set below.
    if (gpu.doff_cnt_this) {
        gpu.doff_min_last = gpu.doff_min_this;
        gpu.doff_max_last = gpu.doff_max_this;
        gpu.doff_cnt_last = gpu.doff_cnt_this;
    }
    gpu.doff_min_this = 0x7FFFFFFF;
    gpu.doff_max_this = -0x7FFFFFFF;
    gpu.doff_cnt_this = 0;

    split_trace_tick();
    gpu.gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    psx_irq_raise(0, 0);

    if (!vblank_callback) return;
    if (!psx_netplay_active()) {
        vblank_callback();
        return;
    }
    if (s_present_pending <= 0) s_present_pending = 1;
}

void gpu_set_vblank_callback(void (*fn)()) { vblank_callback = fn; }

void gpu_vblank_flush_present() {
    if (s_flushing_present || s_present_pending <= 0) return;
    if (psx_get_in_exception()) return;
    if (psx_netplay_active()) {
        if (sio_hold_present_for_card()) return;
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (!pc) pc = psx_last_irq_check_pc();
        if (!pc) pc = psx_netplay_rb_sticky_bb_pc();
        if (pc == kUnsafeResumePc[0] || pc == kUnsafeResumePc[1]) return;
    }
    s_flushing_present = 1;
    // The count drops before the call, so a present armed by the callback is kept and served by
    // another pass. The pointer is tested again because the callback may remove itself.
    while (vblank_callback && s_present_pending > 0) {
        s_present_pending--;
        vblank_callback();
    }
    // Without a callback the debt is dropped, or one installed later would start with a stale
    // present.
    if (!vblank_callback && s_present_pending > 0) s_present_pending = 0;
    s_flushing_present = 0;
}

// Returns the count from before arming, so the caller can tell whether a present was already owed.
int gpu_vblank_arm_deferred_present() {
    const int previous = s_present_pending;
    if (s_present_pending <= 0) s_present_pending = 1;
    return previous;
}

int gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }

void gpu_vblank_clear_deferred_present() {
    s_present_pending = 0;
    s_flushing_present = 0;
}

// Lifts the guard alone; unlike the clear above, a pending present survives for the next flush.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }
