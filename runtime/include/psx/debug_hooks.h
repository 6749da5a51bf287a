// What the core, the CPU and the devices call in the debug server and its diagnostics. The core
// owns the record and the values below; the debug library fills the record at start-up
// (debug_hooks_install). Until then every entry answers as a build without a debug server does.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/store_switches.h"

struct CPUState;

struct PsxDebugHooks {
    // The debug server's host frame counter.
    const uint64_t* frame_count;
    // Stops emulation with the message; must not return.
    void (*fatal_halt)(const char* message);
    // The debug server's poll inside a frame, at passed waits and periodic checks.
    void (*poll)();
    void (*wait_if_paused)();
    void (*trace_mmio_read)(uint32_t phys, uint32_t value, uint32_t width);
    void (*trace_mmio_write)(uint32_t phys, uint32_t value, uint32_t width);
    // Called only while g_ram_read_watch_active is set.
    void (*trace_ram_read_watch)(uint32_t phys, uint32_t value);
    void (*log_restore_event)(uint32_t kind, uint32_t pc, uint32_t status);
    void (*log_thread_event)(uint32_t kind, CPUState* cpu, uint32_t tcb_from, uint32_t tcb_to, uint32_t pc);
    void (*event_ring_record)(uint32_t kind, uint32_t detail);
    void (*event_ring_record_aux)(uint32_t kind, uint32_t detail, uint32_t aux);
    void (*device_trace_note)(uint32_t line_or_kind, uint32_t value);
    void (*publish_note)(uint32_t kind, uint32_t pc, uint32_t value);
    int (*fntrace_is_game_started)();
    // A loaded machine state says whether the game's own code had started.
    void (*fntrace_restore_game_started)(int flag);
    void (*fntrace_maybe_mark_game_started)(CPUState* cpu, uint32_t pc);
    // A guest function entry a native BIOS module dispatches.
    void (*fntrace_record)(CPUState* cpu, uint32_t fn);
    // The two store watches are called for RAM stores only while g_debug_store_watch is nonzero.
    void (*parity_trace_note_write)(uint32_t phys, uint32_t width, uint32_t pc);
    void (*card_data_writes_check)(uint32_t phys, uint32_t value, uint32_t width);
    void (*card_data_writes_arm)(uint8_t byte, int card_state, uint8_t data_index, uint8_t slot);
    void (*card_read_summary_record)(int slot, int command, int sector, uint8_t checksum, uint8_t data_index,
                                     const uint8_t* data);
    // The pad word the SIO answers, after the debug server's pad override.
    uint16_t (*update_poll)(int slot, uint16_t buttons, int pad_mode);
    uint32_t (*guest_ra)();
    void (*crash_trace_dump)(const char* reason);
    // Names how the process is leaving, for the run report.
    void (*set_exit_origin)(const char* origin);
    uint64_t (*crash_trace_dispatch_seq_get)();
    uint32_t (*crash_trace_dispatch_ring_get)(uint32_t index);
    void (*unknown_dispatch_record)(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
    // The kernel-call census: one call by table (0xA0, 0xB0 or 0xC0) and function index, with the
    // function's address, its arguments and return address; the kernel that serves the calls
    // registers the names the run report gives them.
    void (*bioscall_record)(uint32_t table, uint32_t index, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3, uint32_t ra);
    void (*bioscall_set_namer)(const char* (*namer)(uint32_t table, uint32_t index));
    // Host timing spans: begin answers the start stamp that end is handed back.
    uint64_t (*host_span_begin)();
    void (*host_span_end)(int kind, uint64_t start_us, int arg);
    // A dispatch that found no code where another segment alias of the address has some (kind 0
    // game, 1 BIOS); BIOS modules get it through their host table.
    void (*segment_miss_record_kind)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                     uint32_t kind);
};

extern PsxDebugHooks g_debug_hooks;

// Kinds of host timing spans recorded by the native code pipeline and the host frame.
enum HostSpanKind : int {
    kHostSpanAutocaptureTick = 1,
    kHostSpanProviderPoll = 2,
    kHostSpanCaptureOnDma = 7,
    kHostSpanCaptureBeforeDma = 8,
    kHostSpanAutocompileRequest = 9,
    kHostSpanAutocompileDoneJoin = 10,
    kHostSpanAutocompilePrepare = 11,
    kHostSpanAutocompileChild = 12,
};

// The answers of a build without a debug server; the record starts with them.
PsxDebugHooks psx_debug_hooks_defaults();

// Stops emulation through the registered fatal halt.
[[noreturn]] void psx_debug_fatal(const char* message);

inline uint64_t debug_frame_count() { return *g_debug_hooks.frame_count; }

// Event ring kinds.
enum EventRingKind : uint32_t {
    EV_NONE = 0,
    EV_IRQ_DELIVER = 1,
    EV_IRQ_GATE = 2,
    EV_ISTAT_RAISE = 3,
    EV_ISTAT_CHANGE = 4,
    EV_DMA_KICK = 5,
    EV_DMA_DONE = 6,
    EV_MODE = 7,
    EV_DMA_SCHED = 8,
    EV_ENQ = 9,
    EV_DEQ = 10,
};

// Values the debug server reads or sets and the runtime keeps.
// PC of the last guest store (written by the interpreter).
extern uint32_t g_debug_last_store_pc;
// PC of the interpreted load the bus is serving outside RAM, 0 outside one: a device that refuses
// the load names the instruction (cpu->pc is the dispatcher's continuation, not the instruction).
extern uint32_t g_debug_device_load_pc;
// Where the code goes after that load: the next word, or in a branch's delay slot the branch's way.
extern uint32_t g_debug_device_load_next;
// The guest function currently executing, as the function trace tracks it.
extern uint32_t g_debug_current_func_addr;
// The one CPU state, registered with the debug server.
extern CPUState* debug_cpu_ptr;
// Set by the debug server while a RAM read watch is armed.
extern int32_t g_ram_read_watch_active;
// Nonzero while a debug store watch is armed (kDebugStoreWatch* bits); while it is zero, a RAM
// store the code guard passes is written without calling the watches.
extern StoreSwitch<uint32_t, kStoreSwitchDebugWatch> g_debug_store_watch;
enum : uint32_t { kDebugStoreWatchParity = 1, kDebugStoreWatchCard = 2 };
