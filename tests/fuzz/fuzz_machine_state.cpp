// Machine-state containers from outside: every check a restore makes before it applies a byte
// (header, framing, sizes, rules, each device's validation) runs on arbitrary bytes and refuses
// or accepts them without touching the machine. The seeds are slot files the program wrote at
// frame 300 of the state_soak workload, so their BIOS and entry words are the ones checked
// against; one was saved while an input route played and carries the route's position section.
// A seed from an older layout is refused at its first size check and reaches no device's reader:
// write them again when a section changes size.
#include <cstddef>
#include <cstdint>

#include "psx/boot_state.h"
#include "psx/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool up = [] {
        psx_machine_bring_up(PsxMachineConfig());
        return true;
    }();
    (void)up;
    boot_state_preflight_buffer(data, size, 0xAFD57280u, 0x80010000u);
    uint32_t pc = 0;
    boot_state_peek_cpu_pc_buffer(data, size, &pc);
    return 0;
}
