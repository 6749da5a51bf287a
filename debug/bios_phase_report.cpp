// The BIOS phase report (see bios_phase_report.h).
#include "debug/bios_phase_report.h"

#include <cstdio>
#include <cstdlib>

#include "debug/debug_server.h"
#include "debug/game_start.h"
#include "platform/log.h"
#include "psx/cpu_dispatch.h"

namespace {

// The shell runs from RAM at 0x30000, copied from this ROM offset's address.
constexpr uint32_t kShellRomDelta = 0x1FBE0000u;

// Also serves as the "already reported" flag: both hooks stay silent once it is non-zero.
int s_lines = 0;
bool s_installed = false;

// The summary is filled only for the detailed form, and only then is it passed on to the
// formatter.
void print_line(const char* end, bool detailed) {
    BiosPhaseSummary summary;
    if (detailed)
        bios_phase_count_table(g_dirty_ram_pc_table, kDirtyPcTableSize, &summary, g_dirty_ram_pc_table_groups);
    char line[384];
    // A line that cannot be formatted leaves s_lines unchanged, so the exit hook can still try
    // after a failed attempt at game entry.
    if (bios_phase_format(line, sizeof line, end, s_frame_count, detailed ? &summary : nullptr) < 0) return;
    platform::log_raw_stdout("%s\n", line);
    std::fflush(stdout);
    s_lines++;
}

void bios_phase_on_game_entry() {
    if (s_lines == 0) print_line("game_entry", true);
}

void bios_phase_on_exit() {
    if (s_lines != 0) return;
    // The game counts as started although the entry hook printed nothing, so the short form
    // without region counts is used.
    if (fntrace_is_game_started())
        print_line("latch_without_entry", false);
    else
        print_line("exit_no_game_entry", true);
}

}  // namespace

// Expects an address with its segment bits already removed. The gap from 0x10000 to 0x2FFFF falls
// through to kPhaseOther.
int bios_phase_place(uint32_t phys) {
    if (phys < 0x10000u) return kPhaseKernel;
    if (phys >= 0x30000u && phys <= 0x5AFFFu) return kPhaseShell;
    if (phys >= 0x5B000u && phys <= 0x97FEFu) return kPhaseShellTail;
    return kPhaseOther;
}

void bios_phase_count_table(const DirtyPcEntry* table, uint32_t count, BiosPhaseSummary* summary,
                            const uint64_t* groups) {
    if (!summary) return;
    *summary = {};
    // Starting at the maximum lets the first PC found become the low bound; the high bound can
    // start from the zero set above.
    for (int r = 0; r < 4; r++) summary->lo[r] = 0xFFFFFFFFu;
    // A null table ends the loop at once and leaves an all-zero summary.
    for (uint32_t i = dirty_ram_pc_table_next(groups, 0); table && i < count;
         i = dirty_ram_pc_table_next(groups, i + 1)) {
        const DirtyPcEntry& e = table[i];
        if (e.pc == 0 || e.dispatches == 0) continue;
        // Drops the segment bits, so 0x80030000 and 0xA0030000 both count as 0x30000.
        const uint32_t pc = e.pc & 0x1FFFFFFFu;
        const int r = bios_phase_place(pc);
        // A record with 500 dispatches adds 500 to hits but only 1 to pcs.
        summary->hits[r] += e.dispatches;
        summary->pcs[r]++;
        if (pc < summary->lo[r]) summary->lo[r] = pc;
        if (pc > summary->hi[r]) summary->hi[r] = pc;
    }
    // Regions without any PC would otherwise keep 0xFFFFFFFF as their low bound.
    for (int r = 0; r < 4; r++)
        if (summary->pcs[r] == 0) summary->lo[r] = 0;
}

int bios_phase_format(char* buffer, size_t size, const char* end, uint64_t frame, const BiosPhaseSummary* s) {
    if (!buffer || size == 0) return -1;
    if (!end) end = "?";
    using ull = unsigned long long;
    int n;
    if (!s) {
        n = std::snprintf(buffer, size, "kestrivel: bios phase: end=%s frame=%llu", end, ull(frame));
    } else {
        char rom[32] = "none";
        // Shifts the RAM range back to ROM addresses: PCs 0x30000 to 0x5AFFF print as
        // 0x1FC10000-0x1FC3AFFF. Without shell PCs the text stays "none".
        if (s->pcs[kPhaseShell])
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", s->lo[kPhaseShell] + kShellRomDelta,
                          s->hi[kPhaseShell] + kShellRomDelta);
        const uint64_t total = s->hits[0] + s->hits[1] + s->hits[2] + s->hits[3];
        n = std::snprintf(buffer, size,
                          "kestrivel: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                          "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                          end, ull(frame), ull(total), ull(s->hits[kPhaseKernel]), ull(s->hits[kPhaseShell]),
                          ull(s->hits[kPhaseShellTail]), ull(s->hits[kPhaseOther]), s->pcs[kPhaseShell], rom);
    }
    // snprintf returns the length without the terminator, so a result equal to size already means
    // a truncated line.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

int bios_phase_report_lines() { return s_lines; }

int bios_phase_report_install() {
    if (s_installed) return 1;
    // Guards the atexit call below, which would otherwise queue the exit hook again on each call.
    s_installed = true;
    g_fntrace_game_entry_hook = bios_phase_on_game_entry;
    std::atexit(bios_phase_on_exit);
    return 0;
}
