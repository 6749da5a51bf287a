// The BIOS phase report: regions of the PC table, the line's two forms and its size limit, and
// the one-time installation that prints at the game's entry and not again at exit.
#include "debug/bios_phase_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/game_start.h"
#include "psx/cpu_dispatch.h"

namespace {

TEST(BiosPhaseReport, RegionsOfPhysicalPcs) {
    struct Case {
        uint32_t pc;
        int region;
    } cases[] = {{0x0, kPhaseKernel},       {0xFFFF, kPhaseKernel},   {0x10000, kPhaseOther},
                 {0x2FFFF, kPhaseOther},    {0x30000, kPhaseShell},   {0x5AFFF, kPhaseShell},
                 {0x5B000, kPhaseShellTail}, {0x97FEF, kPhaseShellTail}, {0x97FF0, kPhaseOther}};
    for (const Case& c : cases) EXPECT_EQ(bios_phase_place(c.pc), c.region) << std::hex << c.pc;
}

TEST(BiosPhaseReport, CountsTheTableIntoTheLine) {
    DirtyPcEntry table[6] = {};
    table[0] = {0x80000500, 10, 0, 0, 0, 0, 0};
    table[1] = {0x00030100, 3, 0, 0, 0, 0, 0};
    table[2] = {0xA0031000, 4, 0, 0, 0, 0, 0};
    table[3] = {0x00060000, 0, 0, 0, 0, 0, 0};  // never dispatched
    table[4] = {0x80010000, 7, 0, 0, 0, 0, 0};
    BiosPhaseSummary s;
    bios_phase_count_table(table, 6, &s);
    char line[384];
    ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 42, &s), 0);
    EXPECT_STREQ(line,
                 "kestrivel: bios phase: end=game_entry frame=42 disp_interp=24 kernel=10 shell=7 shell_tail=0 other=7 "
                 "shell_pcs=2 shell_rom=0x1FC10100-0x1FC11000");

    bios_phase_count_table(table, 1, &s);
    ASSERT_GT(bios_phase_format(line, sizeof line, nullptr, 1, &s), 0);
    EXPECT_NE(std::string(line).find("end=? frame=1 "), std::string::npos);
    EXPECT_NE(std::string(line).find("shell_pcs=0 shell_rom=none"), std::string::npos) << line;

    // The short form, and a buffer one byte short of it.
    const std::string short_line = "kestrivel: bios phase: end=latch_without_entry frame=7";
    struct Case {
        size_t size;
        int length;
    } cases[] = {{sizeof line, int(short_line.size())}, {short_line.size() + 1, int(short_line.size())},
                 {short_line.size(), -1}, {1, -1}};
    for (const Case& c : cases) {
        line[0] = 'x';
        EXPECT_EQ(bios_phase_format(line, c.size, "latch_without_entry", 7, nullptr), c.length) << c.size;
        EXPECT_EQ(std::string(line), c.length < 0 ? "" : short_line) << c.size;
    }
    EXPECT_EQ(bios_phase_format(nullptr, 10, "x", 0, nullptr), -1);
}

// A walk given the table's group marks reads only the marked groups' slots: records there count
// as in a full walk (the first and last slot of a group, the table's last group), a record in an
// unmarked group is passed over, and no marks at all read nothing.
TEST(BiosPhaseReport, AWalkReadsOnlyTheMarkedGroups) {
    std::vector<DirtyPcEntry> table(kDirtyPcTableSize);
    uint64_t groups[kDirtyPcTableSize / kDirtyPcTableGroup / 64] = {};
    auto mark = [&](uint32_t slot) {
        const uint32_t g = slot / kDirtyPcTableGroup;
        groups[g / 64] |= uint64_t(1) << (g % 64);
    };
    const uint32_t marked[] = {0, 255, 64 * kDirtyPcTableGroup, kDirtyPcTableSize - 1};
    for (uint32_t slot : marked) {
        table[slot] = {0x80000500, 2, 0, 0, 0, 0, 0};
        mark(slot);
    }
    table[3 * kDirtyPcTableGroup + 9] = {0x80000600, 100, 0, 0, 0, 0, 0};  // in no marked group
    BiosPhaseSummary s;
    bios_phase_count_table(table.data(), kDirtyPcTableSize, &s, groups);
    EXPECT_EQ(s.hits[kPhaseKernel], 8u);
    EXPECT_EQ(s.pcs[kPhaseKernel], 4u);
    bios_phase_count_table(table.data(), kDirtyPcTableSize, &s);
    EXPECT_EQ(s.hits[kPhaseKernel], 108u);
    const uint64_t none[kDirtyPcTableSize / kDirtyPcTableGroup / 64] = {};
    bios_phase_count_table(table.data(), kDirtyPcTableSize, &s, none);
    EXPECT_EQ(s.hits[kPhaseKernel], 0u);
}

TEST(BiosPhaseReport, InstalledOncePrintsAtTheGameEntry) {
    void (*saved)() = g_fntrace_game_entry_hook;
    const int first = bios_phase_report_install();
    EXPECT_EQ(bios_phase_report_install(), 1);
    if (first == 0) {
        ASSERT_NE(g_fntrace_game_entry_hook, nullptr);
        const int before = bios_phase_report_lines();
        testing::internal::CaptureStdout();
        g_fntrace_game_entry_hook();
        g_fntrace_game_entry_hook();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("kestrivel: bios phase: end=game_entry frame=", 0), 0u) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
        EXPECT_EQ(bios_phase_report_lines(), before + 1);
    }
    g_fntrace_game_entry_hook = saved;
}

}  // namespace
