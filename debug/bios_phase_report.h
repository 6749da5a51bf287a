// The BIOS phase report: one line on standard output saying how far the boot got and how much of
// the interpreted code ran in the kernel, in the BIOS shell and elsewhere, printed when the
// game's code is first reached or, failing that, at exit.
#pragma once

#include <cstddef>
#include <cstdint>

struct DirtyPcEntry;

enum BiosPhaseRegion : int { kPhaseKernel = 0, kPhaseShell = 1, kPhaseShellTail = 2, kPhaseOther = 3 };

struct BiosPhaseSummary {
    uint64_t hits[4];
    uint32_t pcs[4], lo[4], hi[4];
};

// The region of a physical PC: kernel below 0x10000, shell 0x30000-0x5AFFF, shell tail
// 0x5B000-0x97FEF, other everything else.
int bios_phase_place(uint32_t phys);
// Zeroes the summary and adds every table record whose PC and hit count are both non-zero (with
// groups, among the slots of the groups set there: see dirty_ram_pc_table_next).
void bios_phase_count_table(const DirtyPcEntry* table, uint32_t count, BiosPhaseSummary* summary,
                            const uint64_t* groups = nullptr);
// The report line (without newline) for the end text ("?" when null); the short form without a
// summary. Its length, or -1 with an empty buffer when there is no buffer or the line does not fit.
int bios_phase_format(char* buffer, size_t size, const char* end, uint64_t frame, const BiosPhaseSummary* summary);
int bios_phase_report_lines();
// First call: hooks the report to the game's entry and to process exit, answering 0; later calls
// change nothing and answer 1.
int bios_phase_report_install();
