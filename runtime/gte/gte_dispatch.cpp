// GTE command dispatch: hook, command on the CPU record's registers, PGXP and frame-generation notes, timing.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/gte.h"
#include "psx/gte_widescreen.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

using Kestrivel::GTE::gte_host;
using Kestrivel::GTE::GteHostState;

// Runs one GTE command word: it rejects unknown function codes, then jumps through a 64-entry
// table to a function that clears FLAG, executes the command and reports it to PGXP and frame
// generation. Three entry points share gte_execute_impl and differ in timing: one charges the
// latency to the clock, one ignores it and one returns it. This hook, when set, is called before
// RTPS and RTPT only. The replay sandbox, opened and closed as a pair, mutes the side reports
// while commands are run again.
PsxProjectionCommand g_psx_projection_command = nullptr;

using namespace Kestrivel::GTE;

namespace {

// These 22 codes must match the cases of run_command. A code listed only here would reach the
// empty default there, yet still clear FLAG and count as executed.
bool assigned(unsigned code) {
    switch (code) {
        case 0x01: case 0x06: case 0x0C: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
        case 0x16: case 0x1B: case 0x1C: case 0x1E: case 0x20: case 0x28: case 0x29: case 0x2A:
        case 0x2D: case 0x2E: case 0x30: case 0x3D: case 0x3E: case 0x3F: return true;
        default: return false;
    }
}

[[gnu::always_inline]] inline void run_command(GTEState* s, unsigned code, unsigned word) {
    GteHostState& host = gte_host();
    switch (code) {
        case 0x01:
            if (!host.replay_sandbox) g_gte_ws.psx_ws_note_gte_project(1);
            gte_rtps(s, word);
            return;
        case 0x30:
            if (!host.replay_sandbox) g_gte_ws.psx_ws_note_gte_project(3);
            gte_rtpt(s, word);
            return;
        case 0x06: gte_nclip(s, word); return;
        case 0x0C: gte_op(s, word); return;
        case 0x10: gte_dpcs(s, word); return;
        case 0x11: gte_intpl(s, word); return;
        case 0x12: gte_mvmva(s, word); return;
        case 0x13: gte_ncds_internal(s, s->V[0], word); return;
        case 0x14: gte_cdp(s, word); return;
        case 0x16: gte_ncdt(s, word); return;
        case 0x1B: gte_nccs_internal(s, s->V[0], word); return;
        case 0x1C: gte_cc(s, word); return;
        case 0x1E: gte_ncs_internal(s, s->V[0], word); return;
        case 0x20:
            // The internal form leaves FLAG alone, so the flags of all three vertices add up under
            // the single clear in run_and_note.
            for (auto& v : s->V) gte_ncs_internal(s, v, word);
            return;
        case 0x28: gte_sqr(s, word); return;
        case 0x29: gte_dpcl(s, word); return;
        case 0x2A: gte_dpct(s, word); return;
        case 0x2D: gte_avsz3(s, word); return;
        case 0x2E: gte_avsz4(s, word); return;
        case 0x3D: gte_gpf(s, word); return;
        case 0x3E: gte_gpl(s, word); return;
        case 0x3F: gte_ncct(s, word); return;
        default: return;
    }
}

}  // namespace

