// One guest instruction into C: loads, stores, ALU and multiply steps, coprocessor words, branches
// and jumps, each leaving the CPU record as the interpreter would.
#include "tools/shardc/function_emitter.h"

#include <algorithm>

#include "psx/mips_decode.h"

namespace shardc {

using namespace mips_decode;

void FunctionEmitter::instruction(uint32_t pc, bool slot) {
    const uint32_t w = word(pc);
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w), f = fn_of(w);
    const uint32_t imm = simm(w), uimm = w & 0xFFFF;
    line(format("/* %08X: %08X */", pc, w));
    // Words the interpreter handles itself: BREAK leaves before the instruction's own steps.
    if (op == 0 && f == 13) {
        leave_to(pc);
        return;
    }
    clamp(pc, w);
    hook(pc, w);
    age_step();
    if (opt_.timing && !counted_pass_) fetch_point(pc);
    if (!opt_.timing)
        owed_ += instruction_cost(w);
    else if (op < 32 || op > 38) {
        step_charge(w);
        reach_clock_if_due(pc);
    }
    if (op >= 32 && op <= 38) {
        load(pc, w, slot);
    } else if (op == 0) {
        special(pc, w, slot);
        return;
    } else if (op == 1 || (op >= 2 && op <= 7)) {
        branch(pc, w);
        return;
    } else if (op >= 8 && op <= 15) {
        const std::string s = reg(rs);
        // At an immediate site the operand is the selected value, read when the word runs.
        const ImmediateSite* site = immediate_site(pc, w);
        const std::string si = site ? "(uint32_t)(int32_t)(int16_t)im" : format("0x%08Xu", imm);
        const std::string ui = site ? "im" : format("0x%04Xu", uimm);
        std::string v;
        switch (op) {
            case 8:
            case 9: v = s + " + " + si; break;
            case 10: v = "(int32_t)" + s + " < (int32_t)" + si + " ? 1u : 0u"; break;
            case 11: v = s + " < " + si + " ? 1u : 0u"; break;
            case 12: v = s + " & " + ui; break;
            case 13: v = s + " | " + ui; break;
            case 14: v = s + " ^ " + ui; break;
            default: v = site ? std::string("im << 16") : format("0x%08Xu", uimm << 16); break;
        }
        if (site) {
            std::string table;
            for (uint32_t k = 0; k < 16; ++k) {
                const uint32_t value = k >= 1 && k <= site->values.size() ? uint16_t(site->values[k - 1]) : uimm;
                table += format("%s0x%04Xu", k ? ", " : "", value);
            }
            line("{ static const uint16_t sel_imm[16] = {" + table + "};");
            const char* select = "((int (*)(int))S[PSX_SLOT_MOD_IMMEDIATE_SELECT])";
            line(format("  const uint32_t im = sel_imm[(uint32_t)%s(%u) & 15u];", select, site->group));
        }
        if (op == 8) {
            line("{ int64_t s = (int64_t)(int32_t)" + s + " + (int32_t)" + si + ";");
            line("  if (s < INT32_MIN || s > INT32_MAX) " + raise(pc, 12, op, slot));
            if (rt) line(format("  %s = (uint32_t)s;", reg(rt).c_str()));
            cancel(rt);
            line("}");
        } else if (rt) {
            line(format("%s = %s;", reg(rt).c_str(), v.c_str()));
            cancel(rt);
        }
        if (site) line("}");
    } else if (op == 16) {
        cop0(pc, w);
    } else if (op == 18) {
        require_cu2(pc, slot);
        cop2(w);
    } else if (op >= 40 && op <= 46) {
        store(pc, w, slot);
        cache_unknown();
    } else if (op == 50 && opt_.timing) {
        require_cu2(pc, slot);
        lwc2_timed(rs, rt, imm);
    } else if (op == 58 && opt_.timing) {
        require_cu2(pc, slot);
        swc2_timed(pc, rs, rt, imm);
        cache_unknown();
    } else if (op == 50) {
        require_cu2(pc, slot);
        sync();
        clock_now();
        line(format("{ uint32_t a = %s + 0x%08Xu;", reg(rs).c_str(), imm));
        line(format("  F = ((psx_lwc2_site_fn)S[PSX_SLOT_LWC2_SITE])(c, a, %u); }", rt));
        fresh(true);
    } else if (op == 58) {
        require_cu2(pc, slot);
        sync();
        clock_now();
        line(format("{ uint32_t a = %s + 0x%08Xu; note_store(0x%08Xu);", reg(rs).c_str(), imm, pc));
        line("  ((psx_gte_stall_fn)S[PSX_SLOT_GTE_STALL])(c);");
        line(format("  c->write_word(a, ((psx_gte_read_fn)S[PSX_SLOT_GTE_READ_DATA])(c, %u));", rt));
        line(format("  ((psx_gte_precision_store_fn)S[PSX_SLOT_GTE_PRECISION_STORE])(a, %u);", rt));
        line("  F = gte_record(c, a); }");
        fresh(true);
        cache_unknown();
    }
    if (!slot) go_on(pc, pc + 4);
}

