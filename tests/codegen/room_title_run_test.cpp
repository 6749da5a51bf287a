// The bench's turning room as a configured title whose compile command is shardc with small units,
// from outside: the first run interprets, captures and compiles its main region in several units
// (its main loop, of some 750 words, in parts that hand over to each other); the second runs that
// region natively and interprets a small share of what the first interpreted.
// After each run no process of the run (shardc, gcc, cc1) is left. Then, with timing shards, the
// room's native VBlank waits, the dense room's VBlanks in drawing code and native time-outs counted
// down to bounds other than zero.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shard_title.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every process whose command line names the folder (the program, shardc, gcc and cc1 of its
// work files), other than the ps that lists them.
std::string processes_naming(const fs::path& folder) {
    const platform::ProcessResult ps = platform::run_process({"ps", "-eo", "pid=,args="}, {});
    std::string found;
    size_t start = 0;
    while (start < ps.output.size()) {
        size_t end = ps.output.find('\n', start);
        if (end == std::string::npos) end = ps.output.size();
        const std::string line = ps.output.substr(start, end - start);
        if (line.find(folder.string()) != std::string::npos && line.find(" ps -eo") == std::string::npos)
            found += line + "\n";
        start = end + 1;
    }
    return found;
}

// The room's titles compile in small units.
struct Title : ShardTitle {
    Title(const char* guest, const std::string& flags) : ShardTitle(guest, flags + " --unit-kb 24") {}
};

TEST(RoomTitle, ItsSecondRunRunsTheMainRegionNativelyAndNoCompilerOutlivesARun) {
    const Title title("room_scene", "");
    const testsupport::ProgramFolder& p = title.p;
    struct Run {
        uint64_t interpreted = 0, native = 0;
    };
    const auto run = [&](Run* out) {
        std::string output;
        json report;
        ASSERT_NO_FATAL_FAILURE(title.run({}, &output, &report));
        EXPECT_EQ(processes_naming(p.dir.path()), "") << output;
        out->interpreted = report["interp_detail"]["interpreter"]["insns_run"];
        out->native = report["overlay_loader"]["disp_native"];
    };
    Run first, second;
    ASSERT_NO_FATAL_FAILURE(run(&first));
    // The main region (the program at 0x80010000) was built in units.
    size_t objects = 0, shards = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(p.dir / "data" / "cache", ec)) {
        const std::string name = e.path().filename().string();
        if (e.path().parent_path().filename() == "00010000" && e.path().extension() == ".o") ++objects;
        if (name.rfind("00010000_", 0) == 0 && e.path().extension() == ".so") ++shards;
    }
    EXPECT_GE(objects, 2u);
    EXPECT_EQ(shards, 1u);
    ASSERT_NO_FATAL_FAILURE(run(&second));
    EXPECT_EQ(first.native, 0u);
    EXPECT_GT(second.native, 0u);
    EXPECT_GT(first.interpreted, 10000000u);
    EXPECT_LE(second.interpreted * 20, first.interpreted) << second.interpreted << " of " << first.interpreted;
    RecordProperty("interpreted_share_second_run_permille", int(second.interpreted * 1000 / first.interpreted));
}

// The [BENCH] line of a run's output: the window's frames, guest cycles and waits passed.
struct BenchWindow {
    uint64_t frames = 0, cycles = 0, waits = 0;
};
BenchWindow bench_window(const std::string& output) {
    BenchWindow b;
    const size_t at = output.find("[BENCH] ");
    if (at == std::string::npos) return b;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    const auto field = [&](const char* name) -> uint64_t {
        const size_t f = line.find(name);
        return f == std::string::npos ? 0 : std::stoull(line.substr(f + std::strlen(name)));
    };
    b.frames = field(" frames=");
    b.cycles = field(" guest_cycles=+");
    b.waits = field(" waits_passed=+");
    return b;
}

// The title with timing shards, run with a bench window of `frames` frames ending at frame `end`: the
// report's native dispatches, guest cycles and frame, and the window.
struct TimedRun {
    uint64_t native = 0, cycles = 0, frame = 0;
    BenchWindow window;
};
struct TimedTitle : Title {
    explicit TimedTitle(const char* guest) : Title(guest, " --timing on") {}
    void run(const char* pass, unsigned end, uint64_t frames, TimedRun* out) const {
        std::string output;
        json report;
        ASSERT_NO_FATAL_FAILURE(Title::run(
            {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=" + std::to_string(end - frames) + ":" + std::to_string(end),
             std::string("PSX_POLL_PASS=") + pass},
            &output, &report));
        ASSERT_EQ(report["exit_origin"], "guest_returned") << output;
        out->native = report["overlay_loader"]["disp_native"];
        out->cycles = report["guest_cycles"];
        out->frame = report["frame"];
        out->window = bench_window(output);
        ASSERT_EQ(out->window.frames, frames) << output;
    }
};

