// Reference NTSC timing for replaying input routes recorded on a reference core: exact field
// lengths, or a full raster clock that decides VBlank, drives the reference timers and can supply
// GPUSTAT bits 31 and 13.
#include "psx/reference_raster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx/cycle_clock.h"
#include "psx/state_section.h"
#include "psx/switches.h"
#include "psx/device_table.h"
#include "psx/video_timing.h"

uint32_t g_reference_timing_model = 0;

namespace {

constexpr uint32_t kTickNum = 103896;  // GPU ticks per CPU cycle, 16.16
constexpr uint32_t kHblankTicks = 200;
constexpr uint32_t kSearchSegments = 1056;
constexpr uint32_t kTailTag = 0x31525349u;  // "ISR1"
constexpr uint64_t kNone = ~0ull;

struct RasterRecord {
    uint64_t cycle = 0, last_rise = 0;
    uint32_t fraction = 0, seg_left = 0, seg_kind = 0, parity = 0, line = 0, lines_in_field = 0, field = 0,
             display_mode = 0, range_start = 0, range_end = 0, in_vblank = 0, rises = 0, display_y = 0,
             line_counter = 0, displayed_line = 0, odd_field = 0;
};

struct FieldClock {
    uint32_t fraction = 0, carry = 0, toggle = 0, period = 0;
};

// The one state record of the models.
struct ReferenceTiming {
    uint32_t source_fields = 0, source_raster = 0, source_gpu_status = 0;
    FieldClock fields;
    RasterRecord raster;
    uint32_t pending = 0;
    uint64_t deadline = kNone;
    uint32_t state_load_raster_present = 0;
    uint32_t gp1_interlace = 0;
};
ReferenceTiming s;

[[noreturn]] void fail4(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(4);
}

template <class Io>
void record_fields(Io& io, RasterRecord& r) {
    io.field(r.cycle);
    io.field(r.last_rise);
    io.field(r.fraction);
    io.field(r.seg_left);
    io.field(r.seg_kind);
    io.field(r.parity);
    io.field(r.line);
    io.field(r.lines_in_field);
    io.field(r.field);
    io.field(r.display_mode);
    io.field(r.range_start);
    io.field(r.range_end);
    io.field(r.in_vblank);
    io.field(r.rises);
    io.field(r.display_y);
    io.field(r.line_counter);
    io.field(r.displayed_line);
    io.field(r.odd_field);
}

bool record_consistent(const RasterRecord& r) {
    const uint32_t want = uint32_t((r.cycle * kTickNum) & 0xFFFFu);
    if (r.fraction != want) {
        std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     r.fraction, static_cast<unsigned long long>(r.cycle), want);
        std::fflush(stderr);
        return false;
    }
    if (r.seg_left < 1 || r.seg_left > 3213 || r.seg_kind > 1 || (r.seg_kind == 1 && r.seg_left > kHblankTicks))
        return false;
    if (r.parity > 1 || r.line >= r.lines_in_field || (r.lines_in_field != 262 && r.lines_in_field != 263)) return false;
    if (r.field > 1 || (r.display_mode & ~0xF7u) || r.range_start > 1023 || r.range_end > 1023) return false;
    if (r.in_vblank > 1 || r.display_y > 511 || r.line_counter > 511 || r.displayed_line > 511 || r.odd_field > 1)
        return false;
    return r.cycle >= r.last_rise;
}

bool interlaced_480(uint32_t mode) { return (mode & 0x24u) == 0x24u; }