namespace {

constexpr bool projection(unsigned code) { return code == 0x01 || code == 0x30; }

// The frame-generation sources of a projection's vertices.
[[gnu::noinline]] void note_frame_sources(const CPUState* cpu, unsigned code) {
    const GTEState& s = cpu->gte;
    // Dropping the top three bits makes the segment mirrors of an address equal: 0x80012340 and
    // 0xA0012340 both become 0x00012340.
    const unsigned caller = cpu->gpr[31] & 0x1FFFFFFF;
    if (code == 0x30) {
        for (int i = 0; i < 3; ++i) fgsrc_note(&s, static_cast<int>(s.SXY[i]), caller, s.V[i]);
    } else {
        // A single projection pushes its result to the newest end of the screen FIFO, which is
        // SXY[2].
        fgsrc_note(&s, static_cast<int>(s.SXY[2]), caller, s.V[0]);
    }
}

// Command C on the CPU record's registers, then what the other layers note of it. One function a
// code, so that a command is one jump from the dispatcher and each knows its own notes.
template <unsigned C>
bool run_and_note(CPUState* cpu, unsigned word) {
    GTEState& s = cpu->gte;
    nclip_clear_zero_safe();
    // RTPS, RTPT and NCLIP clear FLAG and set its summary bit themselves.
    constexpr bool own_flag = projection(C) || C == 0x06;
    // The command only adds flag bits, so the old ones must go first, and the summary bit can be
    // derived only once it has finished.
    if constexpr (!own_flag) s.FLAG = 0;
    run_command(&s, C, word);
    if constexpr (!own_flag) flag_summary(&s);

    pgxp_gte_op_end(C);

    if constexpr (projection(C))
        if (!gte_host().replay_sandbox && gte_fg_source_enabled()) note_frame_sources(cpu, C);
    return true;
}

template <size_t... C>
constexpr std::array<bool (*)(CPUState*, unsigned), sizeof...(C)> command_table(std::index_sequence<C...>) {
    // One entry for each value of the 6-bit code, so a masked index can't leave the table. Entries
    // of unassigned codes exist too, but gte_execute_impl returns before using them.
    return {&run_and_note<C>...};
}

constexpr auto kCommands = command_table(std::make_index_sequence<64>{});

// The hook may set its own rotation and translation for the command; the guest's come back after.
void run_hooked(CPUState* cpu, unsigned word, bool timed) {
    GTEState& s = cpu->gte;
    int16_t saved_rt[3][3];
    int32_t saved_tr[3];
    // Saved before the call, since the hook writes straight into the guest's registers.
    std::memcpy(saved_rt, s.RT, sizeof saved_rt);
    std::memcpy(saved_tr, s.TR, sizeof saved_tr);
    const int hooked = g_psx_projection_command(cpu, word, timed);
    kCommands[word & 0x3F](cpu, word);
    // Only rotation and translation come back; the command's results stay. This follows the table
    // call, so the frame-generation note inside it still sees the matrix that really produced the
    // screen position. When the hook returns 0, RT and TR are left as they are.
    if (hooked) {
        std::memcpy(s.RT, saved_rt, sizeof saved_rt);
        std::memcpy(s.TR, saved_tr, sizeof saved_tr);
    }
}

[[gnu::noinline]] bool run_hooked_or_timed(CPUState* cpu, unsigned word, bool timed) {
    if (g_psx_projection_command && projection(word & 0x3F))
        run_hooked(cpu, word, timed);
    else
        kCommands[word & 0x3F](cpu, word);
    if (timed) psx_gte_set(cpu, psx_gte_cmd_latency(word));
    return true;
}

}  // namespace

bool gte_execute_impl(CPUState* cpu, unsigned command_word, bool timed) {
    // Keeps the 25 command bits. 0x4A180001 becomes 0x180001, whose low six bits give code 0x01,
    // RTPS.
    const unsigned word = command_word & 0x1FFFFFF;
    const unsigned code = word & 0x3F;
    // The console ignores a command whose function code it does not know: registers, FLAG and
    // the GTE's busy time stay as they are.
    if (!assigned(code)) return false;
    // Set before the command runs, so that code inside it can ask for its guest caller.
    gte_host().caller_ra = cpu->gpr[31];
    if (timed || (g_psx_projection_command && projection(code))) [[unlikely]]
        return run_hooked_or_timed(cpu, word, timed);
    return kCommands[code](cpu, word);
}

uint32_t gte_execute(CPUState* cpu, int command_word) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    gte_execute_impl(cpu, static_cast<unsigned>(command_word), true);
    // The clock is the sum of both counters, so moving cycles from the batch into the total does
    // not look like elapsed time. An unassigned code charges nothing here.
    return psx_cycle_count + g_psx_cyc_batch != now ? 1 : 0;
}

void psx_hle_gte_execute(CPUState* cpu, int command_word) {
    gte_execute_impl(cpu, static_cast<unsigned>(command_word), false);
}

uint32_t gte_execute_latency(CPUState* cpu, int command_word) {
    const unsigned word = static_cast<unsigned>(command_word);
    // The cost is handed to the caller instead of being charged to the clock. An ignored command
    // costs 0.
    return gte_execute_impl(cpu, word, false) ? psx_gte_cmd_latency(word) : 0;
}

int gte_replay_side_effects_begin() {
    GteHostState& host = gte_host();
    // Sandboxes don't nest. Only the caller that got 1 should close it, because the first end
    // closes it for everyone.
    if (host.replay_sandbox) return 0;
    host.replay_sandbox = true;
    // Replayed commands overwrite caller_ra, so the interrupted value is kept for the end call.
    host.replay_saved_caller_ra = host.caller_ra;
    pgxp_suppress_begin();
    return 1;
}

unsigned gte_replay_side_effects_end() {
    GteHostState& host = gte_host();
    if (!host.replay_sandbox) return 0;
    pgxp_suppress_end();
    host.caller_ra = host.replay_saved_caller_ra;
    host.replay_sandbox = false;
    return host.caller_ra;
}

uint64_t gte_get_exec_count() { return 0; }
uint64_t gte_rtp_ring_total() { return 0; }
uint64_t gte_latch_total() { return 0; }
uint64_t gte_intpl_ring_total() { return 0; }

namespace {
int empty_dump(char* buf, size_t size) {
    // Leaves a valid empty string when there is room for the terminator, and reports a length of
    // 0.
    if (buf && size) buf[0] = '\0';
    return 0;
}
}  // namespace

int gte_intpl_ring_dump_json(char* buf, size_t size) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char* buf, size_t size) { return empty_dump(buf, size); }
int gte_latch_dump_json(char* buf, size_t size) { return empty_dump(buf, size); }
int gte_rtp_ring_dump_json(char* buf, size_t size) { return empty_dump(buf, size); }
