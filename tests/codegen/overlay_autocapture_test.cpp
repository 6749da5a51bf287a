// Overlay autocapture driven tick by tick on a test clock and frame counter with a stand-in code
// provider: the pressure and CD-ROM load gates, futile repeats backing off up to 64-fold, a
// refusing provider asked again on a growing interval; the compile at quit; and the compiler
// backend table.
// Autocapture keeps its state for the process, so every case runs in a child of its own.
#include "codegen/overlay_autocapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codegen/code_provider.h"
#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_capture.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "runtime/cdrom/cdrom_internal.h"
#include "shard_fixture.h"
#include "test_support.h"

namespace {

uint64_t s_frame = 1000;
uint64_t s_now_ms = 1000000;
uint64_t test_clock() { return s_now_ms; }
int started() { return 1; }

int s_busy = 0, s_accept = 1;
std::vector<uint64_t> s_asked;  // frames at which the provider was asked to compile
int fake_busy() { return s_busy; }
int fake_request() {
    s_asked.push_back(s_frame);
    return s_accept;
}
// Polls left until a busy provider's run ends (-1: it never does).
int s_polls_to_end = -1;
void fake_poll() {
    if (s_polls_to_end > 0 && --s_polls_to_end == 0) s_busy = 0;
}
const PsxCodeProvider kFake = {"fake", nullptr, fake_request, fake_busy, fake_poll};

struct Gates {
    int active = 0, write_state = 0, job = 0, pending = 0;
    uint32_t job_attempts = 0, pending_attempts = 0;
};
Gates gates() {
    Gates g;
    overlay_autocapture_get_gates(&g.active, &g.write_state, &g.job, &g.job_attempts, &g.pending, &g.pending_attempts);
    return g;
}

class Autocapture : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    void SetUp() override {
        if (!shardtest::in_child()) return;
        g_debug_hooks.frame_count = &s_frame;
        g_debug_hooks.fntrace_is_game_started = started;
        overlay_autocapture_set_clock(test_clock);
        code_provider_set_active(&kFake);
        ASSERT_EQ(overlay_capture_set_path((dir.path() / "overlay_captures.json").c_str()), 1);
        overlay_capture_set_enabled(1);
        const uint8_t block[16] = {};
        overlay_capture_on_dma(0x80180000u, sizeof block, block);
        ASSERT_EQ(overlay_capture_is_active(), 1);
        overlay_autocapture_set_enabled(1);
        dirty_ram_interp_bitmaps_reset();
    }
    // Code run at 0x100000 (other code than the last time when asked), and as much of it as told.
    static void run_code(uint64_t dispatches = 128, uint64_t insns = 0, bool new_code = false) {
        static uint32_t version = 0;
        if (new_code) ++version;
        std::memcpy(memory_get_ram_ptr() + 0x100000, &version, 4);
        g_dirty_ram_exec_pc_bitmap[0x100000 / 4 / 32] |= 1u;
        g_dirty_ram_exec_page_bitmap[0x100000 / 4096 / 32] |= 1u << ((0x100000 / 4096) % 32);
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
    }
    static void tick() { overlay_autocapture_tick(); }
    // The frames and time a sample needs after the previous one.
    static void next_sample() {
        s_frame += 120;
        s_now_ms += 10;
    }
    // Waits for the writer and joins it with the next tick, which asks the provider.
    static void finish_write() {
        for (int i = 0; i < 2000 && gates().write_state != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(gates().write_state, 2);
        tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    }
    static bool captures_now() {
        tick();
        if (!gates().job) return false;
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100000 / 4 / 32], 0u);  // the live evidence starts anew
        finish_write();
        return true;
    }
};

TEST_F(Autocapture, CapturesOnlyUnderPressureAndNeverDuringADataLoad) {
    SHARD_CHILD();
    const struct {
        const char* row;
        uint64_t dispatches, insns;
        bool capture;
    } rows[] = {
        {"127 dispatches, 99,999 instructions", 127, 99999, false},
        {"128 dispatches", 128, 0, true},
        {"100,000 instructions", 0, 100000, true},
    };
    for (const auto& r : rows) {
        s_frame += 300;  // past the spacing of captures
        run_code(r.dispatches, r.insns, true);
        EXPECT_EQ(captures_now(), r.capture) << r.row;
        EXPECT_EQ(overlay_autocapture_last_insns_delta(), r.insns) << r.row;
    }
    uint32_t requests = 0;
    overlay_autocapture_get_status(nullptr, &requests, nullptr);
    EXPECT_EQ(requests, 2u);

    // A sample within 120 frames and 2 s of the last one is not taken.
    s_frame += 119;
    s_now_ms += 1999;
    run_code();
    tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");

    s_frame += 1000;
    cdrom::cdrom_ctl().reading = 1;
    run_code(128, 0, true);
    EXPECT_FALSE(captures_now());
    cdrom::cdrom_ctl().reading = 0;
    s_frame += 120;
    run_code();
    EXPECT_TRUE(captures_now());
}

