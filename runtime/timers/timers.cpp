// Root counters. Counters are caught up lazily by the device scheduler; between services the
// state only changes through register accesses, which the I/O decode precedes with a catch-up.
#include "psx/timers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/state_section.h"
#include "psx/switches.h"
#include "psx/video_timing.h"

namespace {

constexpr uint32_t kBase = 0x1F801100;
constexpr uint32_t kEnd = 0x1F80112F;
constexpr uint32_t kEventMode = 9;
constexpr uint32_t kEventFire = 10;

struct Counter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
    uint32_t fired;
    uint8_t hold;
    uint8_t sync_released;  // sync mode 3: the first blank has come
    uint8_t sync_armed;     // sync mode 3: seen outside its blank since the mode write
};

const uint32_t timer_irq[3] = {4, 5, 6};

// Reference counter 1: follows the raster model's clock and blanking events.
enum : uint32_t { kRunPaused = 0, kRunRunning = 1, kRunWaiting = 2 };
struct RefTimer1 {
    uint32_t mode, count, target, run = kRunPaused, level = 1;
    uint64_t last_clock;
};
// Reference counter 2: updated in bounded steps at its own deadline.
struct RefTimer2 {
    uint32_t count, mode, target, rem, fired, running, elapsed, deadline = 1024;
};

struct TimersState {
    Counter counter[3];
    uint32_t timer_frac[3];       // CPU cycles not yet turned into a tick of a divided source
    uint64_t timer_irq_fired[3];  // interrupts raised, for diagnostics
    RefTimer1 ref1;
    RefTimer2 ref2;
};
TimersState s_timers;
bool s_console = false;  // PSX_CONSOLE_TIMING (the dot clock and HBlanks), read at every reset

// The reference-model switches, read from the environment once per process.
struct ModelSwitches {
    bool read, ref1_on, ref2_on;
};
ModelSwitches s_models;

[[noreturn]] void model_fail(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(4);
}