// The line rules at the beginning of a new line (after an HBlank segment), with or without effects.
struct LineStep {
    RasterRecord& r;
    bool events;
    uint64_t at;
    void begin_line() {
        r.parity ^= 1u;
        r.seg_kind = 0;
        r.seg_left = 3213u - r.parity;
        r.line++;
        if (r.line == r.lines_in_field - 1) r.field = (r.display_mode & 0x20u) ? r.field ^ 1u : 0u;
        if (r.line >= r.lines_in_field) {
            r.line = 0;
            r.lines_in_field = 263u - r.field;
        }
        if (r.line == r.range_end && r.range_start != r.line) {
            if (!r.in_vblank) {
                r.line_counter = 0;
                r.odd_field = interlaced_480(r.display_mode) ? (r.field ^ 1u) : 0u;
                r.rises++;
                r.last_rise = at;
                if (events) g_psx_devices.timers_source_raster_event(nullptr, at, 2, 1);
            }
            r.in_vblank = 1;
        }
        if (r.line == r.range_start) {
            r.in_vblank = 0;
            if (events) g_psx_devices.timers_source_raster_event(nullptr, at, 2, 0);
        }
        if (!r.in_vblank) {
            const uint32_t n = interlaced_480(r.display_mode) ? r.line_counter * 2 + r.odd_field : r.line_counter;
            r.displayed_line = (r.display_y + n) & 0x1FFu;
            r.line_counter = (r.line_counter + 1) & 0x1FFu;
        } else {
            r.displayed_line = r.display_y;
        }
    }
};

void search_deadline() {
    RasterRecord w = s.raster;
    uint64_t ticks = w.seg_left;
    uint32_t segments = 1;
    if (w.seg_kind == 0) {
        ticks += kHblankTicks;
        segments++;
    }
    s.deadline = kNone;
    while (segments <= kSearchSegments) {
        const uint32_t was_in_vblank = w.in_vblank;
        LineStep step{w, false, 0};
        step.begin_line();
        if (w.line == w.range_end && !was_in_vblank && w.range_start != w.line) {
            const uint64_t c = reference_ticks_to_cycles(ticks, s.raster.fraction);
            if (c != kNone) s.deadline = s.raster.cycle + c;
            return;
        }
        ticks += w.seg_left + kHblankTicks;
        segments += 2;
    }
}

void raster_initial() {
    s.raster = RasterRecord{};
    s.raster.seg_left = 3212;
    s.raster.lines_in_field = 263;
    s.raster.in_vblank = 1;
    s.raster.range_start = 16;
    s.raster.range_end = 256;
    s.pending = 0;
}

void reschedule() {
    search_deadline();
    g_psx_cycle_fast_limit = 0;
    psx_devices_mmio_sync();
}

