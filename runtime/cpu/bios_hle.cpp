// BIOS-call high-level emulation of the kernel's event functions, the shell boot skip, and the
// ring of kernel calls that reached the hook.
#include <cstring>

#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

// Serves kernel event calls in host code and can skip the BIOS shell. The hook gets the entry
// address and answers 1 when the call is done, or 0 to leave it to the BIOS code. Calls at 0xB0 go
// through bios_hle_event_call to serve, which works directly on the event table in guest memory;
// the result goes to v0 and the cycles are charged. psx_bios_hle_configure decides whether the
// hook is installed, and calls that reach it are logged in a ring.
int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t entry, uint32_t unused) = nullptr;

namespace {
uint32_t s_call_hle_on = 0, s_boot_skip_on = 0, s_shell_skipped = 0;

// Must stay a power of two, because sequence numbers become slots by masking with kRingSize - 1.
constexpr uint32_t kRingSize = 16384;
PsxHleRingRecord s_ring[kRingSize];
uint64_t s_ring_seq = 0;

// The words of a block used here are the class at 0, status at 4, spec at 8, mode at 12 and
// handler at 16.
constexpr uint32_t kEvcbSize = 28;
enum : uint32_t { kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kReady = 0x4000 };
enum : uint32_t { kModeCall = 0x1000, kModeReady = 0x2000 };

struct ShellExitGpu {
    const char* image_id;
    uint32_t display_mode, h_range, v_range;
};
// GPU register values written in place of the skipped shell, chosen by image id. An image that is
// not listed still skips the shell, but without these writes.
const ShellExitGpu k_shell_exit_gpu[] = {
    {"SCPH-1001", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5500", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5552", 0x0800002Fu, 0x06C7E27Eu, 0x0704682Bu},
};

uint32_t current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read_word(0xA0000108u);
    if (!pcb || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    // Any segment's address is reduced to its physical part and read through the uncached mirror:
    // 0x8000E000 becomes 0xA000E000. A null or out-of-RAM pointer has already given 0.
    return cpu->read_word((pcb & 0x1FFFFFFFu) | 0xA0000000u);
}

// The served value is 0 for a call left to the BIOS, 1 for one answered here and 2 for the shell
// skip.
void hle_record(uint32_t table, uint32_t fn, CPUState* cpu, uint32_t result, uint8_t served) {
    const uint32_t* r = cpu->gpr;
    const uint32_t tcb = current_tcb(cpu);
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t now = psx_get_cycle_count();
    // A call equal to one of the last eight records only raises that record's repeat count, so a
    // guest loop polling a few events does not flush the ring.
    const uint64_t back = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t k = 1; k <= back; ++k) {
        PsxHleRingRecord& p = s_ring[(s_ring_seq - k) & (kRingSize - 1)];
        if (p.table == table && p.fn == fn && p.served == served && p.a0 == r[4] && p.a1 == r[5] && p.a2 == r[6] &&
            p.a3 == r[7] && p.ra == r[31] && p.result == result && p.tcb == tcb && p.in_exception == in_exc) {
            ++p.repeat;
            p.last_cycle = now;
            return;
        }
    }
    s_ring[s_ring_seq & (kRingSize - 1)] = {s_ring_seq, now,   now,    table, fn,  r[4],   r[5],  r[6],
                                            r[7],       r[31], result, 1,     tcb, served, in_exc};
    ++s_ring_seq;
}

void charge(uint32_t n) {
    if (n) psx_cyc_charge(n);
}

uint32_t evcb(uint32_t table, uint32_t index) { return table + index * kEvcbSize; }

