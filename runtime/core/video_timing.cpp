// Video timing and the VBlank edge; the SPU sample boundary event.
#include "psx/video_timing.h"

#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/interrupts.h"
#include "psx/reference_raster.h"
#include "psx/switches.h"
#include "runtime/core/core_internal.h"

#include <cstdio>
#include <cstdlib>

// Counts guest cycles since the last vertical blank and raises the VBlank interrupt once a frame's
// length has passed. interrupts_advance_cycles adds time and then services the clock;
// fire_vblank_edge takes one period off the counter, sets the interrupt bit and runs the per-frame
// ticks. A busy memory-card exchange can hold edges back, and a reference model can replace the
// plain frame length. The line and frame lengths are derived together from the PAL flag, the
// console switch and the display range. The SPU part finds multiples of 768 cycles and calls the
// audio pump on them.
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint32_t g_psx_dot_video_clocks = 10;
uint32_t g_psx_line_video_clocks = 3413;
uint32_t g_psx_hblank_length_cycles = 543;
uint64_t g_vblank_raise_count = 0;

uint64_t g_spu_sample_deadline_queries = 0, g_spu_sample_enabled_queries = 0, g_spu_sample_mode_rejects = 0,
         g_spu_sample_pump_null_rejects = 0, g_spu_sample_ctrl_rejects = 0, g_spu_sample_service_checks = 0,
         g_spu_sample_enabled_services = 0, g_spu_sample_service_pumps = 0, g_spu_sample_raw_boundaries = 0,
         g_spu_sample_deferred_mismatches = 0;
uint32_t g_spu_sample_last_query_phase = 0, g_spu_sample_last_query_delta = 0, g_spu_sample_last_service_phase = 0;

namespace {

constexpr uint32_t kSpuSamplePeriod = 768;  // 33,868,800 / 44,100
// Event ring kind of a VBlank note (after the kinds the ring itself defines).
constexpr uint32_t kEvVblank = 11;

int s_pal = 0;
bool s_console = false;

// The console's line is 3,413 video clocks (NTSC) or 3,406 (PAL) of 7/11 CPU cycle: 2,172 or
// 2,167 whole cycles; a frame is 263 or 314 whole lines, so counter 1 counts whole lines in every
// frame. HBlank takes the clocks of a line the horizontal display range leaves uncovered (a
// 368-dot range of 2,688 clocks pauses a counter in sync mode 0 for 461 cycles, the usual 2,560
// for 543); VBlank the lines past the 240th.
constexpr uint32_t kConsoleNtscLineClocks = 3413;
constexpr uint32_t kConsolePalLineClocks = 3406;
constexpr uint32_t kConsoleNtscLine = 2172;
constexpr uint32_t kConsolePalLine = 2167;
constexpr uint32_t kVisibleLines = 240;

// Left and right ends of the displayed range, in video clocks. These defaults are 2,560 clocks
// wide.
uint32_t s_range_x1 = 0x200, s_range_x2 = 0xC00;

void apply_hblank_length() {
    const uint32_t line = g_psx_line_video_clocks;
    const uint32_t width = s_range_x2 > s_range_x1 ? s_range_x2 - s_range_x1 : 0;
    // An empty or reversed range shows nothing, so the whole line counts as HBlank.
    if (width == 0) {
        g_psx_hblank_length_cycles = g_psx_hblank_cycles;
        return;
    }
    const uint32_t clocks = width < line ? line - width : 0;
    // Adding 5 before dividing by 11 rounds to the nearest cycle: 3,413 - 2,560 = 853 clocks, 853
    // * 7 + 5 = 5,976, which gives 543.
    g_psx_hblank_length_cycles = (clocks * 7 + 5) / 11;
}

void apply_lengths() {
    g_psx_lines_per_frame = s_pal ? 314 : 263;
    g_psx_line_video_clocks = s_pal ? kConsolePalLineClocks : kConsoleNtscLineClocks;
    // On the console setting the frame is a whole number of lines: 263 * 2,172 = 571,236 cycles
    // for NTSC. Otherwise the frame length is fixed and the lines do not fill it exactly: 263 *
    // 2,146 = 564,398, which is 82 short of 564,480.
    if (s_console) {
        g_psx_hblank_cycles = s_pal ? kConsolePalLine : kConsoleNtscLine;
        g_psx_vblank_cycles = g_psx_lines_per_frame * g_psx_hblank_cycles;
    } else {
        g_psx_hblank_cycles = s_pal ? 2157 : 2146;
        g_psx_vblank_cycles = s_pal ? 677376 : 564480;
    }
    // Has to come last, because it reads the line lengths set above.
    apply_hblank_length();
}

uint32_t s_generation = 0;
// Can exceed a whole period while a card exchange holds the edge back.
uint32_t cycles_since_vblank = 0;
uint32_t last_sio_seq_seen = 0;
uint64_t last_sio_progress_cycle = 0;
void (*s_midframe_audio_pump)() = nullptr;

bool spu_sample_events_enabled() {
    // The switch is read on the first call and kept for the rest of the run, so later changes to
    // it have no effect here.
    static const bool on = psx_switches().core.spu_sample_events;
    return on;
}

// The period the card hold counts in.
uint64_t model_period() {
    if (g_reference_timing_model == kReferenceTimingRaster) return reference_raster_period();
    if (g_reference_timing_model == kReferenceTimingFields) return reference_field_period();
    return g_psx_vblank_cycles;
}

// A memory-card exchange that keeps making progress holds the edge back.
bool card_hold() {
    if (!g_psx_devices.sio_card_protocol_active()) return false;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t elapsed = now >= last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
    // The hold ends once ten periods pass without a change of the SIO sequence number, 5,644,800
    // cycles at the default frame length, so a stalled exchange cannot stop VBlank for good.
    return elapsed < 10ull * model_period();
}

// Under a reference model: the raster fires one edge per pending rise, the field clock as many
// field periods as have passed.
void service_model_edges() {
    if (g_reference_timing_model == kReferenceTimingRaster) {
        if (reference_raster_pending() && !card_hold()) fire_vblank_edge();
        return;
    }
    while (cycles_since_vblank >= reference_field_period()) {
        // Asked again before each edge. Periods left in the counter by a hold are kept, and when
        // it ends this loop fires one edge for each of them.
        if (card_hold()) break;
        fire_vblank_edge();
    }
}

}  // namespace

