// A function's frame and body: the head that takes the record's answers into locals, the passes
// over its blocks, labels, the pending load, the timing mode's credits, and the calls into the
// runtime.
#include "tools/shardc/function_emitter.h"

#include <algorithm>
#include <cstring>

#include "psx/mips_decode.h"

namespace shardc {

using namespace mips_decode;

namespace {

// The refreshed record's answers into the function's locals. So that a hot load or back-edge tests
// one bound: fsz is how many bytes of RAM a load may read directly at their KSEG0 addresses (0 when
// it may not), rq the room a back-edge may leave its poll out in (0 when it must poll), and ftags
// the instruction cache's tags, or tags that match nothing when every fetch goes to the runtime.
constexpr const char* kTake =
    "room = room_of(F); fdir = F->direct; fquiet = F->poll_quiet; ftim = F->load_timing; fpen = F->dma_penalty; "
    "fic = F->icache; fmask = F->ram_mask; fram = F->ram; ftags = fic ? F->icache_tags : s_no_tags; fsz = fdir ? fmask + 1u : 0u; "
    "rq = fquiet ? room : 0u;";
// Timing mode: the room a RAM load by the plain rule may take (fld), by the console bus's (fcl,
// whose queue may hold it 28 cycles more) and a plain RAM store (fsq, whose queue may hold it 7), 0
// when the rule does not apply, so a site tests one bound; and the guest cycle cyc counts from
// (fclk). With a DMA penalty the load goes through the runtime, so a load by the plain rule always
// leaves a credit of 5.
#define SHARDC_TAKE_LOADS                                                     \
    " fld = ftim == 1u && fdir && !fpen && room > 8u ? room - 8u : 0;"        \
    " fcl = ftim == 2u && fdir && !fpen && room > 36u ? room - 36u : 0;"      \
    " fst = F->store_timing; fsq = fst && room > 8u ? room - 8u : 0; fclk = F->clock + s_cycles;"
constexpr const char* kTakeLoads = SHARDC_TAKE_LOADS;
constexpr const char* kTakeTiming = SHARDC_TAKE_LOADS " credits_in(&K, c);";
#undef SHARDC_TAKE_LOADS

}  // namespace

FunctionEmitter::FunctionEmitter(const CaptureWindow& w, const GuestFunction& f, const EmitOptions& o) : win_(w), fn_(f), opt_(o) {
    for (uint32_t entry : o.data_shard_funcs)
        if (((entry ^ f.entry) & 0x1FFFFFFFu) == 0) data_shard_ = true;
}

std::string FunctionEmitter::emit() {
    find_used_and_targets();
    // Under the lockstep switch the body is wrapped by the function-compare hooks.
    std::string head = format("static void %s_%08X(CPUState* c) {\n", opt_.lockstep ? "b" : "f", fn_.entry);
    head += format("    if (c->pc != 0x%08Xu) {\n", fn_.entry);
    head += "        ((psx_bad_entry_fn)S[PSX_SLOT_BAD_ENTRY])(c, 0, c->pc);\n        return;\n    }\n";
    // Native code reports every function it enters to the runtime's function-entry trace.
    if (!fn_.part) head += format("    ((psx_fntrace_record_fn)S[PSX_SLOT_FNTRACE_RECORD])(c, 0x%08Xu);\n", fn_.entry);
    std::string steps;
    for (uint32_t entry : opt_.sprite_tag_funcs)
        if (((entry ^ fn_.entry) & 0x1FFFFFFFu) == 0) {
            steps += "    ((void (*)(CPUState*))S[PSX_SLOT_WS_SPRITE_TAG])(c);\n";
            break;
        }
    if (opt_.vsync_query_entry && ((opt_.vsync_query_entry ^ fn_.entry) & 0x1FFFFFFFu) == 0)
        steps +=
            format("    if (((psx_vsync_query_try_fn)S[PSX_SLOT_VSYNC_QUERY_TRY])(c, 0x%08Xu)) return;\n", fn_.entry);
    if (data_shard_)
        steps +=
            format("    if (((psx_datashard_enter_fn)S[PSX_SLOT_DATASHARD_ENTER])(c, 0x%08Xu)) return;\n", fn_.entry);
    // A direct call's record holds at the entry only where nothing runs before the function's code
    // (the runtime's steps here, the lockstep hooks around the body): such an entry refreshes.
    const bool carried = steps.empty() && !opt_.lockstep;
    if (!carried) head += "    *(const PsxShardFast**)S[PSX_SLOT_NEAR_RECORD] = 0;\n";
    head += steps;
    // The record's answers are copied into locals, which stores through the CPU record cannot touch.
    head += std::string("    {\n    const PsxShardFast* F = ") + (carried ? "entry_record(c);\n" : "refresh(c);\n");
    head += "    uint32_t cyc = 0, room, skipped = 0, pv = 0, ep = c->ld_pend_reg, ev = c->ld_pend_value, "
            "ea = c->ld_pend_age, lv = ev;\n";
    head += "    uint32_t fdir, fquiet, ftim, fpen, fic, fmask, fsz, rq; const uint8_t* fram; const uint32_t* ftags;\n";
    // A load's address and value, a branch's condition and a jump's target: the dynamic copy
    // takes over from the middle of an instruction and reads them there.
    head += "    uint32_t xa = 0, xv = 0, xt = 0, jt = 0; int tk = 0;\n";
    if (opt_.timing) head += "    uint32_t fld, fcl, fst, fsq; uint64_t fclk; Credits K;\n";
    // The back-edges a wait loop still leaves its note out at.
    if (waits_) head += "    uint32_t wq = 0;\n";
    head += "    " + std::string(kTake) + (opt_.timing ? kTakeTiming : "") + "\n";
    std::string regs;
    for (uint32_t r = 1; r < 32; ++r)
        if (used_[r]) regs += format("%sr%u = c->gpr[%u]", regs.empty() ? "    uint32_t " : ", ", r, r);
    if (!regs.empty()) head += regs + ";\n";
    // Timing mode: two passes whose code is dropped find the credits each loop head is
    // reached with from its back-edges; the code then assumes them there.
    if (opt_.timing && !opt_.lockstep) {
        // One pass that only records the credits each head is reached with.
        const auto record = [&] {
            seen_.clear();
            seen_from_.clear();
            recording_ = true;
            pass(false);
            recording_ = false;
            entry_.clear();
        };
        for (int k = 0; k < 2; ++k) {
            record();
            for (const auto& [pc, credits] : seen_)
                if (known(credits)) entry_[pc] = credits;
        }
        // The no-register slot's credit, which a loop with a load only counts down (the step
        // after a load by the plain rule issues against it), is known to no pass at a head
        // unless guessed: it is guessed 0, and a third pass keeps what its back-edges bring
        // back. Should the guess be wrong when the loop is entered, the dynamic copy runs
        // until the slot has counted down.
        std::map<uint32_t, Credit> guess = entry_;
        for (auto& [pc, credits] : guess)
            if (credits.k[0] < 0) credits.k[0] = 0;
        entry_ = guess;
        record();
        for (auto& [pc, credits] : guess) {
            const auto it = seen_.find(pc);
            if (it == seen_.end()) continue;
            credits = meet(credits, it->second);
            if (known(credits)) entry_[pc] = credits;
        }
    }
    // Counted loop copies are made first: a loop whose copy would need the runtime's
    // bookkeeping gets none, and so no entry test in the first copy.
    find_counted_loops();
    if (!counted_.empty()) head += "    uint32_t vm = 0;\n";
    for (const auto& entry : counted_) head += format("    uint32_t vp_%08X = 0;\n", entry.first);
    out_ = head;
    end_poll_sites_.clear();
    pass(false);
    for (const auto& entry : counted_) out_ += entry.second.copy;
    // The dynamic copy, entered only where the first one gives way to it.
    if (opt_.timing) pass(true);
    end_polls(head.size());
    out_ += "    }\n}\n";
    if (opt_.lockstep) {
        const uint32_t e = fn_.entry;
        out_ += format("static void f_%08X(CPUState* c) {\n", e);
        out_ += format("    if (c->pc != 0x%08Xu) { b_%08X(c); return; }\n", e, e);
        out_ += format("    ((psx_ls_func_enter_fn)S[PSX_SLOT_LS_FUNC_ENTER])(0x%08Xu, 1);\n", e);
        out_ += format("    b_%08X(c);\n", e);
        out_ += format("    ((psx_ls_func_exit_fn)S[PSX_SLOT_LS_FUNC_EXIT])(0x%08Xu, c, "
                       "c->pc != 0 && !*(uint32_t*)S[PSX_SLOT_CALL_BAIL]);\n}\n",
                       e);
    }
    return helpers_ + out_;
}

uint32_t FunctionEmitter::word(uint32_t pc) const {
    if (opt_.alter_address && ((opt_.alter_address ^ pc) & 0x1FFFFFFFu) == 0) return opt_.alter_word;
    return win_.word(pc);
}

bool FunctionEmitter::own_word(uint32_t pc) const {
    return fn_.contains_block(pc) || (fn_.contains_block(pc - 4) && is_control_transfer(word(pc - 4)));
}

void FunctionEmitter::clamp(uint32_t pc, uint32_t w) {
    for (const ClampSite& site : opt_.clamp_sites) {
        if (((site.address ^ pc) & 0x1FFFFFFFu) != 0 || site.expected != w || site.reg == 0 || site.reg > 31 ||
            (site.reg != rs_of(w) && site.reg != rt_of(w)))
            continue;
        const std::string r = reg(site.reg);
        line(
            format("{ int32_t mx; if (((psx_clamp_limit_fn)S[PSX_SLOT_DRAW_DISTANCE_CLAMP])(0x%08Xu, 0x%08Xu, &mx) "
                   "&& (int32_t)%s > mx) %s = (uint32_t)mx; }",
                   pc, w, r.c_str(), r.c_str()));
        return;
    }
}

void FunctionEmitter::hook(uint32_t pc, uint32_t w) {
    for (const HookSite& site : opt_.hook_sites) {
        if (((site.address ^ pc) & 0x1FFFFFFFu) != 0 || site.expected != w || site.reg == 0 || site.reg > 31)
            continue;
        const std::string value = reg(site.reg);
        switch (site.kind) {
            case TitleHook::view_layer_begin:
                line(format("((psx_view_layer_begin_fn)S[PSX_SLOT_WS_VIEW_LAYER_BEGIN])(%u, %s, 0x%Xu);",
                            site.layer, value.c_str(), site.mask));
                break;
            case TitleHook::view_layer_end:
                line(format("((psx_view_layer_end_fn)S[PSX_SLOT_WS_VIEW_LAYER_END])(%u, %s);", site.layer,
                            value.c_str()));
                break;
            case TitleHook::background_tag:
                line(format("((psx_packet_hook_fn)S[PSX_SLOT_WS_TAG_BACKGROUND])(%s);", value.c_str()));
                break;
            case TitleHook::black_reveal_tag:
                line(format("((psx_packet_hook_fn)S[PSX_SLOT_WS_TAG_BLACK_REVEAL])(%s);", value.c_str()));
                break;
            case TitleHook::repeat_tag:
                line(format("((psx_repeat_tag_fn)S[PSX_SLOT_WS_TAG_REPEAT])(%s, %d);", value.c_str(), site.period));
                break;
            case TitleHook::sibling_ot_hint:
                line(format("((psx_packet_hook_fn)S[PSX_SLOT_QO_SIBLING_OT_HINT])(%s);", value.c_str()));
                break;
            // The branch itself asks the runtime at these (nclip_site).
            case TitleHook::nclip_zero:
            case TitleHook::nclip:
            case TitleHook::nclip_previous: break;
        }
    }
}

bool FunctionEmitter::nclip_site(uint32_t pc, uint32_t w) const {
    for (const HookSite& site : opt_.hook_sites)
        if (((site.address ^ pc) & 0x1FFFFFFFu) == 0 && site.expected == w &&
            (site.kind == TitleHook::nclip_zero || site.kind == TitleHook::nclip ||
             site.kind == TitleHook::nclip_previous))
            return true;
    return false;
}

bool FunctionEmitter::clamped(uint32_t pc) const {
    for (const ClampSite& site : opt_.clamp_sites)
        if (((site.address ^ pc) & 0x1FFFFFFFu) == 0) return true;
    for (const HookSite& site : opt_.hook_sites)
        if (((site.address ^ pc) & 0x1FFFFFFFu) == 0) return true;
    return false;
}

const ImmediateSite* FunctionEmitter::immediate_site(uint32_t pc, uint32_t w) const {
    for (const ImmediateSite& site : opt_.immediate_sites)
        if (((site.address ^ pc) & 0x1FFFFFFFu) == 0 && site.expected == w && site.group < 64 &&
            !site.values.empty() && site.values.size() <= 15)
            return &site;
    return nullptr;
}

void FunctionEmitter::pend_in_runtime() {
    pend_ = Pend::runtime;
    dyn_steps_ = 2;
    not_ep_ = 0;
}

FunctionEmitter::Credit FunctionEmitter::unknown_credits() {
    Credit c;
    for (int& v : c.k) v = -1;
    c.reg = c.prev = c.last = c.lc = -1;
    return c;
}

void FunctionEmitter::materialize_k() {
    std::string s;
    for (int i = 0; i < 33; ++i)
        if (cv_.k[i] >= 0) s += format(" K.k[%d] = %du;", i, cv_.k[i]);
    for (int& v : cv_.k) v = -1;
    if (!s.empty()) line(s.substr(1));
}

void FunctionEmitter::materialize() {
    if (!opt_.timing || dcopy_) return;
    materialize_k();
    std::string s;
    if (cv_.reg >= 0) s += format(" K.reg = %du;", cv_.reg);
    if (cv_.prev >= 0) s += format(" K.prev = %du;", cv_.prev);
    if (cv_.last >= 0) s += format(" K.last = %du;", cv_.last);
    if (cv_.lc >= 0) s += format(" K.last_credit = %d;", cv_.lc);
    if (!s.empty()) line(s.substr(1));
    credits_forget();
}

std::string FunctionEmitter::last_credit_expr() const {
    return cv_.lc >= 0 ? format("%du", cv_.lc) : std::string("K.last_credit");
}

void FunctionEmitter::issue() {
    if (cv_.reg >= 0) {
        int& k = cv_.k[cv_.reg];
        if (k > 0)
            --k;
        else if (k == 0)
            ++owed_;
        else
            line(format("if (K.k[%d]) --K.k[%d]; else ++cyc;", cv_.reg, cv_.reg));
        return;
    }
    // Any byte may be the one read.
    materialize_k();
    line("{ uint8_t* k = &K.k[K.reg]; if (*k) --*k; else ++cyc; }");
}

void FunctionEmitter::rotate() {
    if (cv_.last >= 0) {
        const int l = cv_.last;
        if (cv_.lc >= 0) {
            cv_.k[l] = cv_.lc & 0xFF;
        } else {
            line(format("K.k[%d] = (uint8_t)K.last_credit;", l));
            cv_.k[l] = -1;
        }
        cv_.prev = l;
        if (l & 31) {
            if (cv_.reg >= 0)
                cv_.reg |= l & 31;
            else
                line(format("K.reg |= %du;", l & 31));
        }
        cv_.last = 32;
        return;
    }
    materialize_k();
    const std::string r = cv_.reg >= 0 ? format("%du", cv_.reg) : std::string("K.reg");
    line(format("{ uint32_t l = K.last; K.k[l] = (uint8_t)%s; K.prev = l; K.reg = %s | (l & 31); }",
                last_credit_expr().c_str(), r.c_str()));
    cv_.reg = cv_.prev = -1;
    cv_.last = 32;
}

void FunctionEmitter::load_credits(uint32_t rt, uint32_t rs) {
    issue();
    if (rs) cv_.k[rs] = 0;
    if (cv_.last >= 0) {
        const int t = cv_.last == int(rt) ? 0 : cv_.last;
        if (cv_.lc >= 0) {
            cv_.k[t] = cv_.lc & 0xFF;
        } else {
            line(format("K.k[%d] = (uint8_t)K.last_credit;", t));
            cv_.k[t] = -1;
        }
        cv_.prev = t;
        if (cv_.reg >= 0) {
            cv_.k[cv_.reg | (t & 31)] = 0;
        } else {
            materialize_k();
            line(format("K.k[K.reg | %du] = 0;", t & 31));
        }
        owed_ += t == 32 ? 7 : 5;
    } else {
        materialize_k();
        const std::string r = cv_.reg >= 0 ? format("%du", cv_.reg) : std::string("K.reg");
        line(format("{ uint32_t t = K.last; if (t == %uu) t = 0; K.k[t] = (uint8_t)%s; K.prev = t; "
                    "K.k[%s | (t & 31)] = 0; cyc += t == 32 ? 7u : 5u; }",
                    rt, last_credit_expr().c_str(), r.c_str()));
        cv_.prev = -1;
    }
    cv_.reg = 0;
    cv_.lc = 5;
    cv_.last = int(rt);
}

bool FunctionEmitter::known(const Credit& c) {
    for (int v : c.k)
        if (v >= 0) return true;
    return c.reg >= 0 || c.prev >= 0 || c.last >= 0 || c.lc >= 0;
}

bool FunctionEmitter::compatible(const Credit& j, const Credit& e) {
    for (int i = 0; i < 33; ++i)
        if (e.k[i] >= 0 && j.k[i] != e.k[i]) return false;
    return (e.reg < 0 || j.reg == e.reg) && (e.prev < 0 || j.prev == e.prev) && (e.last < 0 || j.last == e.last) &&
           (e.lc < 0 || j.lc == e.lc);
}

FunctionEmitter::Credit FunctionEmitter::meet(const Credit& a, const Credit& b) {
    Credit c;
    for (int i = 0; i < 33; ++i) c.k[i] = a.k[i] == b.k[i] ? a.k[i] : -1;
    c.reg = a.reg == b.reg ? a.reg : -1;
    c.prev = a.prev == b.prev ? a.prev : -1;
    c.last = a.last == b.last ? a.last : -1;
    c.lc = a.lc == b.lc ? a.lc : -1;
    return c;
}

void FunctionEmitter::narrow_to(const Credit& e) {
    std::string s;
    for (int i = 0; i < 33; ++i)
        if (cv_.k[i] >= 0 && e.k[i] < 0) s += format(" K.k[%d] = %du;", i, cv_.k[i]);
    if (cv_.reg >= 0 && e.reg < 0) s += format(" K.reg = %du;", cv_.reg);
    if (cv_.prev >= 0 && e.prev < 0) s += format(" K.prev = %du;", cv_.prev);
    if (cv_.last >= 0 && e.last < 0) s += format(" K.last = %du;", cv_.last);
    if (cv_.lc >= 0 && e.lc < 0) s += format(" K.last_credit = %d;", cv_.lc);
    if (!s.empty()) line(s.substr(1));
    cv_ = e;
}

std::string FunctionEmitter::holds(const Credit& e) {
    std::string s;
    for (int i = 0; i < 33; ++i)
        if (e.k[i] >= 0) s += format(" && K.k[%d] == %du", i, e.k[i]);
    if (e.reg >= 0) s += format(" && K.reg == %du", e.reg);
    if (e.prev >= 0) s += format(" && K.prev == %du", e.prev);
    if (e.last >= 0) s += format(" && K.last == %du", e.last);
    if (e.lc >= 0) s += format(" && K.last_credit == %d", e.lc);
    return s.substr(4);
}

const FunctionEmitter::Credit* FunctionEmitter::entry_of(uint32_t pc) const {
    if (dcopy_) return nullptr;
    const auto it = entry_.find(pc);
    return it == entry_.end() ? nullptr : &it->second;
}

void FunctionEmitter::jump_label(uint32_t pc) {
    const Credit* e = entry_of(pc);
    if (e && compatible(cv_, *e)) {
        narrow_to(*e);
        line(format("goto LK_%08X;", pc));
        return;
    }
    materialize();
    line(format("goto L_%08X;", pc));
}

void FunctionEmitter::pass(bool dynamic) {
    dcopy_ = dynamic;
    pend_in_runtime();  // the entry's pending load is whatever the record holds
    pend_reg_ = pend_age_ = 0;
    owed_ = 0;
    last_fetch_ = 0;
    forget_rotation();
    credits_forget();
    transfers_ = 0;
    // A part may be entered in the middle of one of the interpreter's blocks, after the part before
    // called the runtime: its first block's end polls where the record says something may be due.
    serviced_ = fn_.part;
    if (!dynamic && !fn_.blocks.empty() && fn_.blocks.front() != fn_.entry)
        line(format("goto L_%08X;", fn_.entry));
    for (size_t i = 0; i < fn_.blocks.size(); ++i) {
        const uint32_t pc = fn_.blocks[i];
        next_emitted_ = i + 1 < fn_.blocks.size() ? fn_.blocks[i + 1] : 0;
        enter_label(pc, i > 0 && fn_.blocks[i - 1] + 4 == pc);
        instruction(pc, false);
    }
    // Every path has left by now; the compiler is told nothing falls off the end.
    leave_to(0, true);
}

void FunctionEmitter::find_used_and_targets() {
    used_[31] = true;
    targets_.insert(fn_.entry);
    if (!fn_.blocks.empty()) targets_.insert(fn_.blocks.front());
    std::vector<uint32_t> next;
    // A hook site hands its register over only in the function that holds the site.
    auto mark = [&](uint32_t pc, uint32_t w) {
        used_[rs_of(w)] = used_[rt_of(w)] = used_[rd_of(w)] = true;
        for (const HookSite& site : opt_.hook_sites)
            if (((site.address ^ pc) & 0x1FFFFFFFu) == 0 && site.expected == w && site.reg < 32)
                used_[site.reg] = true;
    };
    for (uint32_t pc : fn_.blocks) {
        const uint32_t w = word(pc);
        mark(pc, w);
        if (!is_control_transfer(w)) continue;
        mark(pc + 4, word(pc + 4));
        next.clear();
        branch_successors(w, pc, &next);
        targets_.insert(next.begin(), next.end());
        targets_.insert(pc + 8);
        uint32_t writes = 0;
        for (uint32_t t : next) {
            if (t > pc || !fn_.contains_block(t) || !wait_loop(t, pc, &writes)) continue;
            waits_ = true;
            bool loads = false;
            for (uint32_t p = t; p <= pc + 4; p += 4) loads |= op_of(word(p)) >= 32 && op_of(word(p)) <= 38;
            if (loads && opt_.timing)
                for (uint32_t p = t; p <= pc + 4; p += 4) hold_words_.insert(p);
        }
    }
    used_[0] = false;
}

bool FunctionEmitter::wait_loop(uint32_t head, uint32_t from, uint32_t* writes) const {
    if (opt_.lockstep) return false;
    uint32_t regs = 0;
    for (uint32_t p = head; p <= from + 4; p += 4) {
        // A delay slot is emitted with its branch, not as a word of its own.
        if (!fn_.contains_block(p) && !(p > head && is_control_transfer(word(p - 4)))) return false;
        const uint32_t w = word(p), op = op_of(w), f = fn_of(w);
        // Stores and the coprocessors' words (opcodes 16 to 19 and 40 up), calls and exceptions.
        if ((op >= 16 && op <= 19) || op >= 40 || op == 3 || is_link_regimm(w)) return false;
        if (op == 0 && (f == 9 || f == 12 || f == 13)) return false;
        if (reserved_instruction(w) || refusal(w) || clamped(p) || immediate_site(p, w) || nclip_site(p, w))
            return false;
        // The field a write would name, written or not (a branch's rt, a J's target bits): taking
        // back a register the loop leaves alone is harmless.
        regs |= 1u << (op == 0 ? rd_of(w) : rt_of(w));
    }
    *writes = regs & ~1u;
    return true;
}

std::string FunctionEmitter::commit_runtime() const {
    std::string s = "switch (ep) {";
    for (uint32_t r = 1; r < 32; ++r)
        if (used_[r] && !(not_ep_ >> r & 1)) s += format(" case %u: r%u = ev; break;", r, r);
    return s + " default: c->gpr[ep & 31] = ev; } ep = 0;";
}

void FunctionEmitter::age_step() {
    if (pend_ == Pend::known) {
        if (pend_age_ == 0) {
            pend_age_ = 1;
        } else {
            line(format("%s = pv;", reg(pend_reg_).c_str()));
            pend_ = Pend::none;
        }
    } else if (pend_ == Pend::runtime) {
        if (dyn_steps_ >= 2)
            line("if (ep) { if (ea) { " + commit_runtime() + " } else ea = 1; }");
        else
            line("if (ep) { " + commit_runtime() + " }");
        if (--dyn_steps_ == 0) pend_ = Pend::none;
    }
}

void FunctionEmitter::to_runtime() {
    if (pend_ == Pend::known) {
        line(format("ep = %u; ev = pv; ea = %u;", pend_reg_, pend_age_));
        pend_in_runtime();
    } else if (pend_ == Pend::none) {
        pend_in_runtime();
    }
}

void FunctionEmitter::cancel(uint32_t r, const std::string& cond) {
    if (r == 0 || pend_ == Pend::none) return;
    if (pend_ == Pend::known) {
        if (pend_reg_ != r) return;
        if (cond.empty()) {
            pend_ = Pend::none;
            return;
        }
        to_runtime();
    }
    line(format("if (%sep == %u) ep = 0;", cond.empty() ? "" : (cond + " && ").c_str(), r));
    if (cond.empty()) not_ep_ |= 1u << r;
}

void FunctionEmitter::delay(uint32_t rt, const std::string& v) {
    if (pend_ == Pend::known && pend_reg_ != rt) line(format("%s = pv;", reg(pend_reg_).c_str()));
    // A pending load of rt itself is dropped.
    if (pend_ == Pend::runtime) line(format("if (ep && ep != %u) { %s } ep = 0;", rt, commit_runtime().c_str()));
    // The counted copy sets lv once after its passes, from the last load's pv.
    line((counted_pass_ ? "pv = " : "lv = pv = ") + v + ";");
    if (counted_pass_) counted_loaded_ = true;
    pend_ = Pend::known;
    pend_reg_ = rt;
    pend_age_ = 0;
}

void FunctionEmitter::commit_all() {
    if (pend_ == Pend::known)
        line(format("%s = pv;", reg(pend_reg_).c_str()));
    else if (pend_ == Pend::runtime)
        line("if (ep) { " + commit_runtime() + " }");
    pend_ = Pend::none;
}

std::string FunctionEmitter::merge_base(uint32_t rt) const {
    if (pend_ == Pend::known) return pend_reg_ == rt ? "pv" : reg(rt);
    if (pend_ == Pend::runtime) return format("(ep == %u ? ev : %s)", rt, reg(rt).c_str());
    return reg(rt);
}

void FunctionEmitter::enter_label(uint32_t pc, bool falls_in) {
    const bool target = targets_.count(pc) != 0;
    // Cycles owed reach cyc where paths meet; within a straight run they are added once (tcc
    // adds each statement it is given).
    if (target || !falls_in) settle_cycles();
    if (target) {
        if (!falls_in && pc != fn_.entry) pend_ = Pend::none;
        if (pend_ != Pend::none || pc == fn_.entry) to_runtime();
        last_fetch_ = 0;
        forget_rotation();
    }
    // Paths meet here with the credits in K, or with those the second entry assumes. The words
    // before may fall in though they are not the previous word (after a branch's delay slot).
    const Credit* e = target ? entry_of(pc) : nullptr;
    if (target || !falls_in) {
        if (e && compatible(cv_, *e)) {
            narrow_to(*e);
            line(format("goto LK_%08X;", pc));
        } else {
            materialize();
        }
        credits_forget();
    }
    // The dynamic copy returns to the first at every word a jump may reach, and takes over
    // there when K does not hold what the first assumes.
    if (dcopy_) {
        if (target) {
            line(format("goto L_%08X;", pc));
            out_ += format("DT_%08X:;\n", pc);
        }
        return;
    }
    out_ += format("L_%08X:;\n", pc);
    if (e) {
        line(format("if (!(%s)) goto DT_%08X;", holds(*e).c_str(), pc));
        out_ += format("LK_%08X:;\n", pc);
        cv_ = *e;
    }
    if (target) slice_gate(pc);
    if (target && !dcopy_) counted_entry(pc);
    if (target && opt_.lockstep) {
        // The comparison sees the registers at every block leader.
        sync();
        spill();
        line(format("((psx_ls_at_leader_fn)S[PSX_SLOT_LS_AT_LEADER])(0x%08Xu, c);", pc & 0x1FFFFFFFu));
        fresh();
    }
}

uint32_t FunctionEmitter::block_words(uint32_t pc) const {
    uint32_t n = 0;
    for (uint32_t p = pc;; p += 4) {
        ++n;
        if (is_control_transfer(word(p))) return n + 1;
        if (targets_.count(p + 4) || !fn_.contains_block(p + 4)) return n;
    }
}

std::string FunctionEmitter::gate_call(uint32_t pc) const {
    return format("((psx_slice_block_fn)S[PSX_SLOT_SLICE_BLOCK])(c, 0x%08Xu, %uu, 0)", pc, block_words(pc));
}

void FunctionEmitter::slice_gate(uint32_t pc) {
    settle_cycles();
    const Credit keep = cv_;
    line("if (SHARD_UNLIKELY(F->slice)) {");
    sync();
    spill();
    // The gate measures from the clock, which gets every cycle counted so far first.
    line("flush_cycles();");
    line("if (" + gate_call(pc) + ") return;");
    line(std::string("F = refresh(c); ") + kTake + (opt_.timing ? kTakeTiming : ""));
    line("}");
    cv_ = keep;
    out_ += format("G_%08X:;\n", pc);
}

void FunctionEmitter::jump_past_gate(uint32_t pc) {
    const auto it = entry_.find(pc);
    const Credit* e = it == entry_.end() ? nullptr : &it->second;
    if (e && compatible(cv_, *e)) {
        narrow_to(*e);
    } else {
        materialize();
        if (e) line(format("if (!(%s)) goto DT_%08X;", holds(*e).c_str(), pc));
    }
    line(format("goto G%s_%08X;", counted_.count(pc) ? "T" : "", pc));
}

void FunctionEmitter::reach_clock_if_due(uint32_t pc) {
    if (!hold_words_.count(pc) || counted_pass_) return;
    settle_cycles();
    // The clock takes the cycles and serves the device whose time came; the credits stay in K, which
    // no service reads.
    line(std::string("if (SHARD_UNLIKELY(cyc >= room)) { s_cycles += cyc; cyc = 0; "
                     "if (skipped) { polls_skipped(skipped); skipped = 0; } flush_cycles(); F = refresh(c); ") +
         kTake + kTakeLoads + " }");
    serviced_ = true;
}

void FunctionEmitter::block_end_poll(const std::string& resume) {
    if (!opt_.timing || opt_.lockstep || counted_pass_) return;
    settle_cycles();
    // The poll itself is the function's one copy (end_polls), entered with the credits in K.
    const uint32_t n = ++end_poll_count_;
    end_poll_sites_.push_back(n);
    // Cycles past the record's room crossed a device's service, which the interpreter makes at the
    // word it falls on and whose interrupt it delivers here: the clock takes them first. The
    // credits stay in K, which no service reads.
    const std::string due = std::string(
                                "if (SHARD_UNLIKELY(room && cyc >= room)) { s_cycles += cyc; cyc = 0; "
                                "if (skipped) { polls_skipped(skipped); skipped = 0; } flush_cycles(); "
                                "F = refresh(c); ") +
                            kTake + kTakeLoads;
    const Credit keep = cv_;
    if (serviced_) {
        line(due + " }");
        line("if (SHARD_UNLIKELY(!fquiet && room)) {");
    } else {
        line(due);
        line("if (!fquiet && room) {");
    }
    materialize();
    line(format("bp = %uu; bpr = %s; goto BP;", n, resume.c_str()));
    cv_ = keep;
    line(serviced_ ? "}" : "} }");
    out_ += format("BPR_%u:;\n", n);
}

void FunctionEmitter::end_polls(size_t declare_at) {
    if (end_poll_sites_.empty()) return;
    out_.insert(declare_at, "    uint32_t bp = 0, bpr = 0;\n");
    out_ += "BP:;\n";
    // Every site comes with no load pending, as at any block's end, and its cycles in cyc.
    pend_ = Pend::none;
    owed_ = 0;
    sync();
    spill();
    line("if (poll_at(c, bpr)) return;");
    registers_kept();
    line(std::string("F = refresh(c); ") + kTake + kTakeTiming);
    std::string cases = "switch (bp) {";
    for (uint32_t n : end_poll_sites_) cases += format(" case %u: goto BPR_%u;", n, n);
    line(cases + " }");
    line("return;");
}

void FunctionEmitter::settle_cycles() {
    if (owed_) line(format("cyc += %uu;", owed_));
    owed_ = 0;
}

void FunctionEmitter::sync() {
    settle_cycles();
    materialize();
    line(std::string("s_cycles += cyc; cyc = 0; if (skipped) { polls_skipped(skipped); skipped = 0; }") +
         (opt_.timing ? " credits_out(&K, c);" : ""));
}

std::string FunctionEmitter::take_record() const {
    return std::string(kTake) + (opt_.timing ? kTakeTiming : "");
}

void FunctionEmitter::fresh(bool carried) {
    serviced_ = true;
    line(std::string(carried ? "if (!F) F = refresh(c); " : "F = refresh(c); ") + kTake +
         (opt_.timing ? kTakeTiming : ""));
    last_fetch_ = 0;
    forget_rotation();
    credits_forget();
}

void FunctionEmitter::spill() {
    std::string s;
    for (uint32_t r = 1; r < 32; ++r)
        if (used_[r]) s += format("c->gpr[%u] = r%u; ", r, r);
    if (pend_ == Pend::known)
        s += format("c->ld_pend_reg = %u; c->ld_pend_age = %u;", pend_reg_, pend_age_);
    else if (pend_ == Pend::runtime)
        s += "c->ld_pend_reg = ep; c->ld_pend_age = ea;";
    else
        s += "c->ld_pend_reg = 0; c->ld_pend_age = 0;";
    // The record keeps the last value a load left pending, as the interpreter's does.
    s += " c->ld_pend_value = lv;";
    line(s);
}

void FunctionEmitter::fill_registers() {
    std::string s;
    for (uint32_t r = 1; r < 32; ++r)
        if (used_[r]) s += format("r%u = c->gpr[%u]; ", r, r);
    if (!s.empty()) line(s);
}

void FunctionEmitter::registers_kept() {
    std::string s;
    for (uint32_t r = 1; r < 32; ++r)
        if (used_[r]) s += format("%sc->gpr[%u] != r%u", s.empty() ? "" : " || ", r, r);
    if (!s.empty()) line("if (" + s + ") return;");
}

void FunctionEmitter::registers_after_note(uint32_t writes) {
    std::string back, kept;
    for (uint32_t r = 1; r < 32; ++r) {
        if (!used_[r]) continue;
        if (writes >> r & 1)
            back += format("r%u = c->gpr[%u]; ", r, r);
        else
            kept += format("%sc->gpr[%u] != r%u", kept.empty() ? "" : " || ", r, r);
    }
    if (!kept.empty()) line("if (" + kept + ") return;");
    if (!back.empty()) line(back);
}

void FunctionEmitter::fill() {
    fill_registers();
    line("ep = c->ld_pend_reg; ev = c->ld_pend_value; ea = c->ld_pend_age; lv = ev;");
    pend_in_runtime();
}

void FunctionEmitter::clock_now() {
    if (opt_.timing) line("flush_cycles();");
}

void FunctionEmitter::leave_to(uint32_t pc, bool unreachable) {
    if (unreachable) {
        line("return;");
        return;
    }
    sync();
    spill();
    line(format("c->pc = 0x%08Xu; return;", pc));
}

void FunctionEmitter::hand_over(uint32_t pc) {
    sync();
    spill();
    line(format("hand_over(c, 0x%08Xu, %u); return;", pc, opt_.timing ? 0u : 1u));
}

void FunctionEmitter::go_back(uint32_t pc) {
    // The back-edge's poll, as a loop within one function makes it.
    line("if (!(cyc < rq)) {");
    const Credit keep = cv_;
    sync();
    spill();
    line(format("if (poll_at(c, 0x%08Xu)) return;", pc));
    cv_ = keep;
    line("} else ++skipped;");
    sync();
    spill();
    line(format("s_went_back = 1; c->pc = 0x%08Xu; return;", pc));
}

void FunctionEmitter::fetch_point(uint32_t pc) {
    const bool known = last_fetch_ != 0 && pc == last_fetch_ + 4 && (pc & 0xFu) != 0 && pc <= 0x9FFFFFFFu;
    if (!known) {
        const uint32_t n = ++transfers_;
        // A refill clears the credit the issue would read: with credits known here, the
        // dynamic copy goes on after it.
        const bool transfer = !dcopy_ && FunctionEmitter::known(cv_);
        if (!transfer) settle_cycles();
        // fic 2 needs no fetch, 1 only where the tag differs, 0 always (its tags match no
        // word): one test on a hit.
        line(format("if (ftags[%u] != 0x%08Xu && fic != 2) {", (pc >> 2) & 0x3FFu, pc));
        if (transfer) {
            // The dynamic copy makes the fetch and goes on.
            const Credit keep = cv_;
            const uint32_t owed = owed_;
            settle_cycles();
            materialize();
            line(format("goto D%u;", n));
            cv_ = keep;
            owed_ = owed;
        } else {
            if (dcopy_) out_ += format("D%u:;\n", n);
            sync();
            line(format("fetch(c, 0x%08Xu);", pc));
            fresh();
        }
        line("}");
    }
    last_fetch_ = pc;
}

void FunctionEmitter::go_on(uint32_t from, uint32_t pc) {
    if (pc == next_emitted_) return;
    go_to(from, pc);
}

void FunctionEmitter::go_to(uint32_t from, uint32_t pc) {
    settle_cycles();
    if (!fn_.contains_block(pc)) {
        if (!fn_.parts.count(pc)) leave_to(pc);
        else if (pc > from) hand_over(pc);
        else go_back(pc);
        return;
    }
    if (pc <= from) {
        if (recording_) {
            const auto it = seen_.find(pc);
            if (it == seen_.end() || from < seen_from_[pc]) {
                seen_[pc] = cv_;
                seen_from_[pc] = from;
            } else if (from == seen_from_[pc]) {
                it->second = meet(it->second, cv_);
            }
        }
        back_edge(from, pc);
        jump_past_gate(pc);
        return;
    }
    jump_label(pc);
}

void FunctionEmitter::back_edge(uint32_t from, uint32_t pc) {
    uint32_t writes = 0;
    const bool waits = wait_loop(pc, from, &writes);
    // A wait whose poll the record calls quiet makes its note also where the room ran out: the
    // interpreter's poll there notes as at any block's end, and a wait noted only at some of its
    // back-edges shows the pass no steady stride.
    line(waits ? "if (!(cyc < rq) && !(fquiet && !wq)) {" : "if (!(cyc < rq)) {");
    const Credit keep = cv_;
    sync();
    spill();
    line(format("if (poll_at(c, 0x%08Xu)) return;", pc));
    registers_kept();
    line(std::string("F = refresh(c); ") + kTake + (opt_.timing ? kTakeTiming : ""));
    line(format("goto L_%08X;", pc));
    cv_ = keep;
    if (!waits) {
        line("} else ++skipped;");
        return;
    }
    // The poll the interpreter makes at the loop's end, where a wait it passes moves the clock; the
    // runtime's poll itself is left out as at any quiet back-edge.
    line("} else if (SHARD_UNLIKELY(!wq)) {");
    line("++skipped;");
    sync();
    spill();
    line(format("wq = wait_note(c, 0x%08Xu); if (c->pc != 0x%08Xu || *(uint32_t*)S[PSX_SLOT_CALL_BAIL]) return;", pc,
                pc));
    registers_after_note(writes);
    line(std::string("F = refresh(c); ") + kTake + (opt_.timing ? kTakeTiming : ""));
    line(format("goto L_%08X;", pc));
    cv_ = keep;
    line("} else { --wq; ++skipped; }");
}

std::string FunctionEmitter::leave_through(const std::string& call) {
    const Pend p = pend_;
    const uint32_t reg = pend_reg_, age = pend_age_, steps = dyn_steps_, owed = owed_;
    const Credit credits = cv_;
    const std::string before = out_;
    out_.clear();
    commit_all();
    sync();
    spill();
    std::string body = out_;
    out_ = before;
    pend_ = p;
    pend_reg_ = reg;
    pend_age_ = age;
    dyn_steps_ = steps;
    owed_ = owed;
    cv_ = credits;
    for (char& ch : body)
        if (ch == '\n') ch = ' ';
    return format("{ %s %s return; }", body.c_str(), call.c_str());
}

std::string FunctionEmitter::adr_err(uint32_t pc, const char* addr, uint32_t code, uint32_t op, bool slot) {
    return leave_through(
        format("address_error(c, 0x%08Xu, %s, %u, %u, %d);", pc, addr, code, op & 3, slot ? 1 : 0));
}

std::string FunctionEmitter::raise(uint32_t pc, uint32_t code, uint32_t op, bool slot) {
    return leave_through(format("exception(c, 0x%08Xu, %u, %u, %d);", pc, code, op & 3, slot ? 1 : 0));
}
}  // namespace shardc
