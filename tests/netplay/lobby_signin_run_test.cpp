// The real launcher signs in silently with the secret an older run saved beside the program (with
// --data-dir it is carried into the data folder, the program's copy only read), against our lobby
// server's account endpoints on its own port; another server never costs it that sign-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_go_run.h"
#include "lobby_test_server.h"
#include "netplay/qnet/qnet_os.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

TEST(LobbySigninRun, TheNetplayPageSignsInWithTheSavedSecret) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    const fs::path disc = folder.boot_disc("np.cue", "np_pads");
    const fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");
    testsupport::write_text(folder.exe.parent_path() / "netplay_secret", "p7 s3cr3t\n");
    const fs::path home = folder.dir / "home", run = folder.dir / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    platform::ProcessOptions o = folder.run_options(
        {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60",
         "PSX_NET_LOBBY_URL=" + server.url(),
         "LNG_SCRIPT=wait:30;view:netplay_mode;wait:240;shot:" + (folder.dir / "mode.png").string() + ";quit"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    const platform::ProcessResult r = platform::run_process(
        testsupport::xvfb_run(folder.dir.path(), "-screen 0 1280x1024x24",
                              {folder.exe.string(), "--launcher", "--windowed", "--data-dir",
                               (folder.dir / "data").string(), "--game", game.string(), "--disc", disc.string()}),
        o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t working = r.output.find("netplay.account: state=1\n");
    const size_t signed_in = r.output.find("netplay.account: state=2\n");
    EXPECT_NE(working, std::string::npos) << r.output;
    EXPECT_NE(signed_in, std::string::npos) << r.output;
    EXPECT_LT(working, signed_in) << r.output;
    const std::string log = server.log();
    EXPECT_NE(log.find("{\"from\":\"http\",\"msg\":{\"path\":\"/auth/challenge\"}}"), std::string::npos) << log;
    EXPECT_NE(log.find("{\"from\":\"http\",\"msg\":{\"path\":\"/auth/session\"}}"), std::string::npos) << log;
    EXPECT_EQ(testsupport::read_text(folder.exe.parent_path() / "netplay_secret"), "p7 s3cr3t\n");
    EXPECT_TRUE(fs::exists(folder.dir / "data/netplay_secret"));
    if (const char* keep = std::getenv("KEEP_SHOT"))
        if (fs::exists(folder.dir / "mode.png"))
            fs::copy_file(folder.dir / "mode.png", std::string(keep) + ".mode.png",
                          fs::copy_options::overwrite_existing);

    // The program pointed at another lobby server, one that does not know the account: that server is
    // not asked about it, the player is not signed in there, and the sign-in saved for the first
    // server stays for it.
    const std::string saved = "p7 s3cr3t 127.0.0.1:" + std::to_string(server.port()) + "\n";
    testsupport::write_text(folder.dir / "data/netplay_secret", saved);
    LobbyTestServer other;
    ASSERT_GT(other.port(), 0);
    for (std::string& e : o.env)
        if (e.rfind("PSX_NET_LOBBY_URL=", 0) == 0) e = "PSX_NET_LOBBY_URL=" + other.url();
    const platform::ProcessResult again = platform::run_process(
        testsupport::xvfb_run(folder.dir.path(), "-screen 0 1280x1024x24",
                              {folder.exe.string(), "--launcher", "--windowed", "--data-dir",
                               (folder.dir / "data").string(), "--game", game.string(), "--disc", disc.string()}),
        o);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find("netplay.account: state=2\n"), std::string::npos) << again.output;
    EXPECT_EQ(other.log().find("/auth/"), std::string::npos) << other.log();
    EXPECT_EQ(testsupport::read_text(folder.dir / "data/netplay_secret"), saved);
    EXPECT_EQ(testsupport::read_text(folder.exe.parent_path() / "netplay_secret"), "p7 s3cr3t\n");
}

namespace {

// Every entry under folder (links not followed) with its size and a digest of its bytes.
std::map<std::string, std::string> manifest_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            out[rel] = "link " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            const std::string bytes = testsupport::read_text(it->path());
            out[rel] = std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
        } else {
            out[rel] = "folder";
        }
    }
    return out;
}

}  // namespace