void FunctionEmitter::step_charge(uint32_t w) {
    const uint8_t roles = roles_of(w);
    std::set<uint32_t> clear;
    if (roles & kRoleRs) clear.insert(rs_of(w));
    if (roles & kRoleRt) clear.insert(rt_of(w));
    if (roles & kRoleRd) clear.insert(rd_of(w));
    if (roles & kRoleR31) clear.insert(31);
    if (!dcopy_) {
        issue();
        for (uint32_t r : clear) cv_.k[r] = 0;
        rotate();
        return;
    }
    line("{ uint8_t* k = &K.k[K.reg]; if (*k) --*k; else ++cyc; }");
    std::string s;
    for (uint32_t r : clear) s += format(" K.k[%u] = 0;", r);
    if (!s.empty()) line(s.substr(1));
    // With no load since a rotation that found none last, another one writes what is there.
    if (rotated_) return;
    if (last32_)
        line("K.k[32] = (uint8_t)K.last_credit; K.prev = 32;");
    else
        line("{ uint32_t last = K.last; K.k[last] = (uint8_t)K.last_credit; K.prev = last; K.reg |= last & 31; "
             "K.last = 32; }");
    rotated_ = last32_;
    last32_ = true;
}

void FunctionEmitter::read(uint32_t op, uint32_t rt, uint32_t rs, const char* a, const char* lanes) {
    const unsigned width = op == 32 || op == 36 ? 1 : op == 33 || op == 37 ? 2 : 4;
    const char* direct = width == 1 ? "fram[(%s) & fmask]"
                         : width == 2 ? "*(const u16a*)(fram + ((%s) & fmask))"
                                      : "*(const u32a*)(fram + ((%s) & fmask))";
    const std::string ram = format(direct, a);
    const char* slot_name = width == 1 ? "PSX_SLOT_LOAD_BYTE" : width == 2 ? "PSX_SLOT_LOAD_HALF" : "PSX_SLOT_LOAD_WORD";
    if (!opt_.timing) {
        const char* bus = width == 1 ? "bus_byte" : width == 2 ? "bus_half" : "bus_word";
        // A KSEG0 address inside RAM is read at its offset with one test; RAM's other addresses
        // take the general test. Told likely, gcc keeps the read in the loop's straight line.
        const char* kseg0 = width == 1 ? "fram[t]" : width == 2 ? "*(const u16a*)(fram + t)" : "*(const u32a*)(fram + t)";
        line(format("  { uint32_t t = (%s) - 0x80000000u; if (SHARD_LIKELY(t < fsz)) xv = %s;", a, kseg0));
        line(format("  else if (fdir && in_ram(%s)) xv = %s;", a, ram.c_str()));
        line("  else {");
        // The runtime's path owes the cycles so far; the direct paths leave them owed, and this
        // one takes them back off, so that cyc plus owed_ is the count on every path.
        const uint32_t owed = owed_;
        sync();
        line(format("    xv = %s(c, %s, %u, %u);", bus, a, rt, rs));
        fresh();
        if (owed) line(format("    cyc = 0u - %uu;", owed));
        owed_ = owed;
        line("  } }");
        return;
    }
    // The plain rule applies while the load's cycles stay short of the next device service,
    // which the runtime's path would otherwise serve before the read.
    settle_cycles();
    const uint32_t n = ++transfers_;
    // The offset of a KSEG0 address in the first 2 MiB of RAM (every RAM size has them) needs
    // no mask, and the compiler drops the test where it can bound the address.
    line(format("  if (cyc < fld && ((xt = (%s) - 0x80000000u) < 0x200000u || (in_ram(%s) && ((xt = (%s) & fmask), 1)))) {",
                a, a, a));
    const Credit before = cv_;
    if (dcopy_)
        line(format("    ram_load_timing(&K, &cyc, %u, %u, fpen);", rt, rs));
    else
        load_credits(rt, rs);
    const char* at = width == 1 ? "fram[xt]" : width == 2 ? "*(const u16a*)(fram + xt)" : "*(const u32a*)(fram + xt)";
    line(format("    xv = %s;", at));
    const Credit after = cv_;
    const uint32_t owed = owed_;
    cv_ = before;
    owed_ = 0;
    line("  } else {");
    if (dcopy_) {
        out_ += format("D%u:;\n", n);
        // The console's bus charges a RAM load a fixed time while its write queue has drained; the
        // static copy comes here too, its credits in K.
        if (!lanes) {
            line(format("  if (cyc < fcl && ((xt = (%s) - 0x80000000u) < 0x200000u || (in_ram(%s) && ((xt = (%s) & fmask), 1)))) {",
                        a, a, a));
            line(format("    console_ram_load_timing(&K, &cyc, %u, %u, F->console_bus, fclk);", rt, rs));
            line(format("    xv = %s;", at));
            line("  } else {");
        }
        sync();
        const std::string place = device_load_place();
        if (lanes)
            line(format("    xv = timed_lanes(c, %s, %s, %u, %u, %s);", a, lanes, rt, rs, place.c_str()));
        else
            line(format("    xv = timed_load(c, %s, %s, %u, %u, %s);", slot_name, a, rt, rs, place.c_str()));
        // A load leaves the instruction cache as it was.
        const uint32_t fetched = last_fetch_;
        fresh();
        last_fetch_ = fetched;
        if (!lanes) line("  }");
    } else {
        // What the runtime leaves is not what this copy assumes from here on: the dynamic copy
        // makes the load and goes on.
        materialize();
        line(format("    goto D%u;", n));
    }
    line("  }");
    cv_ = after;
    owed_ = owed;
    forget_rotation();
}

