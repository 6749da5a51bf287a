// The real program, headless, in a folder of its own: the run report on each way out, a fatal
// stop that keeps the debug server answering, the freeze watchdog's heartbeat and dumps, and
// freeze_check over the debug port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc, game;
    explicit Program(const std::string& guest = "dbg_tour") : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("d.cue", guest);
        game = game_config("game.toml", "SLUS-00001");
    }
    platform::ProcessResult result;
    std::optional<debugclient::ProgramRun> run;  // with the debug server
    std::thread thread;                          // without it
    int port = 0;
    void start(std::vector<std::string> env, bool debug = true) {
        const std::vector<std::string> argv = {exe.string(), "--headless", "--no-launcher", "--data-dir",
                                               (dir / "data").string(), "--game", game.string(), "--disc",
                                               disc.string()};
        if (debug) env.push_back("PSX_DEBUG_SERVER=1");
        env.push_back("SDL_AUDIODRIVER=dummy");
        platform::ProcessOptions o = run_options(env);
        o.timeout_ms = testsupport::scaled_ms(120000);
        if (debug) {
            run.emplace(argv, o, 30000);
            port = run->port();
        } else {
            thread = std::thread([this, argv, o] { result = platform::run_process(argv, o); });
        }
    }
    // Waits for the run to end by itself.
    void finish() {
        if (run) result = run->wait();
        if (thread.joinable()) thread.join();
    }
    // Quits the run over the debug port and waits for it.
    void quit() { result = run->finish(); }
    // A failed expectation must not leave the run going until its time limit: a run without the
    // debug server is killed, one with it is quit by its own end.
    ~Program() {
        if (thread.joinable()) {
            if (const int id = pid()) kill(id, SIGKILL);
            thread.join();
        }
    }
    std::string ask(const std::string& line) const { return debugclient::request_joined(port, line, 30000); }
    // The freeze dumps of the data folder in the order they were begun, parsed (a dump still being
    // written is left out).
    std::vector<ojson> dumps() const {
        const std::string prefix = "psx_freeze_dump_psx-runtime_";
        std::map<unsigned long, ojson> by_sequence;
        for (const auto& e : fs::directory_iterator(dir / "data")) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            ojson d = ojson::parse(testsupport::read_text(e.path()), nullptr, false);
            if (!d.is_discarded())
                by_sequence[std::stoul(name.substr(name.rfind('_') + 1))] = std::move(d);
        }
        std::vector<ojson> out;
        for (auto& [sequence, d] : by_sequence) out.push_back(std::move(d));
        return out;
    }
    // The data folder's files and their sizes, for failure messages.
    std::string listing() const {
        std::string out;
        for (const auto& e : fs::directory_iterator(dir / "data"))
            out += e.path().filename().string() + " " +
                   (e.is_regular_file() ? std::to_string(e.file_size()) : std::string("(folder)")) + "\n";
        return out;
    }
    ojson report() const { return ojson::parse(testsupport::read_text(dir / "data" / "psx_last_run_report.json")); }
};

// A loaded machine can keep the frames from moving on for the watchdog's whole window: it then
// writes a dump of the hard freeze or the slow frames it sees. Such dumps may come before what a
// run is checked for; the dumps after them.
std::vector<ojson> past_slow_machine_dumps(std::vector<ojson> dumps) {
    size_t first = 0;
    while (first < dumps.size() && (dumps[first]["wedge_kind"] == 1 || dumps[first]["wedge_kind"] == 3)) ++first;
    dumps.erase(dumps.begin(), dumps.begin() + long(first));
    return dumps;
}

// Waits up to 30 seconds unless the call says otherwise.
bool wait_until(const std::function<bool()>& done, int seconds = 30) { return testsupport::wait_until(done, seconds); }

