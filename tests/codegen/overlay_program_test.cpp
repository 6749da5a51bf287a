// The real program, headless, with the overlay code cache and an autocompile command in game.toml:
// the shutdown captures the game's code into the capture file, its store and its history, and the
// run report names the compiler's degraded reason and a unit the compiler refused; and a
// compile run asked for over the debug port brings the shard the command publishes into the
// running game through the per-frame poll; and the capture's seeds hold where an interrupt's
// handler went on elsewhere than where the program was interrupted.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "guest_symbols.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"
#include "shard_fixture.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";  // what the fixture disc's boot file names

std::string fake_compile() { return testsupport::source_path("tests/fake_compile.sh").string(); }

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(OverlayProgram, ShutdownCapturesTheGamesCodeIntoTheStoreAndHistory) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.cue", "cdrom_read");
    const std::string runtime = "\n[runtime]\noverlay_cache = true\noverlay_capture_history = true\n"
                                "overlay_capture_persist_dir = \"caps/history\"\n"
                                "overlay_autocompile_cmd = \"sh '" + fake_compile() + "' exit 0 --recompiler missing-rc\"\n";
    const fs::path game = p.game_config("game.toml", kTitle, runtime);
    const platform::ProcessResult r = platform::run_process(
        {p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
         game.string(), "--disc", disc.string()},
        p.run_options({"PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // The run report names what keeps the compiler from working, and the capture queue.
    const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
    EXPECT_EQ(report["autocompile_degraded"], 1);
    EXPECT_EQ(report["autocompile_degraded_reason"].get<std::string>().rfind(
                  "overlay autocompile cannot start: --recompiler \"missing-rc\" does not exist (resolved to \"" +
                      (p.dir / "missing-rc").string() + "\").",
                  0),
              0u)
        << report["autocompile_degraded_reason"];
    EXPECT_EQ(report["overlay_capture_queue"]["cap"], 64);

    const fs::path caps = p.dir / "caps";
    const fs::path file = caps / "overlay_captures.json";
    EXPECT_NE(r.output.find("kestrivel: additive overlay capture store = " + file.string() + " (+ .d history)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: overlay autocompile enabled (gcc); cache=" +
                            (p.dir / "data" / "cache").string() + "; captures=" + file.string() + "\n"),
              std::string::npos)
        << r.output;
    // The game's own code, read from its disc by DMA once it ran, is in the capture file.
    ASSERT_TRUE(fs::exists(file)) << r.output;
    const std::string text = testsupport::read_text(file);
    const json windows = json::parse(text);
    ASSERT_FALSE(windows.empty());
    bool game_code = false;
    for (const json& w : windows) {
        EXPECT_EQ(w["schema"], "kestrivel overlay capture v3");
        const uint32_t at = uint32_t(std::stoul(w["load_addr"].get<std::string>(), nullptr, 16));
        if (at >= 0x80010000u && at < 0x80100000u && !w["executed_pcs"].empty()) game_code = true;
    }
    EXPECT_TRUE(game_code) << text.substr(0, 2000);
    // The store holds it among the snapshots taken before (sectors read over executed code are
    // preserved first), and the history's last record points at its immutable copy.
    bool stored = false;
    for (const auto& e : fs::directory_iterator(caps / "overlay_captures.json.d"))
        stored = stored || testsupport::read_text(e.path()) == text;
    EXPECT_TRUE(stored);
    const std::vector<std::string> records = lines_of(caps / "overlay_captures.addendum.jsonl");
    ASSERT_FALSE(records.empty());
    for (size_t i = 0; i < records.size(); ++i) {
        const json record = json::parse(records[i]);
        EXPECT_EQ(record["schema"], "kestrivel overlay capture addendum v2");
        EXPECT_EQ(record["game"], kTitle);
        EXPECT_EQ(record["sequence"], i + 1);
        const fs::path snapshot = record["snapshot"].get<std::string>();
        EXPECT_EQ(snapshot.parent_path(), caps / "history");
        EXPECT_TRUE(fs::exists(snapshot));
        const std::string reason = record["reason"];
        if (i + 1 < records.size()) {
            EXPECT_EQ(reason, "preserve-outgoing") << records[i];
        } else {
            EXPECT_EQ(reason, "shutdown-or-manual") << records[i];
            EXPECT_EQ(testsupport::read_text(snapshot), text);
        }
    }
}

// The capture file the real program writes at quit holds, among its seeds, where an interrupt's
// handler went on elsewhere than where the program was interrupted: irq_redirect's two landings,
// which no call reaches.
TEST(OverlayProgram, TheCaptureSeedsWhereAnInterruptsHandlerWentOn) {
    const auto symbols = guestsym::symbols_of(testsupport::guest_exe("irq_redirect").replace_extension(".elf"));
    // The default timing takes the interrupts at the interpreter's polls; the reference profile
    // before the instruction they come due at.
    for (const char* profile : {"PSX_REFERENCE_PROFILE=0", "PSX_REFERENCE_PROFILE=octoshock-2.2.2"}) {
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("cd.cue", "irq_redirect");
        const std::string runtime =
            "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"sh '" + fake_compile() + "' exit 0\"\n";
        const fs::path game = p.game_config("game.toml", kTitle, runtime);
        const platform::ProcessResult r = platform::run_process(
            {p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
             game.string(), "--disc", disc.string()},
            p.run_options({"PSX_OVERLAY_CAPTURES=caps/overlay_captures.json", profile}));
        ASSERT_EQ(r.exit_code, 0) << profile << "\n" << r.output;
        // The file written at quit, and the snapshots a capture under way took before it (each holds
        // what ran since the one before).
        const fs::path file = p.dir / "caps" / "overlay_captures.json";
        ASSERT_TRUE(fs::exists(file)) << profile << "\n" << r.output;
        std::vector<fs::path> captures = {file};
        for (const auto& e : fs::directory_iterator(p.dir / "caps" / "overlay_captures.json.d"))
            captures.push_back(e.path());
        std::set<uint32_t> seeds;
        for (const fs::path& c : captures)
            for (const json& w : json::parse(testsupport::read_text(c)))
                for (const json& s : w["seeds"]) seeds.insert(uint32_t(std::stoul(s.get<std::string>(), nullptr, 16)));
        for (const char* landing : {"vblank_landing", "sw_landing"}) {
            ASSERT_EQ(symbols.count(landing), 1u) << landing;
            EXPECT_EQ(seeds.count(symbols.at(landing)), 1u)
                << profile << ": " << landing << " at 0x" << std::hex << symbols.at(landing);
        }
    }
}

// The compile at quit refuses a unit: the run report names it, with the compiler's error, rather
// than leaving it to a line in the log.
TEST(OverlayProgram, AUnitThatFailsToCompileIsNamedInTheRunReport) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.cue", "cdrom_read");
    const std::string runtime =
        "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"sh '" + fake_compile() +
        "' say 'COMPILE ERROR: gcc exit 1' say 'shard.c:812:9: error: expected declaration before }' "
        "say 'SHARD FAIL [compile] region 0x80010000: 10 function(s) not built' "
        "say 'PSX_SHARD_RESULT ok=0 failed=10 skipped=0' exit 1\"\n";
    const fs::path game = p.game_config("game.toml", kTitle, runtime);
    const platform::ProcessResult r = platform::run_process(
        {p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
         game.string(), "--disc", disc.string()},
        p.run_options({"PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"}));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
    EXPECT_EQ(report["autocompile_degraded"], 1) << r.output;
    EXPECT_EQ(report["autocompile_degraded_reason"],
              "overlay compile: a unit failed to compile and its functions run interpreted: SHARD FAIL [compile] "
              "region 0x80010000: 10 function(s) not built | shard.c:812:9: error: expected declaration before }")
        << r.output;
}

TEST(OverlayProgram, ACompileRunBringsItsShardIntoTheRunningGame) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("game.iso", "overlay_call_spin");
    // The command of game.toml runs a script in the project, which publishes the fixture shard.
    const fs::path script = p.dir / "compile.sh";
    const fs::path game = p.game_config("game.toml", kTitle,
                                        "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"sh compile.sh\"\n");
    const uint32_t hash = KestrivelV4::overlay_codegen_config_hash(KestrivelV4::load_game_config(game));
    char tag[64], name[40];
    std::snprintf(tag, sizeof tag, "cg19_68ad6057_gc%08x_f0", hash);
    std::snprintf(name, sizeof name, "80100000_%08x.so", shardtest::overlay_crc());
    const fs::path built = p.dir / "built" / name;
    fs::create_directories(built.parent_path());
    ASSERT_EQ(shardtest::compile_fixture("gcc", built, {}), "");
    testsupport::write_text(fs::path(built).replace_extension(".ranges"), shardtest::overlay_manifest());
    const std::string rel = std::string(kTitle) + "/gcc/linux-x64/" + tag + "/" + name;
    testsupport::write_text(script, "exec sh " + platform::text_shell_quote(fake_compile()) + " publish " +
                                        platform::text_shell_quote(built.string()) + " " + rel +
                                        " say 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");

    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                 (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()},
                                p.run_options({"PSX_DEBUG_SERVER=1"}));
    if (!run.listening()) FAIL() << "the debug server never listened\n" << run.finish().output;
    const int port = run.port();
    const auto ask = [&](const std::string& line) {
        const std::string reply = debugclient::request_first(port, line);
        return json::parse(reply.empty() ? "{}" : reply);
    };
    // The game spins interpreted, so the program's own periodic capture may compile with the same
    // script (publishing the same shard) before or while the run is asked for: a shard already in
    // came from such a run, and the run asked for is asked again until one starts.
    const json before = ask(R"({"cmd":"overlay_loader_status","id":1})");
    const json early = ask(R"({"cmd":"autocompile_status","id":1})");
    EXPECT_TRUE(before["regions"] == 0 || early["compile"]["runs"] >= 1) << before << early;
    json started;
    testsupport::wait_until(
        [&] {
            started = ask(R"({"cmd":"autocompile_run","id":2})");
            return started["started"] == 1;
        },
        60);
    EXPECT_EQ(started["started"], 1) << started;
    EXPECT_EQ(started["backend"], "gcc");
    // Bounded generously: on a loaded machine (or in the sanitizer build) the compile command and
    // the frame that takes its shard in can be slow.
    json status;
    testsupport::wait_until(
        [&] {
            status = ask(R"({"cmd":"autocompile_status","id":3})");
            return status["compile"]["state"] == "idle";
        },
        120);
    EXPECT_EQ(status["autocapture_enabled"], 1) << status;
    const json& compile = status["compile"];
    EXPECT_EQ(compile["state"], "idle") << status;
    // Counted with the periodic capture's runs.
    EXPECT_GE(compile["runs"], 1) << status;
    EXPECT_EQ(compile["fails"], 0) << status;
    EXPECT_EQ(compile["shard_ok"], 1);
    EXPECT_GE(compile["publish_prepare_count"], 1) << status;
    EXPECT_EQ(ask(R"({"cmd":"overlay_loader_status","id":4})")["regions"], 1);

    // The loader's diagnostics over the debug port: its candidate, the probe, the recent native
    // calls, the shadow report and the function-pointer log.
    const json candidates = ask(R"({"cmd":"overlay_candidates","id":6})");
    ASSERT_EQ(candidates["candidates"].size(), 1u) << candidates;
    EXPECT_EQ(candidates["candidates"][0]["addr"], "0x00100000");
    EXPECT_EQ(candidates["candidates"][0]["match"], 1);
    // The program made its calls before the shard arrived: the probe sees none, the ring is empty.
    const json probe = ask(R"({"cmd":"overlay_cps_probe","id":7,"addr":"0x80100000"})");
    EXPECT_EQ(probe["probe_pc"], "0x00100000") << probe;
    EXPECT_EQ(probe["outcome"], -1);
    EXPECT_EQ(probe["ci"], -2);
    const json ring = ask(R"({"cmd":"overlay_native_ring","id":9})")["ring"];
    EXPECT_EQ(ring["native_exec"], 1) << ring;
    EXPECT_TRUE(ring["recent"].empty()) << ring;
    EXPECT_EQ(ask(R"({"cmd":"overlay_shadow_dump","id":10})")["shadow"]["diff_mode"], 0);
    const json fp = ask(R"({"cmd":"overlay_fp_dump","id":11,"path":)" + json((p.dir / "fp.json").string()).dump() + "}");
    EXPECT_EQ(fp["entries"], 0) << fp;
    EXPECT_EQ(testsupport::read_text(p.dir / "fp.json"), "[]\n");
    // A file in a folder that does not exist is refused by the debug server's path rule.
    const json missing = ask(R"({"cmd":"overlay_fp_dump","id":12,"path":"no/such/dir/fp.json"})");
    EXPECT_EQ(missing["ok"], false) << missing;
    EXPECT_EQ(missing["error"].get<std::string>().rfind("path refused (its folder ", 0), 0u) << missing;
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_off","id":13})")["native_exec"], 0);
    EXPECT_EQ(ask(R"({"cmd":"quit","id":5})")["ok"], true);
    const platform::ProcessResult& result = run.wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: overlay autocompile interpreter: /"), std::string::npos) << result.output;
}

