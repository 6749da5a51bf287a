// The RAM-code interpreter: one R3000A instruction at a time on CPUState, with load and branch
// delay slots, load-latency credits, address errors and call-outs to native code.
#include <bit>
#include <cstring>

#include "psx/bios.h"
#include "psx/callret_watch.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
#include "psx/overlay_hooks.h"
#include "psx/pgxp.h"
#include "psx/precise_slicing.h"
#include "psx/source_gpu_runtime.h"
#include "psx/traps.h"

Cop0Slot cop0_slot;
uint32_t g_unsupported_seen = 0, g_unsupported_pc = 0, g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts = 0;

namespace {
using mips_decode::fn_of;
using mips_decode::op_of;
using mips_decode::rd_of;
using mips_decode::rs_of;
using mips_decode::rt_of;
using mips_decode::simm;

bool in_span(uint32_t pc) {
    uint32_t lo, hi;
    dirty_ram_span_get(&lo, &hi);
    uint32_t p = pc & 0x1FFFFFFF;
    return hi != 0 && p >= lo && p < hi;
}

int refuse(uint32_t pc, uint32_t word, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

int address_error(CPUState* cpu, uint32_t pc, uint32_t addr, uint32_t code) {
    traps_commit_delayed_load(cpu);
    uint32_t* c0 = cpu->cop0;
    c0[COP0_BADVADDR] = addr;
    c0[COP0_EPC] = pc;
    c0[COP0_CAUSE] = (c0[COP0_CAUSE] & 0x7FFFFF83) | (code << 2);
    // In a branch delay slot the exception belongs to the branch, as on the hardware.
    if (cop0_slot.active && cop0_slot.slot_pc == pc) {
        c0[COP0_EPC] = pc - 4;
        c0[COP0_CAUSE] |= 0x80000000u;
    }
    c0[COP0_SR] = (c0[COP0_SR] & ~0x3Fu) | ((c0[COP0_SR] << 2) & 0x3F);
    cpu->pc = (c0[COP0_SR] & 0x400000) ? 0xBFC00180 : 0x80000080;
    return 1;
}

__attribute__((always_inline)) inline void charge_step(CPUState* cpu, uint32_t word) {
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    if (credit)
        --credit;
    else if (!g_ls_replay_active)
        psx_cyc_charge_inline(1);
    const uint8_t roles = mips_decode::roles_of(word);
    if (roles & mips_decode::kRoleRs) cpu->load_credit[rs_of(word)] = 0;
    if (roles & mips_decode::kRoleRt) cpu->load_credit[rt_of(word)] = 0;
    if (roles & mips_decode::kRoleRd) cpu->load_credit[rd_of(word)] = 0;
    if (roles & mips_decode::kRoleR31) cpu->load_credit[31] = 0;
    uint8_t last = cpu->load_last_reg;
    cpu->load_credit[last] = uint8_t(cpu->load_last_credit);
    cpu->load_prev_reg = last;
    cpu->load_credit_reg = uint8_t(cpu->load_credit_reg | (last & 31));
    cpu->load_last_reg = 32;
}

// Timing of a load taken by the RAM fast path with wait states on.
__attribute__((always_inline)) inline void charge_fast_load(CPUState* cpu, uint32_t rs, uint32_t rt) {
    psx_load_issue_cycle(cpu);
    if (rs) cpu->load_credit[rs] = 0;
    uint8_t last = cpu->load_last_reg;
    if (last == rt) {
        cpu->load_credit[0] = uint8_t(cpu->load_last_credit);
        cpu->load_prev_reg = 32;
    } else {
        cpu->load_credit[last] = uint8_t(cpu->load_last_credit);
        cpu->load_prev_reg = last;
        cpu->load_credit_reg = uint8_t(cpu->load_credit_reg | (last & 31));
    }
    cpu->load_credit[cpu->load_credit_reg] = 0;
    cpu->load_credit_reg = 0;
    cpu->load_last_credit = 5;
    psx_cyc_charge_inline(cpu->load_prev_reg != 32 ? 5 : 7);
    cpu->load_last_reg = uint8_t(rt);
}

// A byte load from main RAM timed in line: the normal profile's bus timing for it (no DMA wait,
// no poll-proof charge), charged where it would fold and service the same way, and charged before
// the read as there: a catch-up the charge runs may store into RAM.
inline bool byte_fast_path(uint32_t addr) {
    return addr < 0xC0000000 && (addr & 0x1F800000) == 0 && !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording &&
           !g_ls_replay_active && g_dma_exec_depth == 0 && !g_ram_read_watch_active && !g_psx_cyc_local_acc &&
           g_psx_gcs_recip_q16 == 0x10000u && g_psx_cyc_bb_defer <= 0 && psx_load_timing_inline_ok() &&
           !source_gpu_runtime_active();
}

__attribute__((always_inline)) inline void charge_fast_byte_load(CPUState* cpu, uint32_t rs, uint32_t rt) {
    psx_load_issue_cycle(cpu);
    if (rs) cpu->load_credit[rs] = 0;
    psx_load_place_previous(cpu, rt);
    cpu->load_last_credit = 5;
    psx_cyc_charge_inline(cpu->load_prev_reg == 32 ? 7 : 5);
    cpu->load_last_reg = uint8_t(rt);
}

inline bool ram_fast_path(uint32_t addr) {
    return addr < 0xC0000000 && (addr & 0x1F800000) == 0 && !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording;
}

inline uint32_t ram_read(uint32_t addr, int width) {
    static_assert(std::endian::native == std::endian::little, "guest RAM is read in host order");
    const uint8_t* p = g_psx_ram + (addr & 0x1FFFFFFF & g_psx_ram_mask);
    if (width == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

uint32_t fetch_word(CPUState* cpu, uint32_t pc) {
    uint32_t cached;
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &cached)) return cached;
    if ((pc & 0x1F800000) == 0 && pc < 0xC0000000) return ram_read(pc & ~3u, 4);
    return cpu->read_word(pc);
}

void software_interrupt_check(CPUState* cpu, uint32_t pc, int* result) {
    uint32_t sr = cpu->cop0[COP0_SR];
    if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) == 0 || !(sr & 1)) return;
    cpu->pc = pc + 4;
    uint32_t saved = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = pc + 4;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved;
    if (cpu->pc == 0) cpu->pc = pc + 4;
    *result = ((cpu->pc ^ (pc + 4)) & 0x1FFFFFFF) != 0 ? 1 : 0;
}

