// The guest code dispatcher and the RAM-code interpreter: entry points, counters and the
// interpreter's per-word bitmaps that the store path clears for self-modifying code.
#pragma once

#include <cstdint>

#include "psx/code_guard.h"
#include "psx/cpu_state.h"
#include "psx/exceptions.h"
#include "psx/quiet_switches.h"

// ---- Interpreter ----
// The instructions one dispatch runs before it yields.
constexpr uint64_t kDispatchInstructionGuard = 1000000;
int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_delay_slot,
                             uint32_t branch_target, uint32_t taken);
int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched);
int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, uint32_t taken);
// Takes the breakpoint unit's enables from DCIC as it stands, after the CPU record was set from
// outside the guest (a state load): only a guest write of DCIC arms the unit otherwise.
void interp_breakpoints_follow_dcic(const CPUState* cpu);
// Runs (*pc, *word) and the straight-line instructions after it on the same page for the
// dispatcher, counting each but the last in g_dirty_ram_insns_run and *n (run count since
// insns_at_entry) as the dispatcher does. It stops after the first instruction the dispatcher must
// look at (a control transfer, a refusal, an MTC0, reaching ret, the kernel's low 64 KiB, another
// page, kDispatchInstructionGuard instructions since entry, or the first one when single is set) and leaves its pc,
// word and next pc in *pc, *word and *next, returning its result. A branch or jump to code the
// dispatcher would go on running (not one_block) is followed in place when
// dirty_ram_chain_in_place allows it.
int exec_run_straight(CPUState* cpu, uint32_t* pc, uint32_t* word, uint32_t* next, uint32_t ret, bool single,
                      bool one_block, uint64_t insns_at_entry, uint64_t* n);

struct Cop0Slot {
    uint32_t slot_pc, target, taken, active;
};
extern Cop0Slot cop0_slot;

extern uint32_t g_unsupported_seen, g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Process-wide pending-load slot of the precise runner.
extern QuietSwitch<uint32_t> s_ld_pend_armed;
extern uint32_t s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age;

// ---- Dispatcher ----
extern uint32_t g_dirty_interp_chain_target;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved;
extern uint32_t g_async_rfe_resume_pc;
extern uint32_t g_nl_exit_code;

struct LastUnsupported {
    uint32_t entry_pc, entry_ra, entry_sp;
    uint64_t insns;
    uint32_t pc, word;
    const char* reason;
};
extern LastUnsupported g_dirty_ram_last_unsupported;
extern uint64_t g_dirty_ram_unsupported_midblock;

extern uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_window_dispatches, g_dirty_ram_native_handoffs,
    g_dirty_ram_guard_yields, g_dirty_pump_count, g_dirty_pump_max_gap_insns, g_async_rfe_fire_count,
    g_sentinel_reach_dirty, g_sentinel_reach_traps, g_sentinel_reach_async;
struct PcZeroLatch {
    uint64_t count;
    uint32_t latched, entry_pc, ra, in_exception, async_resume_pc, resume_ctx_pc;
};
extern PcZeroLatch g_pczero;

