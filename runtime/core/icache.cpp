// Instruction cache model: 256 direct-mapped lines of four words with per-word tags. A miss costs
// refill cycles; cached words stay until refilled, so unflushed code changes go unseen.
#include "psx/icache.h"

#include <cstring>

#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/state_section.h"
#include "psx/switches.h"
#include "runtime/core/core_internal.h"

uint32_t g_psx_icache_tv[1024];
uint32_t g_psx_icache_data[1024];
uint8_t g_psx_icache_held[1024];
int32_t g_psx_icache_active = -1;
uint64_t g_psx_icache_tag_gen = 1;
PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback = nullptr;
uint32_t g_input_instruction_histogram_active = 0;
PsxInstructionHistogramCallback g_input_instruction_histogram_callback = nullptr;

namespace {
constexpr uint32_t kTagsBytes = 4096;
constexpr uint32_t kSectionBytes = 9216;

uint8_t* icache_ram = nullptr;
uint32_t icache_ram_bytes = 0;
int environment_enabled = -1;

uint32_t recorded_tags[1024], recorded_data[1024];
uint8_t recorded_held[1024];
uint32_t suspended_tags[1024], suspended_data[1024];
uint8_t suspended_held[1024];
int shadow_state = 0;

void decide() {
    if (environment_enabled < 0) environment_enabled = psx_switches().core.icache;
    if (g_psx_icache_active < 0) psx_icache_reset();
}

// Lockstep replay leaves the cache alone unless a shadow replay is installed.
bool replay_blocks() { return g_ls_replay_active && shadow_state != 2; }

inline bool ram_address(uint32_t a) { return (a & 0x1F800000u) == 0; }

uint32_t ram_word(uint32_t offset) {
    const uint8_t* p = icache_ram + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void copy_cache(uint32_t* tags, uint32_t* data, uint8_t* held, const uint32_t* ftags, const uint32_t* fdata,
                const uint8_t* fheld) {
    std::memcpy(tags, ftags, sizeof g_psx_icache_tv);
    if (tags == g_psx_icache_tv) ++g_psx_icache_tag_gen;
    std::memcpy(data, fdata, sizeof g_psx_icache_data);
    std::memcpy(held, fheld, sizeof g_psx_icache_held);
}

void model(CPUState* cpu, uint32_t pc) {
    decide();
    if (replay_blocks() || g_psx_icache_active != 1) return;
    const uint32_t slot = (pc >> 2) & 0x3FFu;
    if (g_psx_icache_tv[slot] == pc) return;
    uint32_t cost;
    if (pc > 0x9FFFFFFFu) {
        cost = 4;
    } else {
        const uint32_t w = (pc >> 2) & 3;
        const uint32_t base = pc & 0xFFFFFFF0u;
        const uint32_t line = slot & ~3u;
        ++g_psx_icache_tag_gen;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t addr = base + 4 * k;
            if (k < w) {
                g_psx_icache_tv[line + k] = addr | 2;
                continue;
            }
            g_psx_icache_tv[line + k] = addr;
            if (icache_ram && ram_address(addr)) {
                g_psx_icache_data[line + k] = ram_word((addr & (icache_ram_bytes - 1)) & 0x1FFFFFFCu);
                g_psx_icache_held[line + k] = 1;
            } else {
                g_psx_icache_held[line + k] = 0;
            }
        }
        cost = 7 - w;
    }
    cpu->load_credit[cpu->load_credit_reg] = 0;
    cpu->load_credit_reg = 0;
    psx_advance_cycles(cost);
}

void boundary(CPUState* cpu, uint32_t pc) {
    core_fold_pending_cycles();
    g_psx_cpu_step_boundary_callback(cpu, pc, psx_get_cycle_count());
}
}  // namespace

void psx_icache_attach_ram(uint8_t* ram, uint32_t bytes) {
    icache_ram = ram;
    icache_ram_bytes = bytes;
}

int psx_icache_enabled() {
    decide();
    return environment_enabled;
}

void psx_icache_reset() {
    if (environment_enabled < 0) environment_enabled = psx_switches().core.icache;
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    ++g_psx_icache_tag_gen;
    std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
    std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
    g_psx_icache_active = environment_enabled;
}

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    if (g_psx_cpu_step_boundary_callback && !g_ls_replay_active) boundary(cpu, pc);
    psx_icache_fetch_after_boundary(cpu, pc);
}