// A call made from interpreted code (JAL, or JALR with rd = 31 outside a span).
int call_out_body(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool jalr) {
    uint32_t sp_before = cpu->gpr[29];
    cpu->pc = 0;
    if (!g_overlay_loader_active || !g_overlay_hooks.call_native(cpu, target)) {
        bool inline_ok;
        if (jalr) {
            inline_ok = is_local_dirty_target(target);
        } else {
            uint32_t p = target & 0x1FFFFFFF;
            bool ram = (target & 0x1F800000) == 0 && target < 0xC0000000;
            uint32_t w = ram ? ram_read(target & ~3u, 4) : 0;
            inline_ok = ram && (p & g_psx_ram_mask) > 0xFFFF && dirty_ram_is_dirty(target) &&
                        dirty_ram_word_looks_decodable(w) && w != 0xFFFFFFFF && w != 0xFFFFFFFD;
        }
        if (inline_ok) {
            cpu->pc = target;
            return 1;
        }
        return dispatch_nonlocal_call(cpu, target, pc + 8, next);
    }
    if (g_psx_call_bail || cpu->pc) return 1;
    if (jalr) {
        if (psx_call_contract(cpu, pc + 8, sp_before)) return 1;
    } else if (cpu->gpr[29] != sp_before || cpu->gpr[31] != pc + 8) {
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(pc + 8, sp_before, cpu->gpr[31], cpu->gpr[29]);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    cpu->pc = pc + 8;
    if (dirty_ram_pump_boundary(cpu, pc + 8, 5)) return 1;
    cpu->pc = 0;
    *next = pc + 8;
    return 0;
}

int call_out(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool jalr) {
    if (__builtin_expect(!callret_armed(), 1)) return call_out_body(cpu, pc, target, next, jalr);
    const uint64_t watched = callret_begin(cpu, pc, target);
    const int r = call_out_body(cpu, pc, target, next, jalr);
    if (watched) {
        const uint32_t resumed = r ? cpu->pc : *next;
        const uint32_t saved = cpu->pc;
        cpu->pc = resumed;
        callret_end(watched, cpu, resumed == target && r ? 3 : resumed == pc + 8 ? 1 : 2);
        cpu->pc = saved;
    }
    return r;
}

int branch(CPUState* cpu, uint32_t pc, uint32_t target, bool taken) {
    int r = exec_delay_slot(cpu, pc + 4, taken ? target : pc + 8, taken);
    if (r) return r;
    cpu->pc = taken ? target : pc + 8;
    return 1;
}
}  // namespace