void read_model_switches() {
    if (s_models.read) return;
    s_models.read = true;
    const PsxSwitches& sw = psx_switches();
    const std::string& m1 = sw.timers.timer1_model;
    const std::string& m2 = sw.timers.timer2_model;
    if (!m1.empty()) {
        if (m1 != "octoshock-2.2.2" || sw.input_route.file.empty() ||
            sw.timers.route_field_model != "octoshock-2.2.2-ntsc-raster")
            model_fail("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
        std::fputs(
            "[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore "
            "unsupported; timer2 has a separate option\n",
            stderr);
        std::fflush(stderr);
        s_models.ref1_on = true;
    }
    if (!m2.empty()) {
        if (m2 != "octoshock-2.2.2" || !s_models.ref1_on)
            model_fail("[timer2-source-clock] requires named model and source timer1 profile\n");
        std::fputs(
            "[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore "
            "unsupported\n",
            stderr);
        std::fflush(stderr);
        s_models.ref2_on = true;
    }
}

void timer_fire_irq(int i) {
    Counter& c = s_timers.counter[i];
    if (!(c.mode & 0x40) && c.fired) return;
    ++s_timers.timer_irq_fired[i];
    c.fired = 1;
    if (c.mode & 0x80) {
        c.toggle ^= 1;
        if (c.toggle) {
            c.mode &= ~0x400u;
            psx_irq_raise(timer_irq[i], static_cast<uint32_t>(i));
        } else {
            c.mode |= 0x400;
        }
    } else {
        c.mode &= ~0x400u;
        psx_irq_raise(timer_irq[i], static_cast<uint32_t>(i));
        c.mode |= 0x400;
    }
    g_debug_hooks.event_ring_record_aux(kEventFire, 24 + static_cast<uint32_t>(i), c.count);
}

// Counts ticks into c (counter i's state or a copy of it); a dry run raises nothing, the count comes
// out the same since raising changes no count.
__attribute__((noinline)) void advance_counts_stepped(Counter& c, int i, uint64_t ticks, bool live) {
    while (ticks > 0) {
        if (c.hold > 0) {
            const uint64_t k = ticks < c.hold ? ticks : c.hold;
            c.hold = static_cast<uint8_t>(c.hold - k);
            ticks -= k;
            c.count = 0;
            continue;
        }
        // Below a target it resets at, a counter comes back to the same count every period (the
        // target's ticks and the ticks it holds 0): whole periods set the reached flag and nothing
        // else unless each raises an interrupt, so a long step skips them instead of counting each.
        const bool raises = live && (c.mode & 0x10) && ((c.mode & 0x40) || !c.fired);
        if ((c.mode & 0x08) && c.count < c.target && !raises) {
            const uint64_t period = c.target + ((i == 2 && !(c.mode & 0x200)) ? 2u : 1u);
            if (ticks >= 2 * period) {
                ticks -= (ticks / period - 1) * period;
                c.mode |= 0x800;
            }
        }
        uint32_t to_target = static_cast<uint16_t>(c.target - c.count);
        if (to_target == 0) to_target = 0x10000;
        const uint32_t to_wrap = 0x10000u - c.count;
        uint64_t s = ticks;
        if (s > to_target) s = to_target;
        if (s > to_wrap) s = to_wrap;
        const uint32_t next = c.count + static_cast<uint32_t>(s);
        c.count = static_cast<uint16_t>(next);
        ticks -= s;
        if (s == to_target) {
            c.mode |= 0x800;
            if (live && (c.mode & 0x10)) timer_fire_irq(i);
            if (c.mode & 0x08) {
                // Counter 2 on the plain system clock shows the target for one more tick and then
                // two ticks of 0 before it counts again.
                if (c.target != 0 && (i < 2 || (c.mode & 0x200))) {
                    // The console shows the target for one tick before the counter wraps: a
                    // program reads it, whatever the timing.
                    c.hold = 1;
                } else if (i < 2 || (c.mode & 0x200) || c.target == 0) {
                    c.count = 0;
                } else {
                    c.hold = 2;
                }
            }
        }
        if (next > 0xFFFF) {
            c.mode |= 0x1000;
            if (live && (c.mode & 0x20)) timer_fire_irq(i);
        }
    }
}

// Most device steps are a few cycles long and reach neither the target nor the wrap, where the
// count only moves (what the stepped loop does in one pass); kept in line on the catch-up's path.
__attribute__((always_inline)) inline void advance_counts(Counter& c, int i, uint64_t ticks, bool live) {
    const uint32_t to_target = static_cast<uint16_t>(c.target - c.count);
    if (c.hold == 0 && ticks < 0x10000u - c.count && (to_target == 0 || ticks < to_target)) {
        c.count = static_cast<uint16_t>(c.count + ticks);
        return;
    }
    advance_counts_stepped(c, i, ticks, live);
}

bool counter2_stopped() {
    const uint32_t m = s_timers.counter[2].mode;
    if (!(m & 1)) return false;
    const uint32_t sync = (m >> 1) & 3;
    return sync == 0 || sync == 3;
}

// Under console timing counter 0's dot clock and counter 1's HBlanks follow the lines of the
// video timing; a step counts what the raster gives between two points of the frame.
bool console_dots() { return s_console && (s_timers.counter[0].mode & 0x100); }
bool console_hblanks() { return s_console && (s_timers.counter[1].mode & 0x100); }
bool console_raster(int i) { return i == 0 ? console_dots() : i == 1 && console_hblanks(); }

// The dot divider restarts with every line and the counter takes a dot at three quarters of it: a
// line gives its whole dots, and the last part-dot when three quarters of it fit (PAL at 320 wide,
// 3,406 / 8 = 425.75 clocks, gives 426). Positions scale cycles onto the line's clocks, so a line
// gives all its dots whatever its rounding to whole cycles.
uint64_t dots_per_line() {
    const uint64_t div = g_psx_dot_video_clocks;
    return (4 * uint64_t(g_psx_line_video_clocks) + div) / (4 * div);
}

// Dots from the last VBlank edge (a line start) to `since` cycles after it.
uint64_t dots_until(uint64_t since) {
    const uint64_t div = g_psx_dot_video_clocks, line = g_psx_hblank_cycles;
    return since / line * dots_per_line() +
           (4 * (since % line) * g_psx_line_video_clocks + div * line) / (4 * div * line);
}

// Cycles from `since` until `dots` more dots have come.
uint64_t cycles_to_dots(uint64_t since, uint64_t dots) {
    const uint64_t div = g_psx_dot_video_clocks, line = g_psx_hblank_cycles, per_line = dots_per_line();
    const uint64_t last = dots_until(since) + dots - 1;  // the awaited dot, counted from 0
    const uint64_t clocks4 = 4 * uint64_t(g_psx_line_video_clocks);
    const uint64_t phase = ((4 * (last % per_line + 1) - 1) * div * line + clocks4 - 1) / clocks4;
    return last / per_line * line + phase - since;
}

// An empty display range holds HBlank on for good: no HBlank begins.
bool hblank_endless() { return g_psx_hblank_length_cycles >= g_psx_hblank_cycles; }

// HBlanks begun from the last VBlank edge to `since`: each starts g_psx_hblank_length_cycles
// before a line ends.
uint64_t hblanks_until(uint64_t since) {
    return hblank_endless() ? 0 : (since + g_psx_hblank_length_cycles) / g_psx_hblank_cycles;
}

uint64_t cycles_to_hblanks(uint64_t since, uint64_t hblanks) {
    if (hblank_endless()) return UINT64_MAX;
    return (hblanks_until(since) + hblanks) * g_psx_hblank_cycles - g_psx_hblank_length_cycles - since;
}

uint64_t raster_ticks(int i, uint64_t since) { return i == 0 ? dots_until(since) : hblanks_until(since); }

uint32_t divisor_of(int i) {
    const uint32_t m = s_timers.counter[i].mode;
    if (i == 0 && (m & 0x100)) return 5;
    if (i == 1 && (m & 0x100)) return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
    if (i == 2 && (m & 0x200)) return 8;
    return 1;
}

// ---- reference counters ----

// Counts T ticks by the reference rules; `fire` is null for counter 1, which raises nothing.
void ref_count(uint32_t& count, uint32_t& mode, uint32_t target, uint64_t T, void (*fire)(uint32_t bit)) {
    const uint32_t c = count & 0xFFFF;
    const uint32_t t = target & 0xFFFF;
    const uint64_t next = static_cast<uint64_t>(c) + T;
    const bool reached = c < t ? T >= t - c : T >= static_cast<uint64_t>(t) + 0x10000 - c;
    if (mode & 0x08) {
        if (c == t) {
            count = t ? static_cast<uint32_t>(next % t) : 0;
            return;
        }
        if (reached) {
            count = t ? static_cast<uint32_t>(next % t) : 0;
            mode |= 0x800;
            if (fire) fire(0x10);
            return;
        }
    } else if (reached) {
        count = static_cast<uint32_t>(next & 0xFFFF);
        mode |= 0x800;
        if (next > 0xFFFF) {
            mode |= 0x1000;
            if (fire) fire((mode & 0x10) ? 0x10 : 0x20);
        } else if (fire) {
            fire(0x10);
        }
        return;
    }
    count = static_cast<uint32_t>(next & 0xFFFF);
    if (next > 0xFFFF) {
        mode |= 0x1000;
        if (fire) fire(0x20);
    }
}

void ref2_fire_live(uint32_t bit) {
    RefTimer2& r = s_timers.ref2;
    if (!(r.mode & bit)) return;
    if (!(r.mode & 0x40) && r.fired) return;
    r.fired = 1;
    ++s_timers.timer_irq_fired[2];
    psx_irq_raise(6, 2);
    g_debug_hooks.event_ring_record_aux(kEventFire, 26, r.count);
}

void ref2_set_deadline(RefTimer2& r) {
    r.elapsed = 0;
    if ((r.mode & 0x38) == 0x28 && r.count == r.target) {
        r.deadline = 1;
        return;
    }
    if (r.running && !(r.mode & 1) && (r.mode & 0x30)) {
        const uint32_t c = r.count & 0xFFFF;
        const uint32_t t = r.target & 0xFFFF;
        const bool to_target = (r.mode & 0x10) || ((r.mode & 0x08) && (r.mode & 0x20));
        const uint64_t ticks = to_target ? (c < t ? t - c : 0x10000u - c) : 0x10000u - c;
        const uint64_t cycles = (r.mode & 0x200) ? ticks * 8 - r.rem : ticks;
        if (cycles <= 1023) {
            r.deadline = static_cast<uint32_t>(cycles);
            return;
        }
    }
    r.deadline = 1024;
}

void ref2_update(RefTimer2& r, bool live) {
    uint64_t T = 0;
    if (!(r.mode & 0x100) && r.running) {
        if (r.mode & 0x200) {
            const uint64_t s = static_cast<uint64_t>(r.rem) + r.elapsed;
            r.rem = static_cast<uint32_t>(s & 7);
            T = s >> 3;
        } else {
            T = r.elapsed;
        }
        if (r.mode & 1) T = 0;
    }
    if ((r.mode & 0x40) && T > 0) r.fired = 0;
    ref_count(r.count, r.mode, r.target, T, live ? ref2_fire_live : nullptr);
    ref2_set_deadline(r);
}

void ref1_count(uint64_t ticks) {
    ref_count(s_timers.ref1.count, s_timers.ref1.mode, s_timers.ref1.target, ticks, nullptr);
}

void ref1_after_write() {
    if ((s_timers.ref1.count & 0xFFFF) == (s_timers.ref1.target & 0xFFFF)) {
        s_timers.ref1.mode |= 0x800;
        if (s_timers.ref1.mode & 0x08) s_timers.ref1.count = 0;
    }
}

void ref1_set_run_for_mode() {
    const uint32_t m = s_timers.ref1.mode;
    if (!(m & 1)) {
        s_timers.ref1.run = kRunRunning;
        return;
    }
    switch ((m >> 1) & 3) {
        case 0: s_timers.ref1.run = s_timers.ref1.level == 0 ? kRunRunning : kRunPaused; break;
        case 1: s_timers.ref1.run = kRunRunning; break;
        case 2: s_timers.ref1.run = s_timers.ref1.level == 1 ? kRunRunning : kRunPaused; break;
        default: s_timers.ref1.run = kRunWaiting; break;
    }
}

void ref1_advance_to(uint64_t clock) {
    if (clock < s_timers.ref1.last_clock || clock - s_timers.ref1.last_clock >= (1ull << 32))
        model_fail("[timer1-source-clock] invalid ordered clock interval\n");
    const uint64_t elapsed = clock - s_timers.ref1.last_clock;
    s_timers.ref1.last_clock = clock;
    if (!(s_timers.ref1.mode & 0x100) && s_timers.ref1.run == kRunRunning && elapsed) ref1_count(elapsed);
}

void ref2_after_write() {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    RefTimer2& r = s_timers.ref2;
    if ((r.count & 0xFFFF) == (r.target & 0xFFFF)) {
        r.mode |= 0x800;
        if (r.mode & 0x08) r.count = 0;
        if ((r.mode & 0x10) && !r.fired) ref2_fire_live(0x10);
    }
    ref2_set_deadline(r);
}

// The reference-model section: counter 1, then counter 2.
void wire_fields(StateSection& io, RefTimer1& r1, RefTimer2& r2) {
    for (uint32_t* v : {&r1.mode, &r1.count, &r1.target, &r1.run, &r1.level}) io.field(*v);
    io.field(r1.last_clock);
    for (uint32_t* v : {&r2.count, &r2.mode, &r2.target, &r2.rem, &r2.fired, &r2.running, &r2.elapsed, &r2.deadline})
        io.field(*v);
}

}  // namespace

