// Two real launchers under Xvfb, one per program folder, driven by LNG_SCRIPT: a LAN / Direct IP
// room on 127.0.0.1 at a free port that both launchers' scans ask alone (saved as the host's port), a
// guest finding it in the list and joining it by address, chat between
// them and the match they start; names saved in one run seating the players of the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "debug_client.h"
#include "launcher_run_support.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::backspaces;
using launcher_run::ever_traced;
using launcher_run::Launcher;
using launcher_run::lines_with;
using launcher_run::run_x;
using launcher_run::trace_rect;

// Each game logs the digest of every 32nd tick it plays.
constexpr char kDigestLine[] = "kestrivel: rb live dig local sim=";

// What a game's debug server answered while the match ran.
struct MatchAnswers {
    std::string status;
    long frame = -1;
};

// Polls a debug port until the game answers netplay_status as an active match some ticks in. The
// run ends the match once both games logged their second digest, so the poll takes the match well
// before that rather than in its last few ticks.
void poll_match(int port, MatchAnswers* got, const std::atomic<bool>* done) {
    while (!*done && got->status.empty()) {
        const std::string status = debugclient::request_first(port, R"({"cmd":"netplay_status","id":1})", 500);
        if (status.find("\"active\":1") != std::string::npos && debugclient::int_field(status, "tick") > 4) {
            got->status = status;
            got->frame = debugclient::int_field(debugclient::request_first(port, R"({"cmd":"frame","id":2})", 500),
                                                "frame");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Positions come from the launcher's item trace of the same pages at the same window size.
TEST(LanLauncherRun, HostAndGuestMeetChatAndStartAMatch) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    Launcher a, b;
    // Both games negotiate content and both players have the same mod enabled: A's room offers its plan.
    for (Launcher* l : {&a, &b}) {
        l->folder.game_config("game.toml", "SLUS-00001", "players = 2\n[netplay]\ncontent_negotiation = true\n");
        fs::create_directories(l->folder.dir / "mods/installed/np.mark/1.0.0");
        testsupport::write_text(l->folder.dir / "mods/installed/np.mark/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"np.mark\"\nversion = \"1.0.0\"\nname = \"Mark\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"on\"\nname = \"On\"\n"
                                "default_enabled = true\n");
    }
    const std::string to_lan = "wait:30;view:netplay_mode;wait:10;click:234,260;wait:20;";
    const std::string name = "click:550,500;wait:5;text:%s;wait:5;click:573,550;wait:20;";
    auto named = [&](const char* who) {
        std::string s = name;
        s.replace(s.find("%s"), 2, who);
        return s;
    };
    // Under load the two launchers' frames drift apart: besides their waits they keep step through
    // files the shell below makes when the other has got there (A's room is up, B's chat line
    // reached A).
    const std::string room_up = (a.folder.dir / "room.up").string(), chatted = (a.folder.dir / "chatted").string();
    // A opens Host Lobby once (its name becomes "Ann's Lobby") and cancels, renames itself "Anna"
    // (the default room name follows), then hosts on 127.0.0.1 at its port and presses PLAY once B has
    // chatted. The launcher closes on PLAY in the middle of a wait; the window opened back from the
    // match finishes it and takes the picture of the room it returned to.
    const std::string script_a =
        to_lan + named("Ann") + "click:119,818;wait:20;click:395,609;wait:10;" +
        "click:875,47;wait:20;click:538,500;key:End;text:a;wait:5;click:573,550;wait:20;" +
        "click:119,818;wait:20;click:625,481;key:End;" + backspaces(9) + "text:127.0.0.1;wait:5;click:546,609;wait:900;" +
        "await:" + chatted + ";wait:60;shot:a_room.png;click:971,818;wait:600;shot:a_back.png;wait:5;quit";
    // Once A's room is up, B sees it in the list, asks a port nobody answers on by address first,
    // then A's (the field shows 7777 at first).
    const int room_port = launcher_run::private_lan_room(a, b);
    ASSERT_NE(room_port, 0) << "no UDP port is free";
    const std::string silent = std::to_string(launcher_run::free_udp_port()), room = std::to_string(room_port);
    const std::string script_b =
        "await:" + room_up + ";wait:300;" + to_lan + named("Bob") +
        "wait:60;shot:b_list.png;click:981,818;wait:20;click:405,507;key:End;" + backspaces(4) + "text:" + silent +
        ";wait:5;click:531,625;wait:90;shot:b_refused.png;click:405,507;key:End;" + backspaces(int(silent.size())) +
        "text:" + room + ";wait:5;click:531,669;wait:60;shot:b_room.png;click:846,745;"
        "wait:5;text:hello from Bob;wait:5;click:1040,745;wait:3000;quit";
    const int port_a = debugclient::free_port(), port_b = debugclient::free_port();
    const std::vector<std::string> env{"PSX_HOST_REFRESH_HZ=60", "PSX_NET_LOBBY_TRACE=1",
                                       "PSX_NET_LAN_BROADCAST=127.0.0.1", "PSX_DEBUG_SERVER=1"};
    std::vector<std::string> env_a = env, env_b = env;
    // B's game is stopped once both games have logged two digests (the shell below), however slowly a
    // loaded machine plays its ticks; the exit timers only bound a match that never gets there.
    const std::string exit_after = "PSX_EXIT_AFTER_MS=" + std::to_string(testsupport::scaled_ms(90000));
    env_a.insert(env_a.end(), {exit_after, "PSX_NET_TEST_INPUT_SEED=11"});
    env_b.insert(env_b.end(), {exit_after, "PSX_NET_TEST_INPUT_SEED=29"});
    std::string sh = a.start("a", script_a, env_a, "", {"--debug-port", std::to_string(port_a)});
    sh += b.start("b", script_b, env_b, "", {"--debug-port", std::to_string(port_b)});
    // A's room file lives while the room does (leaving removes it): its first line is read meanwhile.
    const fs::path room_file = a.data / "netplay_lan_lobby.txt",
                   room_names = a.folder.dir / "room_names.txt", room_caps = a.folder.dir / "room_caps.txt",
                   room_modes = a.folder.dir / "room_modes.txt";
    sh += "while kill -0 $pid_b 2>/dev/null; do\n" + b.sample("lobby_latency_") + b.sample("join_direct_status") +
          "[ -e " + testsupport::shell_quote(room_file.string()) + " ] && touch " + testsupport::shell_quote(room_up) +
          "\ngrep -qs 'LAN trace: receive SARN5 CHATREQ' " +
          testsupport::shell_quote((a.folder.dir / "out.txt").string()) + " " +
          testsupport::shell_quote((a.folder.dir / "err.txt").string()) + " && touch " +
          testsupport::shell_quote(chatted) + "\n" + "head -n 1 " + testsupport::shell_quote(room_file.string()) +
          " >>" + testsupport::shell_quote(room_names.string()) + " 2>/dev/null\ngrep -h mod_plan_fp " +
          testsupport::shell_quote(room_file.string()) + " >>" + testsupport::shell_quote(room_caps.string()) +
          " 2>/dev/null\nstat -c %a " + testsupport::shell_quote(room_file.string()) + " >>" +
          testsupport::shell_quote(room_modes.string()) + " 2>/dev/null\n[ -z \"$ended\" ] && " +
          a.logged(kDigestLine, 2) + " && " + b.logged(kDigestLine, 2) +
          " && { kill -TERM $pid_b 2>/dev/null; ended=1; }\nsleep 0.1\ndone\nwait $pid_a\nwait $pid_b\n";
    std::atomic<bool> done{false};
    MatchAnswers match_a, match_b;
    std::thread pair([&] {
        run_x(a.folder.dir.path(), sh, 150000);
        done = true;
    });
    std::thread watch_b([&] { poll_match(port_b, &match_b, &done); });
    poll_match(port_a, &match_a, &done);
    watch_b.join();
    pair.join();
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err(), samples_b = b.samples();
    for (const char* shot : {"a_room.png", "a_back.png"}) a.keep(shot);
    for (const char* shot : {"b_list.png", "b_refused.png", "b_room.png"}) b.keep(shot);
    // B's list showed A's room with the scan's estimate ("~N ms", muted) before it joined by address.
    EXPECT_TRUE(ever_traced(samples_b, "lobby_latency_estimated_0", true)) << samples_b;
    // The silent port got no answer: the two-line status of the Join Direct modal (the picture shows the text).
    const std::vector<std::string> status = lines_with(samples_b, "join_direct_status ");
    ASSERT_FALSE(status.empty()) << samples_b;
    const std::vector<int> rect = trace_rect(status.front(), "join_direct_status");
    EXPECT_GT(rect[3], 30) << status.front();
    EXPECT_LE(rect[2], 470) << status.front();
    EXPECT_TRUE(fs::exists(b.folder.dir / "b_refused.png")) << out_b;
    // Both rooms show two seats (the room's seat texts), and the chat line typed on B reached A.
    EXPECT_TRUE(fs::exists(a.folder.dir / "a_room.png")) << out_a;
    EXPECT_TRUE(fs::exists(b.folder.dir / "b_room.png")) << out_b;
    // B joined and was seated (its first UPDATEs), its chat request reached A and came back to it.
    EXPECT_NE(out_a.find("LAN trace: receive SARN3 JOIN"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("LAN trace: receive SARN5 UPDATE"), std::string::npos) << out_b;
    EXPECT_NE(out_a.find("LAN trace: receive SARN5 CHATREQ"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("LAN trace: receive SARN5 CHAT from"), std::string::npos) << out_b;
    EXPECT_NE(out_b.find("LAN trace: receive SARN6 START"), std::string::npos) << out_b;
    // The room's match settings carried A's mod plan: the package, its enabled feature and the fingerprint.
    const std::string caps = fs::exists(room_caps) ? testsupport::read_text(room_caps) : "";
    EXPECT_NE(caps.find(R"({"id":"np.mark","ver":"1.0.0","name":"Mark","feats":"on")"), std::string::npos) << caps;
    const size_t fp = caps.find(R"("mod_plan_fp":")");
    ASSERT_NE(fp, std::string::npos) << caps;
    EXPECT_EQ(caps.find('"', fp + 15), fp + 15 + 64) << caps;
    // The room file may hold a password: only its owner ever reads it.
    const std::string modes = fs::exists(room_modes) ? testsupport::read_text(room_modes) : "";
    EXPECT_FALSE(modes.empty());
    std::istringstream mode_lines(modes);
    for (std::string mode; std::getline(mode_lines, mode);) EXPECT_EQ(mode, "600");
    EXPECT_NE(out_a.find("kestrivel: LAN settled session BIOS = openbios"), std::string::npos) << out_a;
    EXPECT_NE(out_a.find("kestrivel: netplay session BIOS = OpenBIOS (match only; preference unchanged)"),
              std::string::npos)
        << out_a;
    EXPECT_NE(out_a.find("psx_netplay: started transport=lan slot=0"), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("psx_netplay: started transport=lan slot=1"), std::string::npos) << out_b;
    // Both games answered their debug servers during the match.
    for (const MatchAnswers* m : {&match_a, &match_b}) {
        EXPECT_NE(m->status.find("\"players\":2"), std::string::npos) << m->status;
        EXPECT_GT(m->frame, 0) << m->status;
    }
    const std::vector<std::string> dig_a = lines_with(out_a, kDigestLine), dig_b = lines_with(out_b, kDigestLine);
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 2u) << out_a << "\n----\n" << out_b;
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
    // B's game ends; A's match ends with it and A's launcher opens again, in the room.
    EXPECT_NE(out_a.find("kestrivel: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 returning to lobby"),
              std::string::npos)
        << out_a;
    EXPECT_TRUE(fs::exists(a.folder.dir / "a_back.png")) << out_a;
    EXPECT_NE(a.trace().find("view_7 "), std::string::npos) << a.trace();
    // B's game ended without coming back to the room: its seat is held, not ready, so PLAY waits.
    EXPECT_EQ(launcher_run::trace_enabled(a.trace(), "lobby_play"), 0) << a.trace();
    // The rename carried the default room name along, and the name was kept.
    const std::string names = fs::exists(room_names) ? testsupport::read_text(room_names) : "";
    EXPECT_NE(names.find("Anna's Lobby\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("Ann's Lobby"), std::string::npos) << names;
    const std::string settings = testsupport::read_text(a.data / "settings.toml");
    EXPECT_NE(settings.find("player_name = \"Anna\""), std::string::npos) << settings;
}

}  // namespace

namespace {

// The window of the process as the X server holds it, raised above the other one first (they lie
// on top of each other), written as a PNG (shell lines).
std::string grab_window(const std::string& pid_var, const fs::path& file) {
    return "wid=$(xdotool search --pid $" + pid_var + " 2>/dev/null | tail -n 1); [ -n \"$wid\" ] && " +
           "xdotool windowraise $wid && sleep 0.5 && " + testsupport::shell_quote(KESTRIVEL_WINDOW_TOOL) +
           " shot $wid " + testsupport::shell_quote(file.string()) + "\n";
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    explicit Picture(const fs::path& file) {
        int n = 0;
        if (unsigned char* px = stbi_load(file.c_str(), &w, &h, &n, 3)) {
            rgb.assign(px, px + size_t(w) * size_t(h) * 3);
            stbi_image_free(px);
        }
    }
    // The pixels of a rectangle, row by row (empty when it does not lie inside).
    std::vector<unsigned char> area(const std::vector<int>& r) const {
        std::vector<unsigned char> out;
        if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] + r[2] > w || r[1] + r[3] > h) return out;
        for (int y = r[1]; y < r[1] + r[3]; ++y)
            out.insert(out.end(), rgb.begin() + (size_t(y) * size_t(w) + size_t(r[0])) * 3,
                       rgb.begin() + (size_t(y) * size_t(w) + size_t(r[0] + r[2])) * 3);
        return out;
    }
};

// Each player types a name once; in the next run, with nothing typed, A hosts a LAN room and B joins
// it from its list a while later: the room carries both saved names and both windows show them in
// the same seat table.
TEST(LanLauncherRun, NamesSavedOnceAreTheSeatNamesAfterARestart) {
    if (!testsupport::on_path("xvfb-run") || !testsupport::on_path("xdotool"))
        GTEST_SKIP() << "xvfb-run or xdotool is not available";
    Launcher a, b;
    const std::string to_lan = "wait:30;view:netplay_mode;wait:10;click:234,260;wait:20;";
    // The name prompt opens by itself on the first visit.
    auto name_once = [&](const char* who) {
        return to_lan + "click:550,500;wait:5;text:" + who + ";wait:5;click:573,550;wait:20;quit";
    };
    const std::vector<std::string> env{"PSX_HOST_REFRESH_HZ=60", "PSX_NET_LOBBY_TRACE=1",
                                       "PSX_NET_LAN_BROADCAST=127.0.0.1"};
    run_x(a.folder.dir.path(),
          a.start("a", name_once("Anna"), env) + b.start("b", name_once("Bert"), env) + "wait $pid_a\nwait $pid_b\n",
          60000);
    ASSERT_NE(testsupport::read_text(a.data / "settings.toml").find("player_name = \"Anna\""), std::string::npos);
    ASSERT_NE(testsupport::read_text(b.data / "settings.toml").find("player_name = \"Bert\""), std::string::npos);

    const fs::path room_file = a.data / "netplay_lan_lobby.txt";
    const int room_port = launcher_run::private_lan_room(a, b);
    ASSERT_NE(room_port, 0) << "no UDP port is free";
    const std::string room_up = (a.folder.dir / "room.up").string(), grabbed = (a.folder.dir / "grabbed").string();
    const std::string script_a = to_lan + "click:119,818;wait:20;click:625,481;key:End;" + backspaces(9) +
                                 "text:127.0.0.1;wait:5;click:546,609;wait:60;await:" + grabbed + ";quit";
    // B stays on the list well past the 8 s a LAN row lives without an answer, then joins from it:
    // the page kept scanning, so the row is still there.
    const std::string script_b =
        "await:" + room_up + ";" + to_lan + "wait:720;click:1035,173;wait:60;await:" + grabbed + ";quit";
    std::string sh = a.start("a", script_a, env) + b.start("b", script_b, env);
    // Once both windows show the two seats, each is grabbed from the X server.
    const fs::path shot_a = a.folder.dir / "a_seats.png", shot_b = b.folder.dir / "b_seats.png",
                   names = a.folder.dir / "room_names.txt";
    const std::string seated = "grep -qs '^lobby_seat_name_1 ' ";
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n[ -e " +
          testsupport::shell_quote(room_file.string()) + " ] && touch " + testsupport::shell_quote(room_up) + "\ncp " +
          testsupport::shell_quote(room_file.string()) + " " + testsupport::shell_quote(names.string()) +
          " 2>/dev/null\n[ ! -e " + testsupport::shell_quote(grabbed) + " ] && " + seated +
          testsupport::shell_quote((a.folder.dir / "trace.txt").string()) + " && " + seated +
          testsupport::shell_quote((b.folder.dir / "trace.txt").string()) + " && { sleep 1\n" +
          grab_window("pid_a", shot_a) + grab_window("pid_b", shot_b) + "touch " + testsupport::shell_quote(grabbed) +
          "; }\nsleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 90000);
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err();
    a.keep("a_seats.png");
    b.keep("b_seats.png");
    // Nobody typed a name in this run: the room file names the host and its guest as they saved.
    const std::string room = fs::exists(names) ? testsupport::read_text(names) : "";
    EXPECT_NE(room.find("Anna"), std::string::npos) << room << out_a;
    EXPECT_NE(room.find("Bert"), std::string::npos) << room << out_b;
    EXPECT_EQ(room.find("Host\n"), std::string::npos) << room;
    EXPECT_EQ(room.find("Player\n"), std::string::npos) << room;
    // Both windows draw the same two names in the same places.
    const Picture pa(shot_a), pb(shot_b);
    ASSERT_GT(pa.w, 0) << out_a;
    ASSERT_GT(pb.w, 0) << out_b;
    for (const char* seat : {"lobby_seat_name_0", "lobby_seat_name_1"}) {
        const std::vector<int> ra = trace_rect(a.trace(), seat), rb = trace_rect(b.trace(), seat);
        EXPECT_EQ(ra, rb) << seat;
        const std::vector<unsigned char> ca = pa.area(ra), cb = pb.area(rb);
        ASSERT_FALSE(ca.empty()) << seat;
        EXPECT_TRUE(ca == cb) << seat;
    }
}

}  // namespace

namespace {

// A player's saved settings: the name (so no prompt opens) and how the console boots.
void save_player(const Launcher& l, const char* name, bool bios_hle, bool fast_boot) {
    std::filesystem::create_directories(l.data);
    testsupport::write_text(l.data / "settings.toml",
                            std::string("settings_format = 2\n\n[video]\nbios_hle = ") + (bios_hle ? "true" : "false") +
                                "\nfast_boot = " + (fast_boot ? "true" : "false") + "\n\n[netplay]\nplayer_name = \"" +
                                name + "\"\n");
}

}  // namespace

// A hosts a LAN room (BIOS served by the host, the real intro), B has saved the other way round and
// joins from the list; A presses PLAY. B's game boots A's way and says so once, A's says nothing, both
// consoles report the same boot and their games agree.
TEST(LanLauncherRun, AGuestWhoseBootSettingsDifferBootsTheHostsWay) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    Launcher a, b;
    for (Launcher* l : {&a, &b})
        l->folder.game_config("game.toml", "SLUS-00001", "players = 2\n[netplay]\ncontent_negotiation = true\n");
    save_player(a, "Anna", true, false);
    save_player(b, "Bert", false, true);
    const int room_port = launcher_run::private_lan_room(a, b);
    ASSERT_NE(room_port, 0) << "no UDP port is free";
    const std::string to_lan = "wait:30;view:netplay_mode;wait:10;click:234,260;wait:20;";
    const std::string room_up = (a.folder.dir / "room.up").string(), seated = (a.folder.dir / "seated").string();
    // The launcher closes on PLAY in the middle of a wait; the window opened back after the match ends it.
    const std::string script_a = to_lan + "click:119,818;wait:20;click:625,481;key:End;" + backspaces(9) +
                                 "text:127.0.0.1;wait:5;click:546,609;wait:60;await:" + seated +
                                 ";wait:30;click:971,818;wait:300;quit";
    const std::string script_b = "await:" + room_up + ";" + to_lan + "wait:120;click:1035,173;wait:3000;quit";
    std::vector<std::string> env_a{"PSX_HOST_REFRESH_HZ=60", "PSX_NET_LOBBY_TRACE=1", "PSX_NET_LAN_BROADCAST=127.0.0.1",
                                   "PSX_EXIT_AFTER_MS=" + std::to_string(testsupport::scaled_ms(100000))};
    std::vector<std::string> env_b = env_a;
    env_a.push_back("PSX_NET_TEST_INPUT_SEED=11");
    env_b.push_back("PSX_NET_TEST_INPUT_SEED=29");
    std::string sh = a.start("a", script_a, env_a) + b.start("b", script_b, env_b);
    const fs::path room_file = a.data / "netplay_lan_lobby.txt";
    // B's game is stopped once both games logged two digests; A's match ends with it.
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n[ -e " +
          testsupport::shell_quote(room_file.string()) + " ] && touch " + testsupport::shell_quote(room_up) +
          "\ngrep -qs '^lobby_seat_name_1 ' " + testsupport::shell_quote((a.folder.dir / "trace.txt").string()) +
          " && touch " + testsupport::shell_quote(seated) + "\n[ -z \"$ended\" ] && " + a.logged(kDigestLine, 2) +
          " && " + b.logged(kDigestLine, 2) + " && { kill -TERM $pid_b 2>/dev/null; ended=1; }\nsleep 0.1\ndone\n";
    run_x(a.folder.dir.path(), sh, 150000);
    const std::string out_a = a.out() + a.err(), out_b = b.out() + b.err();
    ASSERT_NE(out_b.find("psx_netplay: started transport=lan slot=1"), std::string::npos) << out_a << "\n----\n"
                                                                                          << out_b;
    const std::string sentence = "Netplay: this match uses the game's own BIOS setting.";
    EXPECT_EQ(lines_with(out_b, sentence).size(), 1u) << out_b;
    EXPECT_TRUE(lines_with(out_a, sentence).empty()) << out_a;
    // The boot each console chose for the match, the last one it reported.
    const std::vector<std::string> boot_a = lines_with(out_a, "bios_backend="), boot_b = lines_with(out_b, "bios_backend=");
    ASSERT_FALSE(boot_a.empty()) << out_a;
    ASSERT_FALSE(boot_b.empty()) << out_b;
    const auto tail = [](const std::string& l) { return l.substr(l.find("bios_backend=")); };
    EXPECT_EQ(tail(boot_a.back()), tail(boot_b.back()));
    const std::vector<std::string> dig_a = lines_with(out_a, kDigestLine), dig_b = lines_with(out_b, kDigestLine);
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 2u) << out_a << "\n----\n" << out_b;
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
}
