// Calls from one native function to another, from outside: a title whose overlay's walk calls its
// step 20,000 times a walk, step's code rewritten between walks. The first run interprets and
// compiles the program's main code; the second, whose main code calls the overlay natively, has
// its entry captured and compiles it; the third runs the overlay natively, and each walk's sum is
// the one the step in RAM gives, also where the shard's step no longer matches it and the call
// must be interpreted.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shard_title.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string tty(const std::string& output) {
    std::string lines;
    for (size_t at = output.find("tty: "); at != std::string::npos; at = output.find("tty: ", at + 1))
        lines += output.substr(at, output.find('\n', at) - at) + "\n";
    return lines;
}

TEST(NearCallTitle, ANativeCallRunsTheCalleeRamHoldsNow) {
    const ShardTitle title("near_calls", "");
    const auto run = [&](std::string* output, json* report) { title.run({}, output, report); };
    const testsupport::ProgramFolder& p = title.p;
    const std::string sums =
        "tty: walk 0 adds 3 sum 60000\ntty: walk 1 adds 5 sum 100000\ntty: walk 2 adds 3 sum 60000\n";
    std::string output;
    json report;
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(run(&output, &report));
        EXPECT_EQ(tty(output), sums) << output;
    }
    bool overlay_shard = false;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(p.dir / "data" / "cache", ec))
        overlay_shard =
            overlay_shard || (e.path().filename().string().rfind("00100000_", 0) == 0 && e.path().extension() == ".so");
    ASSERT_TRUE(overlay_shard) << output;
    ASSERT_NO_FATAL_FAILURE(run(&output, &report));
    EXPECT_EQ(tty(output), sums) << output;
    // The two walks whose step the shard holds call it natively; the other interprets it.
    EXPECT_GE(uint64_t(report["overlay_loader"]["disp_native"]), 40000u) << report.dump(1);
    EXPECT_GE(uint64_t(report["overlay_loader"]["disp_interp"]), 20000u) << report.dump(1);
}

// An interrupt due in the block that ends in a call is taken at the callee's entry, before the
// callee's first instruction reads what the interrupt's callback counts, and one due in the callee
// where it returns to, before the caller reads again (tests/guest/irq_calls.c): with timing shards,
// the runs whose walk calls its callee natively print the same moves and ticks and end on the same
// cycle as the interpreted first run; in the second the walk may be interpreted and call a native
// callee compiled with the main code.
// walked: fewer instructions than the walks' 120,000 passes run.
void expect_native_runs_as_interpreted(const char* guest, uint64_t walked) {
    const ShardTitle title(guest, " --timing on");
    struct Run {
        std::string tty;
        uint64_t cycles = 0, native = 0, interpreted = 0;
    };
    const auto run = [&](Run* out) {
        std::string output;
        json report;
        ASSERT_NO_FATAL_FAILURE(title.run({}, &output, &report));
        out->tty = tty(output);
        out->cycles = report["guest_cycles"];
        out->native = report["overlay_loader"]["disp_native"];
        out->interpreted = report["interp_detail"]["interpreter"]["insns_run"];
    };
    Run interpreted, second, third;
    ASSERT_NO_FATAL_FAILURE(run(&interpreted));
    ASSERT_NO_FATAL_FAILURE(run(&second));
    ASSERT_NO_FATAL_FAILURE(run(&third));
    EXPECT_EQ(interpreted.native, 0u);
    ASSERT_NE(interpreted.tty.find("walk 2 saw"), std::string::npos) << interpreted.tty;
    EXPECT_EQ(interpreted.tty.find("saw 0 moves"), std::string::npos) << interpreted.tty;
    EXPECT_EQ(interpreted.tty.find("and 0 where"), std::string::npos) << interpreted.tty;
    // The walks' passes are no longer interpreted.
    EXPECT_LT(third.interpreted + walked, interpreted.interpreted);
    for (const Run* r : {&second, &third}) {
        EXPECT_EQ(r->tty, interpreted.tty) << (r == &second ? "second run" : "third run");
        EXPECT_EQ(r->cycles, interpreted.cycles) << (r == &second ? "second run" : "third run");
    }
}

TEST(NearCallTitle, AnInterruptDueBeforeANativeCallOrReturnIsTakenAtItsTarget) {
    expect_native_runs_as_interpreted("irq_calls", 4000000u);
}

// The walk without the read after the return (irq_calls built with ENTRY_ONLY).
TEST(NearCallTitle, AnInterruptDueBeforeAnInterpretedCallToNativeCodeIsTakenAtTheCallee) {
    expect_native_runs_as_interpreted("irq_calls_entry", 3000000u);
}

}  // namespace
