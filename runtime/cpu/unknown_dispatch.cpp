// Continuing at guest addresses no compiled code covers: trampoline shapes are followed, anything
// else is recorded and (by default) stops the run with a report. Also the call-contract bail
// ledger and the inert hooks of a build without statically compiled game code.
#include <cstdio>

#include "psx/bios.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/switches.h"
#include "psx/traps.h"


// Counts every call of psx_bail_record, including those whose address pair finds no slot of its
// own in the ledger.
uint64_t g_psx_bail_count = 0;
// Details of the first bail alone: psx_bail_record writes them once, behind s_bail_first_latched,
// and later bails leave them as they are.
uint32_t g_bail_first_site_ra = 0, g_bail_first_site_sp = 0, g_bail_first_wild_pc = 0, g_bail_first_guest_sp = 0,
         g_bail_first_frame = 0, g_bail_first_in_exc = 0;

namespace {
// -1 means the switch has not been read yet. fail_fast() reads it on first use and keeps the
// answer, so a later change of the switch has no effect here.
int s_fail_fast = -1;

// One ledger entry per pair of site_ra and wild_pc. The two stack pointers and first_frame come
// from the first bail of that pair; repeats raise count and nothing else.
struct BailSlot {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
};
// The size has to stay a power of two, because the probe wraps with the mask 0x3FF. Entries are
// not released.
BailSlot s_bail_ledger[1024];
uint32_t s_bail_unique = 0;
uint32_t s_bail_first_latched = 0;

int fail_fast() {
    if (s_fail_fast < 0) s_fail_fast = psx_switches().cpu.fail_fast_unknown_dispatch;
    return s_fail_fast;
}

// Sign-extends the low half: 0xFFF0 becomes 0xFFFFFFF0, while 0x00A0 stays 0xA0.
inline uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// The mask drops the rs field alone, so all other fields must be those of a plain JR; the register
// is then compared separately.
inline bool is_jr(uint32_t w, uint32_t reg) { return (w & 0xFC1FFFFF) == 8 && rs_of(w) == reg; }

// Writes registers, recent dispatches and the places in RAM that hold the bad address into one
// text, prints it and crashes with it. The buffer is static so that 16 KB do not go on the stack.
[[noreturn]] void misaligned_report(CPUState* cpu, uint32_t target, uint32_t phys) {
    static char text[16384];
    const uint32_t* r = cpu->gpr;
    int n = snprintf(text, sizeof text,
                     "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                     "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                     "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                     "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                     target, target & ~3u, phys, cpu->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7],
                     cpu->cop0[COP0_EPC], cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE]);
    const uint64_t seq = g_debug_hooks.crash_trace_dispatch_seq_get();
    // With fewer than 32 dispatches so far, all of them are listed; otherwise the last 32, oldest
    // first.
    const uint32_t count = seq < 32 ? uint32_t(seq) : 32;
    n += snprintf(text + n, sizeof text - size_t(n), "\n  dispatch_tail (last %d of %llu):\n", int(count),
                  static_cast<unsigned long long>(seq));
    // The bound on n leaves 49 bytes for a line of about 21, so the text is not cut off inside
    // this loop.
    for (uint32_t i = 0; i < count && n <= 16335; ++i)
        n += snprintf(text + n, sizeof text - size_t(n), "    [%3d] 0x%08X\n", int(i),
                      g_debug_hooks.crash_trace_dispatch_ring_get(uint32_t((seq - count + i) & 0xFFFF)));
    // A pointer in memory may hold the target as it is or with its low two bits clear, so both
    // forms are searched for.
    const uint32_t values[2] = {target, target & ~3u};
    const uint8_t* ram = g_psx_ram;
    const uint32_t ram_size = g_psx_ram_size;
    for (uint32_t value : values) {
        n += snprintf(text + n, sizeof text - size_t(n), "\n  RAM scan for 0x%08X:\n", value);
        uint32_t found = 0;
        // Looks at aligned words and stops after 16 hits per value; a null RAM pointer skips the
        // scan and gives the "not found" line.
        for (uint32_t off = 0; ram && off + 4 <= ram_size && found < 16 && n <= 16319; off += 4) {
            // Built byte by byte in the guest's little-endian order, whatever the host's order is.
            const uint32_t w = uint32_t(ram[off]) | uint32_t(ram[off + 1]) << 8 | uint32_t(ram[off + 2]) << 16 |
                               uint32_t(ram[off + 3]) << 24;
            if (w != value) continue;
            n += snprintf(text + n, sizeof text - size_t(n), "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
            ++found;
        }
        if (!found) n += snprintf(text + n, sizeof text - size_t(n), "    (not found in live PSX RAM)\n");
    }
    fputs(text, stderr);
    fflush(stderr);
    trap_crash(text);
}