void timers_init() {
    s_timers = TimersState{};
    s_console = psx_switches().core.console_timing;
    read_model_switches();
}

uint32_t timers_read(uint32_t address) {
    if (address < kBase || address > kEnd) return 0;
    const int i = static_cast<int>((address - kBase) >> 4);
    const uint32_t reg = address & 0xF;
    if (i == 1 && s_models.ref1_on) {
        switch (reg) {
            case 0: return s_timers.ref1.count & 0xFFFF;
            case 4: {
                const uint32_t v = s_timers.ref1.mode;
                s_timers.ref1.mode &= ~0x1000u;
                if ((s_timers.ref1.count & 0xFFFF) != (s_timers.ref1.target & 0xFFFF)) s_timers.ref1.mode &= ~0x800u;
                return v;
            }
            case 8: return s_timers.ref1.target & 0xFFFF;
            default: return 0;
        }
    }
    if (i == 2 && s_models.ref2_on) {
        if (reg != 0 && reg != 4 && reg != 8) return 0;
        ref2_update(s_timers.ref2, true);
        if (reg == 0) return s_timers.ref2.count & 0xFFFF;
        if (reg == 8) return s_timers.ref2.target & 0xFFFF;
        const uint32_t v = s_timers.ref2.mode;
        s_timers.ref2.mode &= ~0x1000u;
        if ((s_timers.ref2.count & 0xFFFF) != (s_timers.ref2.target & 0xFFFF)) s_timers.ref2.mode &= ~0x800u;
        return v;
    }
    Counter& c = s_timers.counter[i];
    switch (reg) {
        case 0: return c.count;
        case 4: {
            const uint32_t v = c.mode;
            c.mode &= ~0x1800u;
            return v;
        }
        case 8: return c.target;
        default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    if (address < kBase || address > kEnd) return;
    const int i = static_cast<int>((address - kBase) >> 4);
    const uint32_t reg = address & 0xF;
    if (reg != 0 && reg != 4 && reg != 8) return;
    if (i == 1 && s_models.ref1_on) {
        if (reg == 0) {
            s_timers.ref1.count = value & 0xFFFF;
        } else if (reg == 4) {
            if (value & 0x30) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n",
                              value & 0xFFFF);
                model_fail(msg);
            }
            s_timers.ref1.mode = (s_timers.ref1.mode & 0x1800) | (value & 0x3FF);
            s_timers.ref1.count = 0;
            ref1_set_run_for_mode();
        } else {
            s_timers.ref1.target = value & 0xFFFF;
        }
        ref1_after_write();
        return;
    }
    if (i == 2 && s_models.ref2_on) {
        ref2_update(s_timers.ref2, true);
        if (reg == 0) {
            s_timers.ref2.count = value & 0xFFFF;
            s_timers.ref2.fired = 0;
        } else if (reg == 4) {
            s_timers.ref2.mode = (s_timers.ref2.mode & 0x1800) | (value & 0x3FF);
            s_timers.ref2.count = 0;
            s_timers.ref2.fired = 0;
            s_timers.ref2.running = 1;
        } else {
            s_timers.ref2.target = value & 0xFFFF;
        }
        ref2_after_write();
        return;
    }
    if (i == 0 && reg == 4 && s_models.ref2_on && (value & 0x30))
        model_fail("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n");
    Counter& c = s_timers.counter[i];
    if (reg == 0) {
        c.count = static_cast<uint16_t>(value);
        c.hold = 0;
    } else if (reg == 4) {
        c.mode = (value & 0x3FF) | 0x400;
        c.count = 0;
        c.toggle = 0;
        c.fired = 0;
        // Counter 2 on clock source 1 (still the system clock) starts a cycle after it would on
        // source 0: the console reads one less at the same time after the write.
        c.hold = i == 2 && (value & 0x300) == 0x100 ? 1 : 0;
        c.sync_released = 0;
        c.sync_armed = 0;
        s_timers.timer_frac[i] = 0;
        g_debug_hooks.event_ring_record_aux(kEventMode, 24 + static_cast<uint32_t>(i), c.target);
    } else {
        c.target = static_cast<uint16_t>(value);
    }
}

