// The SD_WATCH_PC line printer: what the dispatch decided each time it reached one watched PC,
// with the interrupt state it decided on, a few times only so that a hot PC cannot flood the log.
#include <cstdio>

#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/switches.h"

namespace {
constexpr int kMaxLines = 8;
int s_lines = 0;
}  // namespace

QuietSwitch<int, 1> g_sd_watch_off{0};

void sd_watch(const char* name, const CPUState* cpu, uint32_t pc, int decision) {
    static const uint32_t watched = psx_switches().cpu.sd_watch_pc;
    if (watched == 0) {
        g_sd_watch_off = 1;
        return;
    }
    if (((pc ^ watched) & 0x1FFFFFFFu) != 0 || s_lines >= kMaxLines || !cpu) return;
    ++s_lines;
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    std::fprintf(stderr,
                 "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d cooldown=%d "
                 "result=%d\n",
                 name, pc, (unsigned long long)psx_get_cycle_count(), g_precise_mode ? 1 : 0, interrupts_get_i_stat(),
                 interrupts_get_i_mask(), cpu->cop0[12], psx_get_in_exception() ? 1 : 0, cooldown ? 1 : 0, decision);
    std::fflush(stderr);
}
