// The R3000A instruction fields and the decode rules the interpreter executes by. The overlay
// translator decodes with the same rules, so native code and the interpreter agree on the
// registers an instruction names, the loads that are delayed, the pending load a write cancels
// and the words that are refused; the passes that read guest code ask it which registers a word
// reads and writes.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace mips_decode {

// The general registers' conventional names, by number.
inline constexpr const char* kRegisterNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
constexpr uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
constexpr uint32_t fn_of(uint32_t w) { return w & 63; }
constexpr uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

// The registers whose load credits an instruction consumes.
enum : uint8_t { kRoleRs = 1, kRoleRt = 2, kRoleRd = 4, kRoleR31 = 8 };

struct RoleTables {
    uint8_t special[64]{};
    uint8_t op[64]{};
    constexpr RoleTables() {
        for (int f : {0, 2, 3}) special[f] = kRoleRt | kRoleRd;
        for (int f : {4, 6, 7}) special[f] = kRoleRs | kRoleRt | kRoleRd;
        for (int f : {8, 9}) special[f] = kRoleRs | kRoleRd;
        for (int f : {16, 18}) special[f] = kRoleRd;
        for (int f : {17, 19}) special[f] = kRoleRs;
        for (int f = 24; f <= 27; ++f) special[f] = kRoleRs | kRoleRt;
        for (int f = 32; f <= 39; ++f) special[f] = kRoleRs | kRoleRt | kRoleRd;
        special[42] = special[43] = kRoleRs | kRoleRt | kRoleRd;
        op[1] = op[6] = op[7] = kRoleRs;
        op[3] = kRoleR31;
        op[4] = op[5] = kRoleRs | kRoleRt;
        for (int o = 8; o <= 14; ++o) op[o] = kRoleRs | kRoleRt;
        op[15] = kRoleRt;
        for (int o = 32; o <= 38; ++o) op[o] = kRoleRs;
        for (int o : {40, 41, 42, 43, 46}) op[o] = kRoleRs | kRoleRt;
    }
};
inline constexpr RoleTables kRoles;

constexpr bool is_link_regimm(uint32_t w) { return op_of(w) == 1 && (rt_of(w) == 16 || rt_of(w) == 17); }

constexpr uint8_t roles_of(uint32_t w) {
    const uint32_t op = op_of(w);
    uint8_t roles = op == 0 ? kRoles.special[fn_of(w)] : kRoles.op[op];
    if (is_link_regimm(w)) roles |= kRoleR31;
    return roles;
}

// Why the interpreter refuses the word ("REGIMM rt", "COP0 op", "COP2 op"), or null when it
// executes it (raising the CPU's exceptions where the console does). A refused word changes no state.
constexpr const char* refusal(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op == 1) {
        const uint32_t rt = rt_of(w);
        return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? nullptr : "REGIMM rt";
    }
    if (op == 16) {
        const uint32_t rs = rs_of(w);
        if (rs == 0 || rs == 2 || rs == 4 || rs == 6 || rs >= 16) return nullptr;
        return "COP0 op";
    }
    if (op == 18) {
        const uint32_t rs = rs_of(w);
        if ((w & (1u << 25)) || rs == 0 || rs == 2 || rs == 4 || rs == 6) return nullptr;
        return "COP2 op";
    }
    return nullptr;
}

// A SPECIAL function or primary opcode the R3000A does not have: a reserved instruction exception.
constexpr bool reserved_instruction(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        return !(f == 0 || (f >= 2 && f <= 4) || (f >= 6 && f <= 9) || f == 12 || f == 13 || (f >= 16 && f <= 19) ||
                 (f >= 24 && f <= 27) || (f >= 32 && f <= 39) || f == 42 || f == 43);
    }
    return (op >= 20 && op <= 31) || op == 39 || op == 44 || op == 45 || op == 47 || (op >= 52 && op <= 55) ||
           op >= 60;
}

// The coprocessor an instruction uses (COPz, LWCz, SWCz), or -1.
constexpr int coprocessor_of(uint32_t w) {
    const uint32_t op = op_of(w);
    if ((op >= 16 && op <= 19) || (op >= 48 && op <= 51) || (op >= 56 && op <= 59)) return int(op & 3);
    return -1;
}

// Whether the coprocessor is usable: its SR bit CUn, and COP0 always in kernel mode (KUc = 0).
constexpr bool coprocessor_usable(int n, uint32_t sr) { return ((sr >> (28 + n)) & 1) || (n == 0 && !(sr & 2)); }