namespace {

// Counters 0 and 1 outside their sync modes, into c with the part of a tick in frac; `since` is
// where the step begins, in cycles after the last VBlank edge.
// Counter 0's dots or counter 1's HBlanks (mode bit 8), from the raster or divided.
__attribute__((noinline)) void count_clock_source(Counter& c, uint32_t& frac, int i, uint32_t cycles, bool live,
                                                  uint64_t since) {
    if (console_raster(i)) {
        advance_counts(c, i, raster_ticks(i, since + cycles) - raster_ticks(i, since), live);
    } else if (i == 1 && hblank_endless()) {
        return;  // HBlank held on: no line's length is counted, whatever the timing
    } else {
        const uint32_t div = divisor_of(i);
        const uint64_t acc = static_cast<uint64_t>(frac) + cycles;
        advance_counts(c, i, acc / div, live);
        frac = static_cast<uint32_t>(acc % div);
    }
}

// c is counter i or a copy of it, so its mode bit 8 is the one console_raster reads; without it the
// count follows the system clock, as it does at most device steps.
__attribute__((always_inline)) inline void count_source(Counter& c, uint32_t& frac, int i, uint32_t cycles, bool live,
                                                        uint64_t since) {
    if (c.mode & 0x100)
        count_clock_source(c, frac, i, cycles, live, since);
    else
        advance_counts(c, i, cycles, live);
}

__attribute__((always_inline)) inline void count_cycles(int i, uint32_t cycles, uint64_t since) {
    count_source(s_timers.counter[i], s_timers.timer_frac[i], i, cycles, true, since);
}

// Counter 2, unless stopped: the system clock or an eighth of it.
__attribute__((always_inline)) inline void count_counter2(Counter& c, uint32_t& frac, uint32_t cycles, bool live) {
    if (c.mode & 0x200) {
        const uint64_t acc = static_cast<uint64_t>(frac) + cycles;
        advance_counts(c, 2, acc >> 3, live);
        frac = static_cast<uint32_t>(acc & 7);
    } else {
        advance_counts(c, 2, cycles, live);
    }
}

// The console's sync modes of counters 0 (HBlank) and 1 (VBlank): 0 pauses during the blank,
// 1 resets at its start, 2 resets at its start and holds 0 outside it, 3 waits for a blank to begin
// and then runs free (a mode write inside a blank waits for the next one). The step is split where
// the blank begins or ends.
void count_synced(int i, uint32_t cycles) {
    Counter& c = s_timers.counter[i];
    const uint32_t sync = (c.mode >> 1) & 3;
    uint32_t since = interrupts_get_cycles_since_vblank();
    while (cycles > 0) {
        uint32_t left = 0;
        const bool blank = i == 0 ? psx_video_timing_in_hblank(since, &left) : psx_video_timing_in_vblank(since, &left);
        if (left == 0) left = 1;
        const uint32_t n = cycles < left ? cycles : left;
        if (sync == 3 && c.sync_released) {
            count_cycles(i, n, since);
        } else if (sync == 3) {
            if (!blank) {
                c.sync_armed = 1;
            } else if (c.sync_armed) {
                c.sync_released = 1;
                count_cycles(i, n, since);
            }
        } else if (sync == 0) {
            if (!blank) count_cycles(i, n, since);
        } else if (sync == 1) {
            count_cycles(i, n, since);
        } else if (blank) {
            count_cycles(i, n, since);
        } else {
            c.count = 0;
        }
        cycles -= n;
        const uint32_t after = since + n;
        // Crossing into the next segment: a blank that begins resets modes 1 and 2.
        if (n == left && !blank && (sync == 1 || sync == 2)) {
            c.count = 0;
            c.hold = 0;
            s_timers.timer_frac[i] = 0;
        }
        since = after;
    }
}

// Sync modes change what a counter reads, so they hold whatever the timing.
bool blank_synced(int i) { return (s_timers.counter[i].mode & 1) != 0; }

}  // namespace

