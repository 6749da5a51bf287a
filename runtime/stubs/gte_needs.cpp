// Stand-ins for the GTE's neighbours: least forms of the timing calls, neutral widescreen and netplay
// answers, and a fatal halt that ends the process (there is no debug server to keep alive).
#include "runtime/stubs/gte_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/stub.h"

KESTRIVEL_STUB uint64_t psx_cycle_count = 0;

namespace {
// Latency minus one of each GTE function code; codes not listed take 0.
struct LatencyTable {
    unsigned char entry[64] = {};
    constexpr LatencyTable() {
        constexpr unsigned char listed[][2] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7}, {0x11, 7},
                                               {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7}, {0x1B, 16},
                                               {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7}, {0x2A, 16},
                                               {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4}, {0x3F, 38}};
        for (const auto& e : listed) entry[e[0]] = e[1];
    }
};
constexpr LatencyTable PSX_GTE_LAT_M1;

void charge(uint64_t cycles) { psx_cycle_count += cycles; }
}  // namespace

KESTRIVEL_STUB unsigned psx_gte_cmd_latency(unsigned command_word) { return PSX_GTE_LAT_M1.entry[command_word & 0x3F]; }

KESTRIVEL_STUB void psx_gte_set(CPUState* cpu, unsigned latency) {
    if (psx_cycle_count < cpu->gte_busy_until) charge(cpu->gte_busy_until - psx_cycle_count);
    cpu->gte_busy_until = psx_cycle_count + latency;
}

KESTRIVEL_STUB void psx_gte_stall(CPUState* cpu) {
    if (psx_cycle_count < cpu->gte_busy_until) charge(cpu->gte_busy_until - psx_cycle_count);
}

KESTRIVEL_STUB void psx_gte_read(CPUState* cpu, unsigned target) {
    uint64_t stall = psx_cycle_count < cpu->gte_busy_until ? cpu->gte_busy_until - psx_cycle_count : 0;
    if (stall != 0) charge(stall);
    cpu->load_last_credit = static_cast<int32_t>(stall);
    cpu->load_last_reg = static_cast<uint8_t>(target);
}

KESTRIVEL_STUB uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t guest_address) {
    return cpu->read_word ? cpu->read_word(guest_address) : 0;
}

KESTRIVEL_STUB void psx_ws_note_gte_project(unsigned) {}
KESTRIVEL_STUB int gpu_ws_present_native_43() { return 1; }
KESTRIVEL_STUB void gpu_ws_note_gte_sxy(int, int) {}
KESTRIVEL_STUB int gpu_render_projective_enabled() { return 0; }
KESTRIVEL_STUB int psx_netplay_active() { return 0; }

[[noreturn]] KESTRIVEL_STUB void psx_fatal_halt(const char* message) {
    std::fprintf(stderr, "FATAL: %s — emulation halted\n", message);
    std::fflush(stderr);
    std::exit(1);
}
