// A freshly booted guest machine with the scripted devices, for the core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "tests/runtime/core/core_fakes.h"

// A 524,288-byte BIOS image whose word i is 0x1FC00000 + 4*i.
const std::string& test_bios_path();

// Boots memory, clock, interrupts and video timing; the CPU record is wired to the bus.
void boot_machine(CPUState& cpu);

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot_machine(cpu); }
    // The register drives only the low half of a word load.
    uint32_t i_stat() { return psx_peek_word_untraced(0x1F801070) & 0xFFFFu; }
    CPUState cpu{};
};
