// Function-by-function comparison in-process: a hand-built routine in RAM stands for a native
// function, whose run the test performs on the bus between the entry, leader and exit hooks; the
// interpreter then runs the routine from the snapshot against the recording.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "cpu_fixture.h"
#include "psx/cpu_hooks.h"
#include "psx/lockstep.h"
#include "psx/memory.h"

namespace {

using nlohmann::json;

// The routine is six instructions, 24 bytes from kCode, so kReturn at kCode + 0x100 lies outside
// it. Its store is the fourth instruction, which is why store differences are expected at kCode +
// 12.
constexpr uint32_t kCode = 0x80010000u, kData = 0x80020000u, kReturn = 0x80010100u;
using mips::A0, mips::RA, mips::T0;

class FunctionCompare : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        // t0 = data[0] + 1; data[1] = t0; return.
        put(kCode, {mips::lw(T0, 0, A0), mips::nop(), mips::addiu(T0, T0, 1), mips::sw(T0, 4, A0), mips::jr(RA),
                    mips::nop()});
        // With 41 in data[0] a faithful run leaves 42 in both t0 and data[1].
        psx_write_word(kData, 41);
        ls_func_set_record_only(0);
        ls_func_set_window(0, 1000);
    }
    void TearDown() override {
        // These settings outlive the fixture object, so the window is closed again; with 0, 0
        // ls_func_enter leaves g_ls_mode at 0.
        ls_func_set_window(0, 0);
        CpuFixture::TearDown();
    }

    // The "native" run: the hooks around what `body` does on the bus, then the verdict.
    json compare(const std::function<void()>& body, uint32_t t0_after) {
        cpu.gpr[A0] = kData;
        cpu.gpr[RA] = kReturn;
        ls_func_enter(kCode, 1);
        // The leader hook takes the address with its top three bits masked off, 0x00010000 here,
        // while the entry and exit hooks take the full 0x80010000.
        ls_at_leader(kCode & 0x1FFFFFFFu, &cpu);
        body();
        // The body only touches the bus, so the register result is set by hand. Passing 7 instead
        // of 42 yields a run whose memory trace matches but whose t0 does not.
        cpu.gpr[T0] = t0_after;
        cpu.pc = kReturn;
        ls_func_exit(kCode, &cpu, 1);
        char buf[8192];
        ls_get_func_json(buf, sizeof buf);
        return json::parse(buf);
    }
};

// Only the first difference counts. In "stored value" both the store and t0 are 43 against the
// interpreter's 42, and the store is reported because it comes first. In "store address" the
// reported address is the interpreter's kData + 4, not the recorded kData + 8. In "one access
// less" the load uses up the single recorded access, so the store finds none left.
TEST_F(FunctionCompare, TheInterpreterAgreesWithAFaithfulRunAndFindsTheFirstDifference) {
    struct Case {
        const char* name;
        std::function<void()> body;
        uint32_t t0;
        int found;
        const char* kind;
        uint32_t pc, addr;
    } cases[] = {
        {"faithful", [] { psx_write_word(kData + 4, psx_read_word(kData) + 1); }, 42, 0, "none", 0, 0},
        {"stored value", [] { psx_write_word(kData + 4, psx_read_word(kData) + 2); }, 43, 1, "write-val", kCode + 12,
         kData + 4},
        {"register", [] { psx_write_word(kData + 4, psx_read_word(kData) + 1); }, 7, 1, "gpr", kReturn, 0},
        {"store address", [] { psx_write_word(kData + 8, psx_read_word(kData) + 1); }, 42, 1, "write-addr", kCode + 12,
         kData + 4},
        {"one access less", [] { (void)psx_read_word(kData); }, 42, 1, "trace-exhausted", kCode + 12, 0},
    };
    for (const Case& c : cases) {
        ls_func_set_window(0, 1000);
        const json v = compare(c.body, c.t0);
        EXPECT_EQ(v["found"], c.found) << c.name << v;
        EXPECT_EQ(v["kind"], c.kind) << c.name << v;
        EXPECT_EQ(v["segments_checked"], 1) << c.name << v;
        if (c.found) {
            char pc[16], addr[16];
            std::snprintf(pc, sizeof pc, "0x%08X", c.pc);
            std::snprintf(addr, sizeof addr, "0x%08X", c.addr);
            EXPECT_EQ(v["pc"], pc) << c.name << v;
            // A zero in the table means that the address is left unchecked, as for a register
            // difference.
            if (c.addr) {
                EXPECT_EQ(v["addr"], addr) << c.name << v;
            }
            EXPECT_EQ(v["entry"], "0x80010000") << c.name << v;
        }
        EXPECT_EQ(g_ls_mode, 0u) << c.name;
        EXPECT_EQ(g_ls_replay_active, 0u) << c.name;
        // The replay stored nothing.
        EXPECT_EQ(psx_read_word(kData), 41u) << c.name;
    }
}

TEST_F(FunctionCompare, AnOverflowingSegmentIsSkipped) {
    const json v = compare(
        [] {
            // One read more than 65536, the count at which the shadow recording also stops.
            for (int i = 0; i < 65537; ++i) (void)psx_read_word(kData);
        },
        42);
    // A skipped segment also gives found 0, so agreement is shown only together with a
    // segments_checked of 1.
    EXPECT_EQ(v["found"], 0) << v;
    EXPECT_EQ(v["segments_checked"], 0) << v;
    EXPECT_EQ(v["skipped_overflow"], 1) << v;
}

TEST_F(FunctionCompare, OutsideTheWindowOrInsideAnotherSegmentNothingIsCompared) {
    ls_func_set_window(0, 0);
    ls_func_enter(kCode, 1);
    EXPECT_EQ(g_ls_mode, 0u);
    ls_func_set_window(5, 9);  // the frame is 0
    ls_func_enter(kCode, 1);
    EXPECT_EQ(g_ls_mode, 0u);
    char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    EXPECT_EQ(json::parse(buf)["skipped_disabled"], 1) << buf;
    ls_func_set_window(0, 1000);
    ls_func_enter(kCode, 1);
    // The first segment is still open, so this entry conflicts with it. The outer function never
    // reaches its exit hook, and nothing is checked.
    ls_func_enter(kCode + 0x40, 1);
    ls_func_exit(kCode + 0x40, &cpu, 1);
    ls_get_func_json(buf, sizeof buf);
    const json v = json::parse(buf);
    EXPECT_EQ(v["skipped_conflict"], 2) << v;
    EXPECT_EQ(v["segments_checked"], 0) << v;
}

}  // namespace