void announce(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

uint64_t reference_ticks_to_cycles(uint64_t ticks, uint32_t fraction) {
    if (ticks > (0xFFFFFFFFFFFFFFFFull >> 16)) return kNone;
    const uint64_t scaled = ticks << 16;
    if (scaled < fraction) return 0;
    const uint64_t v = scaled - fraction + (kTickNum - 1);
    if (v > 0x195D7FFFFFFFFull) return kNone;
    const uint64_t q = (v >> 3) / 12987u;
    return q == 0xFFFFFFFFull ? kNone : q;
}

void reference_timing_select() {
    s = ReferenceTiming{};
    g_reference_timing_model = 0;
    const PsxSwitches& sw = psx_switches();
    const std::string& model = sw.timers.route_field_model;
    const bool route = !sw.input_route.file.empty() || sw.reference_profile;
    if (!sw.reference_profile_refused.empty())
        fail4("[reference-profile] unknown profile (PSX_REFERENCE_PROFILE takes octoshock-2.2.2)");
    if (!model.empty()) {
        if (route && model == "octoshock-2.2.2-ntsc-raster") {
            s.source_raster = 1;
            raster_initial();
            search_deadline();
            g_reference_timing_model = kReferenceTimingRaster;
            char line[160];
            std::snprintf(line, sizeof line,
                          "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; native IRQ "
                          "deferral/GPUSTAT/timers retained\n",
                          static_cast<unsigned long long>(s.deadline));
            announce(line);
        } else if (route && model == "octoshock-2.2.2-ntsc-fields") {
            s.source_fields = 1;
            s.fields = FieldClock{103280, 1, 0, 566122};
            g_reference_timing_model = kReferenceTimingFields;
            announce(
                "[input-field-clock] experimental cold-boot NTSC field durations; first=566122, "
                "ratio=103896/65536\n");
        } else {
            fail4("[input-field-clock] invalid model or missing input route");
        }
    }
    if (!sw.gpu.status_model.empty()) {
        if (sw.gpu.status_model != "octoshock-2.2.2-raster" || !s.source_raster)
            fail4("[input-raster-status] invalid model or missing NTSC raster clock");
        s.source_gpu_status = 1;
        announce("[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n");
    }
}

// ---- field model ----

uint32_t reference_field_period() {
    if (psx_video_timing_is_pal()) fail4("[input-field-clock] NTSC comparison profile cannot run PAL display mode");
    return s.fields.period;
}

void reference_field_edge() {
    if (psx_video_timing_is_pal()) fail4("[input-field-clock] NTSC comparison profile cannot run PAL display mode");
    FieldClock& f = s.fields;
    uint32_t lines = 263;
    if (s.gp1_interlace) {
        lines = f.toggle ? 263 : 262;
        f.toggle ^= 1u;
    }
    const uint64_t ticks = uint64_t(lines) * 3412u + ((lines + f.carry) >> 1);
    f.carry = (lines + f.carry) & 1u;
    const uint64_t need = (ticks << 16) - f.fraction;
    const uint64_t period = (need + kTickNum - 1) / kTickNum;
    f.period = uint32_t(period);
    f.fraction = uint32_t(period * kTickNum - need);
}

// ---- raster model ----

void reference_raster_advance(uint32_t n) {
    RasterRecord& r = s.raster;
    const uint32_t f0 = r.fraction;
    const uint64_t sum = uint64_t(n) * kTickNum + f0;
    uint64_t ticks = sum >> 16;
    r.fraction = uint32_t(sum & 0xFFFFu);
    const bool events = g_psx_devices.timers_source_raster_enabled() != 0;
    const uint32_t rises_before = r.rises;
    uint64_t consumed = 0;
    while (ticks >= r.seg_left) {
        ticks -= r.seg_left;
        consumed += r.seg_left;
        const uint64_t c = reference_ticks_to_cycles(consumed, f0);
        const uint64_t at = r.cycle + (c == kNone ? n : c);
        if (r.seg_kind == 0) {
            r.seg_kind = 1;
            r.seg_left = kHblankTicks;
            if (events) g_psx_devices.timers_source_raster_event(nullptr, at, 1, r.in_vblank);
        } else {
            LineStep step{r, events, at};
            step.begin_line();
        }
    }
    r.seg_left -= uint32_t(ticks);
    r.cycle += n;
    if (events) g_psx_devices.timers_source_raster_finish(r.cycle);
    if (r.rises != rises_before) {
        s.pending += r.rises - rises_before;
        if (s.pending > 1) fail4("[input-raster-clock] more than one undelivered VBlank; comparison unsupported");
        search_deadline();
    }
}

uint32_t reference_raster_pending() { return s.pending; }

uint32_t reference_raster_take_rise() {
    if (s.pending) s.pending--;
    const uint64_t since = s.raster.cycle - s.raster.last_rise;
    return since > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(since);
}

uint32_t reference_raster_cycles_to_deadline() {
    if (s.pending) return 0;
    if (s.deadline == kNone) return 0xFFFFFFFFu;
    if (s.deadline <= s.raster.cycle) return 0;
    const uint64_t d = s.deadline - s.raster.cycle;
    return d >= 0xFFFFFFFFull ? 0xFFFFFFFEu : uint32_t(d);
}

uint64_t reference_raster_period() {
    if (s.deadline == kNone || s.deadline < s.raster.last_rise) return 0xFFFFFFFFull;
    return s.deadline - s.raster.last_rise;
}

uint64_t reference_raster_deadline() { return s.deadline; }

uint32_t reference_state_load_raster_present() { return s.state_load_raster_present; }

void reference_timing_field_words(uint32_t out[5]) {
    out[0] = s.fields.fraction;
    out[1] = s.fields.carry;
    out[2] = s.fields.toggle;
    out[3] = s.fields.period;
    out[4] = s.pending;
}

void reference_timing_set_field_words(const uint32_t in[5]) {
    if (s.source_fields) s.fields = FieldClock{in[0], in[1], in[2], in[3]};
    if (s.source_raster) s.pending = in[4] ? 1u : 0u;
}

// ---- the GPU's view ----

void interrupts_raster_gp1(uint32_t word) {
    const uint32_t cmd = (word >> 24) & 0x3Fu;
    if (cmd == 0x08) s.gp1_interlace = (word >> 5) & 1u;
    if (cmd == 0x00) s.gp1_interlace = 0;
    if (!s.source_raster) return;
    if (s.raster.cycle != psx_get_cycle_count())
        fail4("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode");
    RasterRecord& r = s.raster;
    switch (cmd) {
        case 0x00:
            r.display_mode = 0;
            r.range_start = 16;
            r.range_end = 256;
            r.display_y = 0;
            break;
        case 0x05: r.display_y = (word >> 10) & 0x1FFu; return;
        case 0x07:
            r.range_start = word & 0x3FFu;
            r.range_end = (word >> 10) & 0x3FFu;
            break;
        case 0x08:
            if (word & 8u) fail4("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode");
            r.display_mode = word & 0xFFu;
            break;
        default: return;
    }
    reschedule();
}

int interrupts_raster_gpu_status(uint32_t* out) {
    if (!s.source_gpu_status) return 0;
    if (s.raster.cycle != psx_get_cycle_count()) fail4("[input-raster-status] unsynchronized GPUSTAT read");
    if (out) *out = ((s.raster.displayed_line & 1u) << 31) | (s.raster.field == 0 ? (1u << 13) : 0u);
    return 1;
}

int interrupts_raster_comparison_active() { return s.source_raster ? 1 : 0; }

uint32_t interrupts_source_snapshot_bytes() { return s.source_raster ? 92u : 0u; }

void interrupts_source_snapshot_write(void* out) {
    if (!s.source_raster || !out) return;
    uint32_t tag = kTailTag, version = s.source_gpu_status ? 3u : 1u, pending = s.pending;
    StateSection io = StateSection::writing(out, 92);
    io.field(tag);
    io.field(version);
    io.field(pending);
    record_fields(io, s.raster);
}

int interrupts_source_snapshot_read(const void* data, uint32_t size, int apply) {
    if (!s.source_raster) return size == 0 ? 1 : 0;
    if (!data || size != 92) return 0;
    uint32_t tag = 0, version = 0, pending = 0;
    RasterRecord r;
    StateSection io = StateSection::reading(data, size);
    io.field(tag);
    io.field(version);
    io.field(pending);
    record_fields(io, r);
    if (!io.consumed_all() || tag != kTailTag || version != (s.source_gpu_status ? 3u : 1u) || pending >= 2) return 0;
    if (!record_consistent(r)) return 0;
    if (apply) {
        s.pending = pending;
        s.raster = r;
        search_deadline();
        psx_next_service_cycle = 0;
    }
    return 1;
}

uint32_t interrupts_raster_wire_bytes() { return 80; }

uint8_t* interrupts_raster_wire_write(uint8_t* buffer) {
    if (!buffer) return nullptr;
    StateSection io = StateSection::writing(buffer, 80);
    record_fields(io, s.raster);
    return buffer + 80;
}

int interrupts_raster_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != 80) return 0;
    RasterRecord r;
    StateSection io = StateSection::reading(buffer, size);
    record_fields(io, r);
    if (!io.consumed_all()) return 0;
    s.raster = r;
    return record_consistent(r) ? 1 : 0;
}

void interrupts_note_state_load(int raster_present) {
    s.state_load_raster_present = raster_present ? 1u : 0u;
    if (s.source_raster) search_deadline();
}

int interrupts_raster_perturb(const char* name) {
    if (!name) return 0;
    RasterRecord& r = s.raster;
    if (std::strcmp(name, "raster_fraction") == 0) {
        r.fraction++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", r.fraction);
    } else if (std::strcmp(name, "raster_cycle") == 0) {
        r.cycle++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                     static_cast<unsigned long long>(r.cycle));
    } else if (std::strcmp(name, "raster_rises") == 0) {
        r.rises++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", r.rises);
    } else {
        return 0;
    }
    std::fflush(stderr);
    return 1;
}

void interrupts_observer_field_state(uint32_t out[3]) {
    out[0] = interrupts_get_cycles_since_vblank();
    if (s.source_raster) {
        const uint64_t d = s.deadline == kNone ? kNone : s.deadline - s.raster.last_rise;
        out[1] = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
        out[2] = s.raster.field;
    } else if (s.source_fields) {
        out[1] = s.fields.period;
        out[2] = s.fields.toggle;
    } else {
        out[1] = g_psx_vblank_cycles;
        out[2] = 0xFFFFFFFFu;
    }
}
