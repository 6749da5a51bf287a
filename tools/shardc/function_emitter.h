// The translator of one guest function into C: its state while the code is generated (the pending
// load, the cycles owed, the load credits of timing mode, the counted loops) and the steps that
// emit each part of it; the steps live in function_emitter.cpp, counted_loop_emitter.cpp and
// instruction_emitter.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/shardc/c_emitter.h"
#include "tools/shardc/capture_reader.h"
#include "tools/shardc/emit_format.h"
#include "tools/shardc/function_finder.h"

namespace shardc {

// Where the pending load is known to be while the code is generated: nowhere, in the local pv
// for a register known here, or in the locals ep/ev/ea (a register known only when it runs).
enum class Pend { none, known, runtime };

class FunctionEmitter {
public:
    FunctionEmitter(const CaptureWindow& w, const GuestFunction& f, const EmitOptions& o);

    std::string emit();

private:
    const CaptureWindow& win_;
    const GuestFunction& fn_;
    const EmitOptions& opt_;
    bool data_shard_ = false;

    // The word translated at pc: the capture's, or the test hook's replacement.
    uint32_t word(uint32_t pc) const;
    // Whether pc is one of the function's words: a block's or a branch's delay slot.
    bool own_word(uint32_t pc) const;

    // At a clamp site, the register the word reads is bounded by the runtime's limit first.
    void clamp(uint32_t pc, uint32_t w);

    // At a hook site, the runtime's hook is told the register's value before the word runs.
    void hook(uint32_t pc, uint32_t w);

    // Whether the branch at pc is an NCLIP site, which the runtime re-decides in native-wide mode.
    bool nclip_site(uint32_t pc, uint32_t w) const;

    // Whether a clamp or hook site may act at pc.
    bool clamped(uint32_t pc) const;

    // The immediate site of the word at pc, or null.
    const ImmediateSite* immediate_site(uint32_t pc, uint32_t w) const;

    // The pc of the load being emitted, and inside a delay slot the expression of where the code
    // goes after the slot.
    uint32_t load_pc_ = 0;
    std::string slot_next_;
    std::string out_;
    // Functions of their own that the function's code calls, written before it.
    std::string helpers_;
    uint32_t next_emitted_ = 0;
    bool used_[32] = {};
    std::set<uint32_t> targets_;  // words reached other than by falling through from the word before
    // Whether a loop of the function makes the wait note at its back-edge (wait_loop).
    bool waits_ = false;
    // Timing mode: the words of wait loops that load, where a device's bus hold may land. Each
    // reaches the clock once its cycles pass the record's room, as the interpreter's step does.
    std::set<uint32_t> hold_words_;
    void reach_clock_if_due(uint32_t pc);
    // Timing mode: a runtime call since the last block end, which may have raised an interrupt
    // the interpreter delivers at the block's end.
    bool serviced_ = false;
    // The interpreter's poll at a block's end going on at `resume` (a C expression), made where
    // the record says something may be delivered and either a call since the last block end served
    // devices or the block's cycles reached the record's room (the clock takes them first).
    void block_end_poll(const std::string& resume);
    // The sites of the emitted passes (numbered across the function) and the poll they go to,
    // written after the passes with its locals declared at declare_at.
    uint32_t end_poll_count_ = 0;
    std::vector<uint32_t> end_poll_sites_;
    void end_polls(size_t declare_at);
    // The pending load: where it is, its register and age when known, and how many instruction
    // starts are left before a pending load in ep has certainly reached its register.
    Pend pend_ = Pend::none;
    uint32_t pend_reg_ = 0, pend_age_ = 0, dyn_steps_ = 0;
    // The registers a pending load in ep is known not to be for (a write cancelled it), bit per
    // register: its commit leaves them out, so a constant stays one for the compiler.
    uint32_t not_ep_ = 0;
    void pend_in_runtime();
    // Plain mode: cycles owed since they were last added to cyc.
    uint32_t owed_ = 0;
    // Timing mode's instruction cache: the last word fetched on the straight path (0 when unknown).
    uint32_t last_fetch_ = 0;
    // Timing mode: no load is last (load_last_reg is 32), and a rotation made in that state left the
    // bookkeeping as a further one would leave it.
    bool last32_ = false, rotated_ = false;
    // Timing mode: the load-credit bookkeeping as far as it is known while the code is generated.
    // A known value is the one the state has here and is not yet in K (-1: K holds it). The first
    // copy of a function works the bookkeeping out here; where the runtime changes it in a way
    // known only when it runs (a load or a refill through the runtime), execution goes on in a
    // second, dynamic copy (dcopy_), which keeps it all in K, up to the next word a jump reaches.
    struct Credit {
        int k[33];
        int reg, prev, last, lc;
    };
    Credit cv_ = unknown_credits();
    bool dcopy_ = false;
    uint32_t transfers_ = 0;  // the points the dynamic copy takes over at, numbered alike in both