std::string FunctionEmitter::device_load_place() {
    // The bus reads the target of a JR or JALR right after the load, or after a delay slot's way,
    // off the record's registers. A word past the function may be anything (data beside the code,
    // which names no shard), so it is taken for such a jump.
    const auto jumps_by_register = [&](uint32_t p) {
        if (!own_word(p)) return true;
        const uint32_t w = word(p);
        return op_of(w) == 0 && (fn_of(w) == 8 || fn_of(w) == 9);
    };
    if (!slot_next_.empty() || jumps_by_register(load_pc_ + 4) || jumps_by_register(load_pc_ + 8)) {
        std::string s;
        for (uint32_t r = 1; r < 32; ++r)
            if (used_[r]) s += format("c->gpr[%u] = r%u; ", r, r);
        if (!s.empty()) line("    " + s);
    }
    return format("0x%08Xu, ", load_pc_) + (slot_next_.empty() ? format("0x%08Xu", load_pc_ + 4) : slot_next_);
}

void FunctionEmitter::load(uint32_t pc, uint32_t w, bool slot) {
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
    const bool delayed = rt != 0;
    load_pc_ = pc;
    if (counted_pass_) {
        // Timing mode: the plain rule's charges, known while the code is generated.
        if (opt_.timing) {
            counting_->loads = true;
            counting_->before_load = std::max(counting_->before_load, owed_);
            load_credits(rt, rs);
        }
        // Proven aligned KSEG0 RAM: the read goes straight into the pending value, in one
        // statement (tcc keeps every local in memory).
        if (!delayed) return;
        const std::string a = simm(w) ? format("%s + 0x%08Xu", reg(rs).c_str(), simm(w)) : reg(rs);
        // An address that is a register the pass leaves alone plus an offset the proof bounds may
        // be added in 64 bits (the proof rules out a 32-bit wrap): gcc then adds the register to
        // RAM's base once for the loop, and the chain of a pass is the offset alone.
        std::string at = "(SHARD_KSEG0_RAM + (" + a + " - SHARD_KSEG0_BASE))";
        const auto base = counting_->load_base.find(pc);
        if (base != counting_->load_base.end()) at = "SHARD_KSEG0_BASED(" + reg(base->second) + ", " + a + ")";
        std::string v;
        switch (op) {
            case 32: v = "(uint32_t)(int32_t)(int8_t)*(const uint8_t*)" + at; break;
            case 36: v = "*(const uint8_t*)" + at; break;
            case 33: v = "(uint32_t)(int32_t)(int16_t)*(const u16a*)" + at; break;
            case 37: v = "*(const u16a*)" + at; break;
            default: v = "*(const u32a*)" + at; break;
        }
        delay(rt, v);
        return;
    }
    if (simm(w))
        line(format("{ xa = %s + 0x%08Xu;", reg(rs).c_str(), simm(w)));
    else
        line(format("{ xa = %s;", reg(rs).c_str()));
    switch (op) {
        case 32:
            read(op, rt, rs, "xa");
            line("  xv = (uint32_t)(int32_t)(int8_t)(xv & 0xFFu);");
            break;
        case 36:
            read(op, rt, rs, "xa");
            // The plain paths read zero-extended; the runtime's timed path may not.
            if (opt_.timing) line("  xv &= 0xFFu;");
            break;
        case 33:
        case 37:
            line("  if (xa & 1) " + adr_err(pc, "xa", 4, op, slot));
            read(op, rt, rs, "xa");
            if (op == 33)
                line("  xv = (uint32_t)(int32_t)(int16_t)(xv & 0xFFFFu);");
            else if (opt_.timing)
                line("  xv &= 0xFFFFu;");
            break;
        case 35:
            line("  if (xa & 3) " + adr_err(pc, "xa", 4, op, slot));
            read(op, rt, rs, "xa");
            break;
        default: {
            read(35, rt, rs, "xa & ~3u", op == 34 ? "(xa & 3) + 1u" : "4u - (xa & 3)");
            line(format("  { uint32_t m = xv, sh = (xa & 3) * 8, base = %s;", merge_base(rt).c_str()));
            if (op == 34)
                line("    xv = (base & (0x00FFFFFFu >> sh)) | (m << (24 - sh)); }");
            else
                line("    xv = (base & ~(0xFFFFFFFFu >> sh)) | (m >> sh); }");
        }
    }
    if (delayed) delay(rt, "xv");
    line("}");
}

