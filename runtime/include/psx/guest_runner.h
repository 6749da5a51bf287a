// Running a guest program headless: the test backend (its dispatch loops over the RAM dispatcher
// until an exit marker) and the run of a PS-X EXE on a fresh machine.
#pragma once

#include <cstdint>
#include <string>

#include "psx/cpu_state.h"
#include "psx/memcard.h"

// The guest's top level returns here; nothing is ever executed at this ROM address.
constexpr uint32_t kPsxRunExitMarker = 0xBFC7FF00u;

// Runs guest code from pc until control reaches stop_pc, re-dispatching after every hand-back.
// Returns 1 when stop_pc was reached; 0 when the dispatcher could not run a PC (reported on
// stderr), leaving cpu->pc at that PC.
int psx_run_dispatch_loop(CPUState* cpu, uint32_t pc, uint32_t stop_pc);

// The test backend: activated by psx_run_activate_test_backend; its dispatch runs until the exit
// marker, its dispatch-call until the given return PC.
void psx_run_activate_test_backend();
// Set once a dispatch loop of the test backend stopped on a PC it could not run.
bool psx_run_backend_failed();

struct PsxRunResult {
    int scheduler = -1;   // psx_scheduler_run's result
    bool failed = false;  // the backend stopped on a PC it could not run
    uint64_t cycles = 0;
    uint32_t mailbox_magic = 0, mailbox_status = 0, mailbox_retval = 0, mailbox_count = 0;
    uint32_t results[252] = {};
};

// What a run puts into the machine besides the program.
struct PsxRunOptions {
    const char* disc_path = nullptr;    // the disc in the drive; null: empty
    const char* memcard_dir = nullptr;  // null: no memory cards
    MemcardSlotConfig cards[2] = {};
    void (*prepare)() = nullptr;        // runs on the fresh machine, before the program is loaded
};

// Brings up a fresh machine (psx/machine.h) without a BIOS image, loads the PS-X EXE at `path`
// (psx/exe_loader.h), points ra at the exit marker and runs the guest main loop. false with
// `error` set (without the path) when the file cannot be used.
bool psx_run_exe(const std::string& path, PsxRunResult* out, std::string& error,
                 const PsxRunOptions& options = PsxRunOptions());
