// Precise values following the guest CPU: loads, stores, the ALU, shifts, HI/LO moves and
// multiply/divide, and words replaced by DMA or the host.
#include <cmath>

#include "runtime/pgxp/pgxp_internal.h"

using namespace pgxp;

namespace {

// Stands for register 0, so lookups through reg need no special case and find nothing precise.
constexpr PGXPValue kNoShadow{};
// Flags that lapse when the low half of a word is overwritten. Besides the X flags this takes in
// depth, projection and the unclamped mark, which describe the word as a whole; kYGroup does the
// same for the high half.
constexpr uint16_t kXGroup = PGXP_X | PGXP_Z | PGXP_PROJ | PGXP_X_WIDE | PGXP_UNCLAMPED;
constexpr uint16_t kYGroup = PGXP_Y | PGXP_Z | PGXP_PROJ | PGXP_Y_WIDE | PGXP_UNCLAMPED;

const PGXPValue& reg(unsigned r) { return r == 0 ? kNoShadow : tracker().gpr[r]; }

// Records an entry before it is changed. Callers can ignore the result, because a failed journal
// marks the checkpoint lossy and the rollback then invalidates everything.
bool touch(PGXPValue* e, uint32_t number) { return checkpoint_depth() == 0 || journal(e, number); }

int16_t lo16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
// The coordinate for a half may be used only while the shadow's half equals the one the guest
// holds. The two halves are tested apart, so one can stay precise when the other has changed.
bool low_matches(const PGXPValue& s, uint32_t v) { return ((s.value ^ v) & 0xFFFF) == 0; }
bool high_matches(const PGXPValue& s, uint32_t v) { return ((s.value ^ v) >> 16) == 0; }
bool has(const PGXPValue& s, uint16_t f) { return (s.flags & f) == f; }
bool unclamped(const PGXPValue& s) { return s.flags & PGXP_UNCLAMPED; }
bool has_depth(const PGXPValue& s) { return current(s) && (s.flags & PGXP_Z) && s.z != 0; }

void copy_to(PGXPValue& d, const PGXPValue& s, uint32_t w) {
    d = s;
    own_word(d, w);
}

// The unrounded number register r carries for its value v, if any.
bool scalar_of(unsigned r, uint32_t v, double* out) {
    // Two sources are tried: a scalar kept for exactly this word, then a coordinate pair that is
    // really a single 16-bit number.
    if (r == 0) return false;
    const Tracker& t = tracker();
    const PgxpScalar& s = t.gpr_s[r];
    if (scalar_current(s) && s.word == v) {
        *out = s.value;
        return true;
    }
    const PGXPValue& sh = t.gpr[r];
    // True for a sign-extended half such as 0xFFFFFFF0 and for a zero-extended one such as
    // 0x0000FFF0.
    const bool fits = v == static_cast<uint32_t>(static_cast<int32_t>(lo16(v))) || v <= 0xFFFF;
    // The high half must be exact, with no fraction, so that x16 carries the whole number. For v =
    // 0x0000FFF0, x16 holds a signed value such as -15.5, and adding 65536 gives 65520.5, which
    // fits the unsigned reading of the word.
    if (current(sh) && sh.value == v && has(sh, PGXP_X | PGXP_Y) && fits &&
        static_cast<uint32_t>(sh.y16) == (v & 0xFFFF0000u)) {
        *out = sh.x16 / 65536.0 + (v <= 0xFFFF && (v & 0x8000) ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

void set_scalar(PgxpScalar& s, double value, uint32_t word) { s = {value, word, tracker().gen}; }

// A value s within (-1, 2) of the integer i becomes floor(s * 65536), wide when floor(s) is not i.
bool scalar_coordinate(double s, int i, int32_t* coord, bool* wide) {
    // With i = 5, a scalar of 6.25 gives the coordinate 409600 and sets wide, because its floor is
    // 6. A scalar of 7 is refused.
    if (!(s > i - 1.0 && s < i + 2.0)) return false;
    *coord = static_cast<int32_t>(std::floor(s * 65536.0));
    *wide = std::floor(s) != static_cast<double>(i);
    return true;
}

// ---- Loads and stores ----

void track_load(uint32_t word, uint32_t addr, uint32_t value) {
    Tracker& t = tracker();
    const unsigned rt = (word >> 16) & 31;
    // Register 0 discards the load, so there is nothing to track.
    if (rt == 0) return;
    const unsigned op = word >> 26;
    // Memory entries carry no scalar, so whatever the register had is stale from here on.
    t.gpr_s[rt].gen = 0;
    PGXPValue& d = t.gpr[rt];
    // LW, and the LWL and LWR alignments that replace all four bytes of the register.
    const bool full = op == 0x23 || (op == 0x22 && (addr & 3) == 3) || (op == 0x26 && (addr & 3) == 0);
    if (full) {
        uint32_t number = 0;
        PGXPValue* e = locate(addr, &number);
        if (!e || !current(*e)) {
            make_plain(d, value);
            return;
        }
        // The word in memory no longer matches its shadow. The entry itself is brought into line,
        // after being recorded, and then copied to the register.
        if (e->value != value) {
            touch(e, number);
            own_word(*e, value);
        }
        d = *e;
        return;
    }
    // LH and LHU. The loaded half becomes the register's X coordinate, while Y is the sign or zero
    // fill and therefore exact.
    if (op == 0x21 || op == 0x25) {
        d = PGXPValue{};
        d.y16 = static_cast<int32_t>(value & 0xFFFF0000u);
        d.flags = PGXP_Y;
        d.value = value;
        d.gen = t.gen;
        const PGXPValue* e = locate(addr);
        if (e && current(*e) && !unclamped(*e)) {
            const bool high = addr & 2;
            const uint32_t half = high ? e->value >> 16 : e->value & 0xFFFF;
            // The half is precise only if its own flag is set and the shadow still holds the same
            // 16 bits; otherwise just the exact Y remains.
            if ((e->flags & (high ? PGXP_Y : PGXP_X)) && half == (value & 0xFFFF)) {
                // A load from the upper half moves the memory entry's Y into the register's X, and
                // its wide flag moves with it.
                d.x16 = high ? e->y16 : e->x16;
                d.flags = PGXP_X | PGXP_Y | ((e->flags & (high ? PGXP_Y_WIDE : PGXP_X_WIDE)) ? PGXP_X_WIDE : 0);
            }
        }
        return;
    }
    // Byte loads and partial LWL or LWR loads keep no precision.
    make_plain(d, value);
}

void track_store(uint32_t word, uint32_t addr, uint32_t value) {
    Tracker& t = tracker();
    const unsigned op = word >> 26;
    const unsigned rt = (word >> 16) & 31;
    uint32_t number = 0;
    PGXPValue* e = locate(addr, &number);
    if (!e) return;
    if (op == 0x28) {  // SB
        // A stale entry has nothing left to protect, so a byte store can skip it.
        if (!current(*e)) return;
        touch(e, number);
        const uint32_t sh = (addr & 3) * 8;
        // The entry's word follows the guest's, so the untouched half still matches later. With
        // addr & 3 equal to 1, bits 8 to 15 are replaced and the X group of flags lapses.
        e->value = (e->value & ~(0xFFu << sh)) | ((value & 0xFF) << sh);
        e->flags &= uint16_t(~((addr & 2) ? kYGroup : kXGroup));
        e->z = 0;
        return;
    }
    if (op == 0x29) {  // SH
        touch(e, number);
        const bool high = addr & 2;
        const uint32_t h = value & 0xFFFF;
        // A stale entry starts afresh: the other half is filled with 0 and gets no coordinate
        // flag, so it does not pass for precise.
        if (!current(*e)) {
            *e = PGXPValue{};
            e->value = high ? h << 16 : h;
            e->gen = t.gen;
        } else {
            e->value = high ? (e->value & 0xFFFF) | (h << 16) : (e->value & 0xFFFF0000u) | h;
            e->flags &= uint16_t(~(high ? kYGroup : kXGroup));
        }
        // Depth belongs to the complete word, so replacing one half ends it.
        e->z = 0;
        int32_t coord = 0;
        bool wide = false, found = false;
        // In CPU mode the register's scalar is tried first, then its X coordinate. Both must match
        // the 16 bits being stored.
        if (t.cpu_mode && rt != 0) {
            const PgxpScalar& s = t.gpr_s[rt];
            if (scalar_current(s) && (s.word & 0xFFFF) == h) found = scalar_coordinate(s.value, lo16(h), &coord, &wide);
        }
        const PGXPValue& r = reg(rt);
        // SH stores the low half of the register, which is why X is the source even when the
        // target is the upper half.
        if (!found && rt != 0 && current(r) && (r.flags & PGXP_X) && !unclamped(r) && (r.value & 0xFFFF) == h) {
            coord = r.x16;
            wide = r.flags & PGXP_X_WIDE;
            found = true;
        }
        if (found) {
            // The address picks the side: offset 2 fills Y, offset 0 fills X. This is how two
            // halfword stores build one precise pair.
            if (high) {
                e->y16 = coord;
                e->flags |= PGXP_Y | (wide ? PGXP_Y_WIDE : 0);
            } else {
                e->x16 = coord;
                e->flags |= PGXP_X | (wide ? PGXP_X_WIDE : 0);
            }
        }
        log_store(addr, h, 0x29, static_cast<uint8_t>(rt), r, e);
        return;
    }
    // SW, and the SWL and SWR alignments that write the whole word.
    const bool full = op == 0x2B || (op == 0x2A && (addr & 3) == 3) || (op == 0x2E && (addr & 3) == 0);
    // Has to come before both outcomes, since a partial store changes the entry too.
    touch(e, number);
    // Partial unaligned stores are not merged; the entry just goes stale.
    if (!full) {
        e->gen = 0;
        return;
    }
    // A copy, because own_word below may change the register's shadow and the log is to get its
    // earlier state.
    const PGXPValue before = reg(rt);
    if (rt == 0) {
        make_plain(*e, value);
    } else {
        PGXPValue& r = t.gpr[rt];
        if (current(r)) {
            own_word(r, value);
            *e = r;
        } else {
            make_plain(*e, value);
        }
        const PgxpScalar& s = t.gpr_s[rt];
        int32_t coord = 0;
        bool wide = false;
        // A word that is a sign-extended 16-bit number is stored as a coordinate built from its
        // scalar. Value 120 with scalar 120.4 gives x16 = 7890534 and y16 = 0. This replaces what
        // was copied above, and depth is dropped.
        if (t.cpu_mode && value == static_cast<uint32_t>(static_cast<int32_t>(lo16(value))) && scalar_current(s) &&
            s.word == value && scalar_coordinate(s.value, static_cast<int32_t>(value), &coord, &wide)) {
            e->x16 = coord;
            e->y16 = static_cast<int32_t>(value & 0xFFFF0000u);
            e->z = 0;
            e->flags = PGXP_X | PGXP_Y | (wide ? PGXP_X_WIDE : 0);
            e->value = value;
            e->gen = t.gen;
        }
    }
    log_store(addr, value, 0x2B, static_cast<uint8_t>(rt), before, e);
}

// ---- ALU ----

struct Operand {
    const PGXPValue* shadow;  // null for an immediate
    uint32_t value;
};

// A raw 16-bit half may use the extended band when bits 11 and 12 copy bit 10 and its low 11 bits
// are not at the clamp edge.
bool alu_band_eligible(uint32_t half) {
    // 0x0123 qualifies, with bits 10 to 12 all clear, and so does 0xFF00, with all three set.
    // 0x0800 does not, because bit 11 differs from bit 10.
    const bool b10 = half & 0x400, b11 = half & 0x800, b12 = half & 0x1000;
    const uint32_t low = half & 0x7FF;
    return b11 == b10 && b12 == b10 && low != 0x3FF && low != 0x400;
}

// Tests whether a 16.16 coordinate still belongs to the integer half it is paired with. Outside
// the extended band the integer part must be equal, or, for a wide value, lie between just under
// one below and just under two above, the same span scalar_coordinate accepts.
bool agrees_half(int32_t p, uint32_t half, bool wide) {
    const int i = static_cast<int16_t>(half);
    if (alu_band_eligible(half)) return agrees(p, i, wide, -1);
    const int64_t d = int64_t{p} - int64_t{i} * 65536;
    if (wide) return d >= -0xFFFF && d <= 0x1FFFF;
    return (p >> 16) == i;
}

// An operand can supply the low half if its X is live, belongs to its word and the low 11 bits
// came through the operation unchanged. 0x0123 masked with 0x07FF passes; masked with 0x00FF it
// becomes 0x0023 and fails.
bool qualifies_low(const Operand& o, uint32_t r) {
    const PGXPValue* s = o.shadow;
    return s && current(*s) && (s->flags & PGXP_X) && !unclamped(*s) && low_matches(*s, o.value) &&
           agrees_half(s->x16, o.value & 0xFFFF, s->flags & PGXP_X_WIDE) && ((r ^ o.value) & 0x7FF) == 0;
}

bool qualifies_high(const Operand& o, uint32_t r) {
    const PGXPValue* s = o.shadow;
    return s && current(*s) && (s->flags & PGXP_Y) && !unclamped(*s) && high_matches(*s, o.value) &&
           agrees_half(s->y16, o.value >> 16, s->flags & PGXP_Y_WIDE) && (((r ^ o.value) >> 16) & 0x7FF) == 0;
}

// Follows AND, OR, XOR and NOR half by half. The result begins as plain, then each half takes the
// coordinate of the first operand that qualifies. n is 1 for the immediate forms, so the immediate
// is not searched as a source.
void bitwise(PGXPValue& d, uint32_t r, const Operand* ops, int n, bool ori) {
    make_plain(d, r);
    int first = 0;
    // The second operand goes first when it alone carries depth, so that a half both could supply
    // comes from the one with depth.
    if (n == 2 && !(ops[0].shadow && has_depth(*ops[0].shadow)) && ops[1].shadow && has_depth(*ops[1].shadow))
        first = 1;
    const int order[2] = {first, 1 - first};
    int low_src = -1, high_src = -1;
    // A zero half is exact by itself and needs no operand. It also leaves low_src at -1, so no
    // depth is carried below.
    if ((r & 0xFFFF) == 0) {
        d.flags |= PGXP_X;
    } else {
        for (int k = 0; k < n && low_src < 0; ++k) {
            const Operand& o = ops[order[k]];
            if (!qualifies_low(o, r)) continue;
            low_src = order[k];
            // Moves the coordinate by the integer change and keeps its fraction. 0xF923 is -1757;
            // masked to 0x0123 it is 291, a change of 2048, so -1756.5 becomes 291.5.
            d.x16 = static_cast<int32_t>(static_cast<uint32_t>(o.shadow->x16) +
                                         static_cast<uint32_t>((lo16(r) - lo16(o.value)) * 65536));
            d.flags |= PGXP_X | (o.shadow->flags & PGXP_X_WIDE);
        }
        // The second step of building a constant with LUI and ORI: the low half comes from the
        // immediate alone and is exact.
        if (low_src < 0 && ori && (ops[0].value & 0xFFFF) == 0) {
            d.x16 = static_cast<int32_t>((r & 0xFFFF) << 16);
            d.flags |= PGXP_X;
        }
    }
    if ((r >> 16) == 0) {
        d.flags |= PGXP_Y;
    } else {
        for (int k = 0; k < n && high_src < 0; ++k) {
            const Operand& o = ops[order[k]];
            if (!qualifies_high(o, r)) continue;
            high_src = order[k];
            d.y16 = static_cast<int32_t>(static_cast<uint32_t>(o.shadow->y16) +
                                         static_cast<uint32_t>((hi16(r) - hi16(o.value)) * 65536));
            d.flags |= PGXP_Y | (o.shadow->flags & PGXP_Y_WIDE);
        }
    }
    // Depth survives only when both halves came from the same operand and the other operand has no
    // depth of its own to compete with it.
    if (low_src >= 0 && low_src == high_src) {
        const PGXPValue& s = *ops[low_src].shadow;
        const int other = 1 - low_src;
        const bool other_depth = other < n && ops[other].shadow && has_depth(*ops[other].shadow);
        if ((s.flags & PGXP_Z) && s.z != 0 && !other_depth) {
            d.z = s.z;
            d.flags |= PGXP_Z;
        }
    }
}

// Stricter than has_depth: both coordinates must be present and the entire word must match before
// its depth may pass to a result.
bool depth_source(const PGXPValue& s, uint32_t v) {
    return current(s) && has(s, PGXP_X | PGXP_Y | PGXP_Z) && !unclamped(s) && s.value == v && s.z != 0;
}

// Applies the constant to X and leaves Y alone, which holds only while the low half neither
// carries nor borrows. 0x00100020 + 4 moves X by 4.0; 0x0010FFFE + 4 would spill into the high
// half, so the result is plain.
void add_immediate(PGXPValue& d, const PGXPValue& s, uint32_t vs, int32_t i, uint32_t r) {
    const int32_t low = static_cast<int32_t>(vs & 0xFFFF) + i;
    if (!current(s) || r != vs + static_cast<uint32_t>(i) || low < 0 || low > 0xFFFF) {
        make_plain(d, r);
        return;
    }
    const bool lm = low_matches(s, vs), hm = high_matches(s, vs);
    const bool x_ok = (s.flags & PGXP_X) && !unclamped(s) && lm;
    const bool y_ok = (s.flags & PGXP_Y) && !unclamped(s) && hm;
    PGXPValue out{};
    // If only Y is precise, X is rebuilt as a whole number so that Y is not lost. With neither,
    // the result is plain.
    if (x_ok)
        out.x16 = static_cast<int32_t>(static_cast<uint32_t>(s.x16) + static_cast<uint32_t>(i) * 65536u);
    else if (y_ok)
        out.x16 = static_cast<int32_t>(static_cast<uint32_t>(lo16(vs) + i) * 65536u);
    else {
        make_plain(d, r);
        return;
    }
    out.y16 = (s.flags & PGXP_Y) && hm ? s.y16 : static_cast<int32_t>(vs & 0xFFFF0000u);
    out.flags = PGXP_X | PGXP_Y;
    if ((s.flags & PGXP_X) && (s.flags & PGXP_X_WIDE) && lm) out.flags |= PGXP_X_WIDE;
    if ((s.flags & PGXP_Y) && (s.flags & PGXP_Y_WIDE) && hm) out.flags |= PGXP_Y_WIDE;
    // Depth passes through the addition unchanged, provided the source was precise in both halves.
    if (depth_source(s, vs)) {
        out.z = s.z;
        out.flags |= PGXP_Z;
    }
    out.value = r;
    out.gen = tracker().gen;
    d = out;
}

void add_subtract(PGXPValue& d, const PGXPValue& a, uint32_t va, const PGXPValue& b, uint32_t vb, bool sub,
                  uint32_t r) {
    // Works out the low half alone to detect a carry or borrow. Once one crosses into the high
    // half, X and Y can no longer be added separately.
    const int32_t low = sub ? static_cast<int32_t>(va & 0xFFFF) - static_cast<int32_t>(vb & 0xFFFF)
                            : static_cast<int32_t>(va & 0xFFFF) + static_cast<int32_t>(vb & 0xFFFF);
    if (r != (sub ? va - vb : va + vb) || low < 0 || low > 0xFFFF) {
        make_plain(d, r);
        return;
    }
    // One precise half in either operand is enough to go on; whatever is missing is filled with
    // whole numbers below.
    auto usable = [](const PGXPValue& s, uint32_t v) {
        return current(s) && (((s.flags & PGXP_X) && low_matches(s, v)) || ((s.flags & PGXP_Y) && high_matches(s, v)));
    };
    if (!usable(a, va) && !usable(b, vb)) {
        make_plain(d, r);
        return;
    }
    PGXPValue out{};
    uint16_t wide = 0;
    // Returns the precise coordinate or the integer half in the same 16.16 scale. It also collects
    // the wide flag as a side effect, so both lambdas must have run before out.flags is set.
    auto xc = [&](const PGXPValue& s, uint32_t v) -> uint32_t {
        if (current(s) && (s.flags & PGXP_X) && !unclamped(s) && low_matches(s, v)) {
            wide |= s.flags & PGXP_X_WIDE;
            return static_cast<uint32_t>(s.x16);
        }
        return static_cast<uint32_t>(lo16(v)) << 16;
    };
    auto yc = [&](const PGXPValue& s, uint32_t v) -> uint32_t {
        if (current(s) && (s.flags & PGXP_Y) && !unclamped(s) && high_matches(s, v)) {
            wide |= s.flags & PGXP_Y_WIDE;
            return static_cast<uint32_t>(s.y16);
        }
        return v & 0xFFFF0000u;
    };
    const uint32_t xa = xc(a, va), xb = xc(b, vb), ya = yc(a, va), yb = yc(b, vb);
    // Unsigned arithmetic lets the sum wrap instead of overflowing a signed type.
    out.x16 = static_cast<int32_t>(sub ? xa - xb : xa + xb);
    out.y16 = static_cast<int32_t>(sub ? ya - yb : ya + yb);
    out.flags = PGXP_X | PGXP_Y | wide;
    // Depth is taken when just one operand carries it. In a subtraction it may come from the left
    // operand but not from the one subtracted.
    if (depth_source(a, va) && !has_depth(b)) {
        out.z = a.z;
        out.flags |= PGXP_Z;
    } else if (!sub && depth_source(b, vb) && !has_depth(a)) {
        out.z = b.z;
        out.flags |= PGXP_Z;
    }
    out.value = r;
    out.gen = tracker().gen;
    d = out;
}

// Only shifts by 16 keep a coordinate, as they move one half into the other. Left turns X into Y
// and leaves an exact zero below; right turns Y into X, and the high half is the fill found in r.
void shift16(PGXPValue& d, const PGXPValue& s, uint32_t vt, unsigned funct, unsigned amount, uint32_t r) {
    make_plain(d, r);
    if (amount != 16 || !current(s)) return;
    const bool left = funct == 0 || funct == 4;
    if (left) {
        if ((s.flags & PGXP_X) && !unclamped(s) && low_matches(s, vt)) {
            d.y16 = s.x16;
            d.flags |= PGXP_Y | ((s.flags & PGXP_X_WIDE) ? PGXP_Y_WIDE : 0);
        }
        d.x16 = 0;
        d.flags |= PGXP_X;
    } else {
        if ((s.flags & PGXP_Y) && !unclamped(s) && high_matches(s, vt)) {
            d.x16 = s.y16;
            d.flags |= PGXP_X | ((s.flags & PGXP_Y_WIDE) ? PGXP_X_WIDE : 0);
        }
        d.y16 = static_cast<int32_t>(r & 0xFFFF0000u);
        d.flags |= PGXP_Y;
    }
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Updates the destination's coordinate shadow first and its scalar last. Most precise results need
// cpu_mode; without it, plain register moves and bitwise operations still carry coordinates.
void track_alu(uint32_t word, uint32_t r, uint32_t a, uint32_t b) {
    Tracker& t = tracker();
    const unsigned op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const unsigned funct = word & 63;
    const bool special = op == 0;
    unsigned dest = special ? rd : rt;
    // MTHI and MTLO name no destination field, so the HI and LO slots are chosen here.
    if (special && (funct == 17 || funct == 19)) dest = funct == 17 ? kHi : kLo;
    if (dest == 0) return;
    // Sources are read before the destination changes: it may be one of them.
    const PGXPValue srs = reg(rs), srt = reg(rt);
    double scalar = 0.0;
    bool have_scalar = false;
    PGXPValue& d = t.gpr[dest];
    const bool cpu = t.cpu_mode != 0;

    if (!special) {
        const int32_t imm = static_cast<int32_t>(b);
        switch (op) {
            case 0x0F:  // LUI
                d = PGXPValue{};
                d.y16 = static_cast<int32_t>(r & 0xFFFF0000u);
                // Both halves are exact: Y is the immediate and X is zero.
                d.flags = PGXP_X | PGXP_Y;
                d.value = r;
                d.gen = t.gen;
                break;
            case 0x08:
            case 0x09: {  // ADDI, ADDIU
                double sv;
                // Read before d is written, since rs and the destination may be the same register.
                const bool has_s = cpu && scalar_of(rs, a, &sv);
                // Adding zero is a register move, so the whole shadow is copied, in either mode.
                if (imm == 0) {
                    if (current(srs))
                        copy_to(d, srs, r);
                    else
                        make_plain(d, r);
                } else if (cpu) {
                    add_immediate(d, srs, a, imm, r);
                } else {
                    make_plain(d, r);
                }
                // The scalar is kept only if the signed sum does not wrap. 0x7FFFFFFF + 1 does not
                // fit 32 bits, so it ends here.
                if (has_s && fits32(int64_t{static_cast<int32_t>(a)} + imm) &&
                    static_cast<int32_t>(r) == static_cast<int32_t>(a) + imm) {
                    scalar = sv + imm;
                    have_scalar = true;
                }
                break;
            }
            case 0x0C:
            case 0x0D:
            case 0x0E: {  // ANDI, ORI, XORI
                const Operand ops[2] = {{&srs, a}, {nullptr, b}};
                bitwise(d, r, ops, 1, op == 0x0D);
                break;
            }
            default: make_plain(d, r); break;  // SLTI, SLTIU, coprocessor-0 reads
        }
    } else {
        switch (funct) {
            case 0:
            case 2:
            case 3:
            case 4:
            case 6:
            case 7: {
                // The immediate forms (functs 0, 2, 3) and the register forms (4, 6, 7) both end
                // up with an amount from 0 to 31.
                const unsigned amount = (funct < 4 ? b : (b & 31)) & 31;
                if (cpu)
                    shift16(d, srt, a, funct, amount, r);
                else
                    make_plain(d, r);
                double sv;
                if (cpu && scalar_of(rt, a, &sv)) {
                    if (funct == 0 || funct == 4) {
                        // Holds when no significant bits are shifted out: a word of 3 with scalar
                        // 3.5, shifted by 2, gives word 12 and scalar 14.
                        if ((int64_t{static_cast<int32_t>(a)} << amount) == int64_t{static_cast<int32_t>(r)}) {
                            scalar = std::ldexp(sv, static_cast<int>(amount));
                            have_scalar = true;
                        }
                    } else if (!((funct == 2 || funct == 6) && static_cast<int32_t>(a) < 0)) {
                        // Keeps the fraction the guest drops: 5 shifted by 1 is word 2 and scalar
                        // 2.5. A logical shift of a negative word is excluded, because the zero
                        // fill makes it a different number.
                        scalar = std::ldexp(sv, -static_cast<int>(amount));
                        have_scalar = true;
                    }
                }
                break;
            }
            case 16:
            case 18: {  // MFHI, MFLO
                PGXPValue& src = t.gpr[funct == 16 ? kHi : kLo];
                if (cpu && current(src)) {
                    own_word(src, r);
                    d = src;
                } else {
                    make_plain(d, r);
                }
                const PgxpScalar& s = t.gpr_s[funct == 16 ? kHi : kLo];
                // HI and LO have scalar slots like the registers, so a quotient from track_muldiv
                // reaches a general register through here.
                if (cpu && scalar_current(s) && s.word == r) {
                    scalar = s.value;
                    have_scalar = true;
                }
                break;
            }
            case 17:
            case 19: {  // MTHI, MTLO
                double sv;
                const bool has_s = cpu && scalar_of(rs, r, &sv);
                if (cpu && rs != 0 && current(t.gpr[rs])) {
                    own_word(t.gpr[rs], r);
                    d = t.gpr[rs];
                } else {
                    make_plain(d, r);
                }
                if (has_s) {
                    scalar = sv;
                    have_scalar = true;
                }
                break;
            }
            case 32:
            case 33:
            case 34:
            case 35: {
                const bool sub = funct >= 34;
                double sa = 0, sb = 0;
                const bool ha = cpu && scalar_of(rs, a, &sa), hb = cpu && scalar_of(rt, b, &sb);
                // Adding or subtracting register 0 is a move and keeps the whole shadow. Zero
                // minus rt is a negation and goes through add_subtract instead.
                if (rt == 0) {
                    copy_to(d, srs, r);
                } else if (rs == 0 && !sub) {
                    copy_to(d, srt, r);
                } else if (cpu) {
                    add_subtract(d, srs, a, srt, b, sub, r);
                } else {
                    make_plain(d, r);
                }
                // One unrounded operand is enough, and the other enters as its integer. A scalar
                // of 10.25 for the word 10, plus the integer 3, gives 13.25.
                if (ha || hb) {
                    const int64_t ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
                    const int64_t exact = sub ? ia - ib : ia + ib;
                    if (fits32(exact) && exact == static_cast<int32_t>(r)) {
                        const double x = ha ? sa : static_cast<double>(ia), y = hb ? sb : static_cast<double>(ib);
                        scalar = sub ? x - y : x + y;
                        have_scalar = true;
                    }
                }
                break;
            }
            case 36:
            case 37:
            case 38:
            case 39: {
                // OR with register 0 is the usual register move, so it copies the shadow and
                // scalar instead of going through the bit tests in bitwise.
                if (funct == 37 && (rt == 0 || rs == 0)) {
                    const unsigned src = rt == 0 ? rs : rt;
                    copy_to(d, rt == 0 ? srs : srt, r);
                    double sv;
                    if (cpu && scalar_of(src, r, &sv)) {
                        scalar = sv;
                        have_scalar = true;
                    }
                } else {
                    const Operand ops[2] = {{&srs, a}, {&srt, b}};
                    bitwise(d, r, ops, 2, false);
                }
                break;
            }
            default: make_plain(d, r); break;  // SLT, SLTU
        }
    }
    // Written at the end because the destination may also be a source. Without a new scalar the
    // old one is made stale, or it would describe a value the register no longer holds.
    if (cpu && have_scalar)
        set_scalar(t.gpr_s[dest], scalar, r);
    else
        t.gpr_s[dest].gen = 0;
}

// HI and LO first become plain. Only LO can then gain a scalar, for a product or quotient, and
// only in cpu_mode; the remainder or upper product in HI stays plain.
void track_muldiv(uint32_t word, uint32_t hi, uint32_t lo, uint32_t vs, uint32_t vt) {
    Tracker& t = tracker();
    make_plain(t.gpr[kHi], hi);
    make_plain(t.gpr[kLo], lo);
    t.gpr_s[kHi].gen = 0;
    t.gpr_s[kLo].gen = 0;
    if (!t.cpu_mode) return;
    const unsigned funct = word & 63, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    const bool is_unsigned = funct == 25 || funct == 27;
    // An unsigned operand with the top bit set would disagree with the signed reading used for
    // scalars.
    if (is_unsigned && ((vs | vt) & 0x80000000u)) return;
    double a = 0, b = 0;
    const bool ha = scalar_of(rs, vs, &a), hb = scalar_of(rt, vt, &b);
    if (!ha && !hb) return;
    if (!ha) a = is_unsigned ? static_cast<double>(vs) : static_cast<double>(static_cast<int32_t>(vs));
    if (!hb) b = is_unsigned ? static_cast<double>(vt) : static_cast<double>(static_cast<int32_t>(vt));
    if (funct == 24 || funct == 25) {
        const int64_t p = is_unsigned ? static_cast<int64_t>(uint64_t{vs} * vt)
                                      : int64_t{static_cast<int32_t>(vs)} * static_cast<int32_t>(vt);
        const int64_t l = is_unsigned ? int64_t{lo} : int64_t{static_cast<int32_t>(lo)};
        // The product must fit in LO: 0x10000 * 0x10000 leaves 0 there, so no scalar is set.
        if (p == l) set_scalar(t.gpr_s[kLo], a * b, lo);
    } else {
        // Leaves out division by zero, by a scalar of 0.0, and the signed overflow of the lowest
        // integer by -1. Otherwise the quotient keeps its fraction: 7 / 2 gives the word 3 and the
        // scalar 3.5.
        if (vt == 0 || b == 0.0 || (!is_unsigned && vs == 0x80000000u && vt == 0xFFFFFFFFu)) return;
        set_scalar(t.gpr_s[kLo], a / b, lo);
    }
}

}  // namespace

// The four hooks share one gate: while g_pgxp_active is clear they return at once and the shadows
// do not follow the guest.
void psx_pgxp_load(CPUState*, uint32_t word, uint32_t addr, uint32_t value) {
    if (!g_pgxp_active) return;
    track_load(word, addr, value);
}

void psx_pgxp_store(CPUState*, uint32_t word, uint32_t addr, uint32_t value) {
    if (!g_pgxp_active) return;
    track_store(word, addr, value);
}

void psx_pgxp_alu(CPUState*, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    track_alu(word, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
    if (!g_pgxp_active) return;
    track_muldiv(word, hi, lo, rs, rt);
}

// For a word replaced from outside the tracked CPU stores. The old entry is recorded before it
// goes stale, so a checkpoint rollback can bring it back; an address without an entry needs
// nothing.
void pgxp_invalidate_word(uint32_t address) {
    if (!g_pgxp_active) return;
    uint32_t number = 0;
    PGXPValue* e = locate(address, &number);
    if (!e) return;
    journal(e, number);
    e->gen = 0;
}
