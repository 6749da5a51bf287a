// The per-title code tables in process: function overrides (also at the interpreter's call-out),
// mod immediate-operand sites and draw-distance clamp sites.
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "psx/draw_distance.h"
#include "psx/func_override.h"
#include "psx/mod_immediate.h"

namespace {

using namespace mips;
constexpr uint32_t kCaller = 0x80030000;
constexpr uint32_t kCallee = 0x80032340;

// A JAL keeps only bits 2 to 27 of its target; the CPU takes the top four from the address of the
// delay slot. The callee 0x80032340 gives 0x0C00C8D0, and the same word would reach another
// segment if the caller ran there.
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }

// Override functions are plain C functions with no user pointer, so the run count has to live at
// file scope. SetUp zeroes it before each test.
int s_override_runs = 0;
int answer_42(CPUState* cpu) {
    ++s_override_runs;
    cpu->gpr[V0] = 42;
    return 1;
}
int decline(CPUState*) { return 0; }

class Overrides : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        // The override table outlives a single test, so it is emptied here; the count of 0
        // asserted first in the test relies on it.
        func_override_reset();
        s_override_runs = 0;
    }
    // Runs a JAL to the callee from interpreted code; v0 afterwards.
    uint32_t call_callee() {
        // The word after the JAL is its delay slot, and the third word sits where the callee
        // returns.
        put(kCaller, {jal(kCallee), nop(), nop()});
        // The guest body leaves 7 in v0 and the override 42, so v0 alone tells which of the two
        // ran.
        put(kCallee, {addiu(V0, 0, 7), jr(RA), nop()});
        cpu.gpr[V0] = 0;
        cpu.gpr[29] = 0x801FFF00;
        // kCaller + 8 is the JAL's return address, past the delay slot, so the run covers one call
        // and nothing after it.
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kCaller, kCaller + 8), 1);
        return cpu.gpr[V0];
    }
};

// One binary registers into one table: the cases run in this order in one test.
TEST_F(Overrides, RegistrationCodesHookAndGuard) {
    ASSERT_EQ(func_override_count(), 0);
    // guard_ok equals the first word of the callee body, addiu v0, zero, 7; guard_bad is a nop and
    // so can't match it.
    const uint32_t guard_ok[1] = {addiu(V0, 0, 7)}, guard_bad[1] = {nop()};
    const struct {
        uint32_t address;
        int expected;
    } adds[] = {{0x80012340, 0}, {0x00012340, 3}, {0x80000000, 2}, {0xA0012344, 0}};
    // Addresses are compared in physical form: 0x00012340 is the same word as 0x80012340, hence
    // the duplicate code 3, and 0x80000000 comes down to 0, which is refused with 2. A cycle cost
    // of -1 is accepted here, while -2 is refused below.
    for (const auto& a : adds)
        EXPECT_EQ(func_override_add_package("pkg", a.address, answer_42, nullptr, 0, -1), a.expected)
            << std::hex << a.address;
    // Three kinds of bad argument share code 2: no function, a cost of -2, and a guard count of 1
    // without guard words.
    EXPECT_EQ(func_override_add("plain", 0x80012348, nullptr, 0), 2);
    EXPECT_EQ(func_override_add("plain", 0x80012348, answer_42, -2), 2);
    EXPECT_EQ(func_override_add_guarded("g", 0x80012348, answer_42, nullptr, 1, 0), 2);
    // Two entries were accepted above, so i starts at 2 and 126 more fill the table to 128.
    // Stepping by 4 keeps the addresses distinct, so no add fails as a duplicate.
    for (uint32_t i = func_override_count(); i < 128; ++i)
        ASSERT_EQ(func_override_add_package("fill", 0x80100000 + 4 * i, decline, nullptr, 0, 0), 0);
    EXPECT_EQ(func_override_add_package("late", 0x80200000, answer_42, nullptr, 0, 0), 1);  // the 129th
    // The result is the number of entries removed. All 128 came from the package call, so the
    // table is empty again and the next entry gets index 0.
    EXPECT_EQ(func_override_reset_package_armed(), 128);

    // Without install the hook stays off and the guest function runs.
    ASSERT_EQ(func_override_add_guarded("guarded", kCallee, answer_42, guard_bad, 1, 0), 0);
    EXPECT_EQ(call_callee(), 7u);
    func_override_install();
    ASSERT_NE(g_psx_func_override_hook, nullptr);
    EXPECT_EQ(call_callee(), 7u);  // the guard word differs: the guest function runs, counted
    uint64_t calls = 0, misses = 0;
    uint32_t address = 0, kind = 0;
    // Just large enough: seven letters of "guarded" and the terminator.
    char name[8];
    ASSERT_EQ(func_override_get_ex(0, name, sizeof name, &address, &calls, &misses, &kind, nullptr), 1);
    EXPECT_EQ(std::string(name), "guarded");
    EXPECT_EQ(address, kCallee & 0x1FFFFFFFu);
    EXPECT_EQ(misses, 1u);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(func_override_get_ex(1, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // A package entry whose guard holds is what the interpreter's call-out runs.
    ASSERT_EQ(func_override_add_package("pkg", 0x00032350, answer_42, guard_ok, 1, 3), 0);
    put(kCaller, {jal(0x80032350), nop(), nop()});
    put(0x80032350, {addiu(V0, 0, 7), jr(RA), nop()});
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCaller, kCaller + 8), 1);
    EXPECT_EQ(cpu.gpr[V0], 42u);
    EXPECT_EQ(s_override_runs, 1);
    // A lower bound, because the interpreted JAL may add cycles of its own to the override's 3.
    EXPECT_GE(psx_get_cycle_count() - before, 3u);
    // The package reset keeps the plain entry and the hook.
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(func_override_count(), 1);
    EXPECT_NE(g_psx_func_override_hook, nullptr);
}

