// Overlay autocompile against a fake compile command (tests/fake_compile.sh) that speaks the line
// protocol and "compiles" by copying fixture shards into the shard cache: shards going live one
// per poll, the result line's grammar, failed runs and their back-off, failure classes, the
// configuration limits and degraded reasons, the status document and shutdown during a run.
// Autocompile keeps its state for the process, so every case runs in a child of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_loader.h"
#include "platform/text.h"
#include "shard_fixture.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

std::string q(const std::string& s) { return platform::text_shell_quote(s); }

// The fake compile command with these steps (see tests/fake_compile.sh).
std::string fake(const std::vector<std::string>& steps) {
    std::string cmd = "sh " + q(testsupport::source_path("tests/fake_compile.sh").string());
    for (const std::string& s : steps) cmd += " " + q(s);
    return cmd;
}

json status() {
    char text[4096];
    const int n = autocompile_status_json(text, sizeof text);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof text));
    return json::parse(text);
}

json report() {
    std::string text(65536, '\0');
    const int n = autocompile_report_json(text.data(), int(text.size()));
    EXPECT_GT(n, 2);
    text.resize(size_t(n));
    return json::parse(text);
}

int dlls_loaded() {
    int dlls = 0;
    overlay_loader_get_counters(&dlls, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return dlls;
}

bool wait_for(const std::function<bool()>& done, int ms = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Polls as the host frame does until the run is finished; false on time-out.
bool poll_to_end() {
    return wait_for([] {
        autocompile_poll_main();
        return !autocompile_busy();
    });
}

class Autocompile : public shardtest::Machine {
protected:
    shardtest::Cache cache;
    testsupport::TempDir work;
    fs::path captures = work.path() / "overlay_captures.json";

    void SetUp() override {
        shardtest::Machine::SetUp();
        fs::create_directories(cache.folder("gcc"));
        init_loader(cache);
        autocompile_set_cache_paths(cache.root().c_str(), captures.c_str());
    }
    void start(const std::vector<std::string>& steps) {
        autocompile_configure(fake(steps).c_str(), work.path().c_str());
        ASSERT_EQ(autocompile_configured(), 1);
        ASSERT_EQ(autocompile_request(), 1);
        EXPECT_EQ(autocompile_busy(), 1);
    }
    // A fixture shard for the region built outside the cache, and where the command puts it.
    std::pair<std::string, std::string> shard(uint32_t region, const std::string& manifest = shardtest::overlay_manifest(),
                                              const std::vector<std::string>& defines = {}) {
        char name[40];
        std::snprintf(name, sizeof name, "%08x_%08x.so", region, shardtest::overlay_crc());
        const fs::path built = cache.add(work.path() / "built", name, manifest, defines, "gcc");
        return {built.string(), fs::relative(cache.folder("gcc") / name, cache.root()).string()};
    }
};

TEST_F(Autocompile, ShardsGoLiveOnePerPollAndTheChildGetsItsEnvironment) {
    SHARD_CHILD();
    const fs::path go = work.path() / "go";
    const fs::path env = work.path() / "env.txt";
    std::vector<std::string> steps = {"env", env.string()};
    for (uint32_t region : {0x80100001u, 0x80100002u, 0x80100003u}) {
        const auto [built, rel] = shard(region);
        steps.insert(steps.end(), {"publish", built, rel});
    }
    steps.insert(steps.end(), {"wait", go.string(), "say", "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=12"});
    start(steps);

    int polls = 0, last = 0;
    ASSERT_TRUE(wait_for([&] {
        autocompile_poll_main();
        ++polls;
        const int now = dlls_loaded();
        EXPECT_LE(now - last, 1) << "after poll " << polls;
        last = now;
        return now == 3;
    })) << last;
    EXPECT_GE(polls, 3);
    EXPECT_EQ(status()["publish_ready_highwater"], 1);
    EXPECT_EQ(autocompile_busy(), 1);  // the command still runs
    testsupport::write_text(go, "");
    ASSERT_TRUE(poll_to_end());

    const json s = status();
    EXPECT_EQ(s["state"], "idle");
    EXPECT_EQ(s["runs"], 1);
    EXPECT_EQ(s["fails"], 0);
    EXPECT_EQ(s["last_exit"], 0);
    EXPECT_EQ(s["shard_ok"], 3);
    EXPECT_EQ(s["shard_skipped"], 1);
    EXPECT_EQ(s["publish_prepare_count"], 3);
    EXPECT_EQ(s["retry_ms"], 0);
    EXPECT_EQ(s["rescans"], 4);  // three commits and the end of the run
    const json r = report();
    EXPECT_EQ(r["units_compiled"], 3);
    EXPECT_EQ(r["runs_with_result"], 1);

    const std::string root = cache.root().string();
    const std::string tmp = root + "/tmp";
    const std::string expected = "PSX_OVERLAY_CACHE_DIR=" + root + "\nPSX_OVERLAY_CAPTURES=" + captures.string() +
                                 "\nPSX_OVERLAY_LIVE_AUTOCOMPILE=1\nPSX_OVERLAY_FLAVOR=0\nPSX_OVERLAY_ARCH_ABI=" +
                                 overlay_loader_arch_abi() + "\nTEMP=" + tmp + "\nTMP=" + tmp + "\nTMPDIR=" + tmp +
                                 "\nPWD=" + work.path().string() + "\n";
    EXPECT_EQ(testsupport::read_text(env), expected);
    EXPECT_TRUE(fs::is_directory(tmp));
}

// A run that publishes code already registered (the same file again, or an identical pair under
// another name) registers nothing new and is no failure; nor is other code under a name already
// loaded, which waits in the cache for the next start; a shard that does not load fails its run.
TEST_F(Autocompile, ShardsAlreadyRegisteredFailNoRun) {
    SHARD_CHILD();
    const auto pair = [](const char* id) {
        return std::string("P 00000000000000") + id + "\n# kestrivel overlay provenance hosted-v1\n" +
               shardtest::overlay_manifest();
    };
    const auto a = shard(0x80100001u, pair("AB"), {"PAIR_ID=0xAB"});
    const auto b = shard(0x80100002u, pair("AB"), {"PAIR_ID=0xAB"});
    const auto empty = shard(0x80100003u, "# nothing\n");
    const auto other = shard(0x80100004u, pair("AC"), {"PAIR_ID=0xAC"});
    const struct {
        const char* row;
        std::string built, published;
        int dlls, fails;
        bool waits;  // the loader says the new build goes live at the next start
    } rows[] = {
        {"a new shard", a.first, a.second, 1, 0, false},
        {"the same file again", a.first, a.second, 1, 0, false},
        {"an identical pair under another name", b.first, b.second, 1, 0, false},
        {"other code under a name already loaded", other.first, a.second, 1, 0, true},
        {"a shard that does not load", empty.first, empty.second, 1, 1, false},
    };
    for (const auto& r : rows) {
        autocompile_configure(
            fake({"publish", r.built, r.published, "say", "PSX_SHARD_RESULT ok=1 failed=0 skipped=0"}).c_str(),
            work.path().c_str());
        ASSERT_TRUE(wait_for([] { return autocompile_request() == 1; }, 10000)) << r.row;  // after any back-off
        ASSERT_TRUE(poll_to_end()) << r.row;
        const json s = status();
        EXPECT_EQ(dlls_loaded(), r.dlls) << r.row;
        EXPECT_EQ(s["last_exit"], 0) << r.row;
        EXPECT_EQ(s["fails"], r.fails) << r.row << s;
        EXPECT_EQ(s["consecutive_fails"], r.fails) << r.row << s;
        if (r.waits) {
            EXPECT_NE(std::string(overlay_loader_last_msg()).find("goes live at the next start"), std::string::npos)
                << r.row;
        }
    }
}

TEST(AutocompileResultLine, Grammar) {
    const struct {
        const char* line;
        int valid;
        unsigned ok, failed, skipped;
    } rows[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=12", 1, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 1, 3, 0, 1},
        {"PSX_SHARD_RESULTok=1  failed= 2\tskipped=3 a=1b_2=3\r", 1, 1, 2, 3},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=-12", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=12 done", 0, 0, 0, 0},
        {" PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 =4", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 key=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 k`=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 k=1\xC3\xA9", 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        unsigned ok = 99, failed = 99, skipped = 99;
        EXPECT_EQ(autocompile_parse_result_line(r.line, &ok, &failed, &skipped), r.valid) << r.line;
        if (!r.valid) continue;
        EXPECT_EQ(ok, r.ok) << r.line;
        EXPECT_EQ(failed, r.failed) << r.line;
        EXPECT_EQ(skipped, r.skipped) << r.line;
    }
}

TEST_F(Autocompile, AnUnterminatedResultLineFailsTheRun) {
    SHARD_CHILD();
    start({"say", "working", "raw", "PSX_SHARD_RESULT ok=1 failed=0 skipped=0"});
    ASSERT_TRUE(poll_to_end());
    const json s = status();
    EXPECT_EQ(s["shard_result_seen"], 1);  // found in the output's tail
    EXPECT_EQ(s["shard_ok"], 1);
    EXPECT_EQ(s["last_exit"], 0);
    EXPECT_EQ(s["fails"], 1);
    EXPECT_EQ(s["consecutive_fails"], 1);
    EXPECT_GT(s["retry_ms"].get<int>(), 0);
    EXPECT_LE(s["retry_ms"].get<int>(), 1000);
    EXPECT_EQ(autocompile_request(), 0);  // not before the back-off has passed
    EXPECT_EQ(status()["runs"], 1);
}

TEST_F(Autocompile, NineFailureClassesNameEight) {
    SHARD_CHILD();
    std::vector<std::string> steps = {"say", "COMPILE ERROR", "say", "cc1: note one", "say",
                                      "x.c:3: error: bad thing", "say", "cc1: another note"};
    for (int i = 1; i <= 9; ++i) steps.insert(steps.end(), {"say", "  SHARD FAIL [class" + std::to_string(i) + "] unit"});
    steps.insert(steps.end(), {"say", "SHARD FAIL [class1] again", "say", "SHARD FAIL [] nameless", "say",
                               "PSX_SHARD_RESULT ok=0 failed=10 skipped=0", "exit", "3"});
    testing::internal::CaptureStderr();
    start(steps);
    ASSERT_TRUE(poll_to_end());
    const std::string err = testing::internal::GetCapturedStderr();

    const json r = report();
    ASSERT_EQ(r["failure_classes"].size(), 8u);
    EXPECT_EQ(r["failure_classes"][0]["class"], "class1");
    EXPECT_EQ(r["failure_classes"][0]["count"], 2);
    EXPECT_EQ(r["failure_classes"][0]["first"], "SHARD FAIL [class1] unit");
    EXPECT_EQ(r["failure_classes"][0]["first_error"], "x.c:3: error: bad thing");
    EXPECT_EQ(r["failure_classes"][1]["first_error"], "");
    EXPECT_EQ(r["failure_classes"][7]["class"], "class8");
    EXPECT_EQ(r["fail_lines"], 10);
    EXPECT_EQ(r["fail_lines_in_unnamed_classes"], 1);
    EXPECT_EQ(r["units_failed"], 10);
    EXPECT_EQ(r["runs_failed"], 1);
    const std::string overflow = "more than 8 failure classes; later classes are counted, not named";
    EXPECT_NE(err.find(overflow), std::string::npos) << err;
    EXPECT_EQ(err.find(overflow), err.rfind(overflow));
    EXPECT_NE(err.find("a unit failed and runs interpreted: SHARD FAIL [class1] unit | x.c:3: error: bad thing"),
              std::string::npos)
        << err;
    EXPECT_EQ(status()["last_exit"], 3);
    EXPECT_EQ(status()["degraded"], 0);  // no unit the compiler refused
}

// A unit the compiler refused leaves its functions interpreted: the status and the run report name
// it as the degraded reason, with the compiler's error.
TEST_F(Autocompile, AUnitThatFailsToCompileIsTheDegradedReason) {
    SHARD_CHILD();
    testing::internal::CaptureStderr();
    start({"say", "SHARD FAIL [publish] region 0x80110000: cache folder refused", "say", "COMPILE ERROR: gcc exit 1",
           "say", "shard.c:812:9: error: expected ';' before '}' token", "say",
           "SHARD FAIL [compile] region 0x80100000: 10 function(s) not built", "say",
           "PSX_SHARD_RESULT ok=0 failed=11 skipped=0", "exit", "1"});
    ASSERT_TRUE(poll_to_end());
    testing::internal::GetCapturedStderr();
    const json s = status();
    EXPECT_EQ(s["degraded"], 1);
    EXPECT_EQ(s["degraded_reason"],
              "overlay compile: a unit failed to compile and its functions run interpreted: SHARD FAIL [compile] region "
              "0x80100000: 10 function(s) not built | shard.c:812:9: error: expected ';' before '}' token");
}

TEST_F(Autocompile, StartFailuresBackOffAndTheThirdWarns) {
    SHARD_CHILD();
    // The child's temporary folder cannot be made under a file: every start fails.
    testsupport::write_text(work.path() / "file", "");
    autocompile_set_cache_paths((work.path() / "file").c_str(), captures.c_str());
    autocompile_configure(fake({"exit", "0"}).c_str(), nullptr);
    testing::internal::CaptureStdout();
    for (int delay : {1000, 2000, 4000}) {
        ASSERT_TRUE(wait_for([] { return status()["retry_ms"] == 0; }, 5000));
        EXPECT_EQ(autocompile_request(), 0);
        const json s = status();
        EXPECT_GT(s["retry_ms"].get<int>(), delay / 2) << delay;
        EXPECT_LE(s["retry_ms"].get<int>(), delay) << delay;
        EXPECT_EQ(s["state"], "idle");
        EXPECT_EQ(autocompile_request(), 0);  // waiting: nothing is counted
        EXPECT_EQ(status()["fails"], s["fails"]);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const json s = status();
    EXPECT_EQ(s["fails"], 3);
    EXPECT_EQ(s["runs"], 0);
    EXPECT_EQ(s["consecutive_fails"], 3);
    const std::string warning = "kestrivel: WARNING: overlay autocompile has failed 3 consecutive runs (last exit -1).\n";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_NE(out.find("  Last compiler output:\n    (no output captured)\n"), std::string::npos) << out;
    EXPECT_EQ(s["degraded"], 1);
    EXPECT_EQ(s["degraded_reason"].get<std::string>().rfind("overlay autocompile failed 3 consecutive runs", 0), 0u);
}

TEST(AutocompileConfig, CommandLengthLimit) {
    SHARD_CHILD();
    const std::string longest = "true" + std::string(8191 - 4, ' ');
    autocompile_configure(longest.c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);
    testing::internal::CaptureStderr();
    autocompile_configure((longest + " ").c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_NE(err.find("kestrivel: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                       "DISABLED."),
              std::string::npos)
        << err;
}

// Each degraded reason in a process of its own, since the first one recorded stays.
TEST(AutocompileConfig, DegradedReasonsFirstWins) {
    static const char* const kTest = "AutocompileConfig.DegradedReasonsFirstWins";
    if (!shardtest::in_child()) {
        for (const char* c : {"interpreter", "recompiler", "stale", "first"}) {
            const shardtest::ChildRun r = shardtest::run_child(kTest, {std::string("DEGRADE_CASE=") + c});
            EXPECT_EQ(r.exit_code, 0) << c << "\n" << r.output;
        }
        return;
    }
    const std::string which = std::getenv("DEGRADE_CASE");
    testsupport::TempDir dir;
    const auto reason = [] {
        const char* r = autocompile_degraded_reason();
        return std::string(r ? r : "");
    };
    const fs::path include = dir.path() / "include";
    fs::create_directories(include);
    testsupport::write_text(include / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234u\n");
    const std::string stale = "stale overlay toolchain: " + (include / "overlay_codegen_hash.h").string() +
                              " names codegen hash 0x00001234 but this runtime was built with 0x68ad6057";
    if (which == "interpreter") {
        EXPECT_EQ(reason(), "");
        autocompile_configure("no-such-interpreter-k7 script.py", nullptr);
        EXPECT_EQ(reason(),
                  "overlay autocompile interpreter \"no-such-interpreter-k7\" does not resolve on PATH; every compile "
                  "run will fail and overlay execution will stay in the interpreter.");
        EXPECT_EQ(autocompile_configured(), 1);  // degraded, not disabled
    } else if (which == "recompiler") {
        autocompile_configure("sh tool.sh --runtime-include . --recompiler= 'no such/rc'", dir.path().c_str());
        const std::string resolved = (dir.path() / "no such/rc").string();
        EXPECT_EQ(reason().rfind("overlay autocompile cannot start: --recompiler \"no such/rc\" does not exist "
                                 "(resolved to \"" + resolved + "\").",
                                 0),
                  0u)
            << reason();
    } else if (which == "stale") {
        EXPECT_EQ(autocompile_check_toolchain_hash(dir.path().c_str(), 0x68AD6057u), 1);  // no header there
        EXPECT_EQ(autocompile_check_toolchain_hash(include.c_str(), 0x1234u), 1);
        EXPECT_EQ(reason(), "");
        EXPECT_EQ(autocompile_check_toolchain_hash(include.c_str(), 0x68AD6057u), 0);
        EXPECT_EQ(reason().rfind(stale, 0), 0u) << reason();
    } else {
        autocompile_configure("no-such-interpreter-k7 --recompiler /no/such/rc", nullptr);
        const std::string first = reason();
        EXPECT_NE(first.find("does not resolve on PATH"), std::string::npos);
        EXPECT_EQ(autocompile_check_toolchain_hash(include.c_str(), 0x68AD6057u), 0);
        EXPECT_EQ(reason(), first);
    }
}

TEST_F(Autocompile, StatusKeysInOrderWithinFourKilobytes) {
    SHARD_CHILD();
    // The longest reason and an output tail of characters that all need escaping.
    const fs::path deep = work.path() / std::string(200, 'd') / std::string(200, 'e') / "include";
    fs::create_directories(deep);
    testsupport::write_text(deep / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 7\n");
    EXPECT_EQ(autocompile_check_toolchain_hash(deep.c_str(), 8), 0);
    ASSERT_EQ(std::string(autocompile_degraded_reason()).size(), 599u);
    const std::string noisy(1000, '"');
    start({"say", "\xC3\xA9\t\\", "say", std::string(1000, '\x01'), "say", noisy, "exit", "0"});
    ASSERT_TRUE(poll_to_end());
    char text[4096];
    const int n = autocompile_status_json(text, sizeof text);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 4096);
    const json s = json::parse(text);
    std::vector<std::string> keys;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "degraded", "degraded_reason", "configured", "state", "runs", "fails", "rescans", "last_exit",
        "consecutive_fails", "retry_ms", "shard_ok", "shard_fail", "shard_skipped", "shard_fail_total",
        "shard_result_seen", "publish_ready", "publish_ready_highwater", "publish_preparing",
        "publish_prepare_count", "publish_prepare_fail", "publish_prepare_retry", "publish_prepare_giveup",
        "publish_prepare_total_us", "publish_prepare_max_us", "publish_prepare_last_us", "output_tail"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(s["output_tail"], std::string(899, '"') + "\n");  // the tail's last 900 bytes
    // The report into a buffer it does not fit is "{}".
    char small[64];
    EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
    EXPECT_STREQ(small, "{}");
}

// True while the process exists and has not been reaped or left as a zombie.
bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(Autocompile, ShutdownDuringARunKillsTheChildAndItsDescendants) {
    SHARD_CHILD();
    const fs::path pid_file = work.path() / "pid", spawned_file = work.path() / "spawned";
    start({"pid", pid_file.string(), "spawn", spawned_file.string(), "say", "PSX_SHARD_RESULT ok=2 failed=0 skipped=0",
           "sleep", "60"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(spawned_file) && fs::file_size(spawned_file) > 0; }));
    ASSERT_TRUE(wait_for([] { return status()["shard_result_seen"] == 1; }));
    const int child = std::stoi(testsupport::read_text(pid_file));
    const int spawned = std::stoi(testsupport::read_text(spawned_file));
    ASSERT_TRUE(running(child));
    ASSERT_TRUE(running(spawned));

    const auto t0 = Clock::now();
    autocompile_shutdown();
    EXPECT_LT(Clock::now() - t0, testsupport::scaled(std::chrono::seconds(10)));
    EXPECT_EQ(autocompile_busy(), 0);
    // Nothing of the run still runs, and the child was reaped: no zombie of ours is left.
    EXPECT_TRUE(wait_for([&] { return !running(child) && !running(spawned); }, 5000));
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const json r = report();
    EXPECT_EQ(r["runs_stopped_at_quit"], 1);
    EXPECT_EQ(r["runs_with_result"], 1);
    EXPECT_EQ(r["units_compiled"], 2);
    EXPECT_EQ(r["state"], "idle");
    autocompile_poll_main();  // nothing left to finish
    EXPECT_EQ(status()["runs"], 1);
}

// A quit asks the run to end before it kills it: a command that removes its work file when told
// to end (as shardc does) gets to do so, and the quit does not wait out its work. The work is short
// sleeps in turn: a TERM that reaches a forked child before it execs is lost, and a long sleep would
// then hold the output open until the grace runs out.
TEST_F(Autocompile, ShutdownLetsTheRunRemoveItsWorkFiles) {
    SHARD_CHILD();
    const fs::path work_file = work.path() / "work.tmp", ready = work.path() / "ready";
    const std::string command = "trap 'rm -f " + q(work_file.string()) + "; exit 143' TERM; : > " +
                                q(work_file.string()) + "; : > " + q(ready.string()) +
                                "; while :; do sleep 0.05; done";
    autocompile_configure(command.c_str(), work.path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(wait_for([&] { return fs::exists(ready); }));
    const auto t0 = Clock::now();
    autocompile_shutdown();
    EXPECT_LT(Clock::now() - t0, testsupport::scaled(std::chrono::seconds(2)));
    EXPECT_FALSE(fs::exists(work_file));
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(report()["runs_stopped_at_quit"], 1);
}

// A run leaves a note beside the capture file until it ends by itself, however it ended: the note
// of a run a quit stopped stays for the next start.
TEST_F(Autocompile, ARunIsNotedUnfinishedUntilItEndsByItself) {
    SHARD_CHILD();
    const fs::path note = captures.string() + ".compile-unfinished";
    const fs::path ready = work.path() / "ready";
    const struct {
        const char* row;
        std::vector<std::string> steps;
        bool quit, noted;
    } rows[] = {
        {"a run the quit stopped", {"pid", ready.string(), "sleep", "60"}, true, true},
        {"a run that ended well", {"pid", ready.string(), "say", "PSX_SHARD_RESULT ok=0 failed=0 skipped=0"}, false,
         false},
        {"a run that failed", {"pid", ready.string(), "exit", "1"}, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        fs::remove(ready);
        start(r.steps);
        ASSERT_TRUE(wait_for([&] { return fs::exists(ready); }));
        EXPECT_TRUE(fs::exists(note));
        if (r.quit) autocompile_shutdown();
        else ASSERT_TRUE(poll_to_end());
        EXPECT_EQ(fs::exists(note), r.noted);
    }
}

// A start whose capture file has the note of an unfinished run beside it goes on with the compile at
// its first poll, and the run that ends clears the note.
TEST_F(Autocompile, TheNoteOfAnUnfinishedRunStartsOneAtTheFirstPoll) {
    SHARD_CHILD();
    const fs::path note = captures.string() + ".compile-unfinished", ran = work.path() / "ran";
    testsupport::write_text(note, "a compile started and has not ended\n");
    autocompile_configure(fake({"pid", ran.string(), "say", "PSX_SHARD_RESULT ok=0 failed=0 skipped=0"}).c_str(),
                          work.path().c_str());
    EXPECT_EQ(autocompile_busy(), 0);
    autocompile_poll_main();
    EXPECT_EQ(autocompile_busy(), 1);
    ASSERT_TRUE(poll_to_end());
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_FALSE(fs::exists(note));
    autocompile_poll_main();
    EXPECT_EQ(status()["runs"], 1);
}

}  // namespace
