// Headless guest runs: the test backend and the run of a PS-X EXE used by psx-run and the tests.
#include "psx/guest_runner.h"

#include "platform/log.h"
#include "psx/bios.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/exe_loader.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/machine.h"
#include "psx/memory.h"
#include "psx/traps.h"

namespace {
// Runs a PS-X EXE without a BIOS image and reads its results from a mailbox in guest RAM.
// psx_run_exe parses the file, brings the machine up, loads the program, sets its entry registers
// and hands over to the scheduler; the two backend functions run guest code through
// psx_run_dispatch_loop. That loop records a stop it cannot continue from in s_failed, which is
// cleared before a run and copied to the result after it. The flag and the CPU state are shared by
// the whole process, so runs must not overlap.
bool s_failed = false;
CPUState s_cpu;

void backend_dispatch(CPUState* cpu, uint32_t pc) {
    ++g_psx_dispatch_depth;
    // Reaching the exit marker becomes PC 0; after a failure the PC stays as the loop left it.
    if (psx_run_dispatch_loop(cpu, pc, kPsxRunExitMarker)) cpu->pc = 0;
    --g_psx_dispatch_depth;
}

uint32_t backend_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    ++g_psx_dispatch_depth;
    if (psx_run_dispatch_loop(cpu, pc, ret)) cpu->pc = 0;
    --g_psx_dispatch_depth;
    // Register 2 is v0, where MIPS code leaves a function's return value.
    return cpu->gpr[2];
}

// The registry takes only backends that describe their image; this one runs no BIOS image at all.
const PsxBiosImage kTestImage = {0, 0, 0, 0, 0, 0, 0, 0, "", "guest runner", 0};
const PsxBiosBackend kTestBackend = {&kTestImage, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0,
                                     nullptr};
}  // namespace

// Returns 1 on reaching stop_pc and 0 on failure. The test comes first, so a start at stop_pc runs
// nothing.
int psx_run_dispatch_loop(CPUState* cpu, uint32_t pc, uint32_t stop_pc) {
    while (pc != stop_pc) {
        // After a fetch fault the CPU holds a new PC, which must pass the stop test too before it
        // is run.
        if (psx_instruction_bus_error(cpu, pc)) {
            pc = cpu->pc;
            continue;
        }
        if (!dirty_ram_dispatch(cpu, pc, stop_pc)) {
            platform::log_error("guest run stopped: the dispatcher cannot run PC=0x%08X", pc);
            s_failed = true;
            cpu->pc = pc;
            return 0;
        }
        if (cpu->pc == 0) {
            const LastUnsupported& u = g_dirty_ram_last_unsupported;
            platform::log_error(
                "guest run stopped: control left PC 0 after entry 0x%08X (last stop at 0x%08X, word "
                "0x%08X, %s)",
                pc, u.pc, u.word, u.reason ? u.reason : "none");
            s_failed = true;
            return 0;
        }
        pc = cpu->pc;
    }
    return 1;
}

void psx_run_activate_test_backend() {
    psx_bios_register(&kTestBackend);
    psx_bios_activate(&kTestBackend);
}

bool psx_run_backend_failed() { return s_failed; }

bool psx_run_exe(const std::string& path, PsxRunResult* out, std::string& error, const PsxRunOptions& options) {
    auto exe = Kestrivel::PS1ExeParser::parse_file(path, error);
    if (!exe) return false;
    psx_cycles_reset_for_boot();
    PsxMachineConfig machine;
    machine.disc_path = options.disc_path;
    psx_machine_bring_up(machine);
    if (options.memcard_dir) psx_machine_insert_cards(options.memcard_dir, options.cards);
    if (options.prepare) options.prepare();
    CPUState* cpu = &s_cpu;
    psx_cpu_state_init(cpu);
    // These pointers into the CPU state outlast this call, which is why s_cpu is static and not a
    // local.
    memory_set_sr_ptr(&cpu->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[COP0_CAUSE]);
    PsxExeEntry entry{};
    if (!psx_exe_load(*exe, 0x801FFF00, &entry, error)) return false;
    cpu->pc = entry.pc;
    cpu->gpr[28] = entry.gp;
    cpu->gpr[29] = cpu->gpr[30] = entry.sp;
    // A program that returns from its entry function jumps to the marker, which ends the dispatch
    // loop.
    cpu->gpr[31] = kPsxRunExitMarker;
    psx_run_activate_test_backend();
    s_failed = false;
    out->scheduler = psx_scheduler_run(cpu);
    out->failed = s_failed;
    out->cycles = psx_get_cycle_count();
    const uint32_t mb = 0x800F0000;
    out->mailbox_magic = cpu->read_word(mb);
    out->mailbox_status = cpu->read_word(mb + 4);
    out->mailbox_retval = cpu->read_word(mb + 8);
    out->mailbox_count = cpu->read_word(mb + 12);
    // The guest writes the count, so it is capped: a count of 300 copies 252 words, while
    // mailbox_count still says 300.
    const uint32_t n = out->mailbox_count < 252 ? out->mailbox_count : 252;
    for (uint32_t i = 0; i < n; ++i) out->results[i] = cpu->read_word(mb + 16 + 4 * i);
    return true;
}