// The TTY lines of a run's output.
std::string tty_of(const std::string& output) {
    std::string tty;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty: ", 0) == 0) tty += line + "\n";
    return tty;
}

// A title with the code cache on and shardc as its compile command, from outside: the first run
// interprets everything, captures it and compiles at quit; the second runs its work natively (the
// interpreter's instruction counter of the run report stays under 5 % of the first run's, which is
// every guest instruction), prints the same and, with timing shards, takes the same guest cycles.
TEST(OverlayProgram, TheSecondRunIsNativeWithTheSameOutput) {
    struct Case {
        const char* name;
        bool chain;  // the work reached through "cdrom:" and LoadExec
        bool timing;
    };
    for (const Case& c : {Case{"boot program", false, false}, Case{"boot program, timing", false, true},
                          Case{"LoadExec", true, false}, Case{"LoadExec, timing", true, true}}) {
        SCOPED_TRACE(c.name);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc =
            c.chain ? p.boot_disc("cd.iso", "overlay_crc_chain", "SLUS_000.01",
                                  {{"CRC.EXE", testsupport::guest_exe("overlay_crc")}})
                    : p.boot_disc("cd.iso", "overlay_crc");
        const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                    " --game " + platform::text_shell_quote((p.dir / "game.toml").string()) +
                                    (c.timing ? " --timing on" : "");
        const fs::path game = p.game_config(
            "game.toml", kTitle, "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
        struct Run {
            std::string tty;
            uint64_t cycles = 0, interpreted = 0, native = 0, slices = 0;
        };
        const auto run = [&](Run* out, std::vector<std::string> env = {}) {
            platform::ProcessOptions options = p.run_options(env);
            options.timeout_ms = 180000;
            const platform::ProcessResult r = platform::run_process(
                {p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
                 game.string(), "--disc", disc.string()},
                options);
            ASSERT_EQ(r.exit_code, 0) << r.output;
            const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
            out->tty = tty_of(r.output);
            out->cycles = report["guest_cycles"];
            out->interpreted = report["interp_detail"]["interpreter"]["insns_run"];
            out->native = report["overlay_loader"]["disp_native"];
            const size_t fired = r.output.find("[slice diag] slice_fired=");
            if (fired != std::string::npos)
                out->slices = std::stoull(r.output.substr(fired + 25));
            else if (!env.empty())
                ADD_FAILURE() << "no slice line: " << r.output;
            if (out->native == 0) {
                EXPECT_NE(r.output.find("kestrivel: overlay code captured in this run compiled at quit\n"),
                          std::string::npos)
                    << r.output;
            }
        };
        Run first, second;
        ASSERT_NO_FATAL_FAILURE(run(&first));
        ASSERT_NO_FATAL_FAILURE(run(&second));
        EXPECT_NE(first.tty.find("tty: pass 9 crc "), std::string::npos) << first.tty;
        EXPECT_EQ(second.tty, first.tty);
        EXPECT_EQ(first.native, 0u);
        EXPECT_GT(second.native, 0u);
        EXPECT_GT(first.interpreted, 5000000u);
        EXPECT_LE(second.interpreted * 20, first.interpreted) << second.interpreted << " of " << first.interpreted;
        if (c.timing) {
            EXPECT_EQ(second.cycles, first.cycles);
        }
        // With precise slicing on and every block sliced, the shards' block leaders ask the gate (only
        // native code asks it) and the blocks it sends to the precise runner print the same.
        Run sliced;
        ASSERT_NO_FATAL_FAILURE(run(&sliced, {"PSX_PRECISE_SLICE=1", "PSX_PRECISE_ALWAYS=1"}));
        EXPECT_EQ(sliced.tty, first.tty);
        EXPECT_GT(sliced.native, 0u);
        EXPECT_GT(sliced.slices, 0u);
    }
}

}  // namespace