std::vector<std::string> keys(const ojson& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

TEST(CrashRun, EveryWayOutLeavesTheRunReport) {
    const std::vector<std::string> order = {
        "reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build", "timestamp", "frame", "guest_cycles",
        "dispatch_depth", "last_func_addr", "last_store_pc", "interp_unsupported", "start_refused", "launcher_status",
        "disc_warning", "changethread_in_handler", "interp_detail", "overlay_capture_queue", "settings", "kbless",
        "break_guest_vector"};
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool quit;  // over the debug port
        int exit_code, term_signal;
        const char* reason;
        const char* origin;
    } cases[] = {
        {"timed exit", {"PSX_EXIT_AFTER_MS=1500"}, false, 0, 0, "atexit", "exit_after_ms"},
        {"quit request", {}, true, 0, 0, "atexit", "tcp_quit"},
        {"segfault", {"PSX_TEST_FAULT=segv@20"}, false, -1, SIGSEGV, "signal_11", "unknown"},
        {"abort", {"PSX_TEST_FAULT=abort@20"}, false, -1, SIGABRT, "signal_6", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        p.start(c.env);
        if (c.quit) {
            ASSERT_TRUE(p.run->listening());
            debugclient::wait_frame(p.port, 10, 30000);
            p.quit();
        } else {
            p.finish();
        }
        if (c.term_signal)
            EXPECT_EQ(p.result.term_signal, c.term_signal) << p.result.output;
        else
            EXPECT_EQ(p.result.exit_code, c.exit_code) << p.result.output;
        const ojson r = p.report();
        EXPECT_EQ(r["reason"], c.reason);
        EXPECT_EQ(r["exit_origin"], c.origin);
        const std::vector<std::string> k = keys(r);
        ASSERT_GE(k.size(), order.size());
        EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + long(order.size())), order);
        EXPECT_EQ(r["settings"]["current_format"], 2);
        EXPECT_TRUE(r["cpu"].is_object());
        EXPECT_EQ(r["cpu"]["gpr"].size(), 32u);
        EXPECT_EQ(r["ram_peeks"]["scratchpad"]["len"], 1024);
        EXPECT_TRUE(r["native_stack"].is_object());
        // The interpreter report is embedded whole, also from a fault handler.
        EXPECT_TRUE(r["interp_detail"].contains("text_guard")) << r["interp_detail"];
        const ojson& loader = r["overlay_loader"];
        EXPECT_EQ(loader["disp_native_kernel"].get<uint64_t>() + loader["disp_native_overlay"].get<uint64_t>(),
                  loader["disp_native"].get<uint64_t>());
        EXPECT_EQ(loader["disp_interp_kernel"].get<uint64_t>() + loader["disp_interp_overlay"].get<uint64_t>(),
                  loader["disp_interp"].get<uint64_t>());
        // Only a processor fault has facts of its own.
        EXPECT_EQ(r.contains("seh"), c.term_signal == SIGSEGV);
        if (c.term_signal == SIGSEGV) {
            EXPECT_EQ(r["seh"]["access"], "write");
            EXPECT_NE(r["seh"]["module"].get<std::string>().find("kestrivel"), std::string::npos) << r["seh"];
        }
        if (c.term_signal) {
            // The one fatal dump of the run.
            EXPECT_GT(r["native_stack"]["total_frames"].get<int>(), 0);
            const auto dumps = past_slow_machine_dumps(p.dumps());
            ASSERT_EQ(dumps.size(), 1u) << p.listing();
            EXPECT_EQ(dumps[0]["wedge_kind"], 4);
            EXPECT_EQ(dumps[0]["wedge_kind_name"], "fatal");
            EXPECT_EQ(dumps[0]["main_stack"].size(), 0u);
        } else {
            EXPECT_EQ(past_slow_machine_dumps(p.dumps()).size(), 0u) << p.listing();
        }
    }
}

