// The real program, headless, with the overlay code cache on: a game that loads an overlay runs it
// through the shard in the cache, as the debug server's loader status shows, and computes what it
// computes with native execution off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "platform/process.h"
#include "program_folder.h"
#include "shard_fixture.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line); }

// The mailbox's result count and words, over the debug port.
std::string mailbox(int port) {
    return request(port, R"({"cmd":"read_ram","id":1,"addr":"0x800F000C","len":68})");
}

std::string expected_mailbox_hex() {
    auto le = [](uint32_t v) {
        char b[9];
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return std::string(b);
    };
    std::string hex = le(16);
    for (uint32_t i = 0; i < 16; ++i) hex += le(i * 5 + 2 * (i + 100) + 7);
    return hex;
}

constexpr const char* kTitle = "SLUS-00001";  // what the fixture disc's boot file names

// The fixture disc as a configured title with the code cache on: the folder the program scans for
// this configuration's shards and the overlay's shard file in it.
struct CachedTitle : testsupport::ProgramFolder {
    fs::path disc = boot_disc("game.iso", "overlay_call_spin");
    fs::path game = game_config("game.toml", kTitle, "\n[runtime]\noverlay_cache = true\n");
    fs::path folder, so;
    CachedTitle() : ProgramFolder(KESTRIVEL_PROGRAM) {
        const uint32_t hash = KestrivelV4::overlay_codegen_config_hash(KestrivelV4::load_game_config(game));
        char tag[64], name[40];
        std::snprintf(tag, sizeof tag, "cg19_68ad6057_gc%08x_f0", hash);
        std::snprintf(name, sizeof name, "80100000_%08x.so", shardtest::overlay_crc());
        folder = dir / "data" / "cache" / kTitle / "gcc" / "linux-x64" / tag;
        so = folder / name;
    }
};

TEST(ShardProgram, AnOverlayRunsNativelyFromTheCodeCache) {
    CachedTitle p;
    const fs::path disc = p.disc, game = p.game, folder = p.folder, so = p.so;
    fs::create_directories(folder);
    ASSERT_EQ(shardtest::compile_fixture("gcc", so, {}), "");
    testsupport::write_text(fs::path(so).replace_extension(".ranges"), shardtest::overlay_manifest());

    std::string hex;
    for (const bool native : {true, false}) {
        std::vector<std::string> env = {"PSX_DEBUG_SERVER=1"};
        if (!native) env.push_back("PSX_OVERLAY_NATIVE_OFF=1");
        debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                     (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()},
                                    p.run_options(env));
        if (!run.listening()) FAIL() << "the debug server never listened\n" << run.finish().output;
        const int port = run.port();
        std::string box;
        for (int i = 0; i < 400; ++i) {
            box = mailbox(port);
            if (box.find("\"hex\":\"10000000") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_NE(box.find("\"hex\":\"" + expected_mailbox_hex() + "\""), std::string::npos) << native << box;
        const std::string status = request(port, R"({"cmd":"overlay_loader_status","id":2})");
        EXPECT_NE(status.find("\"active\":1,"), std::string::npos) << status;
        EXPECT_NE(status.find("\"game_id\":\"" + std::string(kTitle) + "\""), std::string::npos) << status;
        EXPECT_NE(status.find(native ? "\"dispatch_native\":16," : "\"dispatch_native\":0,"), std::string::npos)
            << status;
        // The shard is loaded either way; with native execution off it is only held back.
        EXPECT_NE(status.find("\"regions\":1,"), std::string::npos) << status;
        EXPECT_EQ(request(port, R"({"cmd":"quit","id":3})"), "{\"id\":3,\"ok\":true}");
        const platform::ProcessResult& result = run.wait();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("kestrivel: shard cache " + (p.dir / "data" / "cache").string() + " (1 manifest"),
                  std::string::npos)
            << result.output;
    }
}