// Timing shards charge every cycle as the interpreter does. The second run, native, passes the VBlank
// waits on the counter the kernel's chain bumps as the interpreted first run passes them; a third,
// native with the waits run instruction by instruction (PSX_POLL_PASS=0), ends on the same cycle, and
// both on the interpreted run's (its waits on channel 2's CHCR meet the list walk's bus holds at the
// interpreter's words).
TEST(RoomTitle, ItsNativeRunPassesTheVBlankWaitsAndEndsWhereRunningThemEnds) {
    const TimedTitle title("room_scene");
    TimedRun first, passed, stepped;
    ASSERT_NO_FATAL_FAILURE(title.run("1", 240, 180, &first));
    ASSERT_NO_FATAL_FAILURE(title.run("1", 240, 180, &passed));
    ASSERT_NO_FATAL_FAILURE(title.run("0", 240, 180, &stepped));
    EXPECT_EQ(first.native, 0u);
    EXPECT_GT(passed.native, 0u);
    EXPECT_GT(stepped.native, 0u);
    // Each frame's wait is passed in pieces, one between two device events.
    EXPECT_GE(first.window.waits, first.window.frames);
    EXPECT_GE(passed.window.waits, passed.window.frames);
    EXPECT_EQ(stepped.window.waits, 0u);
    EXPECT_EQ(passed.cycles, stepped.cycles);
    EXPECT_EQ(passed.cycles, first.cycles);
    EXPECT_EQ(passed.frame, first.frame);
    EXPECT_EQ(stepped.frame, first.frame);
}

// The dense room draws for about four VBlanks a frame, so it takes nearly every VBlank interrupt in
// straight drawing code and runs on unsynchronised to its end: natively each is taken at the end of
// the block its service falls in, as the interpreter takes it, and the run ends on the interpreted
// run's cycle.
TEST(RoomTitle, TheDenseRoomsNativeRunTakesItsVBlanksInDrawingCodeAndEndsWhereRunningItEnds) {
    const Title title("dense_scene", " --timing on");
    std::string output;
    const auto run = [&](TimedRun* out) {
        json report;
        ASSERT_NO_FATAL_FAILURE(title.run({}, &output, &report));
        ASSERT_EQ(report["exit_origin"], "guest_returned") << output;
        out->native = report["overlay_loader"]["disp_native"];
        out->cycles = report["guest_cycles"];
        out->frame = report["frame"];
    };
    TimedRun first, second;
    ASSERT_NO_FATAL_FAILURE(run(&first));
    EXPECT_EQ(first.native, 0u);
    // A quit waits two minutes at most for its compile, which a loaded machine outlasts: runs
    // follow, each loading what is built and going on with the rest from its start (the units
    // built stay), until one compiled all it captured or had nothing left to compile (a quit that
    // cut a compile says it cancelled it). Each of them ends where the interpreted run ends too. A
    // run that built nothing more ends the settling: the run after it judges what was built.
    const auto built = [&] {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(title.p.dir / "data" / "cache", ec))
            n += e.path().extension() == ".o" || e.path().extension() == ".so";
        return n;
    };
    for (size_t before = built(); output.find("compiled at quit") == std::string::npos &&
                                  (output.find("compiling the code captured in this run") != std::string::npos ||
                                   output.find("overlay compile cancelled at quit") != std::string::npos);) {
        TimedRun part;
        ASSERT_NO_FATAL_FAILURE(run(&part));
        EXPECT_EQ(part.cycles, first.cycles);
        EXPECT_EQ(part.frame, first.frame);
        const size_t now = built();
        if (now <= before) break;
        before = now;
    }
    ASSERT_NO_FATAL_FAILURE(run(&second));
    EXPECT_GT(second.native, 0u);
    // 60 frames of about four VBlanks each.
    EXPECT_GT(first.frame, 200u);
    EXPECT_EQ(second.cycles, first.cycles);
    EXPECT_EQ(second.frame, first.frame);
}

// Time-out loops on a RAM counter the kernel's chain bumps, counted down to bounds other than zero
// and to zero (tests/guest/ram_wait_bounds.c), as a title: natively the waits are passed, and the
// run ends on the cycle where running them instruction by instruction ends, and where the
// interpreted first run ends (the chain's handler tests I_STAT against I_MASK at once after loading
// them, which the console's bus times by what the code after each load does).
TEST(RoomTitle, NativeTimeOutsToABoundRunOutWhereRunningThemDoes) {
    const TimedTitle title("ram_wait_bounds_title");
    TimedRun first, passed, stepped;
    ASSERT_NO_FATAL_FAILURE(title.run("1", 580, 180, &first));
    ASSERT_NO_FATAL_FAILURE(title.run("1", 580, 180, &passed));
    ASSERT_NO_FATAL_FAILURE(title.run("0", 580, 180, &stepped));
    EXPECT_EQ(first.native, 0u);
    EXPECT_GT(passed.native, 0u);
    EXPECT_GE(passed.window.waits, passed.window.frames);
    EXPECT_EQ(stepped.window.waits, 0u);
    EXPECT_EQ(passed.cycles, stepped.cycles);
    EXPECT_EQ(passed.cycles, first.cycles);
}

}  // namespace