void timers_advance(uint32_t cycles) {
    if (cycles == 0) return;
    const uint32_t since = interrupts_get_cycles_since_vblank();
    if (blank_synced(0))
        count_synced(0, cycles);
    else
        count_cycles(0, cycles, since);
    if (!s_models.ref1_on) {
        if (blank_synced(1))
            count_synced(1, cycles);
        else
            count_cycles(1, cycles, since);
    }
    if (s_models.ref2_on) {
        const uint64_t e = static_cast<uint64_t>(s_timers.ref2.elapsed) + cycles;
        if (e > s_timers.ref2.deadline) model_fail("[timer2-source-clock] scheduler crossed timer deadline\n");
        s_timers.ref2.elapsed = static_cast<uint32_t>(e);
        if (s_timers.ref2.elapsed == s_timers.ref2.deadline) ref2_update(s_timers.ref2, true);
        return;
    }
    if (counter2_stopped()) return;
    count_counter2(s_timers.counter[2], s_timers.timer_frac[2], cycles, true);
}

int timers_read_ahead(uint32_t address, uint32_t cycles, uint32_t* value) {
    if (address < kBase || address > kEnd || s_models.ref1_on || s_models.ref2_on) return 0;
    const int i = static_cast<int>((address - kBase) >> 4);
    const uint32_t reg = address & 0xF;
    Counter ahead = s_timers.counter[i];
    if (reg == 8) {
        *value = ahead.target;
        return 1;
    }
    // A synced counter follows the blanking, which the interrupt controller steps after it.
    if (reg != 0 || (i < 2 && blank_synced(i))) return 0;
    uint32_t frac = s_timers.timer_frac[i];
    if (i < 2)
        count_source(ahead, frac, i, cycles, false, interrupts_get_cycles_since_vblank());
    else if (!counter2_stopped())
        count_counter2(ahead, frac, cycles, false);
    *value = ahead.count;
    return 1;
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint64_t best = 0xFFFFFFFFull;
    for (int i = 0; i < 3; ++i) {
        if (i == 1 && s_models.ref1_on) continue;
        if (i == 2 && s_models.ref2_on) continue;
        if (!(mask & (1u << timer_irq[i]))) continue;
        const Counter& c = s_timers.counter[i];
        if (!(c.mode & 0x40) && c.fired) continue;
        if (!(c.mode & 0x30)) continue;
        if (i == 2 && counter2_stopped()) continue;
        uint32_t to_target = static_cast<uint16_t>(c.target - c.count);
        if (to_target == 0) to_target = 0x10000;
        const uint32_t to_wrap = 0x10000u - c.count;
        uint64_t ticks = UINT64_MAX;
        if (c.mode & 0x10) ticks = c.hold > 0 ? static_cast<uint64_t>(c.target) + c.hold : to_target;
        if (c.mode & 0x20) {
            const bool target_first = c.hold > 0 || to_target < to_wrap;
            if (c.hold > 0 && !(c.mode & 0x08)) {
                // Held at 0 after a mode write: it wraps a whole period after the hold.
                if (0x10000u + c.hold < ticks) ticks = 0x10000u + c.hold;
            } else if (!((c.mode & 0x08) && target_first) && c.hold == 0 && to_wrap < ticks) {
                ticks = to_wrap;
            }
        }
        if (ticks == UINT64_MAX) continue;
        uint64_t cycles;
        if (console_raster(i)) {
            const uint64_t since = interrupts_get_cycles_since_vblank();
            cycles = i == 0 ? cycles_to_dots(since, ticks) : cycles_to_hblanks(since, ticks);
            if (cycles > 0xFFFFFFFFull) cycles = 0xFFFFFFFFull;
        } else {
            if (i == 1 && (c.mode & 0x100) && hblank_endless()) continue;
            const uint64_t product = ticks * divisor_of(i);
            if (product > 0xFFFFFFFFull)
                cycles = 0xFFFFFFFFull;
            else
                cycles = product > s_timers.timer_frac[i] ? product - s_timers.timer_frac[i] : 0;
        }
        if (cycles < best) best = cycles;
    }
    if (s_models.ref2_on) {
        const uint64_t left =
            s_timers.ref2.deadline > s_timers.ref2.elapsed ? s_timers.ref2.deadline - s_timers.ref2.elapsed : 0;
        if (left < best) best = left;
    }
    return static_cast<uint32_t>(best);
}

