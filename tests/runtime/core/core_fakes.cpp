// Scripted devices around the memory/timing core for the core and timing tests (see core_fakes.h).
#include "tests/runtime/core/core_fakes.h"

#include <cstdio>
#include <cstdlib>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/device_table.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace core_stub {
namespace {
// One set of state per test binary, shared by all the fakes; it carries over from test to test
// until reset() runs.
Gpu s_gpu;
FakeDevice s_timers, s_sio, s_cdrom, s_dma;
Sio s_sio_state;
uint32_t s_spu_ctrl = 0;
void (*s_dispatch)(CPUState*, uint32_t) = nullptr;
uint32_t (*s_dispatch_call)(CPUState*, uint32_t, uint32_t) = nullptr;
Polls s_polls;
int s_netplay_active = 0;
std::vector<std::pair<uint32_t, uint32_t>> s_events;
std::vector<std::string> s_io_calls;
Sched s_sched;

// Cycles from now to the event: with event_at 1000 and the clock at 400 the answer is 600, and a
// due or overdue event gives 0. All ones means no event, so a very distant one is capped one below
// that.
uint32_t query(const FakeDevice& d) {
    if (d.event_at == ~0ull) return 0xFFFFFFFFu;
    if (d.event_at <= psx_cycle_count) return 0;
    uint64_t left = d.event_at - psx_cycle_count;
    return left >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(left);
}

// Firing depends on psx_cycle_count alone, which the caller must already have moved; n is only
// recorded and handed to the callback.
void advance(FakeDevice& d, uint32_t n) {
    if (d.record) {
        d.advances.push_back(n);
        d.clock_seen.push_back(psx_cycle_count);
    }
    // Catches up on every event passed: event_at 100 with period 50 and the clock at 210 fires
    // three times and leaves 250. A one-shot turns into "no event", which ends the loop.
    while (d.event_at != ~0ull && psx_cycle_count >= d.event_at) {
        d.fires++;
        if (d.irq_line >= 0) psx_irq_raise(static_cast<uint32_t>(d.irq_line), 0);
        d.event_at = d.period ? d.event_at + d.period : ~0ull;
    }
    // Runs last, so the callback sees the updated fires and event_at; an event it schedules waits
    // for the next advance.
    if (d.on_advance) d.on_advance(n);
}
}  // namespace

Gpu& gpu() { return s_gpu; }
FakeDevice& timers() { return s_timers; }
FakeDevice& sio() { return s_sio; }
FakeDevice& cdrom() { return s_cdrom; }
FakeDevice& dma() { return s_dma; }
Sio& sio_state() { return s_sio_state; }
void set_spu_ctrl(uint32_t value) { s_spu_ctrl = value; }
void set_dispatch(void (*dispatch)(CPUState*, uint32_t)) { s_dispatch = dispatch; }
void set_dispatch_call(uint32_t (*dispatch_call)(CPUState*, uint32_t, uint32_t)) { s_dispatch_call = dispatch_call; }
Polls& polls() { return s_polls; }
int& netplay_active() { return s_netplay_active; }
std::vector<std::pair<uint32_t, uint32_t>>& events() { return s_events; }
std::vector<std::string>& io_calls() { return s_io_calls; }
Sched& sched() { return s_sched; }

// Assigns in place, so references handed out earlier stay valid. The cycle clock, the device table
// and the hook records are not touched.
void reset() {
    s_gpu = Gpu{};
    s_netplay_active = 0;
    s_timers = FakeDevice{};
    s_sio = FakeDevice{};
    s_cdrom = FakeDevice{};
    s_dma = FakeDevice{};
    s_sio_state = Sio{};
    s_spu_ctrl = 0;
    s_dispatch = nullptr;
    s_dispatch_call = nullptr;
    s_polls = Polls{};
    s_events.clear();
    s_io_calls.clear();
    s_sched = Sched{};
}

// values says how many of v and m are logged: 0 for a read, 1 for a write, 2 for a write with its
// mask.
void note_io(const char* what, uint32_t addr, int values, uint32_t v, uint32_t m) {
    char buf[64];
    if (values == 0) {
        std::snprintf(buf, sizeof buf, "%s %08x", what, addr);
    } else if (values == 1) {
        std::snprintf(buf, sizeof buf, "%s %08x %08x", what, addr, v);
    } else {
        std::snprintf(buf, sizeof buf, "%s %08x %08x %08x", what, addr, v, m);
    }
    s_io_calls.emplace_back(buf);
}
uint32_t spu_ctrl() { return s_spu_ctrl; }
uint32_t query_of(const FakeDevice& d) { return query(d); }
void advance_of(FakeDevice& d, uint32_t n) { advance(d, n); }
void dispatch_of(CPUState* cpu, uint32_t pc) {
    // Without a backend the dispatch is dropped; the call form below answers 0 instead.
    if (s_dispatch) s_dispatch(cpu, pc);
}
uint32_t dispatch_call_of(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    return s_dispatch_call ? s_dispatch_call(cpu, pc, return_pc) : 0;
}

}  // namespace core_stub

using core_stub::advance_of;
using core_stub::note_io;
using core_stub::query_of;

// ---- root counters: null device with a scriptable event ----
namespace {
uint32_t fake_timers_read(uint32_t a) {
    note_io("timers r", a);
    return 0;
}
void fake_timers_write(uint32_t a, uint32_t v) { note_io("timers w", a, 1, v); }
uint32_t fake_timers_cycles_to_irq(uint32_t) { return query_of(core_stub::timers()); }
void fake_timers_advance(uint32_t n) { advance_of(core_stub::timers(), n); }
}  // namespace

// Changes four table entries and leaves the rest. It has to run after any assignment of the whole
// table, which would overwrite them; install_device_fakes therefore calls it at its end.
void core_stub::install_timer_fakes() {
    g_psx_devices.timers_read = fake_timers_read;
    g_psx_devices.timers_write = fake_timers_write;
    g_psx_devices.timers_cycles_to_irq = fake_timers_cycles_to_irq;
    g_psx_devices.timers_advance = fake_timers_advance;
}
