// A guest machine for the BIOS tests: the real bus and clock over zeroed RAM, with every store
// to an I/O address recorded before it reaches the bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "debug/debug_server.h"
#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace biostest {

inline std::vector<std::pair<uint32_t, uint32_t>>& io_writes() {
    static std::vector<std::pair<uint32_t, uint32_t>> w;
    return w;
}

inline void recording_write_word(uint32_t addr, uint32_t value) {
    if ((addr & 0x1FFFFFFFu) >= 0x1F801000u) io_writes().emplace_back(addr & 0x1FFFFFFFu, value);
    psx_write_word(addr, value);
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        debug_hooks_install();  // the unknown-dispatch ring is the debug server's
        memory_init("/dev/zero");
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cpu_state_init(&cpu);
        cpu.write_word = recording_write_word;
        memory_set_sr_ptr(&cpu.cop0[COP0_SR]);
        psx_irq_set_cause_ptr(&cpu.cop0[COP0_CAUSE]);
        io_writes().clear();
    }
    void put(uint32_t addr, uint32_t value) { psx_host_write_word(addr, value); }
    uint32_t get(uint32_t addr) { return psx_read_word(addr); }

    CPUState cpu;
};

}  // namespace biostest
