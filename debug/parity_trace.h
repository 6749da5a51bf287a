// The parity trace follows one guest thread event by event (its dispatches and thread switches:
// where it is, its saved PC and status, six watched guest words and who last wrote each) so a run
// can be compared with another; a trigger address freezes it. The device trace records every
// interrupt request the devices raise with the guest cycle and host frame.
#pragma once

#include <cstdint>

struct CPUState;

enum ParityKind : uint32_t {
    kParityDispatch = 0,
    kParityChangeThread = 1,
    kParityRfe = 2,
    kParityYield = 3,
    kParitySave = 4,
    kParityRestore = 5,
    kParityTrigger = 6,
};

constexpr int kParityWatchSlots = 6;
constexpr uint32_t kParityRingCapacity = 131072;
constexpr uint32_t kDeviceRingCapacity = 1048576;

struct ParityRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t current_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[kParityWatchSlots];
    uint32_t wpc[kParityWatchSlots];
    uint64_t wcycle[kParityWatchSlots];
    uint32_t wframe[kParityWatchSlots];
    uint32_t wtcb[kParityWatchSlots];
};

struct DeviceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};

using ParityReadWord = uint32_t (*)(uint32_t address);

const char* parity_kind_str(uint32_t kind);
const char* device_source_str(uint32_t source);

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int watch_count);
void parity_trace_arm(int on);
int parity_trace_is_armed();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
// Empties both rings and the last-write entries and clears the frozen flag; keeps arming and
// configuration.
void parity_trace_reset();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, CPUState* cpu);
// A guest store of `width` bytes (0 counts as 1) into RAM by the instruction at pc.
void parity_trace_note_write(uint32_t address, uint32_t width, uint32_t pc);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
uint64_t parity_trace_reads_total();
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n);
// The newest min(total, capacity, n) records, oldest first; the number copied.
uint32_t parity_trace_get(ParityRecord* out, uint32_t n);

// The time stamps of both traces: the host frame (low 32 bits) and the guest cycle.
uint32_t parity_host_frame();
uint64_t parity_host_cycle();

void device_trace_arm(int on);
int device_trace_is_armed();
uint64_t device_trace_total();
void device_trace_reset();
void device_trace_note(uint32_t source, uint32_t detail);
uint32_t device_trace_get(DeviceRecord* out, uint32_t n);

// Arms the traces the environment asks for (PSX_PARITY_TRACE, PSX_PARITY_TCB, PSX_PARITY_TRIGGER,
// PSX_PARITY_WATCH, PSX_DEVTRACE) and says so on standard output.
void parity_traces_arm_from_env();