void FunctionEmitter::store(uint32_t pc, uint32_t w, bool slot) {
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
    const std::string t = reg(rt);
    // Without the console's timing a plain RAM store changes nothing the runtime would see
    // before the shard next calls it, so its cycles need not reach the clock first. With it the
    // record says where the shard may do as the interpreter's store would (fst), the console bus's
    // queue included, while the store's wait stays short of the next device service.
    const bool direct = !opt_.lockstep && (op == 40 || op == 41 || op == 43);
    const bool timed = direct && opt_.timing;
    // The dynamic copy takes over from the middle of a timed store: its address is in xa.
    const char* a = timed ? "xa" : "a";
    if (timed)
        line(format("{ xa = %s + 0x%08Xu; note_store(0x%08Xu);", reg(rs).c_str(), simm(w), pc));
    else
        line(format("{ uint32_t a = %s + 0x%08Xu; note_store(0x%08Xu);", reg(rs).c_str(), simm(w), pc));
    if (op == 41) line(format("  if (%s & 1) ", a) + adr_err(pc, a, 5, op, slot));
    if (op == 43) line(format("  if (%s & 3) ", a) + adr_err(pc, a, 5, op, slot));
    const uint32_t n = timed ? ++transfers_ : 0;
    const Credit before = cv_;
    if (direct) {
        settle_cycles();
        line(format("  { uint32_t p = %s & fmask;", a));
        line(format(timed ? "  if (cyc < fsq && plain_store(F, c, %s, p)) {" : "  if (plain_store(F, c, %s, p)) {", a));
        if (timed) line("    if (fst == 2u) queue_store(F->console_bus, fclk, &cyc);");
        switch (op) {
            case 40: line(format("    ((uint8_t*)fram)[p] = (uint8_t)%s;", t.c_str())); break;
            case 41: line(format("    *(u16a*)((uint8_t*)fram + p) = (uint16_t)%s;", t.c_str())); break;
            default: line(format("    *(u32a*)((uint8_t*)fram + p) = %s;", t.c_str()));
        }
        line("    ++*F->store_count;");
        line("  } else {");
        if (timed && !dcopy_) {
            // The runtime's store leaves the credits to K: the dynamic copy makes it and goes on.
            materialize();
            line(format("    goto D%u;", n));
            line("  } }");
            line("}");
            cv_ = before;
            return;
        }
        if (timed) out_ += format("D%u:;\n", n);
    }
    sync();
    switch (op) {
        case 40: line(format("  c->write_byte(%s, %s);", a, t.c_str())); break;
        case 41: line(format("  c->write_half(%s, %s);", a, t.c_str())); break;
        case 43: line(format("  c->write_word(%s, %s);", a, t.c_str())); break;
        default:
            // An I/O register takes the bus word the store drives, not a merge with a read-back;
            // RAM and the scratchpad skip the call.
            if (op == 42) {
                line(format("  { uint32_t al = a & ~3u, sh = (a & 3) * 8, bus = %s >> (24 - sh);", t.c_str()));
                line("    if (!(io_word(al) && ((psx_store_lanes_fn)S[PSX_SLOT_STORE_LANES])(al, bus, 0xFu >> (3 - (a & 3))))) {");
                line("      uint32_t m = c->read_word(al);");
                line("      c->write_word(al, (m & ~(0xFFFFFFFFu >> (24 - sh))) | bus); } }");
            } else {
                line(format("  { uint32_t al = a & ~3u, sh = (a & 3) * 8, bus = %s << sh;", t.c_str()));
                line("    if (!(io_word(al) && ((psx_store_lanes_fn)S[PSX_SLOT_STORE_LANES])(al, bus, (0xFu << (a & 3)) & 0xFu))) {");
                line("      uint32_t m = c->read_word(al);");
                line("      c->write_word(al, (m & ~(0xFFFFFFFFu << sh)) | bus); } }");
            }
    }
    fresh();
    if (direct) line("  } }");
    line("}");
}