// Shards that are cut, hand-made or foreign sit in the cache the program scans at every start. Each
// is set aside before anything maps it, with one line naming it, and the game runs on to its end
// with that code interpreted: no signal, no hang, exit 0.
TEST(ShardProgram, BadShardsAreSetAsideAndTheRunGoesOn) {
    CachedTitle p;
    const fs::path disc = p.disc, game = p.game, folder = p.folder, so = p.so;
    testsupport::TempDir scratch;
    ASSERT_EQ(shardtest::compile_fixture("gcc", scratch / "good.so", {}), "");
    const std::string good = testsupport::read_text(scratch / "good.so");
    auto compiled = [&](const std::vector<std::string>& defines) {
        return [&, defines] {
            const std::string error = shardtest::compile_fixture("gcc", so, defines);
            ASSERT_EQ(error, "");
        };
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"cut to 1 KiB", [&] { testsupport::write_text(so, good.substr(0, 1024)); },
         "is cut short (a segment ends past its 1024 bytes)"},
        {"cut to 40 bytes", [&] { testsupport::write_text(so, good.substr(0, 40)); },
         "is too short to be a shared object (40 bytes)"},
        {"text", [&] { testsupport::write_text(so, "not a shard\n"); }, "is too short to be a shared object (12 bytes)"},
        {"overlay_abi as data", compiled({"ABI_DATA"}), "exports overlay_abi as data, not as a function"},
        {"hangs and has no note", compiled({"ABI_HANG", "NO_NOTE"}),
         "carries no Kestrivel ABI note (not built by this runtime's translator)"},
        {"note of another ABI", compiled({"NOTE=36"}), "carries ABI note 0x24; this runtime needs 0x36"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(so.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"writable by others",
         [&] {
             testsupport::write_text(so, good);
             chmod(so.c_str(), 0666);
         },
         "can be written by other users"},
        {"in a folder others can write",
         [&] {
             testsupport::write_text(so, good);
             chmod(folder.c_str(), 0777);
         },
         "lies in " + folder.string() + ", which other users can write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(p.dir / "data" / "cache");
        fs::create_directories(folder);
        testsupport::write_text(fs::path(so).replace_extension(".ranges"), shardtest::overlay_manifest());
        c.make();
        const auto start = std::chrono::steady_clock::now();
        platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=1500"});
        o.timeout_ms = testsupport::scaled_ms(20000);
        const platform::ProcessResult r = platform::run_process(
            {p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(), "--game",
             game.string(), "--disc", disc.string()},
            o);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::seconds(15)));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("kestrivel: shard set aside: " + so.string() + ": refused before loading: " + c.reason +
                                "\n"),
                  std::string::npos)
            << r.output;
        chmod(folder.c_str(), 0755);
    }
}

