// Unknown dispatch: trampoline shapes, the survive-and-log mode (this binary runs with
// PSX_FAIL_FAST_UNKNOWN_DISPATCH=0), the misaligned-target report, and the bail ledger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bios_fixture.h"
#include "debug/crash_report.h"
#include "psx/bios.h"
#include "psx/traps.h"
#include "test_support.h"

namespace {

// Plants hand-assembled MIPS words in guest memory and checks what psx_unknown_dispatch makes of
// them. A recognised trampoline leaves its destination in cpu.pc and the sequence number as it
// was; other code leaves cpu.pc at 0, sets g_pc0_reason to 4 and adds one record, found under the
// sequence number read before the call. The fatal misaligned target and the bail ledger run in
// child processes, because the first ends the process and the second needs an empty ledger.
constexpr uint32_t kAt = 0x80030000u;

// Only 26 bits of the word address fit, so the top four address bits are lost: 0x00012340 encodes
// as 0x080048D0, and the jump takes its segment from where it stands.
uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFFu); }
uint32_t jr(uint32_t rs) { return (rs << 21) | 8; }
// The immediate is not masked here or in the encoders below, so a value above 0xFFFF would spill
// into the register fields.
uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | (rt << 16) | imm; }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x34000000u | (rs << 21) | (rt << 16) | imm; }
// The CPU sign-extends this immediate, unlike that of ORI: 0xFFF0 added to 0x80020000 gives
// 0x8001FFF0.
uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x24000000u | (rs << 21) | (rt << 16) | imm; }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return (rt << 16) | (rd << 11) | (sa << 6); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21; }
uint32_t lw(uint32_t rt, uint32_t base, uint32_t off) { return 0x8C000000u | (base << 21) | (rt << 16) | off; }

using UnknownDispatch = biostest::Machine;

TEST_F(UnknownDispatch, TrampolineShapes) {
    struct Case {
        const char* name;
        uint32_t at;
        std::vector<uint32_t> words;
        uint32_t pc;  // 0: not a shape (recorded, survived)
    };
    const uint32_t table = 0x80040000u;
    const Case cases[] = {
        {"J keeps the target's segment", 0xA0030000u, {j(0x00012340u)}, 0xA0012340u},
        {"JR through a register", kAt, {jr(25)}, 0x80077700u},
        {"ADDIU r0 then JR", kAt, {addiu(8, 0, 0x1234), jr(8), 0}, 0x00001234u},
        {"ADDIU r0 negative then JR", kAt, {addiu(8, 0, 0x8000), jr(8), 0}, 0xFFFF8000u},
        {"LUI ORI JR", kAt, {lui(8, 0x8002), ori(8, 8, 0x8010), jr(8)}, 0x80028010u},
        {"LUI ADDIU negative JR", kAt, {lui(8, 0x8002), addiu(8, 8, 0xFFF0), jr(8)}, 0x8001FFF0u},
        {"LUI ORI JR through another register", kAt, {lui(8, 0x8002), ori(8, 8, 0x10), jr(9)}, 0},
        {"jump table",
         kAt,
         {lui(8, 0x8004), addiu(8, 8, 0), sll(10, 4, 2), addu(8, 8, 10), lw(8, 8, 0x40), jr(8)},
         0x80055008u},
        {"jump table with a NOP before the JR",
         kAt,
         {lui(8, 0x8004), ori(8, 8, 0), sll(10, 4, 2), addu(8, 8, 10), lw(8, 8, 0), 0, jr(8)},
         0x80055008u},
        {"jump table with another instruction before the JR",
         kAt,
         {lui(8, 0x8004), ori(8, 8, 0), sll(10, 4, 2), addu(8, 8, 10), lw(8, 8, 0), addiu(9, 9, 1), jr(8)},
         0},
        {"plain code", kAt, {addiu(9, 9, 1), addiu(9, 9, 1)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The longest case has seven words, so eight fillers wipe what the previous case left;
        // otherwise an old JR could complete a shape that this case means to leave incomplete.
        for (uint32_t i = 0; i < 8; ++i) put(kAt + 4 * i, 0xFFFFFFFFu);
        for (size_t i = 0; i < c.words.size(); ++i) put(c.at + 4 * uint32_t(i), c.words[i]);
        // Index 2 scaled by four is byte offset 8, so this is the third entry of the table.
        put(table + 4 * 2, 0x80055008u);
        cpu.gpr[25] = 0x80077700u;
        cpu.gpr[4] = 2;  // jump-table index
        cpu.gpr[31] = 0x80010010u;
        // Cleared for each case, so a 4 seen below was set by this call.
        g_pc0_reason = 0;
        const uint64_t seq = psx_unknown_dispatch_seq();
        psx_unknown_dispatch(&cpu, c.at, c.at & 0x1FFFFFFFu, 0);
        EXPECT_EQ(cpu.pc, c.pc);
        if (c.pc) {
            EXPECT_EQ(psx_unknown_dispatch_seq(), seq);
        } else {
            // An assertion, because the entry looked up next exists only if this call added it.
            ASSERT_EQ(psx_unknown_dispatch_seq(), seq + 1);
            const UnknownDispatchRecord* r = psx_unknown_dispatch_entry(seq);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->target, c.at);
            EXPECT_EQ(r->ra, 0x80010010u);
            EXPECT_EQ(r->a0, 2u);
            EXPECT_EQ(g_pc0_reason, 4u);
        }
    }
}

// The instruction after a JR still executes before the jump lands, so resolving the trampoline
// must apply it as well: $a0 receives 0xFFFE sign-extended to 0xFFFFFFFE.
TEST_F(UnknownDispatch, AddiuTrampolinePerformsTheDelaySlotLoad) {
    put(kAt, addiu(8, 0, 0x0100));
    put(kAt + 4, jr(8));
    put(kAt + 8, addiu(4, 0, 0xFFFE));
    psx_unknown_dispatch(&cpu, kAt, kAt & 0x1FFFFFFFu, 0);
    EXPECT_EQ(cpu.pc, 0x100u);
    EXPECT_EQ(cpu.gpr[4], 0xFFFFFFFEu);
}

// Both targets end with cpu.pc at 0 but are not logged, so one sequence number taken up front
// covers both calls. The 0x1234 put in cpu.pc beforehand proves that the call wrote the 0.
TEST_F(UnknownDispatch, SpecialTargets) {
    const uint64_t seq = psx_unknown_dispatch_seq();
    cpu.pc = 0x1234;
    g_pc0_reason = 0;
    psx_unknown_dispatch(&cpu, 0, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80000E10u, 0xE10, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(psx_unknown_dispatch_seq(), seq);

    // Only these two exact values are refused: the neighbours 4 and 0x80000049 pass, and so does a
    // misaligned address such as 0x80010002.
    for (uint32_t pc : {0u, 0x80000048u}) EXPECT_EQ(psx_is_dispatchable(pc), 0) << std::hex << pc;
    for (uint32_t pc : {4u, 0x80000049u, 0x80010002u, 0xBFC00000u, 0xFFFFFFFFu})
        EXPECT_EQ(psx_is_dispatchable(pc), 1) << std::hex << pc;
}

TEST_F(UnknownDispatch, MisalignedTargetIsFatalWithItsReport) {
    testsupport::TempDir dir;
    const std::string crash = (dir / "psx_crash.txt").string();
    // The child changes into the temporary directory first, so the crash file lands where the
    // parent reads it afterwards. Exit code 99 keeps a failed chdir apart from the expected 1.
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) _exit(99);
            put(0x80020000u, 0x80010002u);  // the RAM scan finds the target here
            cpu.gpr[31] = 0x80010abcu;
            psx_unknown_dispatch(&cpu, 0x80010002u, 0x00010002u, 0);
        },
        testing::ExitedWithCode(1), "DISPATCH FATAL: misaligned target 0x80010002\n  aligned form: 0x80010000");
    const std::string text = testsupport::read_text(crash);
    EXPECT_EQ(text.find("DISPATCH FATAL: misaligned target 0x80010002\n"), 0u);
    // The fixed offset pins the length of everything printed before this section, so any change to
    // the report's earlier text moves it.
    EXPECT_EQ(text.find("\n  dispatch_tail (last 0 of 0):\n"), 396u);
    EXPECT_NE(text.find("  $ra:          0x80010ABC\n"), std::string::npos);
    EXPECT_NE(text.find("  RAM scan for 0x80010002:\n    RAM[0x80020000] = 0x80010002\n"), std::string::npos);
    // The aligned form is scanned for too, and only the misaligned value was planted.
    EXPECT_NE(text.find("  RAM scan for 0x80010000:\n    (not found in live PSX RAM)\n"), std::string::npos);
}

