// BIOS-call HLE of the kernel's event functions, the boot skip and the call ring.
#include <gtest/gtest.h>

#include "bios_fixture.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"

namespace {

constexpr uint32_t kTable = 0x8000E000u;  // EvCB table in guest RAM
constexpr uint32_t kDeliverRet = 0xBFC7FF40u;

PsxBiosImage s_image;
PsxBiosBackend s_backend;
uint32_t s_handler_calls = 0;
uint32_t s_handler_pc = 0, s_handler_ret = 0, s_handler_ra = 0;

uint32_t handler_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    ++s_handler_calls;
    s_handler_pc = pc;
    s_handler_ret = ret;
    s_handler_ra = cpu->gpr[31];
    cpu->gpr[31] = 0xDEAD;  // the hook restores ra
    cpu->pc = 0;
    return 0;
}

class BiosHle : public biostest::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        activate("SCPH-1001", kDeliverRet, 0x1FC06000u);
        psx_bios_hle_configure(1, 1);
        put(0xA0000120u, kTable);
        put(0xA0000124u, 16 * 28);
        s_handler_calls = 0;
    }
    void activate(const char* id, uint32_t deliver, uint32_t shell) {
        s_image = {};
        s_image.image_id = id;
        s_image.deliver_event_ret = deliver;
        s_image.shell_entry_phys = shell;
        s_backend = {&s_image, nullptr, handler_call, nullptr, 0, nullptr, 0, nullptr};
        ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    }
    void block(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
        const uint32_t b = kTable + 28 * i;
        put(b, cls);
        put(b + 4, status);
        put(b + 8, spec);
        put(b + 12, mode);
        put(b + 16, handler);
    }
    uint32_t status(uint32_t i) { return get(kTable + 28 * i + 4); }
    // Runs B-call fn; returns the hook's answer and leaves v0 and the cycles charged.
    int bcall(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[2] = 0x5555;
        const uint64_t before = psx_get_cycle_count();
        const int served = bios_hle_dispatch(&cpu, 0xB0, 0);
        cycles = psx_get_cycle_count() - before;
        return served;
    }
    uint64_t cycles = 0;
};

TEST_F(BiosHle, OpenEventTakesFirstFreeBlockAndChargesByIndex) {
    for (uint32_t i = 0; i < 3; ++i) block(i, 1, 0x1000, 1, 0x2000, 0);
    ASSERT_EQ(bcall(8, 0xF2000003u, 2, 0x2000, 0x80011230u), 1);
    EXPECT_EQ(cpu.gpr[2], 0xF1000003u);
    EXPECT_EQ(cycles, 64u);
    EXPECT_EQ(get(kTable + 3 * 28), 0xF2000003u);
    EXPECT_EQ(status(3), 0x1000u);
    EXPECT_EQ(get(kTable + 3 * 28 + 8), 2u);
    EXPECT_EQ(get(kTable + 3 * 28 + 12), 0x2000u);
    EXPECT_EQ(get(kTable + 3 * 28 + 16), 0x80011230u);

    for (uint32_t i = 3; i < 16; ++i) block(i, 1, 0x2000, 1, 0x2000, 0);
    ASSERT_EQ(bcall(8, 1, 1, 0x2000, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    EXPECT_EQ(cycles, 136u);
}

TEST_F(BiosHle, StatusCallsOverOneBlock) {
    struct Case {
        uint32_t fn, before, v0, after;
        uint64_t cycles;
    };
    const Case cases[] = {
        {11, 0x4000, 1, 0x2000, 40},                               // TestEvent on a ready event
        {11, 0x2000, 0, 0x2000, 40}, {12, 0x1000, 1, 0x2000, 40},  // EnableEvent
        {12, 0x0000, 1, 0x0000, 40},                               // a closed block stays closed
        {13, 0x4000, 1, 0x1000, 40},                               // DisableEvent
        {13, 0x0000, 1, 0x0000, 40}, {9, 0x2000, 1, 0x0000, 36},   // CloseEvent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fn " << c.fn << " status " << std::hex << c.before);
        block(5, 1, c.before, 1, 0x2000, 0);
        ASSERT_EQ(bcall(c.fn, 0xF1000005u), 1);
        EXPECT_EQ(cpu.gpr[2], c.v0);
        EXPECT_EQ(status(5), c.after);
        EXPECT_EQ(cycles, c.cycles);
    }
    block(5, 1, 0x4000, 1, 0x2000, 0);
    bcall(11, 0xF1000005u);
    bcall(11, 0xF1000005u);
    EXPECT_EQ(cpu.gpr[2], 0u);  // a second TestEvent after the ready one
}

TEST_F(BiosHle, DeliverEventMarksReadyAndCallsHandlers) {
    block(0, 0xF2000003u, 0x2000, 2, 0x2000, 0);            // mark ready
    block(1, 0xF2000003u, 0x2000, 2, 0x1000, 0x80012000u);  // call the handler
    block(2, 0xF2000003u, 0x2000, 2, 0x1000, 0);            // call without a handler: nothing
    block(3, 0xF2000003u, 0x1000, 2, 0x2000, 0);            // disabled
    block(4, 0xF2000003u, 0x2000, 1, 0x2000, 0);            // other spec
    cpu.gpr[31] = 0x80010444u;
    ASSERT_EQ(bcall(7, 0xF2000003u, 2), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(cycles, 12u * 16 + 36);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(status(1), 0x2000u);
    EXPECT_EQ(status(2), 0x2000u);
    EXPECT_EQ(status(3), 0x1000u);
    EXPECT_EQ(status(4), 0x2000u);
    EXPECT_EQ(s_handler_calls, 1u);
    EXPECT_EQ(s_handler_pc, 0x80012000u);
    EXPECT_EQ(s_handler_ret, kDeliverRet);
    EXPECT_EQ(s_handler_ra, kDeliverRet);
    EXPECT_EQ(cpu.gpr[31], 0x80010444u);

    // Without a DeliverEvent anchor there is no call tier to switch on.
    activate("SCPH-1001", 0, 0);
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);  // no anchor, no tier
}

TEST_F(BiosHle, UnservedCallsRunTheKernel) {
    block(0, 1, 0x4000, 1, 0x2000, 0);
    EXPECT_EQ(bcall(10, 0xF1000000u), 0);  // WaitEvent always runs the kernel
    EXPECT_EQ(cpu.gpr[2], 0x5555u);
    put(0xA0000124u, 0);  // table size 0
    EXPECT_EQ(bcall(11, 0xF1000000u), 0);
    EXPECT_EQ(status(0), 0x4000u);
    put(0xA0000124u, 4097 * 28);
    EXPECT_EQ(bcall(11, 0xF1000000u), 0);
    put(0xA0000124u, 16 * 28);
    put(0xA0000120u, 0);
    EXPECT_EQ(bcall(11, 0xF1000000u), 0);
    put(0xA0000120u, kTable);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(bcall(11, 0xF1000000u), 0);
    // The ring outlives the test: a fresh a3 for each run keeps the calls below from folding into
    // the records an earlier run left among the last few.
    static uint32_t run = 0;
    cpu.gpr[7] = ++run;
    cpu.gpr[9] = 0x3F;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0, 0), 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xC0, 0), 0);
    const PsxHleRingRecord* last = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->table, 0xC0u);
    EXPECT_EQ(last->fn, 0x3Fu);
    EXPECT_EQ(last->served, 0u);
}