void FunctionEmitter::special(uint32_t pc, uint32_t w, bool slot) {
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w), f = fn_of(w), sa = sa_of(w);
    const std::string s = reg(rs), t = reg(rt);
    if ((f == 16 || f == 18) && opt_.timing) muldiv_stall();
    std::string v;
    switch (f) {
        case 0: v = format("%s << %u", t.c_str(), sa); break;
        case 2: v = format("%s >> %u", t.c_str(), sa); break;
        case 3: v = format("(uint32_t)((int32_t)%s >> %u)", t.c_str(), sa); break;
        case 4: v = format("%s << (%s & 31)", t.c_str(), s.c_str()); break;
        case 6: v = format("%s >> (%s & 31)", t.c_str(), s.c_str()); break;
        case 7: v = format("(uint32_t)((int32_t)%s >> (%s & 31))", t.c_str(), s.c_str()); break;
        case 16: v = "c->hi"; break;
        case 18: v = "c->lo"; break;
        case 33: v = format("%s + %s", s.c_str(), t.c_str()); break;
        case 35: v = format("%s - %s", s.c_str(), t.c_str()); break;
        case 36: v = format("%s & %s", s.c_str(), t.c_str()); break;
        case 37: v = format("%s | %s", s.c_str(), t.c_str()); break;
        case 38: v = format("%s ^ %s", s.c_str(), t.c_str()); break;
        case 39: v = format("~(%s | %s)", s.c_str(), t.c_str()); break;
        case 42: v = format("(int32_t)%s < (int32_t)%s ? 1u : 0u", s.c_str(), t.c_str()); break;
        case 43: v = format("%s < %s ? 1u : 0u", s.c_str(), t.c_str()); break;
        default: break;
    }
    if (!v.empty()) {
        if (rd) line(format("%s = %s;", reg(rd).c_str(), v.c_str()));
        cancel(rd);
    } else if (f == 32 || f == 34) {
        line(format("{ int64_t s = (int64_t)(int32_t)%s %c (int64_t)(int32_t)%s;", s.c_str(), f == 32 ? '+' : '-',
                    t.c_str()));
        line("  if (s < INT32_MIN || s > INT32_MAX) " + raise(pc, 12, 0, slot));
        if (rd) line(format("  %s = (uint32_t)s;", reg(rd).c_str()));
        cancel(rd);
        line("}");
    } else if (f == 17) {
        line(format("c->hi = %s;", s.c_str()));
    } else if (f == 19) {
        line(format("c->lo = %s;", s.c_str()));
    } else if (f == 24) {
        muldiv_start(format("((uint32_t (*)(uint32_t))S[PSX_SLOT_MULT_LATENCY_S])(%s)", s.c_str()));
        line(format("{ int64_t p = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s;", s.c_str(), t.c_str()));
        line("  c->lo = (uint32_t)p; c->hi = (uint32_t)((uint64_t)p >> 32); }");
    } else if (f == 25) {
        muldiv_start(format("((uint32_t (*)(uint32_t))S[PSX_SLOT_MULT_LATENCY_U])(%s)", s.c_str()));
        line(format("{ uint64_t p = (uint64_t)%s * (uint64_t)%s;", s.c_str(), t.c_str()));
        line("  c->lo = (uint32_t)p; c->hi = (uint32_t)(p >> 32); }");
    } else if (f == 26) {
        muldiv_start("37u");
        line(format("{ uint32_t n = %s, d = %s;", s.c_str(), t.c_str()));
        line("  if (d == 0) { c->lo = (int32_t)n >= 0 ? 0xFFFFFFFFu : 1u; c->hi = n; }");
        line("  else if (n == 0x80000000u && d == 0xFFFFFFFFu) { c->lo = 0x80000000u; c->hi = 0; }");
        line("  else { c->lo = (uint32_t)((int32_t)n / (int32_t)d); c->hi = (uint32_t)((int32_t)n % (int32_t)d); } }");
    } else if (f == 27) {
        muldiv_start("37u");
        line(format("{ uint32_t n = %s, d = %s;", s.c_str(), t.c_str()));
        line("  if (d == 0) { c->lo = 0xFFFFFFFFu; c->hi = n; } else { c->lo = n / d; c->hi = n % d; } }");
    } else if (f == 12) {
        sync();
        spill();
        line(format("c->pc = 0x%08Xu;", pc));
        line(format("((psx_syscall_fn)S[PSX_SLOT_SYSCALL])(c, 0x%05Xu);", (w >> 6) & 0xFFFFF));
        line("if (c->pc) return;");
        fill();
        fresh();
        cache_unknown();
    } else if (f == 8 || f == 9) {
        jump_register(pc, w);
        return;
    }
    if (!slot) go_on(pc, pc + 4);
}

// While the cycles stay short of the record's room the clock reads fclk + cyc and takes cycles
// plainly (unscaled, no service due), so the unit's step is the runtime's without its call.
void FunctionEmitter::muldiv_start(const std::string& latency) {
    if (!opt_.timing) return;
    settle_cycles();
    materialize();
    line("if (SHARD_LIKELY(cyc < room)) {");
    line("  c->muldiv_busy_until = fclk + cyc + " + latency + ";");
    line("} else {");
    sync();
    clock_now();
    line("((void (*)(CPUState*, uint32_t))S[PSX_SLOT_MULDIV_SET])(c, " + latency + ");");
    line(std::string("F = refresh(c); ") + take_record());
    line("}");
    after_unit_step();
}

// A wait that ends short of the room stays with the shard's cycles, the credit it covers taken off
// as the runtime's stall takes it; one that reaches the room goes to the runtime, whose clock
// serves the device due inside it.
void FunctionEmitter::muldiv_stall() {
    settle_cycles();
    materialize();
    line("{ const uint64_t nw = fclk + cyc, bu = c->muldiv_busy_until;");
    line("if (SHARD_LIKELY(cyc < room && (bu <= nw + 1u || bu - nw < room - cyc))) {");
    line("  if (bu == nw + 1u) { c->muldiv_busy_until = nw; }");
    line("  else if (bu > nw) { const uint32_t w = (uint32_t)(bu - nw); uint8_t* k = &K.k[K.reg]; "
         "*k = w >= *k ? 0 : (uint8_t)(*k - w); cyc += w; }");
    line("} else {");
    sync();
    clock_now();
    line("((void (*)(CPUState*))S[PSX_SLOT_MULDIV_STALL])(c);");
    line(std::string("F = refresh(c); ") + take_record());
    line("} }");
    after_unit_step();
}

void FunctionEmitter::after_unit_step() {
    serviced_ = true;
    last_fetch_ = 0;
    forget_rotation();
    credits_forget();
}

