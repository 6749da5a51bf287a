// Scripted devices and neighbours around the memory/timing core, for the core and timing tests:
// core_fakes.cpp holds the shared state and the root counters, core_device_fakes.cpp the other
// devices (GPU, CD-ROM, SIO, MDEC, SPU, DMA), core_cpu_fakes.cpp the CPU, kernel-backend and
// debug-server side for binaries without the CPU library. The core_stub namespace holds the behaviour a test sets and reads back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"

namespace core_stub {

struct Gpu {
    std::vector<uint32_t> gp0;
    std::vector<uint32_t> gp1;
    std::vector<uint32_t> gp0_sources;
    uint32_t gpustat = 0x14802000u;
    uint64_t host_frames = 0;
    void (*vblank_callback)() = nullptr;  // the host frame, run inside the VBlank tick
    int present_pending = 0;              // a presentation waiting for the poll point (netplay)
    uint32_t present_flushes = 0;
};
Gpu& gpu();

// Whether a netplay match is on, as the core asks.
int& netplay_active();

// A scripted timed device: a query answer and a recorder of advances (cycle count seen, n).
// Its event falls at the absolute cycle event_at (none: all ones); when an advance reaches it the
// device fires (raising irq_line when set) and moves the event on by period (0: one-shot).
struct FakeDevice {
    uint64_t event_at = ~0ull;
    uint64_t period = 0;
    int irq_line = -1;
    uint32_t fires = 0;
    bool record = false;               // keep every advance below
    std::vector<uint32_t> advances;    // n of each advance
    std::vector<uint64_t> clock_seen;  // psx_cycle_count during each advance
    void (*on_advance)(uint32_t n) = nullptr;
};
FakeDevice& timers();
FakeDevice& sio();
FakeDevice& cdrom();
FakeDevice& dma();

struct Sio {
    uint32_t seq = 0;
    int card_protocol_active = 0;
};
Sio& sio_state();
// SPU control register as seen by the sample event.
void set_spu_ctrl(uint32_t value);

// The dispatch backend the CPU hook record forwards to.
void set_dispatch(void (*dispatch)(CPUState* cpu, uint32_t pc));
void set_dispatch_call(uint32_t (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t return_pc));

// Counts of the maintenance polls (save state, netplay snapshot, self-check, rewind, debug).
struct Polls {
    uint64_t savestate = 0, netplay_snap = 0, selfcheck = 0, rewind = 0, debug = 0;
};
Polls& polls();

// Every register call the null devices receive: "sio r 1f801040", "dma wm 1f801080 00000012 0000ffff".
std::vector<std::string>& io_calls();

// The guest thread scheduler: HLE model switch and the contexts it was asked to save (TCB, resume PC).
struct Sched {
    int hle_enabled = 0;
    std::vector<std::pair<uint32_t, uint32_t>> saved;
};
Sched& sched();

// Event ring entries (kind, detail).
std::vector<std::pair<uint32_t, uint32_t>>& events();

void reset();
// Puts the fakes of the debug server (polls counted, event ring recorded) and of the CPU side
// (scheduler, dispatch backend, pending load) into the core's hook records.
void install_hook_fakes();
// Puts the scripted devices into the core's device table; install_timer_fakes only the root
// counters.
void install_device_fakes();
void install_timer_fakes();

// What the fake devices and the fake neighbours share.
void note_io(const char* what, uint32_t addr, int values = 0, uint32_t v = 0, uint32_t m = 0);
uint32_t spu_ctrl();
uint32_t query_of(const FakeDevice& d);
void advance_of(FakeDevice& d, uint32_t n);
void dispatch_of(CPUState* cpu, uint32_t pc);
uint32_t dispatch_call_of(CPUState* cpu, uint32_t pc, uint32_t return_pc);

}  // namespace core_stub