void timers_get_snapshot(uint16_t* counts, uint32_t* modes, uint16_t* targets, uint32_t* toggles, uint32_t* fracs) {
    for (int i = 0; i < 3; ++i) {
        const Counter& c = s_timers.counter[i];
        uint16_t count = c.count, target = c.target;
        // Bit 19: a counter in sync mode 3 has seen its blank begin; bit 20: it has been outside one.
        uint32_t mode = (c.mode & 0x1FFF) | (c.fired ? 1u << 16 : 0) | (static_cast<uint32_t>(c.hold & 3) << 17) |
                        (c.sync_released ? 1u << 19 : 0) | (c.sync_armed ? 1u << 20 : 0);
        uint32_t toggle = c.toggle, frac = s_timers.timer_frac[i];
        if (i == 1 && s_models.ref1_on) {
            count = static_cast<uint16_t>(s_timers.ref1.count);
            target = static_cast<uint16_t>(s_timers.ref1.target);
            mode = s_timers.ref1.mode & 0x1FFF;
            toggle = frac = 0;
        } else if (i == 2 && s_models.ref2_on) {
            RefTimer2 r = s_timers.ref2;
            ref2_update(r, false);
            count = static_cast<uint16_t>(r.count);
            target = static_cast<uint16_t>(r.target);
            mode = (r.mode & 0x1FFF) | (r.fired ? 1u << 16 : 0);
            toggle = 0;
            frac = r.rem;
        }
        if (counts) counts[i] = count;
        if (modes) modes[i] = mode;
        if (targets) targets[i] = target;
        if (toggles) toggles[i] = toggle;
        if (fracs) fracs[i] = frac;
    }
}