void FunctionEmitter::cop0(uint32_t pc, uint32_t w) {
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    if (rs == 0 || rs == 2) {
        // A COP0 read counts as the last load, with no credit to hand on.
        if (opt_.timing && dcopy_) {
            line(format("K.last = %u; K.last_credit = 0;", rt));
            forget_rotation();
        } else if (opt_.timing) {
            cv_.last = int(rt);
            cv_.lc = 0;
        }
        if (rt == 0) return;
        if (is_delayed_load(w, 0)) {
            delay(rt, format("c->cop0[%u]", rd));
        } else {
            line(format("%s = c->cop0[%u];", reg(rt).c_str(), rd));
        }
    } else if (rs == 4 || rs == 6) {
        if (rd == 13)
            line(format("c->cop0[13] = (c->cop0[13] & ~0x300u) | (%s & 0x300u);", reg(rt).c_str()));
        else
            line(format("c->cop0[%u] = %s;", rd, reg(rt).c_str()));
        if (rd == 12 || rd == 13) {
            sync();
            spill();
            line(format("if (software_interrupt(c, 0x%08Xu)) return;", pc + 4));
            fill();
            fresh();
        }
    } else {
        sync();
        line("c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);");
        line("((psx_rfe_fn)S[PSX_SLOT_RFE])();");
        fresh();
    }
    cache_unknown();
}

void FunctionEmitter::cop2(uint32_t w) {
    if (opt_.timing) return cop2_timed(w);
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    sync();
    // The shard held its cycles back: a site that waited for nothing left the clock, and so the
    // record, as they were.
    line("{ uint32_t waited = ");
    if (w & (1u << 25)) {
        line(format("((psx_gte_execute_fn)S[PSX_SLOT_GTE_EXECUTE])(c, 0x%07X);", w & 0x1FFFFFF));
    } else if (rs == 0 || rs == 2) {
        line(format("((psx_gte_read_stall_fn)S[PSX_SLOT_GTE_READ_STALL])(c, %u);", rt));
        gte_read_value(rs, rt, rd);
    } else {
        line("((psx_gte_stall_fn)S[PSX_SLOT_GTE_STALL])(c);");
        gte_write_value(rs, rt, rd);
    }
    line("if (waited || !F->room) F = gte_record(c, 0); }");
    fresh(true);
}

void FunctionEmitter::gte_read_value(uint32_t rs, uint32_t rt, uint32_t rd) {
    line("{ uint32_t v;");
    line(format("  v = ((psx_gte_read_fn)S[%s])(c, %u);", rs == 0 ? "PSX_SLOT_GTE_READ_DATA" : "PSX_SLOT_GTE_READ_CTRL", rd));
    if (rt) {
        // Delayed only while COP2 is usable, which is known when it runs.
        to_runtime();
        line(format("  if ((c->cop0[12] >> 30) & 1) { if (ep && ep != %u) { %s } ep = %u; ev = v; lv = v; ea = 0; }", rt,
                    commit_runtime().c_str(), rt));
        line(format("  else { %s = v; if (ep == %u) ep = 0; } }", reg(rt).c_str(), rt));
        pend_in_runtime();
    } else {
        line("  (void)v; }");
    }
}

void FunctionEmitter::gte_write_value(uint32_t rs, uint32_t rt, uint32_t rd) {
    line(format("((psx_gte_write_fn)S[%s])(c, %u, (int)%s);", rs == 4 ? "PSX_SLOT_GTE_WRITE_DATA" : "PSX_SLOT_GTE_WRITE_CTRL",
                rd, reg(rt).c_str()));
}

// While the cycles, a wait for the command before included, stay short of the record's room the
// clock reads fclk + cyc and takes cycles plainly, so the GTE's busy time is stepped in the shard as
// the runtime steps it; the register file itself is the runtime's, whose moves touch no clock. Past
// the room the runtime makes the step, whose clock serves the device due inside it.
void FunctionEmitter::cop2_timed(uint32_t w) {
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    const bool command = (w & (1u << 25)) != 0, read = !command && (rs == 0 || rs == 2);
    settle_cycles();
    materialize();
    if (read) {
        // Under the reference profile the read takes one more step first.
        line("if (reference_profile()) {");
        line("  { uint8_t* k = &K.k[K.reg]; if (*k) --*k; else ++cyc; }");
        line("  { uint32_t l = K.last; K.k[l] = (uint8_t)K.last_credit; K.prev = l; K.reg |= l & 31u; K.last = 32u; }");
        line("}");
    }
    line("{ const uint64_t nw = fclk + cyc, bu = c->gte_busy_until;");
    line("if (SHARD_LIKELY(cyc < room && (bu <= nw || bu - nw < room - cyc))) {");
    line("  const uint32_t gw = bu > nw ? (uint32_t)(bu - nw) : 0u;");
    if (command) {
        line(format("  const uint32_t gl = ((psx_gte_command_fn)S[PSX_SLOT_GTE_COMMAND])(c, 0x%07X);", w & 0x1FFFFFF));
        line("  if (gl) { cyc += gw; c->gte_busy_until = fclk + cyc + gl; }");
    } else if (read) {
        line(format("  cyc += gw; K.last_credit = (int32_t)gw; K.last = %uu;", rt));
    } else {
        line("  cyc += gw;");
    }
    line("} else {");
    sync();
    clock_now();
    if (command)
        line(format("  (void)((psx_gte_execute_fn)S[PSX_SLOT_GTE_EXECUTE])(c, 0x%07X);", w & 0x1FFFFFF));
    else if (read)
        line(format("  (void)((psx_gte_read_stall_fn)S[PSX_SLOT_GTE_READ_STALL])(c, %u);", rt));
    else
        line("  (void)((psx_gte_stall_fn)S[PSX_SLOT_GTE_STALL])(c);");
    line("  F = gte_record(c, 0); if (!F) F = refresh(c); " + take_record());
    line("} }");
    if (read)
        gte_read_value(rs, rt, rd);
    else if (!command)
        gte_write_value(rs, rt, rd);
    after_unit_step();
}