// A whole session of an installed, read-only program with --data-dir, started from a working
// folder of its own: a .psxmod installed from the Mods page, a sign-in to the test lobby with the
// secret an older run left beside the program, a hosted LAN room, and a title with the overlay
// cache on, and a title whose code the first run captures and compiles and the second runs
// natively. Every file of it goes to the data folder; the program and working folders keep every
// byte and gain no entry.
TEST(LobbySigninRun, AWholeSessionOfAReadOnlyProgramKeepsToTheDataFolder) {
    for (const char* tool : {"xvfb-run", "xdotool", "python3"})
        if (!testsupport::on_path(tool)) GTEST_SKIP() << tool << " is not available";
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_AUTH_SECRETS");
    ASSERT_GT(server.port(), 0);
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    const fs::path& dir = folder.dir.path();
    const fs::path prog = dir / "prog", work = dir / "work", data = dir / "data", bin = dir / "bin";
    for (const fs::path& p : {prog, work, data, bin}) fs::create_directories(p);
    for (const char* name : {"kestrivel", "assets", "bios"}) fs::rename(dir / name, prog / name);
    fs::create_directories(prog / "mods");
    fs::create_directory_symlink(fs::path(KESTRIVEL_PROGRAM).parent_path() / "mods" / "bundled",
                                 prog / "mods" / "bundled");
    testsupport::write_text(prog / "netplay_secret", "p7 s3cr3t\n");
    // The LAN room below opens on a host port no other test process holds, not the usual 7777.
    fs::create_directories(data / "saves/netplay");
    testsupport::write_text(data / "saves/netplay/network settings",
                            "preferred_port=" + std::to_string(qnet_udp_find_free_port(44000, 200)) + "\n");
    const fs::path disc = folder.boot_disc("np.cue", "np_pads");
    const fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");
    const fs::path cached = folder.game_config("cached.toml", "SLUS-00001");
    {
        std::string text = testsupport::read_text(cached);
        text += "\n[runtime]\noverlay_cache = true\n";
        testsupport::write_text(cached, text);
    }
    // The package, and the file picker a player would use answering with it.
    const fs::path src = dir / "src", archive = dir / "mine.psxmod";
    fs::create_directories(src);
    testsupport::write_text(src / "manifest.toml", "format_version = 13\nid = \"mine\"\nversion = \"1.0.0\"\n"
                                                   "name = \"Mine\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\n"
                                                   "id = \"f\"\nname = \"Bright\"\ndefault_enabled = true\n");
    platform::ProcessOptions zip;
    zip.working_dir = src.string();
    ASSERT_EQ(platform::run_process({"python3", "-c",
                                     "import zipfile\nz = zipfile.ZipFile(" + testsupport::shell_quote(archive.string()) +
                                         ", 'w')\nz.write('manifest.toml')\nz.close()\n"},
                                    zip)
                  .exit_code,
              0);
    testsupport::write_text(bin / "zenity", "#!/bin/sh\necho " + testsupport::shell_quote(archive.string()) + "\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);

    const fs::perms w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const std::vector<fs::path> locked = {prog / "kestrivel", prog / "bios", prog / "mods", prog / "netplay_secret", prog};
    for (const fs::path& p : locked) fs::permissions(p, w, fs::perm_options::remove);
    const auto prog_before = manifest_of(prog), work_before = manifest_of(work);

    using testsupport::shell_quote;
    const std::string q_out = shell_quote((dir / "out.txt").string()), q_trace = shell_quote((dir / "trace.txt").string());
    std::string env = "env";
    for (const std::string& e : folder.run_options().env) env += " " + shell_quote(e);
    env += " HOME=" + shell_quote((dir / "home").string()) + " XDG_RUNTIME_DIR=" + shell_quote((dir / "run").string()) +
           " SDL_AUDIODRIVER=dummy PSX_HOST_REFRESH_HZ=60 PATH=" + shell_quote(bin.string()) + ":/usr/bin:/bin" +
           " PSX_NET_LOBBY_URL=" + shell_quote(server.url()) + " PSX_NET_LAN_BROADCAST=127.0.0.1 LNG_ITEM_TRACE=" +
           q_trace;
    const std::string launch = "cd " + shell_quote(work.string()) + " && " + env;
    const std::string program = shell_quote((prog / "kestrivel").string()) + " --launcher --windowed --data-dir " +
                                shell_quote(data.string()) + " --game " + shell_quote(game.string()) + " --disc " +
                                shell_quote(disc.string());
    const std::string done = shell_quote((dir / "mods.done").string());
    std::string lan = "wait:30;view:netplay_mode;wait:240;click:234,260;wait:20;click:119,818;wait:20;click:625,481;"
                      "key:End;";
    for (int i = 0; i < 9; ++i) lan += "key:Backspace;";
    lan += "text:127.0.0.1;wait:5;click:546,609;wait:600;quit";
    const std::string room = shell_quote((data / "netplay_lan_lobby.txt").string());
    const std::string sh =
        "mkdir -p " + shell_quote((dir / "home").string()) + " " + shell_quote((dir / "run").string()) + "; chmod 700 " +
        shell_quote((dir / "run").string()) + "\n(" + launch + " LNG_SCRIPT=" +
        shell_quote("view:mods;await:" + (dir / "mods.done").string() + ";quit") + " " + program + " >" + q_out +
        " 2>&1) &\np=$!\n"
        "for i in $(seq 600); do grep -q '^mod_install ' " + q_trace + " 2>/dev/null && break; sleep 0.05; done\n"
        "W=$(xdotool search --sync --name ' - Launcher$' | head -1); set -- $(grep '^mod_install ' " + q_trace +
        ")\nxdotool mousemove --window $W $(( $2 + $4 / 2 )) $(( $3 + $5 / 2 )) click 1\n"
        "for i in $(seq 600); do grep -q 'kestrivel: mods: ' " + q_out + " && break; sleep 0.05; done\ntouch " + done +
        "\nwait $p\n(" + launch + " LNG_SCRIPT=" + shell_quote(lan) + " " + program + " >>" + q_out +
        " 2>&1) &\np=$!\nwhile kill -0 $p 2>/dev/null; do [ -e " + room + " ] && touch " +
        shell_quote((dir / "room.seen").string()) + "; sleep 0.1; done\n";
    testsupport::write_text(dir / "session.sh", sh);
    platform::ProcessOptions o;
    o.timeout_ms = testsupport::scaled_ms(150000);
    platform::run_process(testsupport::xvfb_run(dir, "-screen 0 1920x1080x24", {"sh", (dir / "session.sh").string()}),
                          o);
    const std::string out = testsupport::read_text(dir / "out.txt");

    // The title with the overlay cache on, twice: the second run starts from the first's store, and
    // sweeps what a writer killed in the middle of a store write (a process that is gone) left.
    platform::ProcessOptions headless = folder.run_options({"PSX_EXIT_AFTER_MS=2000"});
    headless.working_dir = work.string();
    headless.timeout_ms = testsupport::scaled_ms(60000);
    const std::string gone = platform::run_process({"sh", "-c", "echo $$"}, platform::ProcessOptions{}).output;
    const fs::path store = data / "captures/SLUS-00001/overlay_captures.json";
    const fs::path left = store.string() + ".kestrivel-" + gone.substr(0, gone.find('\n')) + "-7.tmp";
    const fs::path left_history =
        store.string() + ".d/x.json.kestrivel-" + gone.substr(0, gone.find('\n')) + ".tmp";
    std::string cache_runs;
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            testsupport::write_text(left, "half a store");
            testsupport::write_text(left_history, "half a copy");
        }
        cache_runs += platform::run_process({(prog / "kestrivel").string(), "--headless", "--no-launcher", "--data-dir",
                                             data.string(), "--game", cached.string(), "--disc", disc.string()},
                                            headless)
                          .output;
    }

    // A title whose code the first run captures and has shardc compile, and whose second run runs
    // that code natively, from the data folder alone.
    const fs::path hooks_disc = folder.boot_disc("native.iso", "title_hooks", "SLUS_000.02");
    const fs::path native_game = dir / "native.toml";
    folder.game_config("native.toml", "SLUS-00002",
                       "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" +
                           platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) + " --game " +
                           platform::text_shell_quote(native_game.string()) + "\"\n");
    folder.exe = prog / "kestrivel";
    uint64_t native_calls[2] = {0, 0};
    std::string native_runs[2];
    for (int run = 0; run < 2; ++run) {
        testsupport::GuestGoRun program(folder, native_game, hooks_disc, {}, work);
        const bool went = program.listening() && program.wait_ready() && program.go_and_wait_done();
        if (went && run == 0) program.compile_captured(data / "captures/SLUS-00002/overlay_captures.json");
        native_runs[run] = program.finish().output;
        EXPECT_TRUE(went) << native_runs[run];
        const nlohmann::json report =
            nlohmann::json::parse(testsupport::read_text(data / "psx_last_run_report.json"), nullptr, false);
        if (report.is_object() && report.contains("overlay_loader"))
            native_calls[run] = report["overlay_loader"].value("disp_native", uint64_t(0));
    }

    for (const fs::path& p : locked) fs::permissions(p, w, fs::perm_options::add);
    // The second run starts from the shards the first left in the data folder, and runs them.
    const std::string shards = "kestrivel: shard cache " + (data / "cache").string() + " (";
    EXPECT_NE(native_runs[1].find(shards), std::string::npos) << native_runs[1];
    EXPECT_EQ(native_runs[1].find(shards + "0 manifest"), std::string::npos) << native_runs[1];
    EXPECT_GT(native_calls[1], 0u) << native_runs[1];
    EXPECT_NE(out.find("kestrivel: mods: installed mine 1.0.0 from " + archive.string()), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(data / "mods/installed/mine/1.0.0/manifest.toml"));
    // Its feature on by default for every game is named, not switched on unseen.
    EXPECT_NE(out.find("kestrivel: mods: mine 1.0.0 turns on Bright for every game\n"), std::string::npos) << out;
    EXPECT_NE(out.find("netplay.account: state=2\n"), std::string::npos) << out;
    EXPECT_NE(testsupport::read_text(data / "netplay_secret").find("p7 s3cr3t"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "room.seen")) << out;
    EXPECT_TRUE(fs::exists(store)) << cache_runs;
    EXPECT_FALSE(fs::exists(left)) << cache_runs;
    EXPECT_FALSE(fs::exists(left_history)) << cache_runs;
    EXPECT_NE(cache_runs.find("removed 1 temporary file(s) of an interrupted capture write from " +
                              store.parent_path().string()),
              std::string::npos)
        << cache_runs;
    EXPECT_NE(cache_runs.find("additive overlay capture store = " + store.string()), std::string::npos) << cache_runs;
    EXPECT_EQ(manifest_of(prog), prog_before);
    EXPECT_EQ(manifest_of(work), work_before);
}