    static Credit unknown_credits();
    void credits_forget() { cv_ = unknown_credits(); }
    // The known credit bytes into K.
    void materialize_k();
    // Everything known into K.
    void materialize();
    std::string last_credit_expr() const;
    // The step's issue cycle, unless the credit of the credit register covers it.
    void issue();
    // The last load's credit handed to its register.
    void rotate();
    // A RAM load by the plain rule: the issue cycle, the base register's credit cleared, the previous
    // load's credit placed, the bus cycles; the load's own credit of 5 is handed on later.
    void load_credits(uint32_t rt, uint32_t rs);

    // The labels whose second entry (LK_) assumes the credits found there, and what passes that
    // record find at back-edges. Where a head has several back-edges (an inner loop and an outer
    // one closing at the same word), the one nearest to it, the tightest loop, gives the credits;
    // the others test K against them and go on in the dynamic copy until they hold.
    std::map<uint32_t, Credit> entry_, seen_;
    std::map<uint32_t, uint32_t> seen_from_;
    bool recording_ = false;

    static bool known(const Credit& c);
    // Every value e assumes is one j knows.
    static bool compatible(const Credit& j, const Credit& e);
    static Credit meet(const Credit& a, const Credit& b);
    // What is known here and not assumed by e goes into K.
    void narrow_to(const Credit& e);
    // The test that K holds what e assumes.
    static std::string holds(const Credit& e);
    const Credit* entry_of(uint32_t pc) const;
    // A jump to the label at pc: straight to its second entry when the credits known here agree.
    void jump_label(uint32_t pc);

    // One copy of the function's body.
    void pass(bool dynamic);

    void line(const std::string& s) { out_ += "    " + s + "\n"; }
    void forget_rotation() { last32_ = rotated_ = false; }
    static std::string reg(uint32_t n) { return n ? format("r%u", n) : std::string("0u"); }

    void find_used_and_targets();

    // ---- the pending load ----

    std::string commit_runtime() const;
    // The start of an instruction: the pending load ages by one, or reaches its register.
    void age_step();
    // The pending load in ep/ev/ea from here on.
    void to_runtime();
    // A write to reg cancels a pending load of reg (when cond holds, if given).
    void cancel(uint32_t r, const std::string& cond = "");
    // A delayed load of v (an expression of the instruction's own locals) into rt.
    void delay(uint32_t rt, const std::string& v);
    // Everything pending reaches its register (a block boundary).
    void commit_all();
    // The value LWL and LWR merge into: the pending one when it is rt's.
    std::string merge_base(uint32_t rt) const;

    // A label: what falls through from the word before meets what jumps here.
    void enter_label(uint32_t pc, bool falls_in);

    // The words of the block led by pc: up to the next leader, or through a branch and its slot.
    uint32_t block_words(uint32_t pc) const;
    // A block leader asks the slicing gate, when the record says it is on, whether the block may run
    // here or must run in the precise runner; after a precise run execution goes on where it
    // stopped. A gate that says no changed nothing this function keeps, so both paths meet with
    // what was known before. A back-edge that skips its poll enters past the gate (G_), so a loop
    // pays nothing for it; with slicing on the record never lets a back-edge skip its poll, and the
    // poll's path comes in through the gate.
    std::string gate_call(uint32_t pc) const;
    void slice_gate(uint32_t pc);
    // A back-edge's way past the gate: the second entry's credit test first, where it has one. The
    // dynamic copy, whose credits are all in K, tests them against the first copy's too.
    void jump_past_gate(uint32_t pc);

    // ---- counted one-block loops ----