void traps_commit_delayed_load(CPUState* cpu) {
    if (cpu->ld_pend_reg) cpu->gpr[cpu->ld_pend_reg & 31] = cpu->ld_pend_value;
    cpu->ld_pend_reg = 0;
    cpu->ld_pend_age = 0;
    cpu->gpr[0] = 0;
}

namespace {
// One instruction; inlined into the load-delay bookkeeping around it, which runs every step.
__attribute__((always_inline)) inline int step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if ((pc & 3) == 0 && phys < g_psx_ram_size) {
        uint32_t wi = phys >> 2;
        uint32_t bitm = 1u << (wi & 31);
        if (!(g_dirty_ram_exec_pc_bitmap[wi >> 5] & bitm)) {
            g_dirty_ram_exec_pc_bitmap[wi >> 5] |= bitm;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
        }
    }
    *next = pc + 4;
    if (g_psx_cpu_step_boundary_callback) psx_cpu_step_boundary_fn(cpu, pc);
    static const int icache = psx_icache_enabled();
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && icache && !g_ls_replay_active) psx_icache_fetch_miss(cpu, pc);

    const uint32_t op = op_of(word);
    if (op < 32 || op > 38) charge_step(cpu, word);

    uint32_t* r = cpu->gpr;
    const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    const uint32_t vs = r[rs], vt = r[rt];
    int result = 0;

    switch (op) {
        case 0: {
            const uint32_t f = fn_of(word), sa = (word >> 6) & 31;
            switch (f) {
                case 0: r[rd] = vt << sa; break;
                case 2: r[rd] = vt >> sa; break;
                case 3: r[rd] = uint32_t(int32_t(vt) >> sa); break;
                case 4: r[rd] = vt << (vs & 31); break;
                case 6: r[rd] = vt >> (vs & 31); break;
                case 7: r[rd] = uint32_t(int32_t(vt) >> (vs & 31)); break;
                case 8:
                case 9: {
                    if (vs & 3) return address_error(cpu, pc, vs, 4);
                    if (f == 9 && rd) r[rd] = pc + 8;
                    r[0] = 0;
                    int d = exec_delay_slot(cpu, pc + 4, vs, 1);
                    if (d) return d;
                    if (f == 9 && rd == 31 && !g_precise_mode && !in_span(pc)) return call_out(cpu, pc, vs, next, true);
                    if (f == 9 && rd == 31 && callret_armed()) callret_begin(cpu, pc, vs);
                    cpu->pc = vs;
                    return 1;
                }
                case 12:
                    cpu->pc = pc;
                    psx_syscall(cpu, (word >> 6) & 0xFFFFF);
                    return cpu->pc != 0 ? 1 : 0;
                case 13:
                    if ((cop0_slot.active && cop0_slot.slot_pc == pc) || !psx_break_enter_guest_vector(cpu, pc))
                        psx_break(cpu, (word >> 6) & 0xFFFFF, pc);
                    return 1;
                case 16:
                    psx_muldiv_stall(cpu);
                    r[rd] = cpu->hi;
                    break;
                case 17: cpu->hi = vs; break;
                case 18:
                    psx_muldiv_stall(cpu);
                    r[rd] = cpu->lo;
                    break;
                case 19: cpu->lo = vs; break;
                case 24: {
                    int64_t p = int64_t(int32_t(vs)) * int64_t(int32_t(vt));
                    cpu->lo = uint32_t(p);
                    cpu->hi = uint32_t(uint64_t(p) >> 32);
                    psx_muldiv_set(cpu, psx_mult_latency_s(vs));
                    psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
                    break;
                }
                case 25: {
                    uint64_t p = uint64_t(vs) * uint64_t(vt);
                    cpu->lo = uint32_t(p);
                    cpu->hi = uint32_t(p >> 32);
                    psx_muldiv_set(cpu, psx_mult_latency_u(vs));
                    psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
                    break;
                }
                case 26:
                    if (vt == 0) {
                        cpu->lo = int32_t(vs) >= 0 ? 0xFFFFFFFF : 1;
                        cpu->hi = vs;
                    } else if (vs == 0x80000000 && vt == 0xFFFFFFFF) {
                        cpu->lo = 0x80000000;
                        cpu->hi = 0;
                    } else {
                        cpu->lo = uint32_t(int32_t(vs) / int32_t(vt));
                        cpu->hi = uint32_t(int32_t(vs) % int32_t(vt));
                    }
                    psx_muldiv_set(cpu, 37);
                    psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
                    break;
                case 27:
                    if (vt == 0) {
                        cpu->lo = 0xFFFFFFFF;
                        cpu->hi = vs;
                    } else {
                        cpu->lo = vs / vt;
                        cpu->hi = vs % vt;
                    }
                    psx_muldiv_set(cpu, 37);
                    psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
                    break;
                case 32:
                case 33: r[rd] = vs + vt; break;
                case 34:
                case 35: r[rd] = vs - vt; break;
                case 36: r[rd] = vs & vt; break;
                case 37: r[rd] = vs | vt; break;
                case 38: r[rd] = vs ^ vt; break;
                case 39: r[rd] = ~(vs | vt); break;
                case 42: r[rd] = int32_t(vs) < int32_t(vt) ? 1 : 0; break;
                case 43: r[rd] = vs < vt ? 1 : 0; break;
                default: return 0;  // unassigned SPECIAL functions execute as no-ops
            }
            r[0] = 0;
            if (g_pgxp_active && (f <= 7 || f >= 32 || (f >= 16 && f <= 19))) {
                // Shifts pass rt and the amount, HI/LO moves the moved value twice, SLT nothing.
                uint32_t res = r[rd], a = vs, b = vt;
                if (f <= 7) {
                    a = vt;
                    b = f < 4 ? sa : vs;
                } else if (f <= 19) {
                    res = f == 17 ? cpu->hi : f == 19 ? cpu->lo : res;
                    a = b = res;
                } else if (f == 42 || f == 43) {
                    a = b = 0;
                }
                psx_pgxp_alu(cpu, word, res, a, b);
            }
            return 0;
        }
        case 1: {
            bool link = rt == 16 || rt == 17;
            if (rt != 0 && rt != 1 && !link) return refuse(pc, word, "REGIMM rt");
            bool taken = (rt & 1) ? int32_t(vs) >= 0 : int32_t(vs) < 0;
            if (link) {
                r[31] = pc + 8;
                r[0] = 0;
            }
            return branch(cpu, pc, pc + 4 + (simm(word) << 2), taken);
        }
        case 2:
        case 3: {
            uint32_t target = ((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
            if (op == 2) return branch(cpu, pc, target, true);
            r[31] = pc + 8;
            int d = exec_delay_slot(cpu, pc + 4, target, 1);
            if (d) return d;
            if (g_precise_mode || in_span(pc)) {
                if (callret_armed()) callret_begin(cpu, pc, target);
                cpu->pc = target;
                return 1;
            }
            return call_out(cpu, pc, target, next, false);
        }
        case 4: return branch(cpu, pc, pc + 4 + (simm(word) << 2), vs == vt);
        case 5: return branch(cpu, pc, pc + 4 + (simm(word) << 2), vs != vt);
        case 6: return branch(cpu, pc, pc + 4 + (simm(word) << 2), int32_t(vs) <= 0);
        case 7: return branch(cpu, pc, pc + 4 + (simm(word) << 2), int32_t(vs) > 0);
        case 8:
        case 9: r[rt] = vs + simm(word); break;
        case 10: r[rt] = int32_t(vs) < int32_t(simm(word)) ? 1 : 0; break;
        case 11: r[rt] = vs < simm(word) ? 1 : 0; break;
        case 12: r[rt] = vs & (word & 0xFFFF); break;
        case 13: r[rt] = vs | (word & 0xFFFF); break;
        case 14: r[rt] = vs ^ (word & 0xFFFF); break;
        case 15: r[rt] = (word & 0xFFFF) << 16; break;
        case 16: {
            if (rs == 0 || rs == 2) {
                r[rt] = cpu->cop0[rd];
                r[0] = 0;
                cpu->load_last_reg = uint8_t(rt);
                cpu->load_last_credit = 0;
                psx_pgxp_alu(cpu, word, r[rt], 0, 0);
                return 0;
            }
            if (rs == 4 || rs == 6) {
                if (rd == COP0_CAUSE)
                    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x300u) | (vt & 0x300);
                else
                    cpu->cop0[rd] = vt;
                if (rd == COP0_SR || rd == COP0_CAUSE) software_interrupt_check(cpu, pc, &result);
                return result;
            }
            if (rs == 16 && fn_of(word) == 16) {
                uint32_t& sr = cpu->cop0[COP0_SR];
                sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
                psx_rfe_mark_escape();
                return 0;
            }
            return refuse(pc, word, "COP0 op");
        }
        case 18: {
            uint32_t moved = vt;
            if (word & (1u << 25)) {
                gte_execute(cpu, word & 0x1FFFFFF);
            } else if (rs == 0 || rs == 2) {
                psx_gte_read(cpu, rt);
                moved = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
                r[rt] = moved;
                r[0] = 0;
            } else if (rs == 4 || rs == 6) {
                psx_gte_stall(cpu);
                if (rs == 4)
                    gte_write_data(cpu, rd, vt);
                else
                    gte_write_ctrl(cpu, rd, vt);
            } else {
                return refuse(pc, word, "COP2 op");
            }
            psx_pgxp_cop2(cpu, word, moved, 0);
            return 0;
        }
        case 32:
        case 36: {
            uint32_t addr = vs + simm(word);
            uint32_t v;
            if (byte_fast_path(addr)) {
                charge_fast_byte_load(cpu, rs, rt);
                v = ram_read(addr, 1);
            } else {
                v = psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF;
            }
            r[rt] = op == 32 ? uint32_t(int32_t(int8_t(v))) : v;
            r[0] = 0;
            psx_pgxp_load(cpu, word, addr, r[rt]);
            return 0;
        }
        case 33:
        case 34:
        case 35:
        case 37:
        case 38: {
            uint32_t addr = vs + simm(word);
            int width = (op == 37 || op == 33) ? 2 : 4;
            bool unaligned_ok = op == 34 || op == 38;
            if (!unaligned_ok && (addr & uint32_t(width - 1))) return address_error(cpu, pc, addr, 4);
            uint32_t a = unaligned_ok ? (addr & ~3u) : addr;
            uint32_t v;
            if (ram_fast_path(a)) {
                v = ram_read(a, width);
                if (psx_load_delay_enabled()) charge_fast_load(cpu, rs, rt);
            } else {
                v = width == 2 ? psx_cyc_load_half_slow(cpu, a, rt, 1u << rs) & 0xFFFF
                               : psx_cyc_load_word_slow(cpu, a, rt, 1u << rs);
            }
            uint32_t base = (cpu->ld_pend_reg && cpu->ld_pend_reg == rt) ? cpu->ld_pend_value : vt;
            uint32_t sh = (addr & 3) * 8;
            switch (op) {
                case 34: r[rt] = (base & (0x00FFFFFFu >> sh)) | (v << (24 - sh)); break;
                case 38: r[rt] = (base & ~(0xFFFFFFFFu >> sh)) | (v >> sh); break;
                case 33: r[rt] = uint32_t(int32_t(int16_t(v))); break;
                default: r[rt] = v; break;
            }
            r[0] = 0;
            psx_pgxp_load(cpu, word, addr, r[rt]);
            return 0;
        }
        case 40:
        case 41:
        case 42:
        case 43:
        case 46: {
            uint32_t addr = vs + simm(word);
            g_debug_last_store_pc = pc;
            if (op == 40) {
                cpu->write_byte(addr, vt & 0xFF);
            } else if (op == 41) {
                if (addr & 1) return address_error(cpu, pc, addr, 5);
                cpu->write_half(addr, vt & 0xFFFF);
            } else if (op == 43) {
                if (addr & 3) return address_error(cpu, pc, addr, 5);
                cpu->write_word(addr, vt);
            } else {
                uint32_t a = addr & ~3u, sh = (addr & 3) * 8;
                uint32_t mem = cpu->read_word(a);
                if (op == 42)
                    mem = (mem & ~(0xFFFFFFFFu >> (24 - sh))) | (vt >> (24 - sh));
                else
                    mem = (mem & ~(0xFFFFFFFFu << sh)) | (vt << sh);
                cpu->write_word(a, mem);
            }
            psx_pgxp_store(cpu, word, addr, op == 40 ? (vt & 0xFF) : op == 41 ? (vt & 0xFFFF) : vt);
            return 0;
        }
        case 50: {
            uint32_t addr = vs + simm(word);
            psx_gte_stall(cpu);
            const uint32_t loaded = psx_cyc_lwc2_read(cpu, addr);
            gte_write_data(cpu, rt, loaded);
            psx_pgxp_cop2(cpu, word, loaded, addr);
            return 0;
        }
        case 58: {
            uint32_t addr = vs + simm(word);
            psx_gte_stall(cpu);
            const uint32_t stored = gte_read_data(cpu, rt);
            cpu->write_word(addr, stored);
            gte_precision_store_word(addr, rt);
            psx_pgxp_cop2(cpu, word, stored, addr);
            return 0;
        }
        default: return refuse(pc, word, "primary opcode");
    }
    // Immediate ALU group: rs and the immediate (sign-extended for the arithmetic forms), nothing for SLTI/SLTIU.
    r[0] = 0;
    if (g_pgxp_active) {
        const bool slt = op == 10 || op == 11;
        const uint32_t imm = op >= 12 ? (word & 0xFFFF) : uint32_t(simm(word));
        psx_pgxp_alu(cpu, word, r[rt], slt ? 0 : vs, slt ? 0 : imm);
    }
    return 0;
}
}  // namespace