TEST_F(Autocapture, FutileRepeatsBackOffUpTo64Fold) {
    SHARD_CHILD();
    // The first capture is asked for; the same capture again, with no shard registered since, is
    // futile and doubles the wait.
    run_code();
    ASSERT_TRUE(captures_now());
    ASSERT_EQ(s_asked.size(), 1u);
    uint32_t backoff = 0, futile = 0;
    for (uint32_t expected : {2u, 4u, 8u, 16u, 32u, 64u, 64u}) {
        // Not before the wait is over: a sample with the frames and the clock both short of it,
        // then one 120 frames later, when the frames reach it.
        const uint64_t last_frame = s_frame, last_ms = s_now_ms;
        overlay_autocapture_get_futility(&backoff, nullptr);
        s_frame = last_frame + backoff * 300 - 120;
        s_now_ms = last_ms + backoff * 5000 - 1;
        run_code();
        EXPECT_FALSE(captures_now()) << expected;
        s_frame += 120;
        run_code();
        ASSERT_TRUE(captures_now()) << expected;
        overlay_autocapture_get_futility(&backoff, &futile);
        EXPECT_EQ(backoff, expected);
    }
    EXPECT_EQ(futile, 7u);
    EXPECT_EQ(s_asked.size(), 1u);
    // At 64 the next capture waits 19,200 frames or 320 s, whichever passes first.
    const uint64_t last_frame = s_frame, last_ms = s_now_ms;
    s_frame = last_frame + 19199;
    s_now_ms = last_ms + 319999;
    run_code();
    EXPECT_FALSE(captures_now());
    s_now_ms = last_ms + 320000 + 2000;  // the clock reaches it (and is a sample interval on)
    run_code();
    EXPECT_TRUE(captures_now());
}

TEST_F(Autocapture, ARefusingProviderIsAskedAgainAtMost60FramesApart) {
    SHARD_CHILD();
    s_accept = 0;
    run_code();
    ASSERT_TRUE(captures_now());
    while (s_asked.size() < 13) {
        ++s_frame;
        tick();
        ASSERT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    }
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < s_asked.size(); ++i) gaps.push_back(s_asked[i] - s_asked[i - 1]);
    EXPECT_EQ(gaps, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
    EXPECT_EQ(gates().pending_attempts, 13u);
    // A busy provider is not asked at all; once it accepts, nothing is pending any more.
    s_busy = 1;
    s_frame += 60;
    tick();
    EXPECT_EQ(s_asked.size(), 13u);
    s_busy = 0;
    s_accept = 1;
    tick();
    EXPECT_EQ(s_asked.size(), 14u);
    EXPECT_EQ(gates().pending, 0);
    uint32_t requests = 0;
    overlay_autocapture_get_status(nullptr, &requests, nullptr);
    EXPECT_EQ(requests, 1u);
}

