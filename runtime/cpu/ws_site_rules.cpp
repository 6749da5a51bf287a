// Widescreen site rules in interpreted code: at the instruction kinds a game culls or positions
// with, an instruction at a configured site gets the widened result instead of its own.
#include "runtime/cpu/ws_site_rules.h"

#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_timing.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
#include "psx/pgxp.h"
#include "psx/widescreen_sites.h"

namespace {

using mips_decode::fn_of;
using mips_decode::op_of;
using mips_decode::rd_of;
using mips_decode::rs_of;
using mips_decode::rt_of;
using mips_decode::branch_target;
using mips_decode::simm;

// One detector's per-PC verdicts, valid while the PC, the dirty-code generation and the word match.
struct VerdictCache {
    struct Entry {
        uint32_t pc, gen, word, verdict;
    };
    // Direct-mapped: addresses 0x8000 apart, such as 0x80010000 and 0x80018000, share an entry and
    // push each other out.
    Entry entries[8192];
    bool find(uint32_t pc, uint32_t word, uint32_t* verdict) const {
        const Entry& e = entries[(pc >> 2) & 0x1FFF];
        // The generation is needed besides the word, because a verdict also depends on the code
        // around pc. The last test keeps a zero-filled, unused entry from passing as a hit for pc
        // 0.
        if (e.pc != pc || e.gen != g_dirty_ram_code_gen || e.word != word || (pc == 0 && e.gen == 0)) return false;
        *verdict = e.verdict;
        return true;
    }
    void store(uint32_t pc, uint32_t word, uint32_t verdict) {
        entries[(pc >> 2) & 0x1FFF] = {pc, g_dirty_ram_code_gen, word, verdict};
    }
};

// Separate caches, as the detectors can reach different verdicts for the same pc.
VerdictCache s_cull_cache, s_bltz_cache, s_backdrop_cache;

// The guest words around pc: from max(offset, 512) - 512 up to offset + 512, clipped to RAM.
int read_window(uint32_t pc, uint32_t* words, int* index) {
    // Reduces the address to an aligned offset in RAM, so mirrors and segments read the same
    // words.
    const uint32_t off = pc & 0x1FFFFFFFu & g_psx_ram_mask & ~3u;
    const uint32_t start = (off < 512 ? 512 : off) - 512;
    // The extra 4 includes the word at off + 512, which makes up to 128 + 1 + 128 = 257 words; the
    // callers' arrays hold 264. Near the start of RAM the front is shorter: offset 0x100 starts at
    // 0 and has index 64.
    uint32_t end = off + 512 + 4;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    int n = 0;
    for (uint32_t a = start; a < end && n < 257; a += 4) words[n++] = psx_read_word(0x80000000u | a);
    *index = static_cast<int>((off - start) / 4);
    return n;
}

// Branches are held back only while the view is really wider, by at least one unit of margin.
bool margin_keeps_branches() { return psx_ws_x_margin() >= 1; }

// The caller has already decided the condition, since the delay slot may change the registers it
// tested. A nonzero result from the delay slot is passed on without setting pc here; otherwise the
// result is 1.
int do_branch(CPUState* cpu, uint32_t pc, uint32_t word, bool taken) {
    const uint32_t target = branch_target(word, pc);
    const int r = exec_delay_slot(cpu, pc + 4, taken ? target : pc + 8, taken);
    if (r) return r;
    cpu->pc = taken ? target : pc + 8;
    return 1;
}

// The result goes to reg; precise geometry hears of it with the operands the plain instruction
// reports (vs and vt are the values before it ran).
int finish_alu(CPUState* cpu, uint32_t reg, uint32_t value, uint32_t word, uint32_t vs, uint32_t vt) {
    cpu->gpr[reg] = value;
    // The target may be r0, which must read as zero afterwards.
    cpu->gpr[0] = 0;
    if (g_pgxp_active) {
        const uint32_t op = op_of(word);
        // For the set-on-less-than instructions both operands are reported as zero.
        const bool compare = op == 10 || op == 11 || (op == 0 && (fn_of(word) == 42 || fn_of(word) == 43));
        // From opcode 12 on, the logical immediates are zero-extended; below that they are
        // sign-extended.
        const uint32_t b = op == 0 ? vt : (op >= 12 ? (word & 0xFFFFu) : simm(word));
        psx_pgxp_alu(cpu, word, cpu->gpr[reg], compare ? 0 : vs, compare ? 0 : b);
    }
    return 0;
}

int finish_load(CPUState* cpu, uint32_t rt, uint32_t value, uint32_t word, uint32_t addr) {
    cpu->gpr[rt] = value;
    cpu->gpr[0] = 0;
    psx_pgxp_load(cpu, word, addr, cpu->gpr[rt]);
    return 0;
}

int auto_width_site(uint32_t pc, uint32_t word) {
    // The cheap tests come first, as ws_cull_site may have to scan a window of code.
    return psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(word & 0xFFFFu) && ws_cull_site(pc);
}

// Handles BLTZ, BGEZ and their linking forms. The rules run in a fixed order, each seeing the
// result of the one before: a widened test, the keep rule, the masked reject and last the nclip
// rule.
int regimm(CPUState* cpu, uint32_t pc, uint32_t word) {
    const uint32_t rt = rt_of(word);
    const int32_t v = static_cast<int32_t>(cpu->gpr[rs_of(word)]);
    bool taken;
    if (rt == 0) {
        // BLTZ has its own function, which already applies all of these rules.
        taken = dirty_ram_bltz_taken(pc, word, cpu->gpr[rs_of(word)]) != 0;
    } else if (rt == 1 || rt == 16 || rt == 17) {
        // The lowest bit of rt tells the two tests apart: odd means v >= 0, even means v < 0.
        taken = (rt & 1) ? v >= 0 : v < 0;
        if (rt == 1 && psx_ws_is_cull_bgez_site(pc)) taken = psx_ws_cull_bgez(v) != 0;
        if (taken && psx_ws_is_cull_branch_keep_site(pc) && margin_keeps_branches()) taken = false;
        taken = psx_ws_masked_reject_site(pc, word, static_cast<uint32_t>(v), taken) != 0;
        taken = psx_ws_nclip_branch(pc, word, v, taken) != 0;
        // The linking forms store the return address whether or not the branch is taken, and
        // before the delay slot runs. The tested value was read earlier, so rs may be register 31.
        if (rt == 16 || rt == 17) {
            cpu->gpr[31] = pc + 8;
            cpu->gpr[0] = 0;
        }
    } else {
        return -1;
    }
    return do_branch(cpu, pc, word, taken);
}

int special(CPUState* cpu, uint32_t pc, uint32_t word) {
    const uint32_t f = fn_of(word), rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    const uint32_t vs = cpu->gpr[rs], vt = cpu->gpr[rt];
    int out = 0;
    switch (f) {
        case 34:
        case 35:
            // Negating a bound also moves it out by the margin: with vt 160 and a margin of 53 the
            // result is -213 instead of -160.
            if (rs == 0 && psx_ws_is_cull_negsub_site(pc))
                return finish_alu(cpu, rd, static_cast<uint32_t>(-static_cast<int32_t>(vt) - psx_ws_x_margin()), word,
                                  vs, vt);
            return -1;
        case 36: {
            if (g_psx_ws_sxy_cull_n < 1) return -1;
            const uint32_t reg = psx_ws_sxy_cull_vertex_reg(pc, word, sxy_fold_word);
            if (reg == 0) return -1;
            // One operand is the packed vertex and the other is the value it is combined with; the
            // helper tells which register is the vertex.
            const uint32_t other = reg == rs ? vt : vs;
            return finish_alu(cpu, rd, psx_ws_cull_sxy_and(other, cpu->gpr[reg]), word, vs, vt);
        }
        case 42: {
            const int plain = static_cast<int32_t>(vs) < static_cast<int32_t>(vt);
            // The rules are tried in order and the first match ends the chain, with its result in
            // out.
            if (psx_ws_cull_scale_site(pc, word, static_cast<int32_t>(vs), static_cast<int32_t>(vt), &out) ||
                psx_ws_aspect_cone_site(cpu->gpr, pc, word, plain, &out) ||
                psx_ws_cull_keep_site(pc, word, plain, &out))
                return finish_alu(cpu, rd, static_cast<uint32_t>(out), word, vs, vt);
            return -1;
        }
        case 43: {
            const int plain = vs < vt;
            if (psx_ws_cull_packed_x_site(pc, word, vs, vt, &out) ||
                psx_ws_cull_scale_site(pc, word, static_cast<int32_t>(vs), static_cast<int32_t>(vt), &out) ||
                psx_ws_cull_keep_site(pc, word, plain, &out))
                return finish_alu(cpu, rd, static_cast<uint32_t>(out), word, vs, vt);
            // Tried after the more specific rules, so that a site listed for both follows those.
            if (psx_ws_is_cull_screen_x_site(pc))
                return finish_alu(cpu, rd, static_cast<uint32_t>(psx_ws_cull_sltu_band(vs, vt)), word, vs, vt);
            return -1;
        }
        default: return -1;
    }
}

// The backdrop kind and magnitude at pc, classified once per word and dirty-code generation.
uint32_t backdrop_kind(uint32_t pc, uint32_t word, int* magnitude) {
    uint32_t packed = 0;
    if (!s_backdrop_cache.find(pc, word, &packed)) {
        const uint32_t off = pc & 0x1FFFFFFFu & g_psx_ram_mask & ~3u;
        // The same span as in read_window, but here the classifier needs the start of the window
        // and not the index of pc.
        const uint32_t start = off < 512 ? 0 : off - 512;
        uint32_t end = off + 516;
        if (end > g_psx_ram_size) end = g_psx_ram_size;
        uint32_t words[264];
        int n = 0;
        for (uint32_t a = start; a < end && n < 258; a += 4) words[n++] = psx_read_word(0x80000000u | a);
        int mag = 0;
        const int kind = psx_ws_backdrop_kind_at(words, n, start, off, &mag);
        // Kind goes into the low byte and the 16-bit magnitude above it: kind 2 with magnitude 22
        // is stored as 0x1602. Kind 0 is cached as well, which spares later scans of ordinary
        // code.
        packed = static_cast<uint32_t>(kind) | static_cast<uint32_t>(static_cast<uint16_t>(mag)) << 8;
        s_backdrop_cache.store(pc, word, packed);
    }
    *magnitude = static_cast<int16_t>(packed >> 8);
    return packed & 0xFF;
}

// ADDI, ADDIU, ADDU or OR at a backdrop bound while backdrops are preloaded: the bound moves
// outward and the adjustment goes into the backdrop ring. -1 when the instruction is no bound.
int backdrop_rewrite(CPUState* cpu, uint32_t pc, uint32_t word) {
    const uint32_t op = op_of(word);
    const bool immediate = op == 8 || op == 9;
    // The opcode test comes first because this function sees every instruction given to
    // psx_ws_interp_site.
    if (!immediate && !(op == 0 && (fn_of(word) == 0x21 || fn_of(word) == 0x25))) return -1;
    if (!psx_ws_backdrop_preload()) return -1;
    int magnitude = 0;
    const uint32_t kind = backdrop_kind(pc, word, &magnitude);
    if (kind == 0) return -1;
    uint32_t* r = cpu->gpr;
    const uint32_t rs = rs_of(word), rt = rt_of(word);
    // Both operands are read before the result is written, as the target may be one of them.
    const uint32_t vs = r[rs], vt = r[rt];
    // At a register move one operand is r0, so the other one is the whole value.
    const uint32_t source = immediate ? vs + simm(word) : (rt != 0 ? vt : vs);
    g_ws_bd_from_interp = 1;
    const uint32_t value = psx_ws_backdrop_value(source, kind == 2, magnitude);
    r[immediate ? rt : rd_of(word)] = value;
    r[0] = 0;
    // Registers 23, 20 and 16 are read as the game's code leaves them at these sites; the count is
    // a signed halfword.
    const int count = static_cast<int16_t>(r[23] & 0xFFFFu);
    // The high half of the word at 0x1F800174 is the camera halfword at 0x1F800176, the one the
    // detector looks for.
    const int camera = static_cast<int16_t>(cpu->read_word(0x1F800174u) >> 16);
    const int byte = static_cast<int>(cpu->read_byte(r[16] + 3) & 0xFFu);
    psx_ws_backdrop_ring_note(pc, static_cast<int>(kind), magnitude, source, value, count, camera, byte, r[20], r[16]);
    // The count indexes a table of words in guest memory, so a value outside 1 to 256 leaves the
    // last range in place.
    if (count >= 1 && count <= 256) {
        g_ws_backdrop_lo = r[20];
        // The end of the range is the offset in the table's entry number count, plus 1024, from
        // the base in register 20.
        g_ws_backdrop_hi = r[20] + cpu->read_word(r[20] + 4 * static_cast<uint32_t>(count)) + 1024;
    }
    if (g_pgxp_active) psx_pgxp_alu(cpu, word, value, vs, immediate ? simm(word) : vt);
    return 0;
}

}  // namespace