// The collisions below exist only while this gives the same slot, 0 to 1023, as the ledger's own
// hash; the two must change together.
uint32_t home_of(uint32_t site_ra, uint32_t wild_pc) { return ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FF; }

// The ledger is process-wide and never emptied: the case fills it in a freshly started process of
// its own, which exits with 1 when a check failed there (its output shows which).
void bail_ledger_cases() {
    uint32_t ra = 0, wild = 0, sp = 0, gsp = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, &wild, &sp, &gsp, &count, &unique);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(unique, 0u);

    // The stack pointer comes before the wild address here, while psx_bail_ledger_top returns the
    // wild address first. The same bail twice makes one site with a count of 2.
    psx_bail_record(0x80010008u, 0x801FFF00u, 0x80020000u, 0x801FFEF0u);
    psx_bail_record(0x80010008u, 0x801FFF00u, 0x80020000u, 0x801FFEF0u);
    EXPECT_EQ(g_bail_first_site_ra, 0x80010008u);
    EXPECT_EQ(g_bail_first_guest_sp, 0x801FFEF0u);
    psx_bail_ledger_top(&ra, &wild, &sp, &gsp, &count, &unique);
    EXPECT_EQ(ra, 0x80010008u);
    EXPECT_EQ(wild, 0x80020000u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(gsp, 0x801FFEF0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 1u);

    // Seventeen distinct sites with one home: sixteen fill the probe run, the last is merged.
    const uint32_t wild_pc = 0x80030000u, home = (home_of(0x80010008u, 0x80020000u) + 0x200) & 0x3FF;
    // The shared home lies 0x200 slots, half the table, from the first bail's slot, so a probe run
    // of sixteen cannot reach that entry.
    std::vector<uint32_t> sites;
    for (uint32_t s = 0x80040000u; sites.size() < 17; s += 4)
        if (home_of(s, wild_pc) == home) sites.push_back(s);
    // Recording in order gives sites[0] the home slot and leaves no free slot for sites[16].
    for (uint32_t s : sites) psx_bail_record(s, 0, wild_pc, 0);
    // This second bail lifts the home slot to 3, past the first site's 2, so it becomes the top
    // entry.
    psx_bail_record(sites[16], 0, wild_pc, 0);
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 17u);   // 1 + 16: the 17th made no slot
    EXPECT_EQ(ra, sites[0]);  // the home slot: its own bail and the 17th site's two
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(g_bail_first_site_ra, 0x80010008u);  // the first bail stays latched
}

TEST(BailLedger, CountsSitesAndMergesAFullProbeRunIntoTheHomeSlot) {
    // This style starts the test binary again for the child instead of continuing from a fork, so
    // bails recorded earlier in this process cannot upset the opening checks for zero.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bail_ledger_cases();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