// Shards that carry the ABI note and pass every check read from the file, but whose constructor
// aborts, whose overlay_abi crashes or never returns: the start dies (or is killed) inside the
// load. The next start names the shard, sets it aside and runs the game to the same result with
// its code interpreted; the start after that is quiet.
TEST(ShardProgram, AShardThatKillsItsLoadIsSetAsideAtTheNextStart) {
    CachedTitle p;
    const fs::path disc = p.disc, game = p.game, folder = p.folder, so = p.so;
    const std::vector<std::string> argv = {
        p.exe.string(), "--headless",  "--no-launcher", "--data-dir", (p.dir / "data").string(),
        "--game",       game.string(), "--disc",        disc.string()};
    const struct {
        const char* name;
        const char* define;
    } cases[] = {{"constructor aborts", "CTOR_ABORT"},
                 {"overlay_abi crashes", "ABI_CRASH"},
                 {"overlay_abi never returns", "ABI_HANG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(p.dir / "data" / "cache");
        fs::create_directories(folder);
        ASSERT_EQ(shardtest::compile_fixture("gcc", so, {c.define}), "");
        testsupport::write_text(fs::path(so).replace_extension(".ranges"), shardtest::overlay_manifest());

        platform::ProcessOptions o = p.run_options();
        // The hanging load is ended here with SIGTERM, as a player would close it; a sanitized start
        // needs the scaled time to reach the load at all.
        o.timeout_ms = testsupport::scaled_ms(20000);
        std::vector<std::string> closed = {"timeout", "-s", "TERM", testsupport::scaled_seconds(4)};
        closed.insert(closed.end(), argv.begin(), argv.end());
        const platform::ProcessResult died = platform::run_process(closed, o);
        EXPECT_TRUE(died.timed_out || died.term_signal != 0 || died.exit_code != 0) << died.output;
        EXPECT_EQ(died.output.find("kestrivel runtime: execution completed"), std::string::npos) << died.output;
        // The start that dies names the shard it was loading.
        EXPECT_NE(died.output.find("kestrivel: the start ended while loading the native code of " + so.string() +
                                   "; the next start sets it aside\n"),
                  std::string::npos)
            << died.output;

        // Without the interpreter switch: the set-aside shard alone lets the title run interpreted.
        debugclient::ProgramRun run(argv, p.run_options({"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=0"}));
        if (!run.listening()) FAIL() << "the debug server never listened\n" << run.finish().output;
        const int port = run.port();
        std::string box;
        for (int i = 0; i < 400; ++i) {
            box = mailbox(port);
            if (box.find("\"hex\":\"10000000") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_NE(box.find("\"hex\":\"" + expected_mailbox_hex() + "\""), std::string::npos) << box;
        const std::string status = request(port, R"({"cmd":"overlay_loader_status","id":2})");
        EXPECT_NE(status.find("\"dispatch_native\":0,"), std::string::npos) << status;
        EXPECT_EQ(request(port, R"({"cmd":"quit","id":3})"), "{\"id\":3,\"ok\":true}");
        const platform::ProcessResult& result = run.wait();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("kestrivel: shard set aside: " + so.string() +
                                     ": the last start ended while loading it; kept as " + so.string() +
                                     ".crashed, its code runs interpreted\n"),
                  std::string::npos)
            << result.output;
        const std::string interpreted =
            std::string("kestrivel: a shard of ") + kTitle + " was set aside, so the title's code runs interpreted\n";
        EXPECT_NE(result.output.find(interpreted), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(so));
        EXPECT_TRUE(fs::exists(so.string() + ".crashed"));

        platform::ProcessOptions quiet_options = p.run_options({"PSX_EXIT_AFTER_MS=500", "PSX_FORCE_INTERP=0"});
        quiet_options.timeout_ms = testsupport::scaled_ms(20000);
        const platform::ProcessResult quiet = platform::run_process(argv, quiet_options);
        EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
        EXPECT_EQ(quiet.output.find("shard set aside"), std::string::npos) << quiet.output;
        EXPECT_NE(quiet.output.find(interpreted), std::string::npos) << quiet.output;
    }
}

// A player's title: its game.toml turns the code cache on and names no compile command. With the
// translator beside the program, the first run interprets, captures and compiles with it (at quit
// at the latest); the second runs the work natively: held at its end, its debug server's loader
// status counts native dispatches, and it prints what the first printed.
TEST(ShardProgram, APlayersTitleGetsNativeCodeWithoutACommand) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("game.iso", "overlay_crc");
    const fs::path game = p.game_config("game.toml", kTitle, "\n[runtime]\noverlay_cache = true\n");
    fs::create_symlink(testsupport::build_path("tools/shardc"), p.dir / "shardc");
    const std::vector<std::string> argv = {p.exe.string(), "--headless",  "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game", game.string(), "--disc",
                                           disc.string()};
    const auto tty = [](const std::string& output) {
        std::string lines;
        for (size_t at = output.find("tty: "); at != std::string::npos; at = output.find("tty: ", at + 1))
            lines += output.substr(at, output.find('\n', at) - at) + "\n";
        return lines;
    };
    platform::ProcessOptions first_options = p.run_options();
    first_options.timeout_ms = 180000;
    const platform::ProcessResult first = platform::run_process(argv, first_options);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_NE(first.output.find("kestrivel: gcc tier using the program's translator (" + (p.dir / "shardc").string() +
                                ") with gcc from PATH\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(tty(first.output).find("tty: pass 9 crc "), std::string::npos) << first.output;

    platform::ProcessOptions options = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1"});
    options.timeout_ms = 60000;
    debugclient::ProgramRun run(argv, options);
    if (!run.listening()) FAIL() << "the debug server never listened\n" << run.finish().output;
    const int port = run.port();
    // Held at its end, the loader's counters stop moving.
    std::string status, before;
    for (int i = 0; i < 200; ++i) {
        status = request(port, R"({"cmd":"overlay_loader_status","id":2})");
        if (status == before && status.find("\"dispatch_native\":") != std::string::npos) break;
        before = status;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(status.find("\"dispatch_native\":0,"), std::string::npos) << status << "\nfirst run:\n" << first.output;
    EXPECT_EQ(request(port, R"({"cmd":"quit","id":3})"), "{\"id\":3,\"ok\":true}");
    const platform::ProcessResult& second = run.wait();
    EXPECT_EQ(tty(second.output), tty(first.output)) << second.output;
}

// The launcher's game panel tells a player whether the title's code runs natively yet: before the
// first run "Not built yet", after a run that compiled it "Ready" (the row's name in the item
// trace; the picture shows the row).
TEST(ShardProgram, TheLauncherShowsWhetherNativeCodeIsBuilt) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("game.iso", "overlay_crc");
    const fs::path game = p.game_config("game.toml", kTitle, "\n[runtime]\noverlay_cache = true\n");
    fs::create_symlink(testsupport::build_path("tools/shardc"), p.dir / "shardc");
    const fs::path data = p.dir / "data", trace = p.dir / "items.txt";
    // The names in the item trace of the launcher's last frame.
    const auto launcher = [&](const std::string& shot) {
        using testsupport::shell_quote;
        const std::string cmd = "cd " + shell_quote(p.dir.path().string()) + " && env LNG_TEST_HIDDEN=1 " +
                                shell_quote("LNG_ITEM_TRACE=" + trace.string()) + " " +
                                shell_quote("LNG_SCRIPT=wait:4;shot:" + shot + ";quit") + " " +
                                shell_quote(p.exe.string()) + " --launcher --data-dir " + shell_quote(data.string()) +
                                " --game " + shell_quote(game.string()) + " --disc " + shell_quote(disc.string()) +
                                " >" + shell_quote((p.dir / "out.txt").string()) + " 2>&1\n";
        testsupport::write_text(p.dir / "run.sh", cmd);
        platform::ProcessOptions o = p.run_options();
        o.timeout_ms = 90000;
        platform::run_process(
            testsupport::xvfb_run(p.dir.path(), "-screen 0 1920x1080x24", {"sh", (p.dir / "run.sh").string()}), o);
        std::set<std::string> names;
        std::istringstream in(testsupport::read_text(trace));
        for (std::string line; std::getline(in, line);) names.insert(line.substr(0, line.find(' ')));
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(p.dir / shot, std::string(keep) + "." + shot, fs::copy_options::overwrite_existing);
        return names;
    };
    const std::set<std::string> before = launcher("before.png");
    EXPECT_TRUE(before.count("native_none")) << testsupport::read_text(p.dir / "out.txt");
    EXPECT_FALSE(before.count("native_ready"));
    EXPECT_TRUE(fs::exists(p.dir / "before.png"));

    platform::ProcessOptions options = p.run_options();
    options.timeout_ms = 180000;
    const platform::ProcessResult first =
        platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--data-dir", data.string(), "--game",
                               game.string(), "--disc", disc.string()},
                              options);
    ASSERT_EQ(first.exit_code, 0) << first.output;

    const std::set<std::string> after = launcher("after.png");
    EXPECT_TRUE(after.count("native_ready")) << testsupport::read_text(p.dir / "out.txt");
    EXPECT_FALSE(after.count("native_none"));
    EXPECT_TRUE(fs::exists(p.dir / "after.png"));
}

}  // namespace