// A guest that calls a kernel routine nobody serves stops the emulation for good; the debug
// server still answers, no freeze dump follows the stuck frame, and the report keeps the fatal
// reason when the process ends later.
TEST(CrashRun, AFatalHaltKeepsTheDebugServerAnswering) {
    Program p("bios_fail_unimplemented");
    p.start({});
    ASSERT_TRUE(p.run->listening());
    const fs::path heartbeat = p.dir / "data" / "psx_freeze_heartbeat.json";
    auto fatal = [&] {
        if (!fs::exists(heartbeat)) return std::string();
        try {
            const ojson h = ojson::parse(testsupport::read_text(heartbeat));
            return h["fatal"].is_string() ? h["fatal"].get<std::string>() : std::string();
        } catch (...) {
            return std::string();
        }
    };
    EXPECT_TRUE(wait_until([&] { return !fatal().empty(); }));
    // Past two seconds of a frame that no longer moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::string ping = p.ask(R"({"cmd":"ping","id":1})");
    const std::string wtrace = p.ask(R"({"cmd":"wtrace_stats","id":2})");
    const std::string narrow = p.ask(R"({"cmd":"freeze_check","id":3,"window":0})");
    const std::string wide = p.ask(R"({"cmd":"freeze_check","id":4,"window":100000})");
    p.quit();
    EXPECT_EQ(fatal().rfind("kernel call B(47h) AddDrv not implemented", 0), 0u) << fatal();
    EXPECT_NE(ping.find(R"("ok":true,"pong":true)"), std::string::npos) << ping;
    EXPECT_EQ(wtrace.rfind(R"({"id":2,"ok":true)", 0), 0u) << wtrace;
    EXPECT_NE(narrow.find("\"window\":1,"), std::string::npos) << narrow;
    EXPECT_NE(wide.find("\"window\":65536,"), std::string::npos) << wide;
    EXPECT_NE(narrow.find("\"hist\":["), std::string::npos) << narrow;
    EXPECT_NE(p.result.output.find("FATAL: kernel call B(47h) AddDrv not implemented"), std::string::npos)
        << p.result.output;
    EXPECT_NE(p.result.output.find(" \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                                   std::to_string(p.port) + " for post-mortem ring queries.\n"),
              std::string::npos)
        << p.result.output;
    const ojson r = p.report();
    EXPECT_EQ(r["reason"].get<std::string>().rfind("kernel call B(47h) AddDrv not implemented", 0), 0u);
    // Written when the emulation stopped, before anyone asked the process to end.
    EXPECT_EQ(r["exit_origin"], "unknown");
    // Only the fatal event's own dump: the stuck frame after it is no wedge to report.
    const auto dumps = past_slow_machine_dumps(p.dumps());
    ASSERT_EQ(dumps.size(), 1u) << p.listing();
    EXPECT_EQ(dumps[0]["wedge_kind"], 4);
}

// The emulation thread stuck in the host: the heartbeat keeps being rewritten, one hard-freeze
// dump holds the thread's native frames, and the requested dump of an earlier frame is there too.
TEST(FreezeRun, AStuckFrameGivesOneHardFreezeDump) {
    Program p;
    p.start({"PSX_TEST_FAULT=hang@40", "PSX_DUMP_AT_FRAME=20"}, false);
    const fs::path heartbeat = p.dir / "data" / "psx_freeze_heartbeat.json";
    auto ring = [&]() -> long {
        try {
            return long(ojson::parse(testsupport::read_text(heartbeat))["ring"].size());
        } catch (...) {
            return -1;
        }
    };
    EXPECT_TRUE(wait_until([&] { return ring() > 0; }));
    const long before = ring();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long after = ring();
    auto hard = [&] {
        for (const ojson& d : p.dumps())
            if (d["wedge_kind"] == 1) return true;
        return false;
    };
    EXPECT_TRUE(wait_until(hard, 40));
    // A second hard freeze of the same episode writes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const auto dumps = p.dumps();
    const int pid = p.pid();
    if (pid) kill(pid, SIGKILL);
    p.finish();
    EXPECT_GE(after - before, 5) << "the heartbeat ring grows about ten samples a second";
    int hard_count = 0, requested = 0;
    for (const ojson& d : dumps) {
        if (d["wedge_kind"] == 1) {
            ++hard_count;
            EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
            EXPECT_GE(d["heartbeat_ring"].size(), 20u);
            EXPECT_EQ(d["main_stack_samples"].size(), 0u);
            bool hang_frame = false;
            for (const ojson& f : d["main_stack"])
                if (f.contains("symbol") && f["symbol"].get<std::string>().find("test_fault_hang") != std::string::npos)
                    hang_frame = true;
            EXPECT_TRUE(hang_frame) << d["main_stack"].dump();
            EXPECT_EQ(d["scratchpad"].get<std::string>().size(), 2048u);
        }
        if (d["wedge_kind"] == 6) {
            ++requested;
            EXPECT_EQ(d["wedge_kind_name"], "unknown");
            EXPECT_GE(d["frame_count"].get<long>(), 20);
        }
    }
    EXPECT_EQ(hard_count, 1);
    EXPECT_EQ(requested, 1);
}

TEST(FreezeRun, ARequestedFrameThatIsNoFrameCountIsRefused) {
    for (const char* value : {"0", "12x", "-5", "99999999999999999999999"}) {
        SCOPED_TRACE(value);
        Program p;
        p.start({std::string("PSX_DUMP_AT_FRAME=") + value, "PSX_EXIT_AFTER_MS=500"}, false);
        p.finish();
        EXPECT_NE(p.result.output.find(
                      "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n"),
                  std::string::npos)
            << p.result.output;
        EXPECT_EQ(p.dumps().size(), 0u);
    }
}

}  // namespace