// The quit compiles when the last sample or the time since found the interpreter busy, however
// soon after that sample the quit comes; a run the shards serve quits at once.
TEST_F(Autocapture, AQuitCompilesWhenTheLastSampleOrTheTimeSinceFoundTheInterpreterBusy) {
    SHARD_CHILD();
    const struct {
        const char* row;
        std::function<void()> before_quit;
        bool compiles;
    } rows[] = {
        {"a capture written and not yet handed to the compiler",
         [] {
             run_code();
             tick();
             ASSERT_EQ(gates().job, 1);
             for (int i = 0; i < 2000 && gates().write_state != 2; ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_EQ(gates().write_state, 2);
         },
         true},
        {"a sample that found nothing run", [] { next_sample(), tick(); }, false},
        {"a busy sample the spacing of captures kept from capturing",
         [] {
             run_code();
             next_sample();
             tick();
             ASSERT_EQ(gates().job, 0);
         },
         true},
        {"a sample that found nothing run, then busy code", [] { next_sample(), tick(), run_code(); }, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        r.before_quit();
        // What the quit does before it asks.
        overlay_autocapture_shutdown();
        const size_t asked = s_asked.size();
        EXPECT_EQ(overlay_autocapture_compile_at_quit(1000), r.compiles ? 1 : 0);
        EXPECT_EQ(s_asked.size(), asked + (r.compiles ? 1 : 0));
    }
}

// A compile under way at quit is waited for, within the limit, where the quit would compile (it is
// not asked again), and left to be stopped where the shards served the run.
TEST_F(Autocapture, AQuitWaitsForTheCompileUnderWayWhereItWouldCompile) {
    SHARD_CHILD();
    const struct {
        const char* row;
        std::function<void()> before_quit;
        int busy, polls, waited;
    } rows[] = {
        {"a run the shards served", [] { next_sample(), tick(); }, 1, 3, 0},
        {"busy code and no compile under way", [] { run_code(); }, 0, -1, 0},
        {"busy code and a compile that ends in time", [] { run_code(); }, 1, 3, 1},
        {"busy code and a compile that outlasts the limit", [] { run_code(); }, 1, -1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        r.before_quit();
        s_busy = r.busy;
        s_polls_to_end = r.polls;
        const size_t asked = s_asked.size();
        EXPECT_EQ(overlay_autocapture_await_compile_at_quit(50), r.waited);
        EXPECT_EQ(s_asked.size(), asked);
        EXPECT_EQ(s_busy, r.waited == 1 ? 0 : r.busy);
    }
}

// ---- The compiler backend ----

TEST(CompilerBackend, ResolutionTable) {
    if (!shardtest::in_child()) {
        for (const char* env : {"", "auto", "tcc", "bogus"}) {
            const shardtest::ChildRun r =
                shardtest::run_child("CompilerBackend.ResolutionTable", {std::string("PSX_OVERLAY_BACKEND=") + env});
            EXPECT_EQ(r.exit_code, 0) << "PSX_OVERLAY_BACKEND=" << env << "\n" << r.output;
        }
        return;
    }
    // The built-in provider is there before anything is resolved.
    ASSERT_NE(code_provider_active(), nullptr);
    EXPECT_STREQ(code_provider_active()->name, "gcc");
    EXPECT_EQ(overlay_backend_active(), 0);

    const std::string env = std::getenv("PSX_OVERLAY_BACKEND");
    const struct {
        const char* requested;
        unsigned gcc;
        int plain, with_auto, with_tcc;  // no variable (or one outside the names), auto, tcc
    } rows[] = {
        {"gcc", 0, kOverlayBackendGcc, kOverlayBackendTcc, kOverlayBackendTcc},
        {"gcc", 1, kOverlayBackendGcc, kOverlayBackendGcc, kOverlayBackendTcc},
        {"tcc", 1, kOverlayBackendTcc, kOverlayBackendGcc, kOverlayBackendTcc},
        {"auto-no-gcc", 1, kOverlayBackendTcc, kOverlayBackendGcc, kOverlayBackendTcc},
        {"auto", 1, kOverlayBackendGcc, kOverlayBackendGcc, kOverlayBackendTcc},
        {"auto", 0, kOverlayBackendTcc, kOverlayBackendTcc, kOverlayBackendTcc},
        {"clang", 0, kOverlayBackendTcc, kOverlayBackendTcc, kOverlayBackendTcc},
        {nullptr, 1, kOverlayBackendGcc, kOverlayBackendGcc, kOverlayBackendTcc},
        {"", 0, kOverlayBackendTcc, kOverlayBackendTcc, kOverlayBackendTcc},
    };
    for (const auto& r : rows) {
        const int expected = env == "auto" ? r.with_auto : env == "tcc" ? r.with_tcc : r.plain;
        EXPECT_EQ(overlay_backend_resolve(r.requested, r.gcc), expected)
            << (r.requested ? r.requested : "(none)") << " gcc=" << r.gcc;
        EXPECT_EQ(overlay_backend_active(), expected);
    }
    code_provider_init("tcc", 1);
    EXPECT_STREQ(code_provider_active()->name, "gcc");  // the one provider serves either tier
    EXPECT_EQ(code_provider_active()->request, autocompile_request);
    EXPECT_STREQ(overlay_backend_name(kOverlayBackendTcc), "tcc");
    EXPECT_STREQ(overlay_backend_name(kOverlayBackendAutoNoGcc), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(kOverlayBackendGcc), "gcc");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
}

}  // namespace