// Follows the trampoline shapes; true with cpu->pc set when one matched.
bool resolve_shape(CPUState* cpu, uint32_t target) {
    // Seven words are the longest shape known below: LUI, ORI or ADDIU, SLL, ADDU, LW, NOP, JR.
    uint32_t w[7];
    for (uint32_t i = 0; i < 7; ++i) w[i] = cpu->read_word(target + 4 * i);
    if (op_of(w[0]) == 2) {
        // A J keeps the top four address bits: 0x0800C000 at 0x80010000 goes to 0x80030000.
        cpu->pc = (target & 0xF0000000u) | ((w[0] << 2) & 0x0FFFFFFCu);
        return true;
    }
    if (op_of(w[0]) == 0 && (w[0] & 0x3F) == 8) {
        cpu->pc = cpu->gpr[rs_of(w[0])];
        return true;
    }
    // A constant loaded into a register, then a JR to it, as BIOS call stubs do. For the words
    // 0x240A00A0, 0x01400008, 0x2409003F, register 9 gets 0x3F from the delay slot and pc becomes
    // 0xA0.
    if (op_of(w[0]) == 9 && rs_of(w[0]) == 0 && is_jr(w[1], rt_of(w[0]))) {
        if ((w[2] & 0xFFE00000u) == 0x24000000u && rt_of(w[2])) cpu->gpr[rt_of(w[2])] = sext16(w[2]);
        cpu->pc = sext16(w[0]);
        return true;
    }
    if (op_of(w[0]) == 15) {
        const uint32_t x = rt_of(w[0]);
        const uint32_t hi = (w[0] & 0xFFFF) << 16;
        uint32_t t;
        // ORI fills the low half as it is, while ADDIU adds a signed one: LUI 0x8002 with ADDIU
        // 0x8000 gives 0x80018000, not 0x80028000.
        if (op_of(w[1]) == 13 && rs_of(w[1]) == x && rt_of(w[1]) == x)
            t = hi | (w[1] & 0xFFFF);
        else if (op_of(w[1]) == 9 && rs_of(w[1]) == x && rt_of(w[1]) == x)
            t = hi + sext16(w[1]);
        else
            return false;
        if (is_jr(w[2], x)) {
            cpu->pc = t;
            return true;
        }
        // Jump table: SLL i', i, 2; ADD(U) x, x, i'; LW x, off(x); [NOP]; JR x.
        if ((w[2] & 0xFC0007FFu) != 0x80) return false;
        const uint32_t i_scaled = rd_of(w[2]), i_reg = rt_of(w[2]);
        // Bit 0 of the function code is masked out, so that both ADD and ADDU match.
        if ((w[3] & 0xFC0007FEu) != 0x20 || rt_of(w[3]) != i_scaled) return false;
        if ((w[4] & 0xFFFF0000u) != (0x8C000000u | x * 0x210000u)) return false;
        // The NOP is the load delay slot, in which the loaded register can't be used yet.
        if (!is_jr(w[5], x) && !(w[5] == 0 && is_jr(w[6], x))) return false;
        cpu->pc = cpu->read_word(t + 4 * cpu->gpr[i_reg]);
        return true;
    }
    return false;
}
}  // namespace

// The order of the tests matters: special addresses are sorted out first, then misaligned ones,
// and only then are words read at the target. Where it returns, cpu->pc holds the next address, or
// 0 when there is none.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys, uint32_t) {
    if (target == 0) {
        // Reason 4 marks a pc of 0 that came from here; the exits for the sentinel and for 0xE10
        // leave the reason alone.
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    if (target == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        // The sentinel was reached outside an exception. With a resume address set, the run goes
        // on there; with none, the target falls through to the ordinary tests below.
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (phys == 0xE10) {
        cpu->pc = 0;
        return;
    }
    // Does not return, so everything after this line can count on a word-aligned target.
    if (target & 3) misaligned_report(cpu, target, phys);
    if (resolve_shape(cpu, target)) return;
    const uint32_t* r = cpu->gpr;
    // Recorded before the fail-fast test, so the log has the address whether or not the run goes
    // on.
    g_debug_hooks.unknown_dispatch_record(target, phys, r[31], r[4], r[5]);
    if (fail_fast()) {
        g_debug_hooks.crash_trace_dump("fail_fast_unknown_dispatch");
        char msg[512];
        snprintf(msg, sizeof msg,
                 "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                 "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
                 "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                 target, phys, r[31], r[4], r[5]);
        trap_crash(msg);
    }
    g_pc0_reason = 4;
    cpu->pc = 0;
}

uint64_t g_psx_bail_flattened = 0;

// Rules out the two special values and nothing more; a 1 does not mean that code exists at pc.
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL ? 1 : 0; }

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    ++g_psx_bail_count;
    const uint32_t frame = uint32_t(debug_frame_count());
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site_ra;
        g_bail_first_site_sp = site_sp;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = psx_get_in_exception();
    }
    // The hash picks a home slot from 0 to 1023, and the probe below looks at it and the 15 after
    // it, wrapping at the end.
    const uint32_t home = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FF;
    for (uint32_t k = 0; k < 16; ++k) {
        BailSlot& s = s_bail_ledger[(home + k) & 0x3FF];
        if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
            ++s.count;
            return;
        }
        // A free slot ends the search: as slots are not released, the pair can't be stored further
        // on.
        if (!s.used) {
            s = {site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            ++s_bail_unique;
            return;
        }
    }
    // All 16 slots belong to other pairs, so the bail is charged to the home slot. The counts
    // still add up to g_psx_bail_count, but that slot's count now includes foreign bails.
    ++s_bail_ledger[home].count;
}

// Reports the pair with the highest count; on a tie the lower slot wins. An empty ledger gives
// zeros, and null output pointers are skipped.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique) {
    const BailSlot* best = nullptr;
    for (const BailSlot& s : s_bail_ledger)
        if (s.used && (!best || s.count > best->count)) best = &s;
    if (site_ra) *site_ra = best ? best->site_ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_bail_unique;
}

// There is no compiled game text here, so these queries answer 0 for every address.
int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_game_source_page_crc32(uint32_t* crc, uint32_t* page, uint32_t* length) {
    if (crc) *crc = 0;
    if (page) *page = 0;
    if (length) *length = 0;
    return 0;
}
int psx_build_idle_wait_configure() { return -1; }