TEST(ImmediateSites, SelectorsPatchOnlyTheirSites) {
    // value_count takes the full size while the copy stops at 15, the most that are stored here. A
    // list of 16 therefore arrives with a count of 16 and is refused for it, without writing past
    // the array.
    auto site = [](uint32_t address, uint32_t expected, uint32_t group, std::vector<int16_t> values) {
        PsxModImmediateSite s{};
        s.address = address;
        s.expected = expected;
        s.group = group;
        s.value_count = uint32_t(values.size());
        for (size_t i = 0; i < values.size() && i < 15; ++i) s.values[i] = values[i];
        return s;
    };
    // The first two sites share one physical address but expect different words, and both are
    // kept: a site is identified by address and word together.
    const PsxModImmediateSite sites[] = {
        site(0x80012340, 0x24420010, 1, {-1, 0x1234}),
        site(0x00012340, 0x24630020, 2, {5, 6}),
        site(0x80012350, 0x24420010, 64, {1}),                         // group 64: skipped
        site(0x80012354, 0x24420010, 3, {}),                           // no values: skipped
        site(0x80012358, 0x24420010, 3, std::vector<int16_t>(16, 1)),  // 16 values: skipped
    };
    psx_mod_immediate_reset();
    // A selection before the sites exist is kept.
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    // The result counts the installed sites in the group, so it is 0 here although the choice is
    // remembered.
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 2), 0);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(psx_mod_immediate_set_sites(sites, 5), 2);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    // Selector 3 is accepted for a group whose site has only two values; the shortfall shows up at
    // patch time, where the word stays as it was.
    EXPECT_EQ(psx_mod_set_immediate_selector(2, 3), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 16), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 0);  // outside activation: nothing changes
    EXPECT_EQ(psx_mod_immediate_select(1), 2);
    EXPECT_EQ(psx_mod_immediate_select(64), 0);

    const struct {
        uint32_t pc, word, expected;
    } patches[] = {
        {0x00012340, 0x24420010, 0x24421234},  // selector 2 of [-1, 0x1234]
        {0xA0012340, 0x24420010, 0x24421234},
        {0x80012340, 0x24630020, 0x24630020},  // selector 3 on two values: unchanged
        {0x80012340, 0x24840030, 0x24840030},  // a third word at the address
        {0x80012344, 0x24420010, 0x24420010},  // no site
    };
    // Selectors count from 1, with 0 meaning no change. A patch replaces the low 16 bits only:
    // 0x24420010 with selector 2 becomes 0x24421234, opcode and registers intact.
    for (const auto& p : patches) EXPECT_EQ(psx_mod_immediate_patch(p.pc, p.word), p.expected) << std::hex << p.pc;
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(1, 1);
    psx_mod_immediate_end_activation();
    // The value -1 goes in as 0xFFFF; its sign must not spill into the upper half, which stays
    // 0x2442.
    EXPECT_EQ(psx_mod_immediate_patch(0x80012340, 0x24420010), 0x2442FFFFu);

    // Online: 0 is accepted, 5 refused and the session marked invalid until the next start.
    EXPECT_EQ(psx_mod_immediate_begin_session(1), 1);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 0), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 5), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    EXPECT_EQ(psx_mod_immediate_select(1), 0);
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

    testing::internal::CaptureStderr();
    std::vector<PsxModImmediateSite> many(5000, site(0x80020000, 0x24420010, 0, {1}));
    for (size_t i = 0; i < many.size(); ++i) many[i].address += uint32_t(4 * i);
    EXPECT_EQ(psx_mod_immediate_set_sites(many.data(), int(many.size())), 4096);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel: [[mod_immediate.sites]] lists 5000 sites; keeping the first 4096\n");
    // The site table is shared by the whole process, so it is emptied for whatever test runs next.
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_reset();
}

TEST(ClampSites, LookupByPhysicalAddressAndWord) {
    const PsxDrawDistanceClampSite sites[] = {{0x80012340, 0x24420010, 2, 4000}, {0x80001000, 0x00431021, 3, 10}};
    // The switch is turned on before any site exists. The live flag needs both the switch and a
    // non-empty table, and the checks below remove one at a time.
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites, -1), 0);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites, 2), 2);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    for (uint32_t pc : {0x00012340u, 0xA0012340u, 0x80012340u}) {
        const PsxDrawDistanceClampSite* s = psx_draw_distance_clamp_find(pc, 0x24420010);
        ASSERT_NE(s, nullptr) << std::hex << pc;
        EXPECT_EQ(s->max, 4000);
        EXPECT_EQ(s->address, 0x00012340u);
    }
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012340, 0x24420011), nullptr);
    EXPECT_NE(psx_draw_distance_clamp_find(0x00001000, 0x00431021), nullptr);

    // The setter returns the previous state: 1 here, then 0 when it is switched back on with an
    // empty table.
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    psx_draw_distance_set_clamp_sites(sites, 0);
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);

    std::vector<PsxDrawDistanceClampSite> many(300, sites[0]);
    for (size_t i = 0; i < many.size(); ++i) many[i].address += uint32_t(4 * i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(many.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    // Live again without another call to the switch, which has been on since before this list was
    // installed.
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
}

}  // namespace