void psx_icache_fetch_after_boundary(CPUState* cpu, uint32_t pc) {
    if (g_input_instruction_histogram_active && g_input_instruction_histogram_callback)
        g_input_instruction_histogram_callback(pc);
    model(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) { model(cpu, pc); }

void psx_icache_isc_store(uint32_t control, uint32_t address, uint32_t value) {
    decide();
    if (replay_blocks() || g_psx_icache_active != 1) return;
    if (!(control & (1u << 11)) || (control & 7) == 0) return;
    const uint32_t base = address & 0xFFFFFFF0u;
    const uint32_t v = (control & 4) ? ((value << ((address & 3) * 8)) & 0xF) : 0;
    const uint32_t line = (address >> 2) & 0x3FCu;
    ++g_psx_icache_tag_gen;
    for (uint32_t k = 0; k < 4; ++k) {
        g_psx_icache_tv[line + k] = (v & (1u << k)) ? base + 4 * k : (base + 4 * k) | 2;
        g_psx_icache_held[line + k] = 0;
    }
}

void psx_icache_isolated_store(uint32_t address, uint32_t control) {
    if ((control & 0x804u) != 0x804u) return;
    if (g_ls_replay_active && shadow_state != 2) return;
    const uint32_t line = (address >> 2) & 0x3FCu;
    ++g_psx_icache_tag_gen;
    for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[line + k] = 2;
}

int psx_icache_shadow_record_begin() {
    if (shadow_state != 0) return 0;
    copy_cache(recorded_tags, recorded_data, recorded_held, g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held);
    shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (shadow_state != 1) return 0;
    copy_cache(suspended_tags, suspended_data, suspended_held, g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held);
    copy_cache(g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held, recorded_tags, recorded_data, recorded_held);
    shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (shadow_state != 2) return;
    copy_cache(g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held, suspended_tags, suspended_data, suspended_held);
    shadow_state = 0;
}

void psx_icache_shadow_abort() {
    if (shadow_state == 2)
        copy_cache(g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held, suspended_tags, suspended_data,
                   suspended_held);
    shadow_state = 0;
}

void psx_icache_rederive_data() {
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t tag = g_psx_icache_tv[i];
        if (icache_ram && tag <= 0x9FFFFFFFu && (tag & 0x1F800003u) == 0) {
            g_psx_icache_data[i] = ram_word((icache_ram_bytes - 1) & tag & 0x1FFFFFFFu);
            g_psx_icache_held[i] = 1;
        } else {
            g_psx_icache_held[i] = 0;
        }
    }
}

namespace {
// The tags, then (in the full section) the cached words and the held flags.
void section_fields(StateSection& io, bool words) {
    io.field(g_psx_icache_tv);
    if (!words) return;
    io.field(g_psx_icache_data);
    io.field(g_psx_icache_held);
}
}  // namespace

uint32_t psx_icache_snapshot_bytes() { return kSectionBytes; }

void psx_icache_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    StateSection io = StateSection::writing(buffer, kSectionBytes);
    section_fields(io, true);
}

int psx_icache_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    if (!buffer || (size != kTagsBytes && size != kSectionBytes)) return 0;
    if (size == kSectionBytes)
        for (uint32_t i = 0; i < 1024; ++i)
            if (buffer[2 * kTagsBytes + i] > 1) return 0;
    return 1;
}

int psx_icache_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!psx_icache_snapshot_validate(buffer, size)) return 0;
    StateSection io = StateSection::reading(buffer, size);
    section_fields(io, size == kSectionBytes);
    ++g_psx_icache_tag_gen;
    if (size != kSectionBytes) psx_icache_rederive_data();
    return 1;
}

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc) {
    if (g_psx_cpu_step_boundary_callback && !g_ls_replay_active) boundary(cpu, pc);
}

int psx_cpu_step_boundary_enabled(int force) {
    return g_psx_cpu_step_boundary_callback && (force || !g_ls_replay_active) ? 1 : 0;
}

void input_instruction_histogram_sample(uint32_t pc) {
    if (g_input_instruction_histogram_callback) g_input_instruction_histogram_callback(pc);
}