    // A loop of one block closed by a BNE of a register the block steps by a constant against one
    // it leaves alone, made of ALU steps and loads. Where its entry works out how many passes the
    // compare and the back-edge's room allow and proves every load of those passes aligned KSEG0
    // RAM, they run in a copy without the load tests, the cycle count and the back-edge test; the
    // cycles and the polls left out are added once after them.
    struct CountedLoop {
        uint32_t head = 0, branch = 0, words = 0;
        uint32_t counter = 0, bound = 0;
        int32_t step = 0;
        std::vector<std::string> proofs;  // C conditions on the head's registers and m, the passes
        // A pass's cycles; in timing mode the most cycles a pass has counted before one of its loads
        // (the plain load rule must hold there), and the words whose instruction-cache tag must hit.
        uint32_t cycles = 0, before_load = 0;
        bool loads = false;
        std::vector<uint32_t> fetches;
        // Loads whose address is a register the pass leaves alone plus a bounded offset: that register.
        std::map<uint32_t, uint32_t> load_base;
        std::string copy;
    };
    std::map<uint32_t, CountedLoop> counted_;
    bool counted_pass_ = false;  // the loads of the copy being emitted need no test
    bool counted_loaded_ = false;  // a load of that copy left its value in pv
    CountedLoop* counting_ = nullptr;  // the loop whose copy is being emitted

    // What a pass knows of a register: its value at the head plus a constant (stepped: a register
    // the block steps), or a register's value at the head (base 0: none) plus one of lo, lo + mult,
    // ... hi (mult 0: lo alone).
    struct Shape {
        enum Kind { unknown, known, stepped } kind = unknown;
        uint32_t base = 0;
        int64_t lo = 0, hi = 0, mult = 0;
    };
    static Shape constant_shape(int64_t v) { return {Shape::known, 0, v, v, 0}; }
    static Shape span_shape(int64_t hi) { return {Shape::known, 0, 0, hi, 1}; }
    // Without a base the value is the number itself, within 32 bits; with one the offset stays small.
    static Shape bounded(const Shape& s);
    static bool number(const Shape& s) { return s.kind == Shape::known && s.base == 0; }
    static Shape sum(const Shape& x, const Shape& n);
    // The shape an ALU step or a load leaves in its destination.
    static Shape result_shape(uint32_t w, const Shape* v);
    // ALU steps that cannot trap, and (outside the delay slot) loads that cannot merge.
    static bool countable(uint32_t w, bool slot);

    void find_counted_loops();

    bool counted_loop(uint32_t head, CountedLoop* loop) const;

    // The conditions under which every address a load reads in m passes is aligned KSEG0 RAM; false
    // when its base is not known well enough.
    bool load_proof(const Shape& s, int32_t off, unsigned width, const int32_t* step,
                    std::vector<std::string>* proofs) const;

    // At a counted loop's head, past the gate: the passes the copy may run, when there are two.
    void counted_entry(uint32_t pc);

    // The copy of a counted loop's passes, after which the loop goes on as its own back-edge would;
    // false when a pass would need the runtime's load-credit bookkeeping (timing mode), which the
    // copy cannot take.
    bool counted_copy(CountedLoop* l);

    // ---- cycles and calls into the runtime ----

    void settle_cycles();
    // Before a call into the runtime: the cycles counted and the polls left out reach it.
    void sync();
    // After it: the record is asked again; carried, only where the call handed back none.
    void fresh(bool carried = false);
    // The record's answers into the locals (after F was asked).
    std::string take_record() const;
    // The registers and the pending load into the CPU record.
    void spill();
    // The registers back from the CPU record.
    void fill_registers();
    // After a poll that goes on where it was: an interrupt taken there moved the pc, so the registers
    // are as they were. Should a poll ever change one and go on, the interpreter takes over at the
    // poll's pc (c->pc) with the record's registers. The locals are not reloaded, so the compiler
    // keeps what it knows of them across the poll (constants, bounds: a RAM test it can drop).
    void registers_kept();
    // After a wait note at a loop's head: the registers the loop writes (bit r for r) back from the
    // CPU record, where a passed wait counted its time-out down; registers_kept for the others.
    void registers_after_note(uint32_t writes);
    // The registers and the pending load back from the CPU record.
    void fill();
    // Timing mode: the clock sees every cycle before the runtime measures a unit's busy time.
    void clock_now();
    // Leaves for the interpreter at pc (or, with none, marks the end no path reaches).
    void leave_to(uint32_t pc, bool unreachable = false);
    // Goes on forward into the part of the function whose entry is pc, with no poll between.
    void hand_over(uint32_t pc);
    // Goes back into the earlier part whose entry is pc after the back-edge's poll: leaves down to
    // where that part was entered, which runs it again.
    void go_back(uint32_t pc);

