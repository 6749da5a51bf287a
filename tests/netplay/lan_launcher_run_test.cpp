// Two real launchers under Xvfb, one per program folder, driven by LNG_SCRIPT: a LAN / Direct IP
// room on 127.0.0.1:7777 and a guest joining it, chat between them and the match they start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::shell_quote;

struct Launcher {
    testsupport::ProgramFolder folder{KESTRIVEL_PROGRAM};
    fs::path disc = folder.boot_disc("np.cue", "np_pads");
    fs::path game = folder.game_config("game.toml", "SLUS-00001", "players = 2\n");
    fs::path data = folder.dir / "data";

    // The shell lines that start the program in the background with the script; $pid_NAME holds it.
    std::string start(const std::string& name, const std::string& script, const std::vector<std::string>& env) const {
        fs::create_directories(data);
        fs::create_directories(folder.dir / "home");
        fs::create_directories(folder.dir / "run");
        std::string cmd = "(cd " + shell_quote(folder.dir.path().string()) + " && env";
        for (const std::string& e : folder.run_options().env) cmd += " " + shell_quote(e);
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " HOME=" + shell_quote((folder.dir / "home").string()) +
               " XDG_RUNTIME_DIR=" + shell_quote((folder.dir / "run").string()) +
               " SDL_AUDIODRIVER=dummy PSX_NET_LAN_BROADCAST=127.0.0.1 LNG_ITEM_TRACE=" +
               shell_quote((folder.dir / "trace.txt").string()) + " LNG_SCRIPT=" + shell_quote(script) + " " +
               shell_quote(folder.exe.string()) + " --data-dir " + shell_quote(data.string()) + " --game " +
               shell_quote(game.string()) + " --disc " + shell_quote(disc.string()) + " >" +
               shell_quote((folder.dir / "out.txt").string()) + " 2>" + shell_quote((folder.dir / "err.txt").string()) +
               ") &\npid_" + name + "=$!\n";
        return cmd;
    }
    std::string out() const { return testsupport::read_text(folder.dir / "out.txt"); }
    std::string err() const { return testsupport::read_text(folder.dir / "err.txt"); }
    std::string trace() const {
        return fs::exists(folder.dir / "trace.txt") ? testsupport::read_text(folder.dir / "trace.txt") : "";
    }
};

// Runs the shell text on its own Xvfb screen.
void run_x(const fs::path& dir, const std::string& body, int timeout_ms) {
    testsupport::write_text(dir / "pair.sh", body);
    platform::ProcessOptions o;
    o.timeout_ms = timeout_ms;
    platform::run_process({"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "sh", (dir / "pair.sh").string()}, o);
}

// The lines of an output that contain the marker, in order.
std::vector<std::string> lines_with(const std::string& output, const std::string& marker) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) out.push_back(line);
    return out;
}

std::string backspaces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "key:Backspace;";
    return s;
}

// Positions come from the launcher's item trace of the same pages at the same window size.
TEST(LanLauncherRun, HostAndGuestMeetChatAndStartAMatch) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    Launcher a, b;
    const std::string to_lan = "wait:30;view:netplay_mode;wait:10;click:234,260;wait:20;";
    const std::string name = "click:550,500;wait:5;text:%s;wait:5;click:573,550;wait:20;";
    auto named = [&](const char* who) {
        std::string s = name;
        s.replace(s.find("%s"), 2, who);
        return s;
    };
    // The launcher closes on PLAY in the middle of a wait; the window opened back from the match
    // finishes it and takes the picture of the room it returned to.
    const std::string script_a =
        to_lan + named("Ann") + "click:119,818;wait:20;click:625,481;key:End;" + backspaces(9) +
        "text:127.0.0.1;wait:5;click:546,609;wait:900;shot:a_room.png;click:971,818;wait:600;shot:a_back.png;wait:5;quit";
    const std::string script_b = "wait:300;" + to_lan + named("Bob") +
                                 "click:981,818;wait:20;click:531,625;wait:60;shot:b_room.png;click:846,745;wait:5;"
                                 "text:hello from Bob;wait:5;click:1040,745;wait:3000;quit";
    std::string sh = a.start(
        "a", script_a,
        {"PSX_EXIT_AFTER_MS=40000", "PSX_NET_TEST_INPUT_SEED=11", "PSX_HOST_REFRESH_HZ=60", "PSX_NET_LOBBY_TRACE=1"});
    sh += b.start(
        "b", script_b,
        {"PSX_EXIT_AFTER_MS=12000", "PSX_NET_TEST_INPUT_SEED=29", "PSX_HOST_REFRESH_HZ=60", "PSX_NET_LOBBY_TRACE=1"});
    sh += "wait $pid_a\nwait $pid_b\n";
    run_x(a.folder.dir.path(), sh, 150000);
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err();
    // KEEP_SHOT=prefix keeps the two pictures for a look.
    if (const char* keep = std::getenv("KEEP_SHOT"))
        for (const fs::path& shot :
             {a.folder.dir / "a_room.png", b.folder.dir / "b_room.png", a.folder.dir / "a_back.png"})
            if (fs::exists(shot))
                fs::copy_file(shot, std::string(keep) + "." + shot.filename().string(),
                              fs::copy_options::overwrite_existing);
    // Both rooms show two seats (the room's seat texts), and the chat line typed on B reached A.
    EXPECT_TRUE(fs::exists(a.folder.dir / "a_room.png")) << out_a;
    EXPECT_TRUE(fs::exists(b.folder.dir / "b_room.png")) << out_b;
    // B joined and was seated (its first UPDATEs), its chat request reached A and came back to it.
    EXPECT_NE(out_a.find("LAN trace: receive SARN3 JOIN"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("LAN trace: receive SARN5 UPDATE"), std::string::npos) << out_b;
    EXPECT_NE(out_a.find("LAN trace: receive SARN5 CHATREQ"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("LAN trace: receive SARN5 CHAT from"), std::string::npos) << out_b;
    EXPECT_NE(out_b.find("LAN trace: receive SARN1 START"), std::string::npos) << out_b;
    EXPECT_NE(out_a.find("kestrivel: LAN settled session BIOS = openbios"), std::string::npos) << out_a;
    EXPECT_NE(out_a.find("kestrivel: netplay session BIOS = OpenBIOS (match only; preference unchanged)"),
              std::string::npos)
        << out_a;
    EXPECT_NE(out_a.find("psx_netplay: started transport=lan slot=0"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("psx_netplay: started transport=lan slot=1"), std::string::npos) << out_b;
    const std::vector<std::string> dig_a = lines_with(out_a, "kestrivel: rb live dig local sim="),
                                   dig_b = lines_with(out_b, "kestrivel: rb live dig local sim=");
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 2u) << out_a << "\n----\n" << out_b;
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
    // B's game ends; A's match ends with it and A's launcher opens again, in the room.
    EXPECT_NE(out_a.find("kestrivel: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 returning to lobby"),
              std::string::npos)
        << out_a;
    EXPECT_TRUE(fs::exists(a.folder.dir / "a_back.png")) << out_a;
    EXPECT_NE(a.trace().find("view_7 "), std::string::npos) << a.trace();
    const std::string settings = testsupport::read_text(a.data / "settings.toml");
    EXPECT_NE(settings.find("player_name = \"Ann\""), std::string::npos) << settings;
}

}  // namespace