// Answers 1 only when the standard changes, and then moves the generation on so that holders of
// derived timings can notice. The running counter is kept: 600,000 cycles into a PAL frame, a
// switch to NTSC makes an edge due at the next service.
int psx_video_timing_set_pal(int pal) {
    const int want = pal ? 1 : 0;
    if (want == s_pal) return 0;
    s_pal = want;
    apply_lengths();
    s_generation++;
    return 1;
}

void psx_video_timing_set_dot_width(int hres1, int hres2) {
    static const uint32_t clocks[4] = {10, 8, 5, 4};
    // Video clocks per dot: over a 2,560-clock range, 10 gives 256 dots and 8 gives 320. A set
    // hres2 overrides hres1.
    g_psx_dot_video_clocks = hres2 ? 7 : clocks[hres1 & 3];
}

void psx_video_timing_set_display_range(uint32_t x1, uint32_t x2) {
    s_range_x1 = x1 & 0xFFF;
    s_range_x2 = x2 & 0xFFF;
    apply_hblank_length();
}

bool psx_video_timing_console() { return s_console; }

// Expects cycles counted from a line start and places HBlank at the end of the line. With the
// defaults it starts at 2,146 - 543 = 1,603, so since = 2,000 is inside with 146 cycles left, and
// since = 3,000 is phase 854, outside, with 749 left until it begins.
bool psx_video_timing_in_hblank(uint32_t since, uint32_t* left) {
    const uint32_t line = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    const uint32_t phase = since % line;
    const uint32_t start = line > g_psx_hblank_length_cycles ? line - g_psx_hblank_length_cycles : 0;
    const bool in = phase >= start;
    if (left) *left = in ? line - phase : start - phase;
    return in;
}