// Serves B-call t1 over the EvCB table; returns v0 and leaves the guest cycles in *cycles.
uint32_t serve(CPUState* cpu, uint32_t fn, uint32_t table, uint32_t count, uint32_t* cycles) {
    // Copied before any handler runs, because a handler may change the argument registers while
    // the delivery loop is still comparing against them.
    const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5];
    // Event handles carry the block index in the low 16 bits: 0xF1000003 is index 3, at table +
    // 84.
    const uint32_t block = evcb(table, a0 & 0xFFFF);
    switch (fn) {
        case 7: {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t b = evcb(table, i);
                if (cpu->read_word(b + 4) != kEnabled || cpu->read_word(b) != a0 || cpu->read_word(b + 8) != a1)
                    continue;
                const uint32_t mode = cpu->read_word(b + 12), handler = cpu->read_word(b + 16);
                if (mode == kModeReady) {
                    cpu->write_word(b + 4, kReady);
                } else if (mode == kModeCall && handler && psx_bios_image.deliver_event_ret) {
                    // The handler runs as a nested guest call that returns to the kernel's own
                    // delivery address. The caller's ra and the execution phase are put back
                    // afterwards, or the guest would return to the wrong place.
                    const uint32_t ra = cpu->gpr[31], phase = g_exec_phase;
                    cpu->gpr[31] = psx_bios_image.deliver_event_ret;
                    g_exec_phase = 3;
                    psx_dispatch_call(cpu, handler, psx_bios_image.deliver_event_ret);
                    g_exec_phase = phase;
                    cpu->gpr[31] = ra;
                }
            }
            *cycles = 12 * count + 36;
            // The cost follows the table size and not the number of matches: 16 blocks give 12 *
            // 16 + 36 = 228 cycles.
            return 0;
        }
        // Takes the first free block and leaves it disabled until call 12 enables it. Block 3
        // costs 6 * 3 + 46 = 64 cycles and answers 0xF1000003; a full table answers 0xFFFFFFFF.
        case 8:
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t b = evcb(table, i);
                if (cpu->read_word(b + 4) != kFree) continue;
                cpu->write_word(b, a0);
                cpu->write_word(b + 8, a1);
                cpu->write_word(b + 12, cpu->gpr[6]);
                cpu->write_word(b + 16, cpu->gpr[7]);
                cpu->write_word(b + 4, kDisabled);
                *cycles = 6 * i + 46;
                return 0xF1000000u | i;
            }
            *cycles = 6 * count + 40;
            return 0xFFFFFFFFu;
        case 9:
            cpu->write_word(block + 4, kFree);
            *cycles = 36;
            return 1;
        case 11:
            *cycles = 40;
            if (cpu->read_word(block + 4) != kReady) return 0;
            // Reading a ready event consumes it, so one delivery is reported once.
            cpu->write_word(block + 4, kEnabled);
            return 1;
        case 12:
        case 13:
            // A free block stays free, though the answer is still 1. Enabling a ready event drops
            // its pending delivery.
            if (cpu->read_word(block + 4)) cpu->write_word(block + 4, fn == 12 ? kEnabled : kDisabled);
            *cycles = 40;
            return 1;
        default: *cycles = 0; return 0;
    }
}

int shell_skip(CPUState* cpu) {
    // Works once per configure call, and only before the game has started.
    if (!s_boot_skip_on || s_shell_skipped || g_debug_hooks.fntrace_is_game_started()) return 0;
    s_shell_skipped = 1;
    const char* id = psx_bios_image.image_id;
    for (const ShellExitGpu& g : k_shell_exit_gpu) {
        if (!id || strcmp(id, g.image_id) != 0) continue;
        const uint32_t gp0 = 0x1F801810u, gp1 = 0x1F801814u;
        cpu->write_word(gp1, g.display_mode);
        cpu->write_word(gp1, 0x05000800u);
        cpu->write_word(gp1, g.h_range);
        cpu->write_word(gp1, g.v_range);
        static const uint32_t kDraw[4] = {0xE100060Bu, 0xE3000800u, 0xE4077E7Fu, 0xE5001000u};
        for (uint32_t w : kDraw) cpu->write_word(gp0, w);
        cpu->write_word(gp1, 0x03000000u);
        break;
    }
    cpu->gpr[2] = 0;
    hle_record(psx_bios_image.shell_entry_phys, 0, cpu, 0, 2);
    return 1;
}
}  // namespace

