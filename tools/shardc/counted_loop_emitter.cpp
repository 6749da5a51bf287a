// Counted one-block loops: the proof that a loop's passes read only aligned RAM, and the copy of its
// passes that runs without per-pass tests.
#include "tools/shardc/function_emitter.h"

#include <algorithm>
#include <numeric>

#include "psx/mips_decode.h"
#include "tools/shardc/pass_fold.h"

namespace shardc {

using namespace mips_decode;

// Keeps a range only while 32-bit arithmetic cannot have wrapped it: a plain number (base 0) must
// stay in 0..0xFFFFFFFF, an offset from a register within 0x7FFFFFFF either way. Otherwise the
// range is dropped, since load_proof computes in 64 bits and would be proving another address.
FunctionEmitter::Shape FunctionEmitter::bounded(const Shape& s) {
    if (s.kind != Shape::known) return s;
    if (s.base == 0 ? s.lo < 0 || s.hi > 0xFFFFFFFFll : s.lo < -0x7FFFFFFFll || s.hi > 0x7FFFFFFFll) return {};
    return s;
}

// n must be a plain number. Adding 0..1020 in steps of 4 to register 5 gives base 5, lo 0, hi 1020
// and mult gcd(0, 4) = 4. A stepped register takes only a constant, which moves its offset.
FunctionEmitter::Shape FunctionEmitter::sum(const Shape& x, const Shape& n) {
    if (x.kind == Shape::stepped && n.lo == n.hi) return {Shape::stepped, x.base, x.lo + n.lo, x.lo + n.lo, 0};
    if (x.kind != Shape::known) return {};
    return bounded({Shape::known, x.base, x.lo + n.lo, x.hi + n.hi, std::gcd(x.mult, n.mult)});
}

FunctionEmitter::Shape FunctionEmitter::result_shape(uint32_t w, const Shape* v) {
    const uint32_t op = op_of(w), sa = sa_of(w);
    const Shape &s = v[rs_of(w)], &t = v[rt_of(w)];
    const int64_t imm = int32_t(simm(w)), uimm = w & 0xFFFF;
    switch (op) {
        case 9: return sum(s, constant_shape(imm));
        case 10:
        case 11: return span_shape(1);
        case 12: return span_shape(uimm);
        case 13: return number(s) && s.lo == s.hi ? constant_shape(s.lo | uimm) : Shape{};
        case 15: return constant_shape(uimm << 16);
        case 36: return span_shape(0xFF);
        case 37: return span_shape(0xFFFF);
        case 0: break;
        default: return {};
    }
    switch (fn_of(w)) {
        case 0:
            // A byte 0..255 with mult 1 shifted left by 2 becomes 0..1020 with mult 4; a top that
            // would pass 32 bits gives the range up.
            if (number(t) && (t.hi << sa) <= 0xFFFFFFFFll) return {Shape::known, 0, t.lo << sa, t.hi << sa, t.mult << sa};
            return {};
        case 2:
            if (number(t)) return {Shape::known, 0, t.lo >> sa, t.hi >> sa, t.lo == t.hi ? 0 : 1};
            return span_shape(0xFFFFFFFFll >> sa);
        case 33:
            if (number(t)) return sum(s, t);
            if (number(s)) return sum(t, s);
            return {};
        case 42:
        case 43: return span_shape(1);
        default: return {};
    }
}

// Admits register arithmetic that cannot trap, so ADD, ADDI and SUB stay out, and loads, but no
// stores. A load in the delay slot is refused because its value would still be pending when the
// next pass starts.
bool FunctionEmitter::countable(uint32_t w, bool slot) {
    const uint32_t op = op_of(w), f = fn_of(w);
    if (op == 0) return f <= 7 ? f != 1 && f != 5 : f == 33 || (f >= 35 && f <= 39) || f == 42 || f == 43;
    if (op >= 9 && op <= 15) return true;
    return !slot && (op == 32 || op == 33 || op == 35 || op == 36 || op == 37);
}

void FunctionEmitter::find_counted_loops() {
    // Lockstep wants the registers at every block leader, which passes run in bulk would not
    // report.
    if (opt_.lockstep) return;
    for (const uint32_t head : targets_) {
        CountedLoop loop;
        if (counted_loop(head, &loop) && counted_copy(&loop)) counted_[head] = loop;
    }
}

bool FunctionEmitter::counted_loop(uint32_t head, CountedLoop* loop) const {
    uint32_t b = head;
    for (;; b += 4) {
        // A branch into the middle would enter a pass halfway, so head must be the only target up
        // to the first control transfer, which may lie at most 256 bytes on.
        if (!fn_.contains_block(b) || (b != head && targets_.count(b)) || b - head > 256) return false;
        if (is_control_transfer(word(b))) break;
    }
    const uint32_t bw = word(b);
    if (op_of(bw) != 5 || branch_target(bw, b) != head) return false;
    int writes[32] = {};
    int32_t step[32] = {};
    for (uint32_t p = head; p <= b + 4; p += 4) {
        if (p == b) continue;
        const uint32_t w = word(p);
        if (!countable(w, p > b) || clamped(p) || immediate_site(p, w)) return false;
        const uint32_t d = register_written(w);
        if (d == 0) continue;
        ++writes[d];
        // Only an ADDIU of a register onto itself before the branch counts as a step; in the delay
        // slot it would run after the compare has read the counter.
        step[d] = op_of(w) == 9 && rs_of(w) == d && p < b ? int32_t(simm(w)) : 0;
    }
    const auto stepped = [&](uint32_t r) { return r != 0 && writes[r] == 1 && step[r] != 0; };
    const uint32_t x = rs_of(bw), y = rt_of(bw);
    // The bound must hold still for the whole loop, and register 0 qualifies: with addiu r4,r4,-1
    // and bne r4,r0 the counter is 4, the bound 0 and the step -1.
    if (stepped(x) && writes[y] == 0) {
        loop->counter = x;
        loop->bound = y;
    } else if (stepped(y) && writes[x] == 0) {
        loop->counter = y;
        loop->bound = x;
    } else {
        return false;
    }
    loop->head = head;
    loop->branch = b;
    loop->words = (b + 8 - head) / 4;
    loop->step = step[loop->counter];
    // One pass, the load delay as the emitted code has it.
    Shape v[32];
    // Shapes at the start of a pass: an unwritten register is itself plus 0, a stepped one moves
    // by its step each pass, and others keep the default shape.
    v[0] = constant_shape(0);
    for (uint32_t r = 1; r < 32; ++r)
        if (writes[r] == 0)
            v[r] = {Shape::known, r, 0, 0, 0};
        else if (stepped(r))
            v[r] = {Shape::stepped, r, 0, 0, 0};
    uint32_t pend = 0, age = 0;
    Shape pending;
    for (uint32_t p = head; p <= b + 4; p += 4) {
        // A loaded value lands one instruction late: age++ yields 0 at the instruction after the
        // load, which still sees the old shape, and the next one gets pending.
        if (pend && age++) {
            v[pend] = pending;
            pend = 0;
        }
        if (p == b) continue;
        const uint32_t w = word(p), op = op_of(w), d = register_written(w);
        if (op >= 32) {
            const unsigned width = op == 32 || op == 36 ? 1 : op == 35 ? 4 : 2;
            if (!load_proof(v[rs_of(w)], int32_t(simm(w)), width, step, &loop->proofs)) return false;
            if (v[rs_of(w)].kind == Shape::known && v[rs_of(w)].base) loop->load_base[p] = v[rs_of(w)].base;
            if (d == 0) continue;
            if (pend && pend != d) v[pend] = pending;
            pend = d;
            age = 0;
            pending = result_shape(w, v);
        } else if (d != 0) {
            v[d] = result_shape(w, v);
            if (pend == d) pend = 0;
        }
    }
    return true;
}

// Adds a C condition, evaluated at run time with m as the number of passes, that puts every byte
// the load touches inside the fsz bytes from 0x80000000 on; returns false when alignment or range
// cannot be shown.
bool FunctionEmitter::load_proof(const Shape& s, int32_t off, unsigned width, const int32_t* step,
                std::vector<std::string>* proofs) const {
    const int64_t w = width;
    std::string lo, hi;
    if (s.kind == Shape::known) {
        // The base register's own alignment is left to the run-time test below. With lo 0, hi
        // 1020, offset 8 and width 4 the bytes run from the register + 8 to + 1031.
        if ((s.lo + off) % w != 0 || s.mult % w != 0) return false;
        const std::string b = s.base ? format("(int64_t)r%u", s.base) : std::string("0");
        lo = format("%s + %lld", b.c_str(), (long long)(s.lo + off));
        hi = format("%s + %lld", b.c_str(), (long long)(s.hi + off + w - 1));
    } else if (s.kind == Shape::stepped) {
        const int64_t k = step[s.base];
        if ((s.lo + off) % w != 0 || k % w != 0) return false;
        const std::string b = format("(int64_t)r%u + %lld", s.base, (long long)(s.lo + off));
        const std::string run = format("(int64_t)(m - 1u) * %lld", (long long)k);
        // The extreme pass depends on the direction: counting up, the first pass has the lowest
        // address; counting down, the last one has. With offset 0, step 4, width 4 and 10 passes
        // the bytes end at the register + 39.
        lo = k > 0 ? b : b + " + " + run;
        hi = (k > 0 ? b + " + " + run : b) + format(" + %lld", (long long)(w - 1));
    } else {
        return false;
    }
    std::string p = "(" + lo + ") >= 0x80000000ll && (" + hi + ") < 0x80000000ll + (int64_t)fsz";
    if (s.base && width > 1) p += format(" && (r%u & %uu) == 0", s.base, width - 1);
    proofs->push_back(p);
    return true;
}

void FunctionEmitter::counted_entry(uint32_t pc) {
    const auto it = counted_.find(pc);
    if (it == counted_.end()) return;
    const CountedLoop& l = it->second;
    const uint32_t k = l.step > 0 ? uint32_t(l.step) : 0u - uint32_t(l.step);
    const std::string c = reg(l.counter), e = reg(l.bound);
    // Timing mode: every load of the passes by the plain rule, every fetch a hit.
    std::string timed;
    if (opt_.timing && l.loads) timed += format(" && cyc + %uu < fld", l.before_load);
    if (opt_.timing && !l.fetches.empty()) {
        std::string tags;
        for (const uint32_t f : l.fetches)
            tags += format("%sftags[%u] == 0x%08Xu", tags.empty() ? "" : " && ", (f >> 2) & 0x3FFu, f);
        timed += " && (fic == 2 || (" + tags + "))";
    }
    const std::string d = l.step > 0 ? e + " - " + c : c + " - " + e;
    std::string proofs;
    for (const std::string& p : l.proofs) proofs += " && " + p;
    // Where the loop is entered and after a poll: whether the passes the compare leaves (m here)
    // read aligned KSEG0 RAM. Fewer passes read a part of the same addresses, so the loop's
    // back-edges keep the answer and ask only what a pass changes (a loop it cannot prove, a
    // buffer outside KSEG0 RAM or a count that never meets its bound, pays one test a pass).
    line(format("{ uint32_t d = %s, m = d / %uu; vp_%08X = d %% %uu == 0 && m >= 2u%s; }", d.c_str(), k, pc, k,
                proofs.c_str()));
    out_ += format("GT_%08X:;\n", pc);
    line(format("if (vp_%08X && cyc < rq && rq - cyc > %uu && !ep%s) {", pc, l.cycles, timed.c_str()));
    // r counts the passes that start before cyc reaches rq: with rq - cyc = 100 and 8 cycles a
    // pass, 99 / 8 + 1 = 13, the last starting at 96.
    line(format("  uint32_t m = (%s) / %uu, r = (rq - cyc - 1u) / %uu + 1u;", d.c_str(), k, l.cycles));
    line("  if (m > r) m = r;");
    if (opt_.timing && l.loads)
        line(format("  r = (fld - cyc - %uu - 1u) / %uu + 1u; if (m > r) m = r;", l.before_load, l.cycles));
    line(format("  if (m >= 2u) { vm = m; goto V_%08X; }", pc));
    line("}");
}

bool FunctionEmitter::counted_copy(CountedLoop* l) {
    const std::string saved = out_;
    out_.clear();
    pend_ = Pend::none;
    pend_reg_ = pend_age_ = 0;
    not_ep_ = 0;
    owed_ = 0;
    dcopy_ = false;
    const Credit* e = opt_.timing ? entry_of(l->head) : nullptr;
    if (opt_.timing && !e) {
        out_ = saved;
        return false;
    }
    if (e) cv_ = *e;
    counted_pass_ = true;
    counted_loaded_ = false;
    counting_ = l;
    for (uint32_t p = l->head; p < l->branch; p += 4) {
        next_emitted_ = p + 4;
        instruction(p, false);
    }
    line(format("/* %08X: %08X */", l->branch, word(l->branch)));
    age_step();
    if (opt_.timing) step_charge(word(l->branch));
    instruction(l->branch + 4, true);
    commit_all();
    counted_pass_ = false;
    counting_ = nullptr;
    const std::string pass = out_;
    // A pass that mentions cyc or jumps could not be repeated with one charge at the end, so it is
    // turned down. Under timing the credits at its end must also fit those at its head, and owed_
    // must not be 0 because counted_entry divides by cycles.
    const bool plain = pass.find("K.") == std::string::npos && pass.find("cyc") == std::string::npos &&
                       pass.find("goto") == std::string::npos && pass.find("return") == std::string::npos;
    if (!plain || (e && !compatible(cv_, *e)) || (opt_.timing && owed_ == 0)) {
        out_ = saved;
        return false;
    }
    l->cycles = opt_.timing ? owed_ : l->words;
    // The head and each later 16-byte boundary are recorded: a head at 0x80010008 gives
    // 0x80010008, 0x80010010, 0x80010020 and so on through the delay slot.
    if (opt_.timing)
        for (uint32_t p = l->head; p <= l->branch + 4; p += 4)
            if (p == l->head || (p & 0xFu) == 0) l->fetches.push_back(p);
    owed_ = 0;
    // Four passes a round: the compiler keeps a value only the next pass overwrites in place,
    // and the count is tested once for four.
    const std::string folded = fold_assignments(pass);
    out_.clear();
    line("{ uint32_t vn; const uintptr_t vr = (uintptr_t)fram - 0x80000000u; (void)vr;");
    // vm = 11 runs two rounds of four here and then three single passes.
    line("for (vn = vm >> 2; vn; --vn) {");
    out_ += folded + folded + folded + folded;
    line("}");
    line("for (vn = vm & 3u; vn; --vn) {");
    out_ += folded;
    line("} }");
    const std::string passes = out_;
    out_ = format("V_%08X:;\n", l->head);
    // gcc allocates registers over the whole function: in a large one the pass's chain went
    // through the stack once a round. A function of its own keeps it in registers.
    const std::vector<std::string> names = pass_registers(folded);
    if (!names.empty()) {
        const std::string fn = format("v_%08X_%08X", fn_.entry, l->head);
        // The position in names ties the four lists together: a register enters and leaves the
        // helper through the same element of q.
        std::string take, give, back, list;
        for (size_t k = 0; k < names.size(); ++k) {
            take += format("%s%s = q[%zu]", k ? ", " : "", names[k].c_str(), k);
            give += format("%sq[%zu] = %s;", k ? " " : "", k, names[k].c_str());
            back += format(" %s = q[%zu];", names[k].c_str(), k);
            list += (k ? ", " : "") + names[k];
        }
        helpers_ += format("static SHARD_NOINLINE void %s(uint32_t* q, uint32_t vm, const uint8_t* fram) {\n",
                           fn.c_str());
        helpers_ += "    uint32_t " + take + ";\n" + passes + "    " + give + "\n}\n";
        line("{ uint32_t q[] = {" + list + "}; " + fn + "(q, vm, fram);" + back + " }");
    } else {
        out_ += passes;
    }
    line(format("cyc += vm * %uu; skipped += vm - 1u;%s", l->cycles, counted_loaded_ ? " lv = pv;" : ""));
    // The counter may not have met its bound yet, as counted_entry cuts vm to the cycles left; the
    // loop then goes on at its head.
    line(format("if (%s != %s) {", reg(l->counter).c_str(), reg(l->bound).c_str()));
    go_to(l->branch, l->head);
    line("}");
    go_to(l->branch, l->branch + 8);
    l->copy = out_;
    out_ = saved;
    credits_forget();
    return true;
}
}  // namespace shardc