// Here the blank comes first, because the count starts at the edge. NTSC has 263 - 240 = 23 blank
// lines, 23 * 2,146 = 49,358 cycles at the default line length.
bool psx_video_timing_in_vblank(uint32_t since, uint32_t* left) {
    const uint32_t frame = g_psx_vblank_cycles ? g_psx_vblank_cycles : 1;
    const uint32_t lines = g_psx_lines_per_frame > kVisibleLines ? g_psx_lines_per_frame - kVisibleLines : 1;
    const uint32_t blank = lines * g_psx_hblank_cycles < frame ? lines * g_psx_hblank_cycles : frame;
    const uint32_t phase = since % frame;
    const bool in = phase < blank;
    if (left) *left = in ? blank - phase : frame - phase;
    return in;
}

int psx_video_timing_is_pal() { return s_pal; }
uint32_t psx_video_timing_generation() { return s_generation; }

void core_video_timing_reset() {
    // Must be set before apply_lengths, which chooses its numbers by it. The PAL flag, the display
    // range and the audio pump survive a reset.
    s_console = psx_switches().core.console_timing;
    apply_lengths();
    cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    last_sio_seq_seen = g_psx_devices.sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_advance_cycles(uint32_t cycles) {
    // Saturate: a card hold may keep the edge back for a long time.
    const uint32_t sum = cycles_since_vblank + cycles;
    // A wrapped sum is smaller than what it was added to: 0xFFFFFFF0 + 0x20 gives 0x10, and the
    // counter then sticks at its maximum.
    cycles_since_vblank = sum < cycles_since_vblank ? 0xFFFFFFFFu : sum;
    // The raster has to move before the service call below, which asks it for pending rises.
    if (g_reference_timing_model == kReferenceTimingRaster) reference_raster_advance(cycles);
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events() {
    g_psx_device_gen++;
    const uint32_t seq = g_psx_devices.sio_get_seq();
    // Progress is noted before any card_hold test, or an exchange that has just moved would be
    // judged by its older timestamp.
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
    if (g_reference_timing_model) {
        service_model_edges();
        return;
    }
    while (cycles_since_vblank >= g_psx_vblank_cycles) {
        if (card_hold()) break;
        fire_vblank_edge();
    }
}

// For the plain and field clocks the caller must have seen a full period pass, since the unsigned
// subtraction would wrap otherwise. Subtracting instead of clearing keeps the overshoot: 564,500
// leaves 20, so late service does not make later edges drift.
void fire_vblank_edge() {
    if (g_reference_timing_model == kReferenceTimingRaster) {
        cycles_since_vblank = reference_raster_take_rise();
    } else if (g_reference_timing_model == kReferenceTimingFields) {
        cycles_since_vblank -= reference_field_period();
        reference_field_edge();
    } else {
        cycles_since_vblank -= g_psx_vblank_cycles;
    }
    core_reset_dispatch_count();
    const uint64_t now = psx_get_cycle_count();
    // Each note carries a 64-bit cycle count as low and high halves, first this edge and then one
    // frame length later.
    g_debug_hooks.event_ring_record_aux(kEvVblank, static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32));
    const uint64_t next = now + g_psx_vblank_cycles;
    g_debug_hooks.event_ring_record_aux(kEvVblank, static_cast<uint32_t>(next), static_cast<uint32_t>(next >> 32));
    // Bit 0 of I_STAT is VBlank. The Cause refresh follows so that it works from the new value.
    g_core_i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    g_debug_hooks.device_trace_note(0, 0);
    g_vblank_raise_count++;
    g_debug_hooks.event_ring_record(EV_ISTAT_RAISE, 0);
    g_psx_devices.gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
}

// Zero means that an edge is due or overdue, even if a card hold is keeping it back.
uint32_t interrupts_cycles_to_vblank() {
    if (g_reference_timing_model == kReferenceTimingRaster) return reference_raster_cycles_to_deadline();
    if (g_reference_timing_model == kReferenceTimingFields) {
        const uint32_t period = reference_field_period();
        return cycles_since_vblank >= period ? 0 : period - cycles_since_vblank;
    }
    return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank() { return cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
    // Under a reference model this counter is not the whole clock, so a restore without the raster
    // section ends the process with status 4.
    if (g_reference_timing_model && !reference_state_load_raster_present()) {
        std::fputs(
            "[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster clock would be a "
            "stub)\n",
            stderr);
        std::fflush(stderr);
        std::exit(4);
    }
    cycles_since_vblank = cycles;
}

// Answers the smallest distance to an interrupt the guest has unmasked, or 0xFFFFFFFF for none. A
// masked VBlank does not shorten it, though servicing still raises that edge.
uint32_t cycles_to_next_event() {
    psx_devices_sync_deferred_reads();
    const uint32_t mask = g_core_i_mask;
    uint32_t m = 0xFFFFFFFFu;
    if (mask & 1u) m = interrupts_cycles_to_vblank();
    const uint32_t terms[] = {g_psx_devices.timers_cycles_to_irq(mask), g_psx_devices.cdrom_cycles_to_irq(mask), g_psx_devices.dma_cycles_to_irq(mask),
                              g_psx_devices.sio_cycles_to_irq(mask)};
    for (uint32_t t : terms) m = t < m ? t : m;
    return m;
}

uint32_t psx_spu_sample_event_cycles_to_next() {
    g_spu_sample_deadline_queries++;
    if (!spu_sample_events_enabled()) {
        g_spu_sample_mode_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        g_spu_sample_pump_null_rejects++;
        return 0xFFFFFFFFu;
    }
    // Bit 6 of the SPU control register enables its interrupt. The raster model keeps the
    // deadlines even while it is clear.
    if (g_reference_timing_model != kReferenceTimingRaster && !(g_psx_devices.spu_ctrl_read() & 0x40u)) {
        g_spu_sample_ctrl_rejects++;
        return 0xFFFFFFFFu;
    }
    g_spu_sample_enabled_queries++;
    const uint32_t phase = static_cast<uint32_t>(psx_get_cycle_count() % kSpuSamplePeriod);
    // On a boundary the answer is a full period instead of 0, so the result stays within 1 to 768
    // and the caller moves forward. Phase 700 gives 68.
    const uint32_t delta = phase == 0 ? kSpuSamplePeriod : kSpuSamplePeriod - phase;
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = delta;
    return delta;
}

void psx_spu_sample_event_service() {
    g_spu_sample_service_checks++;
    if (!spu_sample_events_enabled() || !s_midframe_audio_pump) return;
    g_spu_sample_enabled_services++;
    const bool irq_on = (g_psx_devices.spu_ctrl_read() & 0x40u) != 0;
    const uint32_t phase = static_cast<uint32_t>(psx_cycle_count % kSpuSamplePeriod);
    if (irq_on) g_spu_sample_last_service_phase = phase;
    if (phase == 0) g_spu_sample_raw_boundaries++;
    // Only an exact multiple pumps, so execution has to stop at the distances given by the query
    // above. The raw counter and the getter can differ; a boundary seen by the raw one alone is
    // counted as a mismatch.
    if (psx_get_cycle_count() % kSpuSamplePeriod == 0) {
        if (irq_on) {
            g_spu_sample_service_pumps++;
            s_midframe_audio_pump();
        }
    } else if (phase == 0) {
        g_spu_sample_deferred_mismatches++;
    }
}

// Null detaches the pump, which stops both the sample events and the call at the end of each
// VBlank edge.
void psx_set_midframe_audio_pump(void (*pump)()) { s_midframe_audio_pump = pump; }

// Folds the timing state into a running hash with FNV-1a steps, low byte first, so host byte order
// does not matter. Two runs compare only if they mix the same fields in the same order.
uint64_t interrupts_cosim_hash(uint64_t hash) {
    auto mix = [&hash](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    };
    mix(cycles_since_vblank, 4);
    mix(last_sio_progress_cycle, 8);
    mix(psx_get_in_exception() & 0xFFu, 1);
    return hash;
}

void interrupts_cosim_dump(uint32_t* out_cycles_since_vblank, uint32_t* out_in_exception) {
    if (out_cycles_since_vblank) *out_cycles_since_vblank = cycles_since_vblank;
    if (out_in_exception) *out_in_exception = psx_get_in_exception();
}

void core_sio_watch_get(uint32_t* seq, uint64_t* cycle) {
    *seq = last_sio_seq_seen;
    *cycle = last_sio_progress_cycle;
}

// Restores both halves of the progress watch. If seq differs from the device's own number, the
// next service takes that as fresh progress and restarts the hold time.
void core_sio_watch_set(uint32_t seq, uint64_t cycle) {
    last_sio_seq_seen = seq;
    last_sio_progress_cycle = cycle;
}