// Tells whether the code around pc holds a screen cull. The window is scanned once, and the cached
// verdict serves until the word or the dirty-code generation changes.
int ws_cull_site(uint32_t pc) {
    const uint32_t word = psx_read_word(pc);
    uint32_t verdict = 0;
    if (s_cull_cache.find(pc, word, &verdict)) return static_cast<int>(verdict);
    uint32_t words[264];
    int index = 0;
    const int n = read_window(pc, words, &index);
    verdict = psx_ws_func_has_screen_cull(words, n) ? 1 : 0;
    s_cull_cache.store(pc, word, verdict);
    return static_cast<int>(verdict);
}

// Decides a BLTZ. Configured sites come first, then sites found by scanning the surrounding code,
// then the plain sign test.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t value) {
    const int32_t v = static_cast<int32_t>(value);
    bool taken;
    if (psx_ws_is_cull_bltz_site(pc)) {
        taken = psx_ws_cull_bltz(v) != 0;
    } else if (psx_ws_is_cull_screen_x_site(pc)) {
        taken = psx_ws_cull_bltz_hi(v) != 0;
    } else {
        uint32_t verdict = 0;
        // With automatic culling off, the verdict stays 0 and nothing is cached, so switching it
        // on later starts with a real scan.
        if (psx_ws_auto_cull_on() && !s_bltz_cache.find(pc, word, &verdict)) {
            uint32_t words[264];
            int index = 0;
            const int n = read_window(pc, words, &index);
            // Both must hold: the surrounding code has a screen cull, and this very branch belongs
            // to one.
            verdict = psx_ws_func_has_screen_cull(words, n) && psx_ws_cull_bltz_at(words, n, index) ? 1 : 0;
            s_bltz_cache.store(pc, word, verdict);
        }
        // No widening here: the plain test v < 0 still passes through the masked-reject and nclip
        // rules.
        if (!verdict) return psx_ws_nclip_branch(pc, word, v, psx_ws_masked_reject_site(pc, word, value, v < 0));
        taken = psx_ws_cull_bltz(v) != 0;
    }
    // Turns a taken branch into an untaken one and never the reverse.
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && margin_keeps_branches()) taken = false;
    return psx_ws_nclip_branch(pc, word, v, psx_ws_masked_reject_site(pc, word, value, taken));
}

