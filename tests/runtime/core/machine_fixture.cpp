/*
 * Generates the BIOS image for the core tests once per process and boots a machine from it. The
 * boot puts process-wide state back to its starting values, loads the image, then points the bus
 * and interrupt code at the caller's CPU record, which must therefore outlive their use of it.
 */
#include "tests/runtime/core/machine_fixture.h"

#include <vector>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "psx/video_timing.h"
#include "tests/support/test_support.h"

const std::string& test_bios_path() {
    static testsupport::TempDir dir;
    static const std::string path = [] {
        std::vector<uint8_t> bytes(524288);
        for (uint32_t i = 0; i < bytes.size(); i += 4) {
            const uint32_t w = 0x1FC00000u + i;
            // Bytes are stored low first: the word at offset 0x100 is 0x1FC00100, written as 00 01
            // C0 1F.
            for (int b = 0; b < 4; b++) bytes[i + b] = static_cast<uint8_t>(w >> (8 * b));
        }
        testsupport::write_file(dir / "bios.bin", bytes);
        return (dir / "bios.bin").string();
    }();
    return path;
}

void boot_machine(CPUState& cpu) {
    core_stub::reset();
    core_stub::install_hook_fakes();
    core_stub::install_device_fakes();
    cpu = CPUState{};
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.load_last_reg = 32;
    // The pointer may still aim at the CPU record of an earlier, destroyed fixture, so it is
    // cleared before memory_init and set again afterwards.
    memory_set_sr_ptr(nullptr);
    psx_ram_reset_size_request();
    memory_init(test_bios_path().c_str());
    // The mod arenas keep their blocks for the whole process; a machine the program boots has none.
    psx_mod_memory_reset_session();
    psx_cycles_reset_for_boot();
    psx_video_timing_set_pal(0);
    psx_set_midframe_audio_pump(nullptr);
    interrupts_init();
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    debug_cpu_ptr = &cpu;
}
