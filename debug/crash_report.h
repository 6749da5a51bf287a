// The run report and the rings the dispatcher feeds when control reaches a guest address nothing
// can run.
#pragma once

#include <cstdint>

struct CPUState;
struct SigText;

// What a fault signal's handler knows: the signal number, its siginfo_t and its ucontext_t.
struct PsxFaultContext {
    int signo;
    const void* info;
    const void* ucontext;
};

// Writes "psx_last_run_report.json" in the working folder: why and how the run ended, where the
// guest and the host were, the tails of the diagnostic rings and the kernel calls the run made.
// Only the first call of a process writes: the first report names the run's cause. Built in static
// buffers and written with system calls, so a signal handler may call it.
void psx_crash_trace_dump(const char* reason, const PsxFaultContext* fault = nullptr);
// Copies guest memory for the report's peeks: RAM (mirrored) and the scratchpad only, never BIOS or
// I/O; the bytes copied.
uint32_t crash_peek_guest(uint32_t address, void* dst, uint32_t len);
// The "ra", "s0", "jal_target" and "overlay_80165000" peeks as members of an object (no braces),
// from the CPU's RA and S0 (address 0 without a CPU).
void crash_append_ram_peeks(SigText& out, const CPUState* cpu);
// The absolute path of the report this process wrote, or empty when none was written (not yet, or
// the working folder refused it).
const char* psx_crash_trace_report_path();
// The reason of the first fatal stop, or null.
extern const char* g_psx_fatal_reason;

struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t target, phys, ra, a0, a1;
    uint32_t frame;
    uint32_t words[3];  // guest words at target, target + 4, target + 8 (0 when unreadable)
};
constexpr uint32_t kUnknownDispatchRingSize = 65536;
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_unknown_dispatch_seq();
// The record with that sequence number, or null when not written yet or overwritten.
const UnknownDispatchRecord* psx_unknown_dispatch_entry(uint64_t seq);

// The dispatch ring is not fed in this build: its sequence stays 0.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);

// Distinct physical targets counted among the unknown dispatches.
int psx_unknown_dispatch_unique_count();
// Takes the counted target with the highest count (the lowest slot on ties) and zeroes its count;
// false when no counted target is left.
bool psx_unknown_dispatch_take_top(uint32_t* phys, uint64_t* count);
// Empties the distinct-target table and counts the records still held in the ring again.
void psx_unknown_dispatch_recount();
// Empties the ring and the distinct-target table, as at start-up.
void psx_unknown_dispatch_reset();