struct DirtyPcEntry {
    uint32_t pc;  // physical; 0 = free
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh_entries;
    uint32_t resident_crc;
    uint8_t resident_flag;
    uint32_t caller_ra;
};
constexpr uint32_t kDirtyPcTableSize = 262144;
extern DirtyPcEntry* g_dirty_ram_pc_table;
// The table's slots in groups of kDirtyPcTableGroup: a group's bit is set once one of its slots is
// claimed, so a walk passes over the groups never used (most of the table's 12 MiB, whose pages
// were then never touched).
constexpr uint32_t kDirtyPcTableGroup = 256;
extern uint64_t g_dirty_ram_pc_table_groups[kDirtyPcTableSize / kDirtyPcTableGroup / 64];
// The first slot at or after i in a group whose bit is set in groups (i itself when groups is null),
// kDirtyPcTableSize when there is none.
inline uint32_t dirty_ram_pc_table_next(const uint64_t* groups, uint32_t i) {
    if (!groups) return i;
    for (uint32_t g = i / kDirtyPcTableGroup; g < kDirtyPcTableSize / kDirtyPcTableGroup; ++g)
        if ((groups[g / 64] >> (g % 64)) & 1) return g == i / kDirtyPcTableGroup ? i : g * kDirtyPcTableGroup;
    return kDirtyPcTableSize;
}
// Closes the PC table's preload sample: a loaded state was taken after the game's own code started
// while this session had not reached it.
void dirty_ram_pc_table_game_load();

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(uint8_t* out32);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_addr, uint32_t* next);
int psx_call_contract(CPUState* cpu, uint32_t return_addr, uint32_t sp_before);
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, uint32_t site);
// The dispatcher's work after a branch or jump to npc that ended a straight run, done in place
// where the dispatcher would count it, poll and run on at npc: returns 1 having done that with the
// quiet poll (npc in cpu->pc). Where the poll must be the full one (a wait loop's note, a service
// due, an interrupt to deliver) it makes the dispatcher's block-boundary poll in place and its tests
// after it: 2 where the dispatcher would then run on at npc (the poll may have moved the clock,
// served the devices and the debugger, so the caller keeps nothing it learned of the code before),
// else 0, the dispatcher then taking that poll for its own. 0 having done nothing where a test
// before the poll refuses.
int dirty_ram_chain_in_place(CPUState* cpu, uint32_t npc, uint32_t ret, uint64_t insns_at_entry);
// After dirty_ram_chain_in_place answered 2 the caller cannot run on at npc itself (mod words or
// breakpoints went live in the poll): the dispatcher goes on from that poll as from its own.
void dirty_ram_chain_left_after_poll();
// Right after dirty_ram_chain_in_place followed a branch to npc: how many more times it would follow
// one to npc the same way while nothing changes between them but the registers, the clock's count
// (kept short of the next service) and the instruction count, provided that before each the caller
// finds the instruction count's tests passed and g_unsupported_seen, g_psx_call_bail,
// g_rfe_escape_pending and g_psx_savestate_pending clear; 0 when none can be promised (also when
// npc is an entry of native code, which only the dispatcher enters). The caller then makes each in
// place (the load-delay flush, the batch's fold, the instruction count) and reports them with
// dirty_ram_chain_repeated, the count as the last left it. stores: the code between two of them
// also stores, quietly (psx_quiet_store), at least once each time.
uint32_t dirty_ram_chain_repeats(CPUState* cpu, uint32_t npc, bool stores);
void dirty_ram_chain_repeated(uint32_t n, uint64_t insns_at_last);
int is_local_dirty_target(uint32_t addr);
uint32_t dirty_ram_interp_is_active();
uint32_t psx_exec_phase();
int dirty_ram_word_looks_decodable(uint32_t word);
int dirty_ram_recursion_guard_check();
// The dispatcher's own steps around an entry that native code runs, for a caller that runs it
// without the dispatcher's loop: dirty_ram_native_entry_plain answers 1 when the entry needs no
// more than these (no address span, watched site, plugin hook or sentinel); _begin is what comes
// before the native code (the recursion guard, the trace's start mark, the plugins' note), _end
// what comes after it (the chain target and the pump a long interpreted stretch owes).
int dirty_ram_native_entry_plain(uint32_t entry);
void dirty_ram_native_entry_begin(CPUState* cpu, uint32_t entry);
void dirty_ram_native_entry_end(CPUState* cpu);
// A call the interpreter makes to target (a JAL, a JALR or a branch that links): an entry of the
// program's, recorded for the capture as a dispatch entry is, also when the run follows it in place.
void dirty_ram_note_call_target(uint32_t target);
// A call the interpreter made ran as native code or a host function, which left the run to go on
// at pc: where the run stops there, the dispatcher's next entry is one the capture records.
void dirty_ram_note_native_left(uint32_t pc);
// An interrupt's handler left the run to go on at pc (0: at resume), elsewhere than resume where the
// run was interrupted (a kernel's return to another place, a longjmp-like handler): an entry of the
// program's, recorded for the capture as a dispatch entry is, also when the run follows it in place.
void dirty_ram_note_handler_went_on(uint32_t pc, uint32_t resume);
int32_t dirty_ram_recursion_limit();
int dirty_ram_re954_json(char* buf, uint32_t size);

// SD_WATCH_PC: at most eight "[sd-watch]" lines on stderr naming the site, the interrupt state and
// the decision taken there, when pc is the watched PC.
void sd_watch(const char* name, const CPUState* cpu, uint32_t pc, int decision);
// Set by sd_watch's first call when no PC is watched (the switch is read once there): the
// dispatch's polls then skip the call, about 25 host instructions at each block boundary.
extern QuietSwitch<int, 1> g_sd_watch_off;
// Nesting of native calls made through the shard loader's probed dispatch (the loader keeps it,
// the call-depth probe reads it).
extern int32_t g_mixed_depth;
// The call-depth probe: a native call (phase 0) or its return (phase 1) crossing from shard code.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, uint32_t phase);
// Arms the probe: the frame and stack (KiB) trip thresholds and the calls it lets pass first.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup);
// Replaces the watched PCs with a text list (the syntax of PSX_XPROBE_WATCH).
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_count();
// Non-zero with the PC when the index is valid.
int dirty_ram_xprobe_watch_get(int index, uint32_t* pc);
// The probe's report object; its length.
int dirty_ram_xprobe_json(char* buf, int size);