// An LWC2 off RAM under the console's bus, while its cycles (the wait for the command before, the
// read and what the write queue still holds it for) stay short of the record's room: the GTE's wait,
// the read's charge and the credits are the runtime's, and the record stands, as the runtime's
// record after the site would. A chopped DMA transfer's windows hold no RAM read, the runtime's
// neither. Elsewhere the runtime makes the whole site.
void FunctionEmitter::lwc2_timed(uint32_t rs, uint32_t rt, uint32_t imm) {
    settle_cycles();
    materialize();
    line(format("{ const uint32_t a = %s + 0x%08Xu; const uint64_t nw = fclk + cyc, bu = c->gte_busy_until; uint32_t lt;",
                reg(rs).c_str(), imm));
    line("  const uint32_t gw = bu > nw ? (uint32_t)(bu - nw) : 0u;");
    line("  if (SHARD_LIKELY(cyc < fcl && gw < fcl - cyc && !(a & 3u) &&");
    line("                   ((lt = a - 0x80000000u) < 0x200000u || (in_ram(a) && ((lt = a & fmask), 1))))) {");
    line("    cyc += gw; K.k[K.reg] = 0; K.reg = 0; K.last_credit = 0; K.last = 32u;");
    line("    cyc += 6u + queue_wait(F->console_bus, fclk + cyc);");
    line(format("    ((psx_gte_write_fn)S[PSX_SLOT_GTE_WRITE_DATA])(c, %u, (int)*(const u32a*)(fram + lt));", rt));
    line("  } else {");
    sync();
    clock_now();
    line("    ((psx_gte_stall_fn)S[PSX_SLOT_GTE_STALL])(c);");
    line(format("    ((psx_gte_write_fn)S[PSX_SLOT_GTE_WRITE_DATA])(c, %u, "
                "(int)((psx_lwc2_read_fn)S[PSX_SLOT_LWC2_READ])(c, a));",
                rt));
    line("    F = gte_record(c, a); if (!F) F = refresh(c); " + take_record());
    line("  } }");
    after_unit_step();
}

// An SWC2 into RAM the record lets the shard store to, by the rule of a plain SW (the write queue's
// room and its writes before) after the wait for the command before, while its cycles stay short of
// the record's room. Elsewhere the runtime makes the whole site.
void FunctionEmitter::swc2_timed(uint32_t pc, uint32_t rs, uint32_t rt, uint32_t imm) {
    settle_cycles();
    materialize();
    line(format("{ const uint32_t a = %s + 0x%08Xu; const uint64_t nw = fclk + cyc, bu = c->gte_busy_until;",
                reg(rs).c_str(), imm));
    line(format("  const uint32_t gw = bu > nw ? (uint32_t)(bu - nw) : 0u, p = a & fmask; note_store(0x%08Xu);", pc));
    line("  if (SHARD_LIKELY(cyc < fsq && gw < fsq - cyc && !(a & 3u) && plain_store(F, c, a, p))) {");
    line("    cyc += gw;");
    line("    if (fst == 2u) queue_store(F->console_bus, fclk, &cyc);");
    line(format("    *(u32a*)((uint8_t*)fram + p) = ((psx_gte_read_fn)S[PSX_SLOT_GTE_READ_DATA])(c, %u);", rt));
    line("    ++*F->store_count;");
    line(format("    ((psx_gte_precision_store_fn)S[PSX_SLOT_GTE_PRECISION_STORE])(a, %u);", rt));
    line("  } else {");
    sync();
    clock_now();
    line("    ((psx_gte_stall_fn)S[PSX_SLOT_GTE_STALL])(c);");
    line(format("    c->write_word(a, ((psx_gte_read_fn)S[PSX_SLOT_GTE_READ_DATA])(c, %u));", rt));
    line(format("    ((psx_gte_precision_store_fn)S[PSX_SLOT_GTE_PRECISION_STORE])(a, %u);", rt));
    line("    F = gte_record(c, a); if (!F) F = refresh(c); " + take_record());
    line("  } }");
    after_unit_step();
}

void FunctionEmitter::after_call(bool carried) {
    fill();
    cache_unknown();
    commit_all();
    fresh(carried);
}

