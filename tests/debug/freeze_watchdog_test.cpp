// The freeze watchdog's decisions (wedge classification, the dump allowance, the freeze_check
// window) and the report's guest peeks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/crash_report.h"
#include "debug/freeze_watchdog.h"
#include "debug/signal_text.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "test_support.h"
#include "tests/debug/debug_machine.h"

namespace {

int mdec_idle(uint32_t) { return 0; }
int mdec_busy(uint32_t) { return 1; }

// Twenty samples: frames from first_frame in steps of step, the rest equal unless varied.
std::vector<FreezeClassifySample> window(uint64_t first_frame, uint64_t step, uint64_t exc_step = 0,
                                         bool vary_fn = false) {
    std::vector<FreezeClassifySample> w;
    for (uint64_t i = 0; i < 20; ++i)
        w.push_back({first_frame + i * step, 1000 + i * exc_step, 77, vary_fn ? uint32_t(0x80010000 + i) : 0x80020000u,
                     0x80030000u});
    return w;
}

TEST(FreezeWatchdog, ClassifiesAWindowOfSamples) {
    struct Case {
        const char* name;
        std::vector<FreezeClassifySample> samples;
        int diversity;
        int (*mdec)(uint32_t);
        int want;
    } cases[] = {
        {"no frame advanced", window(500, 0), -1, mdec_idle, kWedgeHardFreeze},
        {"frames went backwards", [] { auto w = window(500, 1); w.back().frame = 400; return w; }(), -1, mdec_idle,
         kWedgeHardFreeze},
        {"exception storm", window(500, 1, 30000), -1, mdec_idle, kWedgeReentryStorm},
        {"storm threshold is exclusive", window(500, 1, 20000, true), -1, mdec_idle, kWedgeNone},
        {"nine frames is slow", [] { auto w = window(500, 0); w.back().frame = 509; return w; }(), -1, mdec_idle,
         kWedgeSlowFrames},
        {"moving guest", window(500, 6, 0, true), -1, mdec_idle, kWedgeNone},
        {"pinned guest, idle MDEC", window(500, 6), -1, mdec_idle, kWedgeSpinFreeze},
        {"pinned guest, movie playing", window(500, 6), -1, mdec_busy, kWedgeNone},
        {"pinned guest, eight functions", window(500, 6), 8, mdec_idle, kWedgeSpinFreeze},
        {"pinned guest, nine functions", window(500, 6), 9, mdec_idle, kWedgeNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(freeze_wedge_classify(c.samples.data(), int(c.samples.size()), c.diversity, c.mdec), c.want);
    }
}

// The events in order and the answers the allowance gives.
TEST(FreezeWatchdog, TheDumpAllowance) {
    struct Step {
        int kind, repeat, fatal, ok;  // ok: the dump's result when one is allowed
        int want;                     // the answer of the last repeat
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t written, suppressed;
    } cases[] = {
        {"one hard freeze per episode", {{1, 1, 0, 1, 1}, {1, 5, 0, 1, 0}}, 1, 0},
        {"after 20 quiet ticks a new hard freeze is suppressed",
         {{1, 1, 0, 1, 1}, {0, 20, 0, 1, 0}, {1, 1, 0, 1, 0}},
         1,
         1},
        {"a minute of quiet refills the slot once",
         {{1, 1, 0, 1, 1}, {0, 600, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 600, 0, 1, 0}, {1, 1, 0, 1, 0}},
         2,
         1},
        {"escalation to a hard freeze inside an episode", {{3, 1, 0, 1, 1}, {5, 1, 0, 1, 0}, {1, 1, 0, 1, 1}}, 2, 0},
        {"the general slot serves kinds 2, 3 and 5",
         {{2, 1, 0, 1, 1}, {0, 20, 0, 1, 0}, {5, 1, 0, 1, 0}, {0, 20, 0, 1, 0}, {3, 1, 0, 1, 0}},
         1,
         2},
        {"a failed dump ends the episode; the third failure spends the slot",
         {{1, 1, 0, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 0, 0, 1}, {0, 20, 0, 1, 0}, {1, 1, 0, 1, 0}},
         0,
         1},
        {"fatal, kind 4 and requested dumps are never automatic",
         {{1, 1, 1, 1, 0}, {4, 1, 0, 1, 0}, {6, 1, 0, 1, 0}},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreezeDumpPolicy p{};
        for (const Step& s : c.steps) {
            int answer = 0;
            for (int i = 0; i < s.repeat; ++i) {
                answer = freeze_dump_policy_observe(&p, s.kind, s.fatal);
                if (answer) freeze_dump_policy_record_result(&p, s.ok);
            }
            EXPECT_EQ(answer, s.want) << "kind " << s.kind;
        }
        EXPECT_EQ(p.written, c.written);
        EXPECT_EQ(p.suppressed, c.suppressed);
    }
}

TEST(FreezeWatchdog, WindowsNamesAndDistinctFunctions) {
    for (const auto& [asked, used] : std::vector<std::pair<int, int>>{
             {0, 1}, {-5, 1}, {1, 1}, {256, 256}, {65536, 65536}, {100000, 65536}})
        EXPECT_EQ(freeze_check_window(asked), used) << asked;

    char path[64];
    EXPECT_EQ(freeze_dump_format_path(path, sizeof path, "psx-runtime", 1700000000, 3), 1);
    EXPECT_STREQ(path, "psx_freeze_dump_psx-runtime_1700000000_3.json");
    EXPECT_EQ(freeze_dump_format_path(path, 20, "psx-runtime", 1700000000, 3), 0);
    EXPECT_STREQ(freeze_wedge_kind_name(6), "unknown");
    EXPECT_STREQ(freeze_wedge_kind_name(5), "spin_freeze");

    // Profile samples: function = seq % modulo, every fourth inside an exception, none below 10.
    static uint32_t modulo = 0;
    auto sample = [](uint64_t seq, uint32_t* func, int* skip) {
        if (seq < 10) return 0;
        *func = uint32_t(seq % modulo);
        *skip = seq % 4 == 0;
        return 1;
    };
    modulo = 3;
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 0, sample), 3);
    modulo = 1000;
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 0, sample), 9);
    EXPECT_EQ(freeze_window_fn_diversity(0, 10, 0, sample), -1);   // none held
    EXPECT_EQ(freeze_window_fn_diversity(0, 13, 12, sample), -1);  // only one in an exception
    EXPECT_EQ(freeze_window_fn_diversity(0, 14, 12, sample), 1);

    FreezeDistinctSet set{};
    for (uint32_t v = 1; v <= 8; ++v) EXPECT_EQ(freeze_distinct_add(&set, v), 0);
    EXPECT_EQ(freeze_distinct_add(&set, 3), 0);
    EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
    EXPECT_EQ(freeze_distinct_add(&set, 10), 1);
    EXPECT_EQ(set.count, 9);
}

