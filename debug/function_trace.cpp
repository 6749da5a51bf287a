// The function-entry trace (see function_trace.h).
#include "debug/function_trace.h"

#include <strings.h>
#include <sys/mman.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "debug/game_start.h"
#include "debug/parity_trace.h"
#include "mods/function_hooks.h"
#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dirty_ram_logs.h"
#include "psx/memory.h"
#include "text/translation.h"

namespace {

// 4,194,304 records (144 MiB): anonymous zero pages, committed only as records land.
FntraceRecord* map_ring() {
    // This runs while g_fntrace_ring is initialised, and a failed mapping aborts, so code using
    // the ring needs no null check.
    void* p = mmap(nullptr, sizeof(FntraceRecord) * kFntraceCapacity, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return static_cast<FntraceRecord*>(p);
}

// Only the first s_arm_count entries count; they are distinct and never 0 or 0xFFFFFFFF, which
// fntrace_arm treats as commands.
uint32_t s_arm_targets[kFntraceArmSlots];
uint32_t s_arm_count = 0;
uint32_t s_arm_record_all = 0;
// -1 until fntrace_record first reads PSX_FNTRACE_ALL, then 0 or 1 for the rest of the process.
int s_boot_all = -1;
uint32_t s_spdom_prev_sp = 0;
uint64_t s_last_flat = 0;

// Compares whole addresses: arming 0x80010000 does not match the same code entered as 0xA0010000.
bool armed(uint32_t fn) {
    for (uint32_t i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == fn) return true;
    return false;
}

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; }

}  // namespace

FntraceRecord* const g_fntrace_ring = map_ring();
// Counts records written, not slots: the next one goes to seq % capacity, overwriting the oldest
// once the ring is full.
uint64_t g_fntrace_seq = 0;
DispTailRecord g_disp_tail[kDispTailCapacity];
uint64_t g_disp_tail_seq = 0;
SpdomRecord g_spdom_ring[kSpdomCapacity];
uint64_t g_spdom_seq = 0;

void fntrace_record(CPUState* cpu, uint32_t fn) {
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    mod_runtime_on_dispatch(fn);

    DispTailRecord& tail = g_disp_tail[g_disp_tail_seq % kDispTailCapacity];
    tail.target = fn;
    tail.ra = ra;
    tail.sp = sp;
    tail.cycle = psx_get_cycle_count();
    g_disp_tail_seq++;

    // True when the upper 16 bits differ, however short the move: 0x801FFFF0 to 0x80200010 counts,
    // 0x801FFF00 to 0x801F0100 does not.
    if ((s_spdom_prev_sp ^ sp) > 0xFFFFu) {
        // Zero means no earlier stack pointer, so the first dispatch only sets the baseline.
        if (s_spdom_prev_sp != 0) {
            const uint32_t w = psx_read_word(0x108);
            // The mask drops the segment bits, so 0x8000E000 is read at 0x0000E000; a null pointer
            // gives tcb 0.
            const uint32_t tcb = w ? psx_read_word(w & 0x1FFFFFFFu) : 0;
            g_spdom_ring[g_spdom_seq % kSpdomCapacity] = {g_spdom_seq, psx_get_cycle_count(), s_spdom_prev_sp, sp,
                                                         fn, ra, tcb, static_cast<uint32_t>(s_frame_count)};
            g_spdom_seq++;
        }
        s_spdom_prev_sp = sp;
    }

    text_xlate_on_dispatch(cpu, fn);
    if (parity_trace_is_armed()) parity_trace_record(kParityDispatch, fn, ra, sp, fn, cpu->read_word, cpu);
    // Several increments between two dispatches produce a single bail record.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, fn, ra);
    }
    if (!fntrace_is_game_started()) fntrace_maybe_mark_game_started(cpu, fn);

    // Read before the next line can set the flag, so the dispatch that triggers the freeze still
    // reaches the ring and later ones do not.
    const uint32_t frozen = g_insn_log_frozen;
    // Matches physical addresses 0 to 0x3F in any segment: 0x80000000 does, 0x80000080 does not.
    if ((fn & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    if (s_boot_all < 0) {
        const char* v = std::getenv("PSX_FNTRACE_ALL");
        s_boot_all = v && *v && v[0] != '0' ? 1 : 0;
    }
    // Arming and freezing limit only the large ring; the work above runs on every dispatch.
    if (!(s_boot_all || s_arm_record_all || armed(fn)) || frozen) return;
    g_fntrace_ring[g_fntrace_seq % kFntraceCapacity] = {static_cast<uint32_t>(s_frame_count),
                                                        fn,
                                                        ra,
                                                        cpu->gpr[4],
                                                        cpu->gpr[5],
                                                        cpu->gpr[6],
                                                        cpu->gpr[7],
                                                        cpu->gpr[19],
                                                        sp};
    g_fntrace_seq++;
}

void fntrace_arm(uint32_t target) {
    if (target == 0) return fntrace_arm_clear();
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    if (armed(target) || s_arm_count >= kFntraceArmSlots) return;
    s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear() {
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
    s_arm_count = 0;
    s_arm_record_all = 0;
}

uint32_t fntrace_arm_count() { return s_arm_count; }
// 0 is unambiguous as the out-of-range answer because it is never stored as a target.
uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0; }
int fntrace_record_all() { return s_arm_record_all ? 1 : 0; }

void fntrace_arm_from_env(const char* name) {
    const char* p = name ? std::getenv(name) : nullptr;
    if (!p) return;
    while (*p) {
        if (separator(*p)) {
            p++;
            continue;
        }
        // The word must end here: "all,0x80010000" sets record-all, while "allow" falls through
        // and is skipped.
        if (strncasecmp(p, "all", 3) == 0 && (p[3] == '\0' || separator(p[3]))) {
            s_arm_record_all = 1;
            p += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end != p && (*end == '\0' || separator(*end))) {
            // A 0 in the list clears what came before it, so "0x80010000 0 0x80020000" leaves only
            // the last target armed.
            fntrace_arm(static_cast<uint32_t>(v));
            p = end;
            continue;
        }
        while (*p && !separator(*p)) p++;
    }
}

// Arming, the dispatch tail and the stack ring are unaffected; the next record goes to slot 0.
void fntrace_clear() { g_fntrace_seq = 0; }