uint32_t sxy_fold_word(uint32_t offset) {
    // Offsets of 8 MB and more read as all ones instead of wrapping into RAM.
    if (offset > 0x7FFFFFu) return 0xFFFFFFFFu;
    return psx_read_word(0x80000000u | (offset & g_psx_ram_mask & ~3u));
}

// Returns -1 when no rule applies and the instruction is left to the caller. 0 means it was
// carried out here without touching pc. Branches return 1 with pc set, or whatever nonzero result
// their delay slot gave, so they are carried out here even when no rule changes them.
int psx_ws_interp_site(CPUState* cpu, uint32_t pc, uint32_t word) {
    const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word);
    const uint32_t vs = cpu->gpr[rs], vt = cpu->gpr[rt];
    const int32_t imm = simm(word);
    int out = 0;
    // Comes before the switch because a backdrop bound can be an ADDI, ADDIU, ADDU or OR, which
    // the cases below would treat by other rules.
    if (const int bd = backdrop_rewrite(cpu, pc, word); bd >= 0) return bd;
    switch (op) {
        case 0: return special(cpu, pc, word);
        case 1: return regimm(cpu, pc, word);
        case 4:
        case 5: {
            bool taken = op == 4 ? vs == vt : vs != vt;
            if (taken && psx_ws_is_cull_branch_keep_site(pc) && margin_keeps_branches()) taken = false;
            // This rule is applied to BNE and not to BEQ.
            if (op == 5) taken = psx_ws_masked_reject_site(pc, word, vs, taken) != 0;
            return do_branch(cpu, pc, word, taken);
        }
        case 6:
        case 7: {
            bool taken = op == 6 ? static_cast<int32_t>(vs) <= 0 : static_cast<int32_t>(vs) > 0;
            if (taken && psx_ws_is_cull_branch_keep_site(pc) && margin_keeps_branches()) taken = false;
            taken = psx_ws_nclip_branch(pc, word, static_cast<int32_t>(vs), taken) != 0;
            return do_branch(cpu, pc, word, taken);
        }
        case 8:
        case 9: {
            uint32_t value = 0;
            if (psx_ws_angle_site(pc, word, &value)) return finish_alu(cpu, rt, value, word, vs, vt);
            // An ADDIU from r0 loads a constant; here it is a screen bound, replaced by its
            // widened value.
            if (op == 9 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_screen_x_bound(imm)), word, vs, vt);
            // The lower side moves down and the other side up. With vs 100, an immediate of 16 and
            // a margin of 40, a lower site gives 76 and the other kind 156.
            if (psx_ws_is_cull_bias_lower_site(pc))
                return finish_alu(cpu, rt, vs + static_cast<uint32_t>(imm) - psx_ws_activation_margin(), word, vs, vt);
            if (psx_ws_is_cull_bias_site(pc))
                return finish_alu(cpu, rt, vs + static_cast<uint32_t>(imm) + psx_ws_activation_margin(), word, vs, vt);
            return -1;
        }
        case 10: {
            const int plain = static_cast<int32_t>(vs) < imm;
            if (psx_ws_aspect_cone_site(cpu->gpr, pc, word, plain, &out) ||
                psx_ws_cull_keep_site(pc, word, plain, &out))
                return finish_alu(cpu, rt, static_cast<uint32_t>(out), word, vs, vt);
            if (psx_ws_is_cull_depth_site(pc))
                return finish_alu(cpu, rt, static_cast<int32_t>(vs) < psx_ws_depth_bound(imm), word, vs, vt);
            // A comparison with 0 is a sign test, so it follows the rule for BLTZ at a screen-x
            // site.
            if (imm == 0 && psx_ws_is_cull_screen_x_site(pc))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_cull_bltz_hi(static_cast<int32_t>(vs))), word,
                                  vs, vt);
            if (psx_ws_is_cull_slti_lower_site(pc))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_cull_slti_lower(static_cast<int32_t>(vs), imm)),
                                  word, vs, vt);
            // The automatic detection is asked last, after the configured kinds have had their
            // turn.
            if (psx_ws_is_cull_slti_site(pc) || auto_width_site(pc, word))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_cull_slti(static_cast<int32_t>(vs), imm)), word,
                                  vs, vt);
            return -1;
        }
        case 11: {
            // SLTIU sign-extends its immediate and then compares unsigned, so -1 stands for
            // 0xFFFFFFFF.
            const uint32_t uimm = static_cast<uint32_t>(imm);
            if (psx_ws_cull_keep_site(pc, word, vs < uimm, &out))
                return finish_alu(cpu, rt, static_cast<uint32_t>(out), word, vs, vt);
            if (psx_ws_is_cull_depth_site(pc))
                return finish_alu(cpu, rt, vs < static_cast<uint32_t>(psx_ws_depth_bound(imm)), word, vs, vt);
            if (psx_ws_is_cull_vxrange_site(pc))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_cull_vxrange(vs, uimm)), word, vs, vt);
            // Twice the margin, to fit a bias site that already added it once. The test x + 16 <
            // 352 with a margin of 40 becomes x + 56 < 432 and accepts -56 to 375 instead of -16
            // to 335.
            if (psx_ws_is_cull_range_site(pc))
                return finish_alu(cpu, rt, vs < uimm + 2u * static_cast<uint32_t>(psx_ws_activation_margin()), word, vs,
                                  vt);
            if (psx_ws_is_cull_screen_x_site(pc) || auto_width_site(pc, word))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_cull_sltiu(vs, uimm)), word, vs, vt);
            return -1;
        }
        case 13:
            // The same constant load as with ADDIU from r0, written as an ORI.
            if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_screen_x_bound(imm)), word, vs, vt);
            return -1;
        case 15:
            // The rule gets the full value that LUI would load, not the bare immediate.
            if (psx_ws_is_signed_x_bound_site(pc, word))
                return finish_alu(cpu, rt, static_cast<uint32_t>(psx_ws_player_x_bound(imm << 16)), word, vs, vt);
            if (psx_ws_is_cull_screen_x_site(pc))
                return finish_alu(cpu, rt, psx_ws_cull_lui_hi(word & 0xFFFFu), word, vs, vt);
            return -1;
        case 33:
        case 37: {
            if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return -1;
            const uint32_t addr = vs + static_cast<uint32_t>(imm);
            // Declined before the timed load, so a misaligned access has cost no cycles and
            // changed nothing yet.
            if (addr & 1) return -1;
            const uint32_t raw = psx_cyc_load_half_slow(cpu, addr, rt, 1u << rs) & 0xFFFFu;
            // LH sign-extends the halfword and LHU does not; the rule gets the value the plain
            // load would have given.
            const int32_t v = op == 33 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
            return finish_load(cpu, rt, static_cast<uint32_t>(psx_ws_clip_edge_x(v, psx_ws_clip_edge_width())), word,
                               addr);
        }
        case 35: {
            // At most one of the three flags is set, in this order of preference, and it picks the
            // conversion further down.
            const int width_site = psx_ws_is_local_viewport_width_site(pc);
            const int nx_site = !width_site && psx_ws_is_cull_plane_nx_site(pc);
            const int xclip_site = !width_site && !nx_site && psx_ws_is_cull_xclip_load_site(pc);
            if (!width_site && !nx_site && !xclip_site) return -1;
            const uint32_t addr = vs + static_cast<uint32_t>(imm);
            if (addr & 3) return -1;
            // The load is done in full, with its timing, and the conversion applies to the loaded
            // value; guest memory keeps the original.
            const int32_t v = static_cast<int32_t>(psx_cyc_load_word_slow(cpu, addr, rt, 1u << rs));
            const int32_t w =
                width_site ? psx_ws_local_viewport_width(v) : (nx_site ? psx_ws_plane_nx(v) : psx_ws_xclip_bound(v));
            return finish_load(cpu, rt, static_cast<uint32_t>(w), word, addr);
        }
        case 41: {
            if (!psx_ws_is_backdrop_site(pc)) return -1;
            const uint32_t addr = vs + static_cast<uint32_t>(imm);
            if (addr & 1) return -1;
            g_debug_last_store_pc = pc;
            // The converted position goes to memory while register rt keeps the guest's own value,
            // so later arithmetic on it is unchanged.
            const uint32_t x = psx_ws_backdrop_x(vt) & 0xFFFFu;
            cpu->write_half(addr, x);
            psx_pgxp_store(cpu, word, addr, x);
            return 0;
        }
        default: return -1;
    }
}