void timers_set_snapshot(const uint16_t* counts, const uint32_t* modes, const uint16_t* targets,
                         const uint32_t* toggles, const uint32_t* fracs) {
    for (int i = 0; i < 3; ++i) {
        Counter& c = s_timers.counter[i];
        if (counts) c.count = counts[i];
        if (modes) {
            c.mode = modes[i] & 0x1FFF;
            c.fired = (modes[i] >> 16) & 1;
            c.hold = static_cast<uint8_t>((modes[i] >> 17) & 3);
            c.sync_released = static_cast<uint8_t>((modes[i] >> 19) & 1);
            c.sync_armed = static_cast<uint8_t>((modes[i] >> 20) & 1);
        }
        if (targets) c.target = targets[i];
        if (toggles) c.toggle = toggles[i] & 1;
        if (fracs) s_timers.timer_frac[i] = fracs[i];
    }
}

void timers_get_debug(uint32_t n, uint32_t* count, uint32_t* target, uint32_t* mode, uint32_t* fired) {
    if (n > 2) return;
    const Counter& c = s_timers.counter[n];
    if (count) *count = c.count;
    if (target) *target = c.target;
    if (mode) *mode = c.mode;
    if (fired) *fired = c.fired;
}

int timers_source_active() { return (s_models.ref1_on || s_models.ref2_on) ? 1 : 0; }
uint32_t timers_source_wire_bytes() {
    StateSection io = StateSection::sizing();
    wire_fields(io, s_timers.ref1, s_timers.ref2);
    return io.offset();
}

