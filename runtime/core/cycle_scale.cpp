// Guest cycle scale: the effective N with its gates, and the 16.16 reciprocal every charge uses.
#include "psx/cycle_scale.h"

#include <cstring>

// Works out which cycle scale N is in force and keeps its 16.16 reciprocal in step. The configured
// N applies only while neither gate holds it off: a flag set by the mod, and a list of RAM
// compares that must all match. Each setter changes one input and calls rederive, while the RAM
// gates are compared only in the vblank call. Snapshot and restore carry the fraction and the two
// gate states but not the configuration, so N and the gate list must be in place before a restore.
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;
uint32_t g_psx_gcs_batch = 0;

#include "mods/function_hooks.h"
#include "psx/state_section.h"

namespace {
struct RamGate {
    uint32_t address, size, mask, value;
};

uint32_t s_psx_gcs_cfg = 1;
// Must change together with g_psx_gcs_recip_q16, because rederive leaves the reciprocal alone when
// N equals this value.
uint32_t s_psx_gcs_live = 1;
uint32_t s_psx_gcs_gated = 0;
uint32_t s_psx_gcs_open = 0;
RamGate s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
uint32_t s_psx_gcs_ram_open = 0;
PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

// Rounds to nearest: n = 6 gives (65536 + 3) / 6 = 10923, where plain division would give 10922.
uint32_t reciprocal(uint32_t n) { return n < 2 ? 0x10000u : (0x10000u + n / 2) / n; }

// Size 4 is a case of its own because shifting a 32-bit value by 32 is undefined.
uint32_t size_mask(uint32_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1; }

void record_fields(StateSection& io, uint32_t& frac, uint32_t& open, uint32_t& ram_open) {
    io.field(frac);
    io.field(open);
    io.field(ram_open);
}

void rederive() {
    const bool held_off = (s_psx_gcs_gated && !s_psx_gcs_open) || (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open);
    const uint32_t n = held_off ? 1 : s_psx_gcs_cfg;
    if (n == s_psx_gcs_live) return;
    s_psx_gcs_live = n;
    g_psx_gcs_recip_q16 = reciprocal(n);
    g_psx_gcs_frac = 0;
}
}  // namespace

void psx_guest_cycle_scale_set(uint32_t n) {
    s_psx_gcs_cfg = n == 0 ? 1 : n > 64 ? 64 : n;
    rederive();
}

void psx_guest_cycle_scale_set_gated(uint32_t flag) {
    s_psx_gcs_gated = flag ? 1 : 0;
    rederive();
}

int psx_guest_cycle_scale_gate_open(uint32_t flag) {
    s_psx_gcs_open = flag ? 1 : 0;
    rederive();
    return 1;
}

int psx_mod_set_guest_cycle_scale_gate(uint32_t flag) {
    if (psx_mod_host_output_scope()) return 0;
    return psx_guest_cycle_scale_gate_open(flag);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader fn) { s_psx_gcs_ram_read = fn; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_psx_gcs_ram_n >= 8) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys & (size - 1)) return 0;
    // Any of bits 23 to 28 rejects the address, which leaves only those below 0x00800000:
    // scratchpad, I/O ports and BIOS ROM cannot be gates.
    if (phys & 0x1F800000u) return 0;
    const uint32_t m = mask & size_mask(size);
    // The value is masked too, since a bit outside the mask could never match and would keep the
    // gate shut.
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = {phys, size, m, value & m};
    // The new gate has not been compared yet, so the scale drops to 1 until a vblank finds all
    // gates matching.
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1) {
        s_psx_gcs_live = 1;
        g_psx_gcs_recip_q16 = 0x10000u;
        g_psx_gcs_frac = 0;
    }
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear() {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    rederive();
}

void psx_guest_cycle_scale_vblank() {
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read) return;
    uint32_t open = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
        const RamGate& g = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(g.address, g.size) & g.mask) != g.value) {
            open = 0;
            break;
        }
    }
    if (open != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = open;
        rederive();
    }
}

void psx_guest_cycle_scale_snapshot(uint8_t record[12]) {
    uint32_t open = s_psx_gcs_open, ram_open = s_psx_gcs_ram_open;
    StateSection io = StateSection::writing(record, 12);
    record_fields(io, g_psx_gcs_frac, open, ram_open);
}

void psx_guest_cycle_scale_restore(const uint8_t record[12]) {
    uint32_t frac = 0, open = 0, ram_open = 0;
    StateSection io = StateSection::reading(record, 12);
    record_fields(io, frac, open, ram_open);
    s_psx_gcs_open = open ? 1 : 0;
    s_psx_gcs_ram_open = ram_open ? 1 : 0;
    rederive();
    // Set after rederive, which zeroes the fraction when N changes. At N = 1 there is no remainder
    // to carry.
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != 0x10000u ? (frac & 0xFFFFu) : 0;
}

uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config() { return s_psx_gcs_cfg; }
uint32_t psx_guest_cycle_scale_mod_gate_is_open() { return s_psx_gcs_open; }
uint32_t psx_guest_cycle_scale_ram_gates_are_open() { return s_psx_gcs_ram_open; }