int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched) {
    (void)unpatched;
    return step(cpu, pc, word, next);
}

namespace {
// One instruction with the load-delay bookkeeping around it.
__attribute__((always_inline)) inline int context_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (cpu->ld_pend_reg) {
        if (cpu->ld_pend_age == 0) {
            cpu->ld_pend_age = 1;
        } else {
            traps_commit_delayed_load(cpu);
        }
    }
    const uint32_t rs_before = cpu->gpr[rs_of(word)];
    const uint32_t rt_before = cpu->gpr[rt_of(word)];
    const bool load = mips_decode::is_delayed_load(word, cpu->cop0[COP0_SR]);
    const uint32_t rt = rt_of(word);
    const uint32_t old = cpu->gpr[rt];
    int r = step(cpu, pc, word, next);
    if (g_unsupported_seen) return r;
    if (load) {
        if (r) return r;
        const uint32_t loaded = cpu->gpr[rt];
        cpu->gpr[rt] = old;
        if (cpu->ld_pend_reg && cpu->ld_pend_reg != rt) traps_commit_delayed_load(cpu);
        cpu->gpr[rt] = old;
        cpu->ld_pend_reg = rt;
        cpu->ld_pend_value = loaded;
        cpu->ld_pend_age = 0;
        return 0;
    }
    // Only a pending load can be cancelled; most steps have none and skip the decode.
    if (cpu->ld_pend_reg && mips_decode::written_register(word, rs_before, rt_before) == cpu->ld_pend_reg) {
        cpu->ld_pend_reg = 0;
        cpu->ld_pend_age = 0;
    }
    return r;
}