void timers_source_wire_write(uint8_t* buffer) {
    if (!buffer) return;
    StateSection io = StateSection::writing(buffer, timers_source_wire_bytes());
    wire_fields(io, s_timers.ref1, s_timers.ref2);
}

int timers_source_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != timers_source_wire_bytes()) return 0;
    RefTimer1 r1{};
    RefTimer2 r2{};
    StateSection io = StateSection::reading(buffer, size);
    wire_fields(io, r1, r2);
    if (!io.consumed_all()) return 0;
    s_timers.ref1 = r1;
    s_timers.ref2 = r2;
    return 1;
}

int timers_source_raster_enabled() { return s_models.ref1_on ? 1 : 0; }

void timers_source_raster_event(void*, uint64_t clock, uint32_t kind, uint32_t level) {
    if (!s_models.ref1_on) return;
    ref1_advance_to(clock);
    if (kind == 1) {
        if ((s_timers.ref1.mode & 0x100) && s_timers.ref1.run == kRunRunning) ref1_count(1);
        return;
    }
    if (kind != 2) return;
    const uint32_t old = s_timers.ref1.level;
    level = level ? 1 : 0;
    s_timers.ref1.level = level;
    if (!(s_timers.ref1.mode & 1)) return;
    const uint32_t sync = (s_timers.ref1.mode >> 1) & 3;
    if (sync == 3) {
        if (s_timers.ref1.run == kRunWaiting && old == 0 && level == 1)
            s_timers.ref1.run = kRunPaused;
        else if (s_timers.ref1.run == kRunPaused && old == 1 && level == 0)
            s_timers.ref1.run = kRunRunning;
        return;
    }
    if (old == 1 && level == 0 && sync != 0) {
        s_timers.ref1.count = 0;
        if ((s_timers.ref1.target & 0xFFFF) == 0) s_timers.ref1.mode |= 0x800;
    }
    if (sync == 0)
        s_timers.ref1.run = level == 0 ? kRunRunning : kRunPaused;
    else if (sync == 1)
        s_timers.ref1.run = kRunRunning;
    else
        s_timers.ref1.run = level == 1 ? kRunRunning : kRunPaused;
}

void timers_source_raster_finish(uint64_t clock) {
    if (s_models.ref1_on) ref1_advance_to(clock);
}

int timers_source_perturb(const char* name) {
    if (!name || std::strcmp(name, "timer2_counter") != 0) return 0;
    s_timers.ref2.count ^= 1;
    return 1;
}

uint32_t timers_source_hblank_counter_read(uint32_t address) {
    if (!s_models.ref1_on || address < 0x1F801110 || address > 0x1F801113) return 0;
    return (s_timers.ref1.mode >> 8) & 1;
}