    // The fetch of pc. A refill validates its line from the fetched word to the line's end and any
    // refill rewrites the whole line, so after a fetch the next word of the same line hits unless
    // something else ran in between: only line starts, words reached by a jump or after a call, a
    // store (an isolated-cache store retags lines), an exception or an interrupt, and uncached
    // words need the cache model. A tag that matches needs nothing from it.
    void fetch_point(uint32_t pc);
    // Code that may have changed the cache ran since the last fetch.
    void cache_unknown() { last_fetch_ = 0; }

    // Execution goes on at pc: fall through, jump to the label, or leave for the interpreter.
    void go_on(uint32_t from, uint32_t pc);
    void go_to(uint32_t from, uint32_t pc);
    // A loop's back-edge polls interrupts. Where the record says the poll would only count itself
    // and the cycles since stay short of the next device service, it is counted and left out.
    // from: the branch that closes the loop. A loop that may wait on RAM or a device (wait_loop)
    // makes the wait note where the poll is left out, unless the note asked to be left out.
    void back_edge(uint32_t from, uint32_t pc);
    // Whether the words from head to the delay slot of the branch at from store nothing, call
    // nothing, use no coprocessor and hold no site: a loop the interpreter's wait passes may pass.
    // The registers it writes go to *writes (bit r for r).
    bool wait_loop(uint32_t head, uint32_t from, uint32_t* writes) const;
    // A call that enters an exception and leaves the function. Taken only on a path that leaves, so
    // what it emits does not change the state here.
    std::string leave_through(const std::string& call);
    // op: the faulting instruction's primary opcode, whose low bits CAUSE bits 28-29 take.
    std::string adr_err(uint32_t pc, const char* addr, uint32_t code, uint32_t op, bool slot);
    std::string raise(uint32_t pc, uint32_t code, uint32_t op, bool slot);
    // The GTE's words need SR.CU2.
    void require_cu2(uint32_t pc, bool slot) { line("if (!(c->cop0[12] & 0x40000000u)) " + raise(pc, 11, 18, slot)); }

    // One instruction at pc (with its delay slot when it branches). Within a delay slot it does
    // not continue anywhere: the branch does.
    void instruction(uint32_t pc, bool slot);

    // The issue cycle of a step that is not a load, the credits of the registers it names cleared,
    // then the rotation that hands the last load's credit to its register.
    void step_charge(uint32_t w);

    // The read of a load of the given width from address expression a into v; lanes, for an LWL or
    // LWR, the bytes its lanes touch, by which the runtime's path times it.
    void read(uint32_t op, uint32_t rt, uint32_t rs, const char* a, const char* lanes = nullptr);

    void load(uint32_t pc, uint32_t w, bool slot);
    // The load's place for the runtime's path of a load: its pc, and where the code goes after it
    // (in a delay slot the branch's way); the registers reach the record first where the bus
    // follows a jump by register.
    std::string device_load_place();

    void store(uint32_t pc, uint32_t w, bool slot);

    void special(uint32_t pc, uint32_t w, bool slot);

    // The multiply unit busy from now for the latency, in timing mode.
    void muldiv_start(const std::string& latency);
    // An MFHI or MFLO's wait for the multiply unit, in timing mode.
    void muldiv_stall();
    // After code that either made the multiply unit's or the GTE's step in the shard or asked the
    // runtime and refreshed: what the emitter knew of the record and the credits before it no longer holds.
    void after_unit_step();

    void cop0(uint32_t pc, uint32_t w);

    void cop2(uint32_t w);
    // A register transfer or command of a timing shard.
    void cop2_timed(uint32_t w);
    void lwc2_timed(uint32_t rs, uint32_t rt, uint32_t imm);
    void swc2_timed(uint32_t pc, uint32_t rs, uint32_t rt, uint32_t imm);
    // An MFC2 or CFC2's value into its register, delayed as a load's; an MTC2 or CTC2's into the GTE.
    void gte_read_value(uint32_t rs, uint32_t rt, uint32_t rd);
    void gte_write_value(uint32_t rs, uint32_t rt, uint32_t rd);

    // After a guest call returns: the callee's registers and pending load, which reaches its
    // register at once; r31 is the return address again. Carried: a direct call's, which may hand
    // back the record the caller goes on with.
    void after_call(bool carried = false);

    // Conditional branches, J and JAL.
    void branch(uint32_t pc, uint32_t w);

    // An ALU step that cannot trap, leave or call, and writes neither register a or b.
    static bool slot_keeps(uint32_t w, uint32_t a, uint32_t b);

    // JR and JALR: calls when JALR links through r31, otherwise the function leaves for the
    // computed address.
    void jump_register(uint32_t pc, uint32_t w);};

}  // namespace shardc