int bios_hle_dispatch(CPUState* cpu, uint32_t entry, uint32_t) {
    const uint32_t fn = cpu->gpr[9];
    if (entry == 0xB0) {
        if (!s_call_hle_on) {
            hle_record(0xB0, fn, cpu, 0, 0);
            return 0;
        }
        uint32_t cycles = 0;
        if (!bios_hle_event_call(cpu, fn, &cycles)) {
            hle_record(0xB0, fn, cpu, 0, 0);
            return 0;
        }
        // Charged before the record is made, so the logged cycle includes the cost of the call.
        charge(cycles);
        hle_record(0xB0, fn, cpu, cpu->gpr[2], 1);
        return 1;
    }
    if (entry == 0xA0 || entry == 0xC0) {
        hle_record(entry, fn, cpu, 0, 0);
        return 0;
    }
    // An image without a shell has entry 0 here, so the first test keeps address 0 from matching
    // it.
    if (entry && entry == psx_bios_image.shell_entry_phys) return shell_skip(cpu);
    return 0;
}

int bios_hle_event_call(CPUState* cpu, uint32_t fn, uint32_t* cycles) {
    const uint32_t table = cpu->read_word(0xA0000120u);
    const uint32_t count = cpu->read_word(0xA0000124u) / kEvcbSize;
    const bool served_fn = fn == 7 || fn == 8 || fn == 9 || fn == 11 || fn == 12 || fn == 13;
    // The kernel's table size is in bytes: 448 / 28 = 16 blocks. An absent table or an implausible
    // count refuses the call before v0 is touched, so the BIOS code can still run it.
    if (!table || count < 1 || count > 4096 || !served_fn) return 0;
    uint32_t c = 0;
    cpu->gpr[2] = serve(cpu, fn, table, count, &c);
    if (cycles) *cycles = c;
    return 1;
}

void psx_bios_hle_configure(int want_hle, int want_boot_skip) {
    const bool shell = psx_bios_image.shell_entry_phys != 0;
    // Serving events needs the delivery return address for handlers; without it only the boot skip
    // can be on. The anchors come from the active image, so call this after psx_bios_activate,
    // which turns both off.
    if (want_hle && psx_bios_image.deliver_event_ret) {
        s_call_hle_on = 1;
        s_boot_skip_on = want_boot_skip && shell;
        g_psx_bios_hle_hook = bios_hle_dispatch;
    } else {
        s_call_hle_on = 0;
        s_boot_skip_on = want_boot_skip && shell;
        g_psx_bios_hle_hook = s_boot_skip_on ? bios_hle_dispatch : nullptr;
    }
    s_shell_skipped = 0;
}

int psx_bios_hle_enabled() { return int(s_call_hle_on); }
int psx_bios_hle_boot_skip_enabled() { return int(s_boot_skip_on); }
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !g_debug_hooks.fntrace_is_game_started() ? 1 : 0; }
namespace {
// Our own image has no recompiled code and no intro: a host kernel serves the calls the HLE tier
// leaves, and a host boot loads the executable at once.
bool host_kernel_active() {
    return psx_bios_image.bundled && psx_bios_image.image_id &&
           strcmp(psx_bios_image.image_id, kBundledBiosImageId) == 0;
}
}  // namespace

const char* psx_bios_hle_backend_name() {
    if (host_kernel_active()) return s_call_hle_on ? "HLE (host kernel fallback)" : "host kernel (bundled BIOS)";
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

const char* psx_bios_hle_boot_name() {
    if (host_kernel_active()) return "host boot (no intro)";
    return s_boot_skip_on ? "HLE (shell skipped)" : "LLE (real intro)";
}

// Decides from its inputs alone and changes no state. keep_intro cancels only the skip implied by
// an HLE request; an explicit fast boot still skips. The unavailable flags report a wish whose
// anchor is missing.
void psx_bios_hle_plan(PsxBiosHlePlanOut* out, const PsxBiosHlePlanIn* in) {
    if (!out || !in) return;
    out->hle_on = in->hle_requested && in->deliver_anchor;
    out->hle_unavailable = in->hle_requested && !in->deliver_anchor;
    const bool skip_wanted =
        in->title_allows_skip && (in->fast_boot_requested || (in->hle_requested && !in->keep_intro));
    out->boot_skip_on = skip_wanted && in->shell_anchor;
    out->boot_skip_unavailable = skip_wanted && !in->shell_anchor;
}

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq) {
    // Only the last 16,384 records remain: at sequence 20,000 the oldest one is 3,616. The
    // returned pointer is into the ring, so a later call may overwrite it.
    if (seq >= s_ring_seq || s_ring_seq - seq > kRingSize) return nullptr;
    return &s_ring[seq & (kRingSize - 1)];
}