TEST_F(BiosHle, RingFoldsRepeatedCalls) {
    block(0, 0xF2000003u, 0x2000, 2, 0x1000, 0);
    // The ring lives for the whole process; a fresh a3 for each run of this test keeps its first call
    // from folding into the record an earlier run left.
    static uint32_t run = 0;
    const uint32_t a3 = ++run;
    const uint64_t seq = psx_hle_ring_seq();
    for (int i = 0; i < 8; ++i) bcall(7, 0xF2000003u, 2, 0, a3);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const PsxHleRingRecord* r = psx_hle_ring_entry(seq);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->repeat, 8u);
    EXPECT_EQ(r->table, 0xB0u);
    EXPECT_EQ(r->fn, 7u);
    EXPECT_EQ(r->served, 1u);
    EXPECT_EQ(r->a0, 0xF2000003u);
    bcall(7, 0xF2000003u, 1, 0, a3);  // a different argument makes a new record
    EXPECT_EQ(psx_hle_ring_seq(), seq + 2);
    EXPECT_EQ(psx_hle_ring_entry(seq + 2), nullptr);
}

TEST_F(BiosHle, BootSkipWritesTheShellDisplayOnceForKnownImages) {
    struct Case {
        const char* id;
        size_t writes;
    };
    const Case cases[] = {{"SCPH-1001", 9}, {"SCPH-5501", 0}, {nullptr, 0}};
    // The ring outlives the test: an a0 no earlier skip had keeps this one from folding into the
    // record of a skip another case or an earlier run made.
    static uint32_t skips = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(no id)");
        activate(c.id, kDeliverRet, 0x1FC06000u);
        psx_bios_hle_configure(1, 1);
        biostest::io_writes().clear();
        cpu.gpr[2] = 7;
        cpu.gpr[4] = ++skips;
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0x1FC06000u, 0), 1);
        EXPECT_EQ(cpu.gpr[2], 0u);
        EXPECT_EQ(biostest::io_writes().size(), c.writes);
        EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->served, 2u);
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0x1FC06000u, 0), 0);  // once per configuration
    }
    activate("SCPH-1001", kDeliverRet, 0x1FC06000u);
    psx_bios_hle_configure(1, 1);
    biostest::io_writes().clear();
    bios_hle_dispatch(&cpu, 0x1FC06000u, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x1F801814u, 0x08000027u}, {0x1F801814u, 0x05000800u}, {0x1F801814u, 0x06C60260u},
        {0x1F801814u, 0x0703FC10u}, {0x1F801810u, 0xE100060Bu}, {0x1F801810u, 0xE3000800u},
        {0x1F801810u, 0xE4077E7Fu}, {0x1F801810u, 0xE5001000u}, {0x1F801814u, 0x03000000u}};
    EXPECT_EQ(biostest::io_writes(), expected);

    psx_bios_hle_configure(1, 0);  // not armed
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x1FC06000u, 0), 0);
}

TEST_F(BiosHle, BackendNameFollowsTheCallTier) {
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_STREQ(psx_bios_hle_boot_name(), "HLE (shell skipped)");
    psx_bios_hle_configure(0, 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_boot_name(), "LLE (real intro)");
}

// The bundled image is neither a recompiled BIOS nor one with an intro, whatever the tiers say.
TEST_F(BiosHle, BundledBackendIsNamedForWhatRuns) {
    activate(kBundledBiosImageId, kDeliverRet, 0x1FC7FF50u);
    s_image.bundled = 1;
    ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    const struct {
        int hle, skip;
        const char* backend;
    } cases[] = {{1, 1, "HLE (host kernel fallback)"},
                 {0, 1, "host kernel (bundled BIOS)"},
                 {0, 0, "host kernel (bundled BIOS)"}};
    for (const auto& c : cases) {
        psx_bios_hle_configure(c.hle, c.skip);
        EXPECT_STREQ(psx_bios_hle_backend_name(), c.backend) << c.hle << c.skip;
        EXPECT_STREQ(psx_bios_hle_boot_name(), "host boot (no intro)") << c.hle << c.skip;
    }
}

}  // namespace
