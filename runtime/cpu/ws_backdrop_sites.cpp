// Backdrop bounds found in guest code: a camera halfword divided by ten (a MULT by 0x66666667 and
// MFHI), shifted right by five into a column, and then two bounds set from that column. The
// interpreter moves the two bounds outward while native-wide backdrops are preloaded.
#include <vector>

#include "psx/mips_decode.h"
#include "runtime/cpu/ws_site_rules.h"

namespace {

using mips_decode::fn_of;
using mips_decode::op_of;
using mips_decode::rd_of;
using mips_decode::rs_of;
using mips_decode::rt_of;
using mips_decode::sa_of;
using mips_decode::simm;

// The high word of x * 0x66666667 is about 0.4 * x. A value of 800 gives 320, and the later shift
// right by five gives column 10.
constexpr uint32_t kDivideByTen = 0x66666667u;
// A halfword in the scratchpad. camera() accepts a signed or an unsigned halfword load from it.
constexpr uint32_t kCameraAddress = 0x1F800176u;
// Limits how many writers a value is traced through, which also ends the recursion when code loops
// back on itself.
constexpr int kMaxDepth = 3;
constexpr int kMaxSites = 32;

// Borrows the caller's words. Positions in this file are word indexes into it, not addresses.
struct Window {
    const uint32_t* words;
    int n;
};

bool special(uint32_t w, uint32_t fn) { return op_of(w) == 0 && fn_of(w) == fn; }
// Conditional branches: BLTZ and its relatives, BEQ, BNE, BLEZ and BGTZ. J and JAL are tested
// separately where they matter.
bool is_branch(uint32_t w) {
    const uint32_t op = op_of(w);
    return op == 1 || (op >= 4 && op <= 7);
}

// Where a backward walk that stands at position p goes on: p itself, or, when p follows a J's
// delay slot and so is reached only by a branch, just past the one branch that targets it.
int continue_from(const Window& win, int p) {
    if (p < 2 || op_of(win.words[p - 2]) != 2) return p;
    int found = -1;
    for (int i = 0; i < win.n; i++)
        if (is_branch(win.words[i]) && i + 1 + static_cast<int32_t>(simm(win.words[i])) == p) {
            // With two branches to the same place the register could come from either path, so the
            // walk fails.
            if (found >= 0) return -1;
            found = i;
        }
    // Found + 2 lies past the branch's delay slot, which is therefore looked at first. A branch at
    // 10 that targets 20, with a J at 18, sends the walk on at 12.
    return found < 0 ? -1 : found + 2;
}

// The position of the last instruction before p that wrote reg; -1 when the walk fails.
int last_writer(const Window& win, int p, uint32_t reg, int limit) {
    for (int steps = 0; steps < limit; steps++) {
        p = continue_from(win, p);
        if (p <= 0) return -1;
        const uint32_t w = win.words[p - 1];
        const bool call = op_of(w) == 3 || special(w, 9);
        // By the MIPS calling convention s0 to s7 survive a call; any other register may have been
        // changed by it.
        if (call && !(reg >= 16 && reg <= 23)) return -1;
        if (mips_decode::register_written(w) == reg) return p - 1;
        p--;
    }
    return -1;
}

// Works out the constant that reg holds just before position p. Each step finds the last writer
// and then asks for that writer's own source as of its position, so an instruction that reads and
// writes the same register is no problem.
bool constant(const Window& win, int p, uint32_t reg, int depth, int limit, uint32_t* value) {
    if (reg == 0) {
        *value = 0;
        return true;
    }
    if (depth > kMaxDepth) return false;
    const int j = last_writer(win, p, reg, limit);
    if (j < 0) return false;
    const uint32_t w = win.words[j], op = op_of(w);
    uint32_t base = 0;
    switch (op) {
        // The end of most chains: LUI 0x6666 followed by ORI 0x6667 gives 0x66666667.
        case 15: *value = (w & 0xFFFFu) << 16; return true;
        case 8:
        case 9:
            if (!constant(win, j, rs_of(w), depth + 1, win.n, &base)) return false;
            *value = base + simm(w);
            return true;
        case 13:
            if (!constant(win, j, rs_of(w), depth + 1, win.n, &base)) return false;
            *value = base | (w & 0xFFFFu);
            return true;
        case 0:
            // ADDU and OR are followed as plain register moves, that is, with r0 as one operand. A
            // sum of two real registers is not evaluated.
            if (fn_of(w) != 0x21 && fn_of(w) != 0x25) return false;
            if (rs_of(w) == 0) return constant(win, j, rt_of(w), depth + 1, win.n, value);
            if (rt_of(w) == 0) return constant(win, j, rs_of(w), depth + 1, win.n, value);
            return false;
        default: return false;
    }
}

// Like constant(), but it asks whether the value stems from a load at kCameraAddress. Added
// constants don't matter, and for ADDU and SUBU it is enough if one operand leads there.
bool camera(const Window& win, int p, uint32_t reg, int depth, int limit) {
    if (reg == 0 || depth > kMaxDepth) return false;
    const int j = last_writer(win, p, reg, limit);
    if (j < 0) return false;
    const uint32_t w = win.words[j], op = op_of(w);
    if (op == 33 || op == 37) {
        uint32_t base = 0;
        return constant(win, j, rs_of(w), depth + 1, win.n, &base) && base + simm(w) == kCameraAddress;
    }
    if (op == 8 || op == 9) return camera(win, j, rs_of(w), depth + 1, win.n);
    if (op != 0) return false;
    const uint32_t f = fn_of(w);
    if (f == 0x21 || f == 0x23)
        return camera(win, j, rs_of(w), depth + 1, win.n) || camera(win, j, rt_of(w), depth + 1, win.n);
    if (f == 0x25 && rs_of(w) == 0) return camera(win, j, rt_of(w), depth + 1, win.n);
    if (f == 0x25 && rt_of(w) == 0) return camera(win, j, rs_of(w), depth + 1, win.n);
    return false;
}

bool divides_camera(const Window& win, int i, uint32_t a, uint32_t b) {
    uint32_t v = 0;
    // The first step looks back at most 48 instructions from the MULT; deeper steps may use the
    // whole window.
    return constant(win, i, a, 0, 48, &v) && v == kDivideByTen && camera(win, i, b, 0, 48);
}

// After a move of the column m into z at j: SLL m, m, 16; BGEZ m, +3; ADDIU m, z, k; ADDU z, r0, r0;
// and the same ADDIU again, a sign fold some titles put between the two bounds.
bool sign_fold_follows(const Window& win, int j, uint32_t m, uint32_t z) {
    // The pattern reads the five words after j, so j + 5 must still lie in the window.
    if (j + 5 >= win.n) return false;
    const uint32_t* w = win.words + j + 1;
    const bool sll = special(w[0], 0) && rd_of(w[0]) == m && rt_of(w[0]) == m && sa_of(w[0]) == 16;
    // Counted from the delay slot, an offset of 3 lands just past the second ADDIU.
    const bool bgez = op_of(w[1]) == 1 && rt_of(w[1]) == 1 && rs_of(w[1]) == m && (w[1] & 0xFFFFu) == 3;
    const bool addiu = op_of(w[2]) == 9 && rs_of(w[2]) == z && rt_of(w[2]) == m;
    const bool clear = special(w[3], 0x21) && rd_of(w[3]) == z && rs_of(w[3]) == 0 && rt_of(w[3]) == 0;
    return sll && bgez && addiu && clear && w[4] == w[2];
}

// Kind 1 is the lower bound and kind 2 the upper one; magnitude is the distance between their
// constants.
struct BackdropSite {
    int index, kind, magnitude;
};

// The two bounds set from the shifted column after the MULT at i, as sites.
void bounds_after(const Window& win, int i, std::vector<BackdropSite>* sites) {
    int sra = -1;
    uint32_t k = 0, m = 0;
    bool have_k = false;
    // MFHI and then the SRA by five of the same register must follow within 16 instructions,
    // without a jump or branch in between.
    for (int j = i + 1; j <= i + 16 && j < win.n; j++) {
        const uint32_t w = win.words[j];
        if (is_branch(w) || op_of(w) == 2 || op_of(w) == 3 || special(w, 8) || special(w, 9)) return;
        if (!have_k && special(w, 0x10)) {
            k = rd_of(w);
            have_k = true;
        } else if (have_k && special(w, 3) && sa_of(w) == 5 && rt_of(w) == k) {
            m = rd_of(w);
            sra = j;
            break;
        }
    }
    if (sra < 0 || m == 0) return;
    struct Update {
        int index;
        int32_t imm;
    } updates[2];
    int count = 0;
    uint32_t tracked = m, first_dest = 0;
    int end = sra + 8;
    for (int j = sra + 1; j <= end && j < win.n && count < 2; j++) {
        const uint32_t w = win.words[j], op = op_of(w);
        if (op == 2 || special(w, 8)) {
            // A J or JR closes the search, but its delay slot still runs and may set the second
            // bound, so one more instruction is looked at.
            end = j + 1;
            continue;
        }
        if (is_branch(w) || op == 3 || special(w, 9)) return;
        if ((op == 8 || op == 9) && rs_of(w) == tracked) {
            // Overwriting the column itself leaves nothing from which the other bound could be
            // told apart.
            if (rt_of(w) == tracked) return;
            if (count == 0) first_dest = rt_of(w);
            updates[count++] = {j, static_cast<int32_t>(simm(w))};
            continue;
        }
        // Copying the column unchanged is a bound with the constant 0.
        const bool move = (special(w, 0x21) || special(w, 0x25)) &&
                          ((rs_of(w) == tracked && rt_of(w) == 0) || (rt_of(w) == tracked && rs_of(w) == 0));
        if (move && rd_of(w) != tracked) {
            if (count == 0) {
                first_dest = rd_of(w);
                if (sign_fold_follows(win, j, tracked, first_dest)) {
                    updates[count++] = {j, 0};
                    end = j + 14;
                    // With the loop's own increment the scan resumes at j + 6, past the fold,
                    // whose writes to the column would otherwise end it.
                    j += 5;
                    continue;
                }
            }
            updates[count++] = {j, 0};
            continue;
        }
        if (count == 0 && (special(w, 0x21) || special(w, 0x23)) && (rs_of(w) == tracked || rt_of(w) == tracked) &&
            rd_of(w) != 0) {
            // Before the first bound, a sum or difference with the column becomes the new column
            // to follow.
            tracked = rd_of(w);
            continue;
        }
        const uint32_t written = mips_decode::register_written(w);
        // Once the column or the first bound's register is overwritten, the pair is no longer
        // certain.
        if (written != 0 && (written == tracked || (count > 0 && written == first_dest))) return;
    }
    // Two equal constants give no lower and upper side.
    if (count < 2 || updates[0].imm == updates[1].imm) return;
    const int32_t diff = updates[1].imm - updates[0].imm;
    const int magnitude = diff < 0 ? -diff : diff;
    // Constants -1 then 21 give kinds 1 and 2 with magnitude 22; in the order 21 then -1 the kinds
    // are 2 and 1.
    const int first_kind = diff < 1 ? 2 : 1;
    for (int u = 0; u < 2 && static_cast<int>(sites->size()) < kMaxSites; u++)
        sites->push_back({updates[u].index, u == 0 ? first_kind : 3 - first_kind, magnitude});
}

}  // namespace

int psx_ws_backdrop_kind_at(const uint32_t* words, int count, uint32_t window_start, uint32_t pc, int* out_magnitude) {
    const Window win{words, count};
    std::vector<BackdropSite> sites;
    for (int i = 0; i < count && static_cast<int>(sites.size()) < kMaxSites; i++) {
        const uint32_t w = words[i];
        // MULT takes its factors in either order, so both are tried below; a square can't be the
        // pattern.
        if (!special(w, 0x18) || rs_of(w) == rt_of(w)) continue;
        if (divides_camera(win, i, rs_of(w), rt_of(w)) || divides_camera(win, i, rt_of(w), rs_of(w)))
            bounds_after(win, i, &sites);
    }
    // The segment bits are dropped, so 0x80012340 matches a window starting at physical 0x12000,
    // at byte 0x340 or word 208. A pc before the window wraps to a huge value and matches no site.
    const uint32_t at = (pc & 0x1FFFFFFFu) - (window_start & 0x1FFFFFFFu);
    for (const BackdropSite& s : sites)
        if (static_cast<uint32_t>(s.index) * 4 == at) {
            if (out_magnitude) *out_magnitude = s.magnitude;
            return s.kind;
        }
    return 0;
}