// Branches and jumps (opcodes 1 to 7, JR, JALR): refused in a delay slot.
constexpr bool is_control_transfer(uint32_t w) {
    const uint32_t op = op_of(w);
    return (op >= 1 && op <= 7) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9));
}

// Where branch w at pc goes when taken (BcondZ, BEQ to BGTZ), and where jump w (J, JAL) goes.
constexpr uint32_t branch_target(uint32_t w, uint32_t pc) { return pc + 4 + (simm(w) << 2); }
constexpr uint32_t jump_target(uint32_t w, uint32_t pc) { return ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); }

// MFC2 or CFC2: delayed while COP2 is usable (SR bit 30).
constexpr bool is_cop2_read(uint32_t w) { return op_of(w) == 18 && !(w & (1u << 25)) && (rs_of(w) == 0 || rs_of(w) == 2); }

// A load whose value reaches rt one instruction late: the loads of opcodes 32 to 38, MFC0 from
// the COP0 registers the hardware delays, and MFC2 and CFC2 while COP2 is usable; never with
// rt = 0.
constexpr bool is_delayed_load(uint32_t w, uint32_t sr) {
    const uint32_t op = op_of(w);
    if (op - 32 <= 6) return rt_of(w) != 0;
    if (rt_of(w) == 0) return false;
    if (op == 16 && rs_of(w) == 0) {
        const uint32_t rd = rd_of(w);
        return rd == 3 || (rd >= 5 && rd <= 9) || (rd >= 11 && rd <= 15);
    }
    if (is_cop2_read(w)) return (sr >> 30) & 1;
    return false;
}

// Whether ADD, SUB or ADDI overflow in signed arithmetic with these operands: they then raise the
// overflow exception and write nothing.
constexpr bool signed_overflow(uint32_t w, uint32_t rs_value, uint32_t rt_value) {
    const int64_t a = int32_t(rs_value);
    int64_t r;
    if (op_of(w) == 8)
        r = a + int32_t(simm(w));
    else if (fn_of(w) == 34)
        r = a - int32_t(rt_value);
    else
        r = a + int32_t(rt_value);
    return r < INT32_MIN || r > INT32_MAX;
}

// The register a non-load instruction writes, whose pending load it cancels (0 when none), from
// the rs and rt values it read.
constexpr uint32_t written_register(uint32_t w, uint32_t rs_value, uint32_t rt_value) {
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f == 32 || f == 34) return signed_overflow(w, rs_value, rt_value) ? 0 : rd_of(w);
        if (f == 9) return (rs_value & 3) == 0 ? rd_of(w) : 0;
        if (f == 0 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 || f == 16 || f == 18 || (f >= 32 && f <= 39) ||
            f == 42 || f == 43)
            return rd_of(w);
        return 0;
    }
    if (op == 8) return signed_overflow(w, rs_value, rt_value) ? 0 : rt_of(w);
    if (op >= 9 && op <= 15) return rt_of(w);
    if (op == 3) return 31;
    if (is_link_regimm(w)) return 31;
    return 0;
}

// MFCz or CFCz on COP0 or COP2: a move into rt.
constexpr bool is_coprocessor_read(uint32_t w) {
    const uint32_t op = op_of(w);
    return (op == 16 || op == 18) && !(w & (1u << 25)) && (rs_of(w) == 0 || rs_of(w) == 2);
}

// The general registers an instruction reads, bit r for register r ($0 included where it is named):
// operands, bases, a store's value, the register LWL and LWR merge into, a move to a coprocessor.
// Reserved and refused words, and those of COP1 and COP3, read none.
constexpr uint32_t registers_read(uint32_t w) {
    if (reserved_instruction(w) || refusal(w)) return 0;
    const uint32_t op = op_of(w), rs = 1u << rs_of(w), rt = 1u << rt_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f <= 3) return rt;
        if (f <= 7 || f >= 24) return rs | rt;
        return f == 8 || f == 9 || f == 17 || f == 19 ? rs : 0;
    }
    if (op == 4 || op == 5 || op == 34 || op == 38 || (op >= 40 && op <= 46)) return rs | rt;
    if (op == 1 || (op >= 6 && op <= 14) || (op >= 32 && op <= 38) || op == 50 || op == 58) return rs;
    if ((op == 16 || op == 18) && (rs_of(w) == 4 || rs_of(w) == 6)) return rt;
    return 0;
}

// The general register an instruction writes when it raises no exception (0 when none), loads and
// coprocessor reads included.
constexpr uint32_t register_written(uint32_t w) {
    if (op_of(w) - 32 <= 6 || is_coprocessor_read(w)) return rt_of(w);
    return written_register(w, 0, 0);
}

}  // namespace mips_decode