// Text that does not fit is dropped at an append boundary; escapes never split.
TEST(FreezeWatchdog, SignalTextKeepsWholeAppends) {
    char buf[16];
    SigText t{buf, sizeof buf, 0};
    t.put("0123456789");
    t.put("abcdef");  // would reach the last byte
    EXPECT_STREQ(buf, "0123456789");
    t.fmt("%d", 12345);
    EXPECT_STREQ(buf, "012345678912345");
    char esc[64];
    SigText e{esc, sizeof esc, 0};
    EXPECT_EQ(e.escaped("\x01\x02\x1f", 383, 0), 0u);
    e.escaped("a\"b\\c\nd", 383, 0);
    EXPECT_STREQ(esc, "a\\\"b\\\\cd");
    e.cut(0);
    e.escaped("x\ty", 383, 1);
    EXPECT_STREQ(esc, "x y");
    e.cut(0);
    e.escaped("\"\"\"", 5, 0);  // the third escape would pass the limit
    EXPECT_STREQ(esc, "\\\"\\\"");
}

std::string peeks(const CPUState* cpu) {
    static char buf[8192];
    SigText t{buf, sizeof buf, 0};
    crash_append_ram_peeks(t, cpu);
    return buf;
}

TEST(FreezeWatchdog, GuestPeeksOfTheReport) {
    debug_boot_machine();
    uint8_t* ram = memory_get_ram_ptr();
    // A JAL to 0x80012340 at 0x80010100; RA after its delay slot.
    const uint32_t jal = (3u << 26) | (0x80012340u & 0x0FFFFFFF) >> 2;
    std::memcpy(ram + 0x10100, &jal, 4);
    ram[0x10108 - 32] = 0xAB;
    ram[0x12340] = 0xCD;
    CPUState cpu{};
    cpu.gpr[31] = 0x8001010Bu;  // low bits are cleared first
    cpu.gpr[16] = 0x8;          // below 16: the peek starts at S0 itself
    const std::string with = peeks(&cpu);
    EXPECT_EQ(with.rfind("\"ra\":{\"addr\":\"0x800100E8\",\"len\":64,\"hex\":\"ab", 0), 0u) << with;
    EXPECT_NE(with.find(",\"s0\":{\"addr\":\"0x00000008\",\"len\":48,"), std::string::npos) << with;
    EXPECT_NE(with.find(",\"jal_target\":{\"addr\":\"0x80012340\",\"len\":64,\"hex\":\"cd"), std::string::npos) << with;
    EXPECT_NE(with.find(",\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":64,"), std::string::npos);

    // An RA below 8: the peek starts at RA and no jump is looked for.
    cpu.gpr[31] = 4;
    EXPECT_NE(peeks(&cpu).find("\"ra\":{\"addr\":\"0x00000004\",\"len\":64,"), std::string::npos);
    EXPECT_NE(peeks(&cpu).find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
    // BIOS and I/O give nothing; the scratchpad is cut at its end.
    cpu.gpr[31] = 0xBFC00100u;
    EXPECT_NE(peeks(&cpu).find("\"ra\":{\"addr\":\"0xBFC000E0\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
    uint8_t out[64];
    EXPECT_EQ(crash_peek_guest(0x1F801810u, out, 4), 0u);
    EXPECT_EQ(crash_peek_guest(0x1F8003F0u, out, 64), 16u);
    // Without a CPU both peeks read address 0.
    const std::string none = peeks(nullptr);
    EXPECT_EQ(none.rfind("\"ra\":{\"addr\":\"0x00000000\",\"len\":64,", 0), 0u) << none;
    EXPECT_NE(none.find(",\"s0\":{\"addr\":\"0x00000000\",\"len\":48,"), std::string::npos);
}

// The report of a reason made only of control characters, written by a child process in a folder
// of its own, without a guest CPU.
TEST(FreezeWatchdog, AReasonOfControlCharactersReadsUnknown) {
    testsupport::TempDir dir;
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(2);
            debug_cpu_ptr = nullptr;
            psx_crash_trace_dump("\x01\x02\x1f");
            psx_crash_trace_dump("a later reason is not written");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::string report = testsupport::read_text(dir / "psx_last_run_report.json");
    EXPECT_EQ(report.rfind("{\n  \"reason\": \"(unknown)\",\n  \"exit_origin\": \"unknown\",\n", 0), 0u) << report;
    EXPECT_NE(report.find("\n  \"cpu\": null,\n"), std::string::npos);
    EXPECT_NE(report.find("\"ra\":{\"addr\":\"0x00000000\","), std::string::npos);
    EXPECT_EQ(report.find("\"seh\""), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 3), "\n}\n");
}

}  // namespace