// The dispatcher's fetch: the reference profile's cached word, else guest RAM, else the bus.
__attribute__((always_inline)) inline uint32_t dispatch_fetch(CPUState* cpu, uint32_t pc) {
    uint32_t cached;
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &cached)) return cached;
    if ((pc & 0x1F800000) == 0 && pc < 0xC0000000) return ram_read(pc & ~3u, 4);
    return cpu->read_word(pc & ~3u);
}
}  // namespace

int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_delay_slot,
                             uint32_t branch_target, uint32_t taken) {
    (void)in_delay_slot;
    (void)branch_target;
    (void)taken;
    return context_step(cpu, pc, word, next);
}

int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, uint32_t taken) {
    uint32_t word = fetch_word(cpu, slot_pc);
    uint32_t op = op_of(word);
    if ((op >= 1 && op <= 7) || (op == 0 && (fn_of(word) == 8 || fn_of(word) == 9))) {
        refuse(slot_pc, word, "control-transfer in delay slot");
        return 0;
    }
    uint64_t taken_before = g_slice_irq_taken;
    cop0_slot = {slot_pc, target, taken, 1};
    uint32_t next = slot_pc + 4;
    cpu->pc = 0;
    int r = context_step(cpu, slot_pc, word, &next);
    ++g_dirty_ram_insns_run;
    cop0_slot.active = 0;
    if (g_unsupported_seen) return 0;
    if (g_slice_irq_taken != taken_before) return 1;
    // An exception raised by the slot instruction (address error, trap into the guest vector)
    // wins over the branch: the vector must not be overwritten by the branch target.
    if (r && cpu->pc) return 2;
    return 0;
}

