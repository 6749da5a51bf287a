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

}  // namespace