void FunctionEmitter::branch(uint32_t pc, uint32_t w) {
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
    const uint32_t target = op == 2 || op == 3 ? jump_target(w, pc) : branch_target(w, pc);
    const std::string s = reg(rs), t = reg(rt);
    std::string cond;
    switch (op) {
        case 1: cond = format((rt & 1) ? "(int32_t)%s >= 0" : "(int32_t)%s < 0", s.c_str()); break;
        case 4: cond = format("%s == %s", s.c_str(), t.c_str()); break;
        case 5: cond = format("%s != %s", s.c_str(), t.c_str()); break;
        case 6: cond = format("(int32_t)%s <= 0", s.c_str()); break;
        case 7: cond = format("(int32_t)%s > 0", s.c_str()); break;
        default: break;
    }
    if (!cond.empty() && nclip_site(pc, w))
        cond = format(
            "((psx_nclip_branch_fn)S[PSX_SLOT_WS_NCLIP_BRANCH])(0x%08Xu, 0x%08Xu, (int32_t)%s, (%s) ? 1 : 0)", pc,
            w, s.c_str(), cond.c_str());
    const bool link = op == 3 || is_link_regimm(w);
    // The condition is read before the delay slot runs, unless the slot is an ALU step that
    // writes neither operand with no load left to commit: then it is tested where it is taken
    // (tcc stores and reloads every local it is given).
    const bool late = !opt_.timing && !cond.empty() && !link && pend_ == Pend::none && !clamped(pc + 4) &&
                      slot_keeps(word(pc + 4), rs, rt);
    line("{");
    if (!cond.empty() && !late) line(format("tk = %s;", cond.c_str()));
    if (link) {
        line(format("r31 = 0x%08Xu;", pc + 8));
        cancel(31);
    }
    slot_next_ = cond.empty() ? format("0x%08Xu", target) : format("(tk ? 0x%08Xu : 0x%08Xu)", target, pc + 8);
    instruction(pc + 4, true);
    slot_next_.clear();
    // Every branch ends an interpreter block, whose boundary poll commits the pending load.
    commit_all();
    if (op == 3) {
        // The call's target is the block's end, where the interpreter delivers before the callee.
        block_end_poll(format("0x%08Xu", target));
        sync();
        spill();
        line(format("if (call_near(c, 0x%08Xu, 0x%08Xu, &F)) { cancel_load(c, 31); return; }", target, pc + 8));
        after_call(true);
        line("}");
        go_on(pc, pc + 8);
        return;
    }
    // A back-edge polls on its own; a forward way and the fall-through poll as the block's end.
    const bool serviced = serviced_;
    if (cond.empty()) {
        if (target > pc) block_end_poll(format("0x%08Xu", target));
        serviced_ = false;
        go_to(pc, target);
        line("}");
        return;
    }
    settle_cycles();
    line(late ? "if (" + cond + ") {" : std::string("if (tk) {"));
    const Credit keep = cv_;
    if (target > pc) block_end_poll(format("0x%08Xu", target));
    serviced_ = false;
    go_to(pc, target);
    cv_ = keep;
    line("}");
    serviced_ = serviced;
    block_end_poll(format("0x%08Xu", pc + 8));
    serviced_ = false;
    line("}");
    go_on(pc, pc + 8);
}

bool FunctionEmitter::slot_keeps(uint32_t w, uint32_t a, uint32_t b) {
    const uint32_t op = op_of(w), f = fn_of(w);
    uint32_t dest;
    if (op == 0 && (f <= 7 || f == 33 || f == 35 || (f >= 36 && f <= 39) || f == 42 || f == 43) && f != 1 && f != 5)
        dest = rd_of(w);
    else if (op >= 9 && op <= 15)
        dest = rt_of(w);
    else
        return false;
    return dest == 0 || (dest != a && dest != b);
}

void FunctionEmitter::jump_register(uint32_t pc, uint32_t w) {
    const uint32_t rs = rs_of(w), rd = rd_of(w);
    const bool jalr = fn_of(w) == 9;
    line(format("{ jt = %s;", reg(rs).c_str()));
    line("if (jt & 3) " + adr_err(pc, "jt", 4, 0, false));
    if (jalr && rd) {
        line(format("%s = 0x%08Xu;", reg(rd).c_str(), pc + 8));
        cancel(rd);
    }
    slot_next_ = "jt";
    instruction(pc + 4, true);
    slot_next_.clear();
    commit_all();
    // The block ends at the target, where the interpreter delivers: before the callee runs, and
    // before the code the jump leaves to goes on without a poll of its own.
    block_end_poll("jt");
    if (jalr && rd == 31) {
        sync();
        spill();
        line(format("if (call(c, jt, 0x%08Xu)) { cancel_load(c, 31); return; }", pc + 8));
        after_call();
        line("}");
        go_on(pc, pc + 8);
        return;
    }
    sync();
    spill();
    // The recorded cycles end where the caller's begin.
    if (data_shard_) line("flush_cycles(); ((psx_datashard_ret_fn)S[PSX_SLOT_DATASHARD_RET])(c);");
    line("c->pc = jt; return; }");
}
}  // namespace shardc