int exec_run_straight(CPUState* cpu, uint32_t* pc_io, uint32_t* word_io, uint32_t* next, uint32_t ret, bool single,
                      uint64_t insns_at_entry, uint64_t guard, uint64_t* n) {
    uint32_t pc = *pc_io, word = *word_io;
    if (single) return context_step(cpu, pc, word, next);
    uint64_t run = *n;
    // The count at which the instruction just run would leave the dispatcher at its guard.
    const uint64_t last = insns_at_entry + guard - 1;
    for (;;) {
        const int r = context_step(cpu, pc, word, next);
        const uint32_t npc = *next;
        // Anything the dispatcher acts on after an instruction ends the run with that instruction;
        // a ret of 0 needs no test of its own, as the low 64 KiB stop it.
        if (r || g_unsupported_seen || g_dirty_ram_insns_run >= last || (word & 0xFFE00000u) == 0x40800000u ||
            npc == ret || (npc & 0x1FFFFFFF) < 0x10000 || (npc >> 12) != (pc >> 12)) {
            *pc_io = pc;
            *word_io = word;
            *n = run;
            return r;
        }
        ++g_dirty_ram_insns_run;
        run = g_dirty_ram_insns_run - insns_at_entry;
        pc = npc;
        word = dispatch_fetch(cpu, pc);
        *next = pc + 4;
    }
}
