// The game menu (F1), the save-state menu (F7) and disc changes in the real program, on a two-disc
// set of frame_bars discs (serials SLUS-00001 and SLUS-00002) listed in a game configuration: once
// headless over the debug port, once in a window under Xvfb driven with xdotool.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "program_folder.h"
#include "psx/disc_digest.h"
#include "psx/sha256_file.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using debugclient::request_first;

namespace {

using testsupport::on_path;

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

Rgb load_rgb(const fs::path& path) {
    Rgb img;
    int n = 0;
    unsigned char* data = stbi_load(path.string().c_str(), &img.w, &img.h, &n, 3);
    if (data) img.px.assign(data, data + size_t(img.w) * size_t(img.h) * 3);
    stbi_image_free(data);
    return img;
}

// Two discs of one title and the configuration that lists them with their serials.
struct TwoDiscSet : testsupport::ProgramFolder {
    fs::path disc1, disc2, game, data;
    TwoDiscSet()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc1(boot_disc("d1.cue", "frame_bars", "SLUS_000.01")),
          disc2(boot_disc("d2.cue", "frame_bars", "SLUS_000.02")),
          game(game_config("game.toml", "SLUS-00001",
                           "discs = [\"d1.cue\", \"d2.cue\"]\ndisc_serials = [\"SLUS-00001\", \"SLUS-00002\"]")),
          data(dir / "data") {
        fs::create_directories(data);
    }
    std::vector<std::string> argv(std::vector<std::string> front) const {
        front.insert(front.begin(), exe.string());
        for (const std::string& a : {std::string("--no-launcher"), std::string("--data-dir"), data.string(),
                                     std::string("--game"), game.string(), std::string("--disc"), disc1.string()})
            front.push_back(a);
        return front;
    }
};

std::string menu(int port, const std::string& op, int button = -1) {
    std::string line = "{\"cmd\":\"runtime_menu\",\"id\":1,\"op\":\"" + op + "\"";
    if (button >= 0) line += ",\"button\":" + std::to_string(button);
    return request_first(port, line + "}");
}

std::string osd_message(int port) {
    const std::string r = request_first(port, R"({"cmd":"menu_host","id":2})");
    const size_t at = r.find("\"osd_message\":\"");
    return at == std::string::npos ? r : r.substr(at + 15, r.find('"', at + 15) - at - 15);
}

// The on-screen message once it reads `want` (a request finishes on the emulation thread a little
// after the key), or the last one seen after 20 seconds.
std::string osd_message_soon(int port, const std::string& want) {
    std::string seen;
    testsupport::wait_until(
        [&] {
            seen = osd_message(port);
            return seen == want;
        },
        20);
    return seen;
}

long frame(int port) { return debugclient::int_field(request_first(port, R"({"cmd":"frame","id":3})"), "frame"); }

std::string last_tray_event(int port) {
    const std::string log = request_first(port, R"({"cmd":"disc_tray_log","id":4})");
    const size_t at = log.rfind("{\"seq\"");
    return at == std::string::npos ? log : log.substr(at);
}

TEST(GameMenuRun, HeadlessMenuFreezesTheGuestAndChangesTheDisc) {
    TwoDiscSet set;
    platform::ProcessOptions o = set.run_options({"PSX_DEBUG_SERVER=1", "HOME=" + (set.dir / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(set.argv({"--headless"}), o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    const std::string opened = menu(port, "open");
    EXPECT_NE(opened.find("\"open\":true,\"selected\":1,\"mounted\":1,"), std::string::npos) << opened;
    // The debug server keeps answering from the menu's loop (entered within the frame after the
    // request) while the guest stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long f1 = frame(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(frame(port), f1);
    EXPECT_NE(menu(port, "input", 7).find("\"open\":true"), std::string::npos);
    // Disc > Selected disc 2 > Insert disc and resume.
    for (int b : {6, 5, 3}) menu(port, "input", b);
    EXPECT_NE(menu(port, "status").find("\"selected\":2,\"mounted\":1,"), std::string::npos);
    const std::string inserted = menu(port, "input", 6);
    EXPECT_NE(inserted.find("\"open\":false,\"selected\":2,\"mounted\":2,"), std::string::npos) << inserted;
    const std::string event = last_tray_event(port);
    EXPECT_NE(event.find("\"origin\":\"menu\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\""),
              std::string::npos)
        << event;
    EXPECT_EQ(osd_message_soon(port, "Disc 2 inserted"), "Disc 2 inserted");
    const std::string settings = testsupport::read_text(set.data / "settings.toml");
    EXPECT_NE(settings.find("[disc]\npath = \"" + set.disc2.string() + "\"\nselected = 2\n"), std::string::npos)
        << settings;
    EXPECT_TRUE(testsupport::wait_until([&] { return frame(port) > f1; }, 20))
        << "the guest runs again once the menu is closed";

    // Disc 1's track file is gone: the menu stays open and says why, and disc 2 stays in and plays.
    fs::remove(set.dir / "d1.bin");
    menu(port, "open");
    for (int b : {6, 4, 3}) menu(port, "input", b);
    const std::string failed = menu(port, "input", 6);
    EXPECT_NE(failed.find("\"open\":true,\"selected\":1,\"mounted\":2,"), std::string::npos) << failed;
    EXPECT_NE(failed.find("\"status\":\"Disc 1 did not open. Disc 2 stays in.\""), std::string::npos) << failed;
    EXPECT_NE(last_tray_event(port).find("\"from\":2,\"to\":2,\"result\":\"open_failed\""), std::string::npos)
        << last_tray_event(port);
    EXPECT_NE(menu(port, "input", 0).find("\"open\":false"), std::string::npos);
    const long resumed = frame(port);
    EXPECT_TRUE(testsupport::wait_until([&] { return frame(port) > resumed + 30; }, 20));
    run.finish();
}

// Waits until the save-state engine finished the request made after generation `before`.
bool state_done(int port, long before) {
    for (int i = 0; i < 400; ++i) {
        const std::string r = request_first(port, R"({"cmd":"savestate_status","id":5})");
        if (debugclient::int_field(r, "generation") > before && debugclient::int_field(r, "pending") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

long state_generation(int port) {
    return debugclient::int_field(request_first(port, R"({"cmd":"savestate_status","id":5})"), "generation");
}

// A state of disc 1 loaded while disc 2 is in: disc 1 comes back for it; with disc 1's image gone
// the load is refused and disc 2 stays.
TEST(GameMenuRun, LoadingAStateOfAnotherDiscRemountsIt) {
    TwoDiscSet set;
    platform::ProcessOptions o = set.run_options({"PSX_DEBUG_SERVER=1", "HOME=" + (set.dir / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(set.argv({"--headless"}), o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    long g = state_generation(port);
    EXPECT_NE(request_first(port, R"({"cmd":"savestate","id":6,"op":"save","slot":0})").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(state_done(port, g));
    auto insert_disc2 = [&] {
        menu(port, "open");
        request_first(port, R"({"cmd":"runtime_menu","id":7,"op":"select","n":2})");
        return menu(port, "insert");
    };
    EXPECT_NE(insert_disc2().find("\"mounted\":2,"), std::string::npos);
    request_first(port, R"({"cmd":"savestate","id":8,"op":"load","slot":0})");
    EXPECT_TRUE(
        testsupport::wait_until([&] { return menu(port, "status").find("\"mounted\":1,") != std::string::npos; }, 20));

    EXPECT_NE(insert_disc2().find("\"mounted\":2,"), std::string::npos);
    fs::create_directory(set.dir / "moved");
    for (const char* name : {"d1.cue", "d1.bin"}) fs::rename(set.dir / name, set.dir / "moved" / name);
    request_first(port, R"({"cmd":"savestate","id":9,"op":"load","slot":0})");
    std::string told;
    testsupport::wait_until(
        [&] {
            told = osd_message(port);
            return told.rfind("Slot 1 needs", 0) == 0;
        },
        20);
    EXPECT_EQ(told, "Slot 1 needs disc 1: its image (SLUS-00001) was not found") << told;
    EXPECT_NE(menu(port, "status").find("\"mounted\":2,"), std::string::npos);
    const platform::ProcessResult& r = run.finish();
    EXPECT_NE(r.output.find("kestrivel: disc 1 mounted for a save state (" + set.disc1.string() + ")\n"),
              std::string::npos)
        << r.output;
}

std::string hex(const uint8_t d[32]) {
    char text[65];
    for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return std::string(text, 64);
}

std::string sha256_of(const fs::path& p) {
    uint8_t d[32] = {};
    EXPECT_EQ(psx_sha256_file(p.string(), d), kPsxFileHashOk) << p;
    return hex(d);
}

// A resumed recording's relocation file moves the roster to local copies of both discs; the same
// file with Windows line ends is refused before anything starts.
TEST(GameMenuRun, ARelocationFileReplacesTheRoster) {
    TwoDiscSet set;
    const fs::path local = set.dir / "local";
    fs::create_directory(local);
    std::string lines;
    for (const char* name : {"d1", "d2"}) {
        fs::copy_file(set.dir / (std::string(name) + ".bin"), local / (std::string(name) + ".bin"));
        fs::copy_file(set.dir / (std::string(name) + ".cue"), local / (std::string(name) + ".cue"));
        uint32_t kind = 0;
        uint8_t digest[32];
        ASSERT_EQ(disc_digest_of((local / (std::string(name) + ".cue")).c_str(), &kind, digest, 0), nullptr);
        lines += std::string(name == std::string("d1") ? "1" : "2") + "\t" + hex(digest) + "\t" +
                 (set.dir / (std::string(name) + ".cue")).string() + "\t" +
                 (local / (std::string(name) + ".cue")).string() + "\n";
    }
    const fs::path route = set.dir / "resume.route";
    testsupport::write_text(route, "not a route: only its digest is asked for here");
    const std::string text =
        "PSX-ROSTER-RELOCATION-1\n" + sha256_of(set.game) + "\n" + sha256_of(route) + "\n2\n" + lines;
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    testsupport::write_text(set.dir / "lf.txt", text);
    testsupport::write_text(set.dir / "crlf.txt", crlf);
    auto start = [&](const char* file) {
        std::vector<std::string> argv = {set.exe.string(),  "--headless",      "--no-launcher",
                                         "--data-dir",      set.data.string(), "--game",
                                         set.game.string(), "--disc",          (local / "d1.cue").string()};
        platform::ProcessOptions o =
            set.run_options({"PSX_TAS_RESUME_DISC_RELOCATION=" + (set.dir / file).string(),
                             "PSX_TAS_RESUME_STATE=resume.state", "PSX_TAS_RESUME_COMPATIBLE_BUILD=1",
                             "PSX_INPUT_ROUTE_FILE=" + route.string(), "HOME=" + (set.dir / "home").string()});
        return platform::run_process(argv, o);
    };
    const platform::ProcessResult refused = start("crlf.txt");
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_NE(refused.output.find("tas-stateio: disc resource relocation rejected\n"), std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("runtime disc roster registered"), std::string::npos) << refused.output;
    // Accepted: the local images are the roster; the junk route file then ends the run by itself.
    const platform::ProcessResult accepted = start("lf.txt");
    EXPECT_EQ(accepted.output.find("relocation rejected"), std::string::npos) << accepted.output;
    EXPECT_NE(accepted.output.find("kestrivel: disc 1 relocated to " + (local / "d1.cue").string() + "\n"),
              std::string::npos)
        << accepted.output;
    EXPECT_NE(accepted.output.find("kestrivel: disc 2 relocated to " + (local / "d2.cue").string() + "\n"),
              std::string::npos)
        << accepted.output;
    EXPECT_NE(accepted.output.find("kestrivel: runtime disc roster registered=2 selected=1\n"), std::string::npos)
        << accepted.output;
}

// F1 and F7 in a 640x480 software window: the game menu's panel as the player sees it, a disc
// change, saving into slot 3, an empty slot, the replay view and the quick-slot keys.
TEST(GameMenuRun, WindowedMenusAnswerTheirKeys) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    TwoDiscSet set;
    const fs::path d = set.dir.path();
    testsupport::write_text(d / "run.sh",
                            "\"$@\" &\ngame=$!\n"
                            "at() { while [ ! -e \"" +
                                d.string() +
                                "/$1.now\" ]; do sleep 0.05; done; }\n"
                                "done_() { touch \"" +
                                d.string() +
                                "/$1.done\"; }\n"
                                "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                                "at f1; xdotool windowfocus --sync $w; xdotool key F1; done_ f1\n"
                                "at grab; xwininfo -root -tree > \"" +
                                d.string() + "/tree.txt\"; " X_GRAB_PROGRAM " \"" + d.string() +
                                "/screen.ppm\"; done_ grab\n"
                                "at insert; xdotool key Return Right Down Return; done_ insert\n"
                                "at f7; xdotool keydown F7; sleep 0.8; done_ f7\n"
                                "at f7up; xdotool keyup F7; done_ f7up\n"
                                "at save; xdotool key 3 s; done_ save\n"
                                "at reopen; xdotool key F7; done_ reopen\n"
                                "at empty; xdotool key 5 l; done_ empty\n"
                                "at tab; xdotool key Tab; done_ tab\n"
                                "at close; xdotool key Escape; done_ close\n"
                                "at noquick; xdotool key shift+F5; done_ noquick\n"
                                "at quick; xdotool key F5; done_ quick\n"
                                "at menu; xdotool key F1; done_ menu\n"
                                "at game; xdotool key Up Return; done_ game\n"
                                "at guard; xdotool keydown Return; done_ guard\n"
                                "at release; xdotool keyup Return; done_ release\n"
                                "wait $game\n");
    const std::vector<std::string> program = set.argv({"--windowed", "--renderer", "software"});
    std::vector<std::string> argv =
        testsupport::xvfb_run(d, "-screen 0 1280x1024x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
    argv.insert(argv.end(), program.begin(), program.end());
    platform::ProcessOptions o = set.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "HOME=" + (d / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(180000);
    debugclient::ProgramRun run(argv, o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    auto step = [&](const std::string& name, int settle_ms = 400) {
        testsupport::write_text(d / (name + ".now"), "");
        for (int i = 0; i < 600 && !fs::exists(d / (name + ".done")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        return fs::exists(d / (name + ".done"));
    };
    auto overlay = [&](const std::string& name) {
        const std::string r = request_first(port,
                                            "{\"cmd\":\"overlay_image\",\"id\":5,\"panel\":\"save_states\","
                                            "\"path\":\"" +
                                                (d / name).string() + "\"}");
        EXPECT_NE(r.find("\"width\":640,\"height\":480"), std::string::npos) << r;
        return load_rgb(d / name);
    };
    // A loaded machine may take a while to act on a key: every state is waited for.
    auto menu_reads = [&](const std::string& part) {
        return testsupport::wait_until([&] { return menu(port, "status").find(part) != std::string::npos; }, 20);
    };
    auto save_menu_is = [&](bool open) {
        const std::string part = open ? "\"save_menu_open\":true" : "\"save_menu_open\":false";
        return testsupport::wait_until(
            [&] { return request_first(port, R"({"cmd":"overlay_status","id":6})").find(part) != std::string::npos; },
            20);
    };
    debugclient::wait_frame(port, 30, 60000);
    ASSERT_TRUE(step("f1"));
    ASSERT_TRUE(menu_reads("\"open\":true"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(menu(port, "status").find("\"open\":true,\"selected\":1,\"mounted\":1,"), std::string::npos);
    const long f1 = frame(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(frame(port), f1);
    ASSERT_TRUE(step("grab"));
    // The panel's outline in the psx accent on columns 76-77, rows 12-467, and the header rule.
    const std::string tree = testsupport::read_text(d / "tree.txt");
    const size_t at = tree.find("\"Kestrivel");
    ASSERT_NE(at, std::string::npos) << tree;
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(tree.c_str() + tree.find(')', at) + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << tree;
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const Rgb screen = load_rgb(d / "screen.ppm");
    ASSERT_EQ(screen.w, 1280);
    for (int row : {12, 100, 300, 467})
        for (int col : {76, 77}) EXPECT_EQ(screen.at(x + col, y + row), 0x2D7CFFu) << col << "," << row;
    EXPECT_NE(screen.at(x + 78, y + 300), 0x2D7CFFu);
    for (int row : {60, 61})
        for (int col : {92, 300, 547}) EXPECT_EQ(screen.at(x + col, y + row), 0x283147u) << col << "," << row;
    EXPECT_NE(screen.at(x + 548, y + 60), 0x283147u);
    EXPECT_NE(screen.at(x + 91, y + 60), 0x283147u);

    ASSERT_TRUE(step("insert"));
    EXPECT_TRUE(menu_reads("\"open\":false,\"selected\":2,\"mounted\":2,"));
    EXPECT_EQ(osd_message_soon(port, "Disc 2 inserted"), "Disc 2 inserted");

    // F7 held keeps the menu open; released, it stays open.
    ASSERT_TRUE(step("f7"));
    EXPECT_TRUE(save_menu_is(true));
    ASSERT_TRUE(step("f7up"));
    const Rgb panel = overlay("panel.png");
    ASSERT_EQ(panel.w, 640);
    // The header band, left of the slot boxes (which begin at x 28, y 58).
    for (int row : {0, 30, 59}) EXPECT_EQ(panel.at(10, row), 0x171B25u) << row;
    EXPECT_EQ(panel.at(10, 60), 0x0F1118u);
    int yellow = 0;  // "SAVE STATES" at 2x from (24, 14)
    for (int py = 14; py < 30; ++py)
        for (int px = 24; px < 24 + 11 * 16; ++px) yellow += panel.at(px, py) == 0xFFD24Du;
    EXPECT_GT(yellow, 200);

    // A message is read as soon as the key has gone: it shows for little more than a second, which a
    // settle and a loaded machine's delays could use up.
    ASSERT_TRUE(step("save", 0));
    EXPECT_EQ(osd_message_soon(port, "Saved slot 3"), "Saved slot 3");
    EXPECT_TRUE(save_menu_is(false));
    bool slot_file = false, thumb = false;
    for (const auto& e : fs::recursive_directory_iterator(set.data)) {
        const std::string n = e.path().filename().string();
        slot_file = slot_file || (n.find("slot02") != std::string::npos && e.path().extension() == ".pst");
        thumb = thumb || (n.find("slot02") != std::string::npos && e.path().extension() == ".thumb");
    }
    EXPECT_TRUE(slot_file);
    EXPECT_TRUE(thumb);

    ASSERT_TRUE(step("reopen"));
    ASSERT_TRUE(save_menu_is(true));
    const Rgb reopened = overlay("reopened.png");
    // Slot 03 is the middle row: its thumbnail (the bars) fills x 146..281 from y 175, and its date
    // line is drawn in white from (306, 214).
    ASSERT_EQ(reopened.w, 640);
    EXPECT_NE(reopened.at(160, 200), 0x242A35u);
    EXPECT_EQ(reopened.at(160, 200) >> 16 & 0xFF, 0xFFu) << "the red bar";
    int date_pixels = 0;
    for (int py = 214; py < 222; ++py)
        for (int px = 306; px < 306 + 16 * 8; ++px) date_pixels += reopened.at(px, py) == 0xFFFFFFu;
    EXPECT_GT(date_pixels, 100);

    ASSERT_TRUE(step("empty", 0));
    EXPECT_EQ(osd_message_soon(port, "Slot 5 is empty"), "Slot 5 is empty");
    ASSERT_TRUE(step("tab"));
    int differ = 0;
    testsupport::wait_until(
        [&] {
            const Rgb replays = overlay("replays.png");
            differ = 0;
            for (int px = 24; replays.w == 640 && px < 24 + 11 * 16; ++px)
                differ += replays.at(px, 20) != reopened.at(px, 20);
            return differ > 0;
        },
        20);
    EXPECT_GT(differ, 0) << "the title reads REPLAYS";
    ASSERT_TRUE(step("close"));
    ASSERT_TRUE(save_menu_is(false));
    ASSERT_TRUE(step("noquick", 0));
    EXPECT_EQ(osd_message_soon(port, "No quick save exists"), "No quick save exists");
    ASSERT_TRUE(step("quick", 0));
    EXPECT_EQ(osd_message_soon(port, "Quick saved"), "Quick saved");

    // Resume taken with Return (Start on port 1) held: the game sees nothing for 700 ms, then Start.
    // A loaded machine may answer only after the guard has run out: then Start is no fault.
    ASSERT_TRUE(step("menu"));
    ASSERT_TRUE(menu_reads("\"open\":true"));
    ASSERT_TRUE(step("game"));
    const auto resumed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(step("guard", 150));
    const std::string held = request_first(port, R"({"cmd":"pad_status","id":8})");
    EXPECT_TRUE(held.rfind(R"({"id":8,"ok":true,"pad":"0xFFFF",)", 0) == 0 ||
                std::chrono::steady_clock::now() - resumed_at >= std::chrono::milliseconds(700))
        << held;
    EXPECT_NE(menu(port, "status").find("\"open\":false"), std::string::npos);
    std::string start;
    testsupport::wait_until(
        [&] {
            start = request_first(port, R"({"cmd":"pad_status","id":9})");
            return start.rfind(R"({"id":9,"ok":true,"pad":"0xFFF7",)", 0) == 0;
        },
        20);
    EXPECT_EQ(start.rfind(R"({"id":9,"ok":true,"pad":"0xFFF7",)", 0), 0u) << start;
    ASSERT_TRUE(step("release"));
    // The software presenter has no in-game menu provider: F1 above was the fallback menu.
    const std::string host = request_first(port, R"({"cmd":"menu_host","id":10})");
    EXPECT_NE(host.find("\"provider\":\"\",\"attached\":0,"), std::string::npos) << host;
    const platform::ProcessResult& result = run.finish();
    EXPECT_EQ(result.output.find("in-game menu ready"), std::string::npos) << result.output;
}

// The OpenGL and Vulkan presenters lay the same game-menu image over their picture.
TEST(GameMenuRun, EveryPresenterShowsTheGameMenu) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    for (const std::string renderer : {"opengl", "vulkan"}) {
        TwoDiscSet set;
        const fs::path d = set.dir.path();
        testsupport::write_text(d / "run.sh",
                                "\"$@\" &\ngame=$!\n"
                                "at() { while [ ! -e \"" +
                                    d.string() +
                                    "/$1.now\" ]; do sleep 0.05; done; }\n"
                                    "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                                    "at f1; xdotool windowfocus --sync $w; xdotool key F1; touch \"" +
                                    d.string() +
                                    "/f1.done\"\n"
                                    "at grab; xwininfo -root -tree > \"" +
                                    d.string() + "/tree.txt\"; " X_GRAB_PROGRAM " \"" + d.string() +
                                    "/screen.ppm\"; touch \"" + d.string() +
                                    "/grab.done\"\n"
                                    "wait $game\n");
        const std::vector<std::string> program = set.argv({"--windowed", "--renderer", renderer});
        std::vector<std::string> argv =
            testsupport::xvfb_run(d, "-screen 0 1280x1024x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
        argv.insert(argv.end(), program.begin(), program.end());
        // With OpenGL the in-game menu provider takes F1 unless PSX_OVERLAY keeps it away; Vulkan has
        // no provider at all.
        std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + (d / "home").string()};
        if (renderer == "opengl") env.push_back("PSX_OVERLAY=0");
        platform::ProcessOptions o = set.run_options(env);
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening()) << renderer;
        const std::string host = request_first(run.port(), R"({"cmd":"menu_host","id":10})");
        EXPECT_NE(host.find("\"provider\":\"\",\"attached\":0,"), std::string::npos) << host;
        debugclient::wait_frame(run.port(), 30, 60000);
        testsupport::write_text(d / "f1.now", "");
        testsupport::wait_until([&] { return fs::exists(d / "f1.done"); }, 30);
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return menu(run.port(), "status").find("\"open\":true") != std::string::npos; }, 20))
            << renderer;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        testsupport::write_text(d / "grab.now", "");
        testsupport::wait_until([&] { return fs::exists(d / "grab.done"); }, 30);
        const platform::ProcessResult& result = run.finish();
        const std::string tree = testsupport::read_text(d / "tree.txt");
        const size_t at = tree.find("\"Kestrivel");
        ASSERT_NE(at, std::string::npos) << renderer << "\n" << tree << result.output;
        int w = 0, h = 0, x = 0, y = 0;
        ASSERT_EQ(std::sscanf(tree.c_str() + tree.find(')', at) + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << tree;
        ASSERT_EQ(w, 640);
        const Rgb screen = load_rgb(d / "screen.ppm");
        ASSERT_EQ(screen.w, 1280) << renderer;
        for (int row : {12, 300, 467}) EXPECT_EQ(screen.at(x + 77, y + row), 0x2D7CFFu) << renderer << " " << row;
        EXPECT_EQ(screen.at(x + 300, y + 61), 0x283147u) << renderer;
        EXPECT_EQ(result.output.find("in-game menu ready"), std::string::npos) << renderer;
    }
}

// The window script of the in-game menu tests: the game under the script, one X step per file
// handshake ("<name>.now" -> "<name>.done").
struct XScript {
    fs::path d;
    // Without wait_for_game the X server stays until the step "end" (a relaunched game outlives the
    // first process).
    explicit XScript(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& steps,
                     bool wait_for_game = true)
        : d(dir) {
        std::string text = "\"$@\" &\ngame=$!\nat() { while [ ! -e \"" + d.string() +
                           "/$1.now\" ]; do sleep 0.05; done; }\n"
                           "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                           "xdotool windowfocus --sync $w\n";
        for (const auto& [name, keys] : steps)
            text += "at " + name + "; " + keys + "; touch \"" + d.string() + "/" + name + ".done\"\n";
        text += wait_for_game ? "wait $game\nsleep 3\n" : "at end\n";
        testsupport::write_text(d / "run.sh", text);
    }
    bool step(const std::string& name, int settle_ms = 400) const {
        testsupport::write_text(d / (name + ".now"), "");
        testsupport::wait_until([&] { return fs::exists(d / (name + ".done")); }, 15);
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        return fs::exists(d / (name + ".done"));
    }
    std::string grab(const std::string& name) const {
        return "xwininfo -root -tree > \"" + d.string() + "/" + name + ".txt\"; " X_GRAB_PROGRAM " \"" + d.string() +
               "/" + name + ".ppm\"";
    }
};

std::string menu_host(int port) { return request_first(port, R"({"cmd":"menu_host","id":11})"); }

bool menu_host_reads(int port, const std::string& part) {
    return testsupport::wait_until([&] { return menu_host(port).find(part) != std::string::npos; }, 20);
}

// Where the window lies on the screen grab.
bool window_at(const fs::path& tree_file, int* x, int* y, int* w, int* h) {
    const std::string tree = testsupport::read_text(tree_file);
    const size_t at = tree.find("\"Kestrivel");
    if (at == std::string::npos) return false;
    return std::sscanf(tree.c_str() + tree.find(')', at) + 1, " %dx%d+%d+%d", w, h, x, y) == 4;
}

int channel_gap(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s : {0, 8, 16}) worst = std::max(worst, std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)));
    return worst;
}

// Every page of the game menu at 640x480, walked with keys only on the software and Vulkan
// presenters: its footer holds the whole hint, help or status text, on a second line where one line
// of the panel cannot (the text is cut otherwise). Then F7: a message pushed while the save-state
// menu is open shows in its notice band, and the header stays clear of the on-screen display.
TEST(GameMenuRun, EveryGameMenuPageShowsItsWholeFooterAt640x480) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    struct Page {
        const char* name;
        const char* keys;
        int lines;  // footer lines the page's text needs
    };
    // Disc 2's image is gone: inserting it fails and says so in one line.
    const Page pages[] = {
        {"sections", "F1", 2},
        {"disc", "Return", 2},
        {"insert", "Down", 2},
        {"display", "Escape Down Return", 2},
        {"window", "Down", 2},
        {"audio", "Escape Down Return", 1},
        {"game", "Escape Down Return", 2},
        {"failed", "Escape Up Up Up Return Right Down Return", 1},
    };
    for (const std::string renderer : {"software", "vulkan"}) {
        SCOPED_TRACE(renderer);
        TwoDiscSet set;
        fs::remove(set.dir / "d2.bin");
        std::vector<std::pair<std::string, std::string>> steps;
        for (const Page& page : pages) steps.push_back({page.name, std::string("xdotool key ") + page.keys});
        XScript script(set.dir.path(), {});
        for (auto& [name, keys] : steps) keys += "; sleep 0.5; " + script.grab(name);
        steps.push_back({"f7",
                         "xdotool key Escape Escape; sleep 0.5; xdotool key F7; sleep 0.5; xdotool key 5 l; "
                         "sleep 0.5; " +
                             script.grab("f7")});
        script = XScript(set.dir.path(), steps);
        std::vector<std::string> argv = testsupport::xvfb_run(set.dir.path(), "-screen 0 1280x1024x24 -ardelay 60000",
                                                              {"sh", (set.dir / "run.sh").string()});
        const std::vector<std::string> program = set.argv({"--windowed", "--renderer", renderer});
        argv.insert(argv.end(), program.begin(), program.end());
        platform::ProcessOptions o =
            set.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "HOME=" + (set.dir / "home").string()});
        o.timeout_ms = testsupport::scaled_ms(180000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 30, 60000);
        for (const Page& page : pages) ASSERT_TRUE(script.step(page.name, 100)) << page.name;
        ASSERT_TRUE(script.step("f7", 100));
        const std::string status = menu(run.port(), "status");
        const platform::ProcessResult& result = run.finish();
        EXPECT_NE(status.find("\"status\":\"Disc 2 did not open. Disc 1 stays in.\""), std::string::npos) << status;
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            int x = 0, y = 0, w = 0, h = 0;
            ASSERT_TRUE(window_at(set.dir / (std::string(page.name) + ".txt"), &x, &y, &w, &h)) << result.output;
            ASSERT_EQ(w, 640);
            ASSERT_EQ(h, 480);
            const Rgb screen = load_rgb(set.dir / (std::string(page.name) + ".ppm"));
            ASSERT_EQ(screen.w, 1280);
            // The footer's lines are 14 pixels tall from y 418 and 438, between x 92 and 548; the
            // panel's own colour shows at (92, 415) between the rule and the first line.
            const uint32_t panel = screen.at(x + 92, y + 415);
            for (int line = 0; line < 2; ++line) {
                int text = 0;
                for (int py = 418 + 20 * line; py < 432 + 20 * line; ++py)
                    for (int px = 92; px < 548; ++px) text += screen.at(x + px, y + py) != panel;
                if (line < page.lines)
                    EXPECT_GT(text, 40) << "footer line " << line;
                else
                    EXPECT_EQ(text, 0) << "footer line " << line;
            }
        }
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(window_at(set.dir / "f7.txt", &x, &y, &w, &h));
        const Rgb f7 = load_rgb(set.dir / "f7.ppm");
        // The header band (rows 0..59) keeps its colour where the display's message box would lie;
        // the notice band (rows 446..469) holds "SLOT 5 IS EMPTY".
        for (int py : {8, 20, 31})
            for (int px : {8, 400, 600}) EXPECT_EQ(f7.at(x + px, y + py), 0x171B25u) << px << "," << py;
        EXPECT_EQ(f7.at(x + 10, y + 450), 0x3A3218u);
        int notice = 0;
        for (int py = 454; py < 462; ++py)
            for (int px = 32; px < 32 + 15 * 8; ++px) notice += f7.at(x + px, y + py) == 0xFFD24Du;
        EXPECT_GT(notice, 100);
    }
}

// The built-in menu on OpenGL in a 1280x720 window: F1 holds the game behind a centred 780x672
// window in the psx theme, the session rows act and save, a disc goes in, and Quit needs two presses.
TEST(GameMenuRun, TheInGameMenuOnOpenGL) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    TwoDiscSet set;
    const fs::path d = set.dir.path();
    XScript x(d, {{"before", ""},
                  {"f1", "xdotool key F1"},
                  {"grab", ""},
                  {"esc", "xdotool key Escape"},
                  {"volume", "xdotool key F1 Down Return Left"},
                  {"dither", "xdotool key Escape Up Return Down Down Down Down Down Right"},
                  {"aa", "xdotool key Escape Down Down Down Return Down Down Down Down Down Down Right"},
                  {"disc", "xdotool key Escape Down Return Right Down Return"},
                  {"resume", "xdotool key --delay 0 F1 Down Down Return; xdotool keydown Return"},
                  {"release", "xdotool keyup Return"},
                  {"quit1", "xdotool key F1 Down Down Return Down Down Down Return"},
                  {"ask_again1", "[ -e \"" + (d / "asked").string() + "\" ] || xdotool key Return"},
                  {"ask_again2", "[ -e \"" + (d / "asked").string() + "\" ] || xdotool key Return"},
                  {"quit2", "xdotool key Return"},
                  {"quit_again1", "[ -e \"" + (d / "ended").string() + "\" ] || xdotool key Return"},
                  {"quit_again2", "[ -e \"" + (d / "ended").string() + "\" ] || xdotool key Return"}});
    // The grabs are their own steps so that each shows a settled picture.
    testsupport::write_text(d / "run.sh", [&] {
        std::string t = testsupport::read_text(d / "run.sh");
        for (const char* name : {"before", "grab"}) {
            const std::string from = "at " + std::string(name) + "; ;";
            t.replace(t.find(from), from.size(), "at " + std::string(name) + "; " + x.grab(name) + ";");
        }
        return t;
    }());
    const std::vector<std::string> program = set.argv({"--windowed", "--renderer", "opengl"});
    std::vector<std::string> argv =
        testsupport::xvfb_run(d, "-screen 0 1920x1080x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
    argv.insert(argv.end(), program.begin(), program.end());
    platform::ProcessOptions o = set.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "HOME=" + (d / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(180000);
    debugclient::ProgramRun run(argv, o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    EXPECT_NE(request_first(port, R"({"cmd":"window_size","id":12,"w":1280,"h":720})").find("\"ok\":true"),
              std::string::npos);
    const std::string attached = menu_host(port);
    EXPECT_NE(attached.find("\"provider\":\"dravik-ui\",\"attached\":1,\"default_selection\":1,\"open\":0,"),
              std::string::npos)
        << attached;
    // The picture the menu dims: frames the game drew after the window took its new size.
    const long resized = frame(port);
    EXPECT_TRUE(testsupport::wait_until([&] { return frame(port) >= resized + 30; }, 20)) << "frames run";
    ASSERT_TRUE(x.step("before"));
    ASSERT_TRUE(x.step("f1"));
    EXPECT_TRUE(menu_host_reads(port, "\"open\":1,\"paused\":1,\"pause_depth\":1,\"ui_capture\":1,"))
        << menu_host(port);
    // A frame under way when the menu opened still ends, however long a loaded machine takes.
    long f1 = frame(port);
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const long now = frame(port);
            const bool still = now == f1;
            f1 = now;
            return still;
        },
        20))
        << "the guest stops behind the menu";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(frame(port), f1) << "the guest stands still behind the menu";
    ASSERT_TRUE(x.step("grab"));
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(window_at(d / "grab.txt", &wx, &wy, &ww, &wh));
    ASSERT_EQ(ww, 1280);
    ASSERT_EQ(wh, 720);
    const Rgb before = load_rgb(d / "before.ppm"), shown = load_rgb(d / "grab.ppm");
    ASSERT_EQ(shown.w, 1920);
    // Inside the window's padding (24 px) the psx window_bg at 0.98 over the dimmed game.
    for (auto [px, py] : {std::pair{262, 40}, std::pair{1018, 300}, std::pair{640, 684}})
        EXPECT_LE(channel_gap(shown.at(wx + px, wy + py), 0x0A0C14u), 4) << px << "," << py << " " << std::hex
                                                                         << shown.at(wx + px, wy + py);
    // Outside it the game at 105/255 of its brightness.
    for (auto [px, py] : {std::pair{120, 360}, std::pair{1160, 200}, std::pair{640, 8}}) {
        const uint32_t was = before.at(wx + px, wy + py), now = shown.at(wx + px, wy + py);
        uint32_t dimmed = 0;
        for (int s : {0, 8, 16}) dimmed |= uint32_t(((was >> s & 0xFF) * 105 + 127) / 255) << s;
        EXPECT_LE(channel_gap(now, dimmed), 3) << px << "," << py << std::hex << " was " << was << " now " << now;
    }
    ASSERT_TRUE(x.step("esc"));
    EXPECT_TRUE(menu_host_reads(port, "\"open\":0,\"paused\":0,\"pause_depth\":0,\"ui_capture\":0,"));
    EXPECT_TRUE(testsupport::wait_until([&] { return frame(port) > f1; }, 20)) << "frames run again";

    ASSERT_TRUE(x.step("volume"));
    EXPECT_TRUE(menu_host_reads(port, "\"volume\":95,")) << menu_host(port);
    ASSERT_TRUE(x.step("dither"));
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return request_first(port, R"({"cmd":"dithering","id":13})").find("\"mode\":2") != std::string::npos; },
        20));
    ASSERT_TRUE(x.step("aa"));
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return request_first(port, R"({"cmd":"post_aa","id":14})").find("\"mode\":1") != std::string::npos; },
        20));
    const std::string settings = testsupport::read_text(set.data / "settings.toml");
    EXPECT_NE(settings.find("antialiasing_mode = \"fxaa\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("dithering = \"fine\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("volume = 95\n"), std::string::npos) << settings;
    ASSERT_TRUE(x.step("disc"));
    EXPECT_TRUE(menu_host_reads(port, "\"disc_mounted\":2,")) << menu_host(port);
    // System > Resume game taken with Return (Start on port 1) held: the game does not see it while
    // the guard holds (700 ms from the close, which comes after the step began), then sees Start.
    const auto resumed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(x.step("resume", 60));
    const std::string pad = request_first(port, R"({"cmd":"pad_status","id":15})");
    const auto waited = std::chrono::steady_clock::now() - resumed_at;
    EXPECT_TRUE(pad.rfind(R"({"id":15,"ok":true,"pad":"0xFFFF",)", 0) == 0 ||
                waited >= std::chrono::milliseconds(700))
        << pad << menu_host(port);
    EXPECT_TRUE(menu_host_reads(port, "\"open\":0,"));
    std::string start;
    testsupport::wait_until(
        [&] {
            start = request_first(port, R"({"cmd":"pad_status","id":16})");
            return start.rfind(R"({"id":16,"ok":true,"pad":"0xFFF7",)", 0) == 0;
        },
        20);
    EXPECT_EQ(start.rfind(R"({"id":16,"ok":true,"pad":"0xFFF7",)", 0), 0u) << start;
    ASSERT_TRUE(x.step("release"));

    // The second press must come within the three seconds the prompt shows. On a loaded machine a
    // stalled frame can use those up before the prompt is seen; the first press is then made again
    // (the selection stays on Quit).
    std::string asked;
    for (const char* first : {"quit1", "ask_again1", "ask_again2"}) {
        const bool seen = asked.find("\"menu_status\":\"Press again to quit\"") != std::string::npos;
        if (seen) testsupport::write_text(d / "asked", "");  // the remaining steps press nothing
        ASSERT_TRUE(x.step(first, 0));
        if (seen) continue;
        testsupport::wait_until(
            [&] {
                asked = menu_host(port);
                return asked.find("\"menu_status\":\"Press again to quit\"") != std::string::npos;
            },
            5);
        EXPECT_NE(asked.find("\"open\":1,"), std::string::npos) << "the first press only asks: " << asked;
    }
    EXPECT_NE(asked.find("\"menu_status\":\"Press again to quit\""), std::string::npos) << asked;
    // So must the second: one the loaded machine held back past them was a first press again, which
    // asks again, and the second is made once more. The program has ended once its port is closed.
    bool ended = false;
    for (const char* second : {"quit2", "quit_again1", "quit_again2"}) {
        if (ended) testsupport::write_text(d / "ended", "");  // the remaining steps press nothing
        ASSERT_TRUE(x.step(second, 0));
        if (ended) continue;
        testsupport::wait_until(
            [&] {
                const int fd = platform::tcp_connect("127.0.0.1", port, 200);
                if (fd < 0) return ended = true;
                platform::tcp_close(fd);
                return menu_host(port).find("\"menu_status\":\"Press again to quit\"") != std::string::npos;
            },
            20);
    }
    EXPECT_TRUE(ended) << "the second press quits";
    const platform::ProcessResult& r = run.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("kestrivel: in-game menu ready (dravik-ui)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrivel: in-game menu disc 2 -> 0\n"), std::string::npos) << r.output;
    const std::string report = testsupport::read_text(set.data / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"menu_quit\""), std::string::npos) << report;
}

std::vector<std::string> nul_split(const std::string& raw) {
    std::vector<std::string> out;
    for (size_t at = 0; at < raw.size();) {
        const size_t end = raw.find('\0', at);
        out.push_back(raw.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The pid of the program whose arguments mention `marker`, other than `not_pid`; 0 when none. Only
// the program itself counts: a shard compile it started also names the data folder.
int program_pid(const std::string& marker, int not_pid) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid == not_pid) continue;
        std::string cmd;
        try {
            cmd = testsupport::read_text(e.path() / "cmdline");
        } catch (const std::exception&) {
            continue;  // gone meanwhile
        }
        const std::vector<std::string> args = nul_split(cmd);
        if (cmd.find(marker) != std::string::npos && !args.empty() &&
            fs::path(args[0]).filename() == "kestrivel")
            return pid;
    }
    return 0;
}

// Render thread on (from the settings' off) and the menu closed: the setting is saved and the game
// starts again with its arguments plus "--no-launcher --disc <disc>"; Restart game (two presses)
// relaunches cold.
TEST(GameMenuRun, TheInGameMenuRelaunchesIntoTheGame) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run or xdotool is not available";
    TwoDiscSet set;
    testsupport::write_text(set.data / "settings.toml", "[video]\nrender_thread = false\n");
    const fs::path d = set.dir.path();
    // Only a mapped window takes the focus: one still being torn down would keep windowfocus waiting.
    const std::string focus =
        "w=$(xdotool search --sync --onlyvisible --name '^Kestrivel($| [^ a-z]+ )' | tail -1); xdotool windowfocus "
        "--sync $w";
    XScript x(d,
              {{"thread", "xdotool key F1 Down Down Down Return Down Right Escape Escape"},
               {"restart", focus + "; xdotool key F1 Down Down Return Down Down Down Down Return Return"}},
              false);
    const std::vector<std::string> program = set.argv({"--windowed", "--renderer", "opengl"});
    std::vector<std::string> argv =
        testsupport::xvfb_run(d, "-screen 0 1280x1024x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
    argv.insert(argv.end(), program.begin(), program.end());
    platform::ProcessOptions o =
        set.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy",
                         "HOME=" + (d / "home").string(), "PSX_LOAD_SLOT=7", "PSX_REPLAY_FILE=none.replay"});
    o.timeout_ms = testsupport::scaled_ms(180000);
    debugclient::ProgramRun run(argv, o, 30000);
    // Whatever happens, the X server ends before the run is waited for.
    struct EndScript {
        fs::path p;
        ~EndScript() { testsupport::write_text(p, ""); }
    } end_script{d / "end.now"};
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    const int first = program_pid(set.data.string(), 0);
    ASSERT_GT(first, 0);
    const std::string first_name = testsupport::read_text("/proc/" + std::to_string(first) + "/comm");
    ASSERT_TRUE(x.step("thread", 0));
    int second = 0;
    ASSERT_TRUE(testsupport::wait_until([&] { return (second = program_pid(set.data.string(), first)) > 0; }, 30));
    const std::vector<std::string> args = nul_split(testsupport::read_text("/proc/" + std::to_string(second) + "/cmdline"));
    std::vector<std::string> want = program;
    want.erase(want.begin());
    want.push_back("--debug-port");
    want.push_back(std::to_string(port));
    for (const std::string& a : {std::string("--no-launcher"), std::string("--disc"), set.disc1.string()})
        want.push_back(a);
    ASSERT_GE(args.size(), want.size() + 1);
    EXPECT_EQ(std::vector<std::string>(args.end() - want.size(), args.end()), want);
    EXPECT_NE(testsupport::read_text("/proc/" + std::to_string(second) + "/environ").find("PSX_LOAD_SLOT=7"),
              std::string::npos);
    // The relaunched game runs under the program's name, as the first one did.
    EXPECT_EQ(first_name, "kestrivel\n");
    EXPECT_EQ(testsupport::read_text("/proc/" + std::to_string(second) + "/comm"), first_name);
    const std::string settings = testsupport::read_text(set.data / "settings.toml");
    EXPECT_NE(settings.find("render_thread = true"), std::string::npos) << settings;
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return request_first(port, R"({"cmd":"frame","id":20})").find("\"frame\"") != std::string::npos; }, 60));
    debugclient::wait_frame(port, 30, 60000);

    ASSERT_TRUE(x.step("restart", 0));
    int third = 0;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            third = program_pid(set.data.string(), second);
            return third > 0 && third != first;
        },
        30));
    const std::vector<std::string> env = nul_split(testsupport::read_text("/proc/" + std::to_string(third) + "/environ"));
    int cleared = 0;
    for (const std::string& e : env) cleared += e == "PSX_LOAD_SLOT=" || e == "PSX_REPLAY_FILE=";
    EXPECT_EQ(cleared, 2);
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return request_first(port, R"({"cmd":"frame","id":21})").find("\"frame\"") != std::string::npos; }, 60));
    debugclient::wait_frame(port, 10, 60000);
    request_first(port, R"({"cmd":"quit","id":22})");
    ASSERT_TRUE(testsupport::wait_until([&] { return !fs::exists("/proc/" + std::to_string(third)); }, 30));
    testsupport::write_text(d / "end.now", "");
    const platform::ProcessResult& r = run.wait();
    EXPECT_NE(r.output.find("kestrivel: in-game menu -> relaunch into the game\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrivel: relaunching\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrivel: render thread on (OpenGL, 2 frame(s) in flight)\n"), std::string::npos)
        << r.output;
}

// A host pause from the debug server holds the guest in the pause loop, which keeps serving the
// port; the stack holds eight.
TEST(GameMenuRun, HostPauseHoldsTheGuest) {
    TwoDiscSet set;
    platform::ProcessOptions o = set.run_options({"PSX_DEBUG_SERVER=1", "HOME=" + (set.dir / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(set.argv({"--headless"}), o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    EXPECT_NE(request_first(port, R"({"cmd":"host_pause","id":1,"on":1})").find("\"depth\":1"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long held = frame(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(frame(port), held);
    for (int i = 2; i <= 9; ++i) request_first(port, R"({"cmd":"host_pause","id":2,"on":1})");
    EXPECT_NE(request_first(port, R"({"cmd":"host_pause","id":3})").find("\"depth\":8"), std::string::npos);
    for (int i = 0; i < 8; ++i) request_first(port, R"({"cmd":"host_pause","id":4,"on":0})");
    EXPECT_TRUE(testsupport::wait_until([&] { return frame(port) > held; }, 20)) << "frames run again";
    run.finish();
}

// The debug server counts slots from 0 and the menus from 1: its save of slot 3 is announced as
// the menu's slot 4 and names the slot it was asked for. Under either timing the state saved loads
// again (the console's timing adds a section of its own).
TEST(GameMenuRun, ADebugServerStateNamesBothSlotNumbers) {
    for (const char* timing : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"}) {
        SCOPED_TRACE(timing);
        TwoDiscSet set;
        platform::ProcessOptions o =
            set.run_options({"PSX_DEBUG_SERVER=1", "HOME=" + (set.dir / "home").string(), timing});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(set.argv({"--headless"}), o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        debugclient::wait_frame(port, 30, 60000);
        for (const char* op : {"save", "load"}) {
            SCOPED_TRACE(op);
            const std::string r =
                request_first(port, std::string(R"({"cmd":"savestate","id":1,"slot":3,"op":")") + op + "\"}");
            EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
            const std::string want = std::string(op[0] == 's' ? "Saved" : "Loaded") + " slot 4 (debug slot 3)";
            EXPECT_EQ(osd_message_soon(port, want), want);
        }
        run.finish();
    }
}

// QuickSave on F10 (also the launcher key): F10 only says so; F10 or Ctrl+L while the save-state
// menu is open neither saves nor opens the game menu; F1 toggles it, once however long held.
TEST(GameMenuRun, AMenuKeyThatIsAlsoAQuickStateKeyOnlyWarns) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run or xdotool is not available";
    TwoDiscSet set;
    const fs::path d = set.dir.path();
    testsupport::write_text(set.data / "config.ini", "[KeyMap]\nQuickSave = F10\n");
    XScript x(d, {{"f10", "xdotool key F10"},
                  {"f7", "xdotool key F7"},
                  {"f10_in_save_menu", "xdotool key F10"},
                  {"ctrl_l", "xdotool key ctrl+l"},
                  {"close_save_menu", "xdotool key Escape"},
                  {"f1_down", "xdotool keydown F1"},
                  {"f1_up", "xdotool keyup F1"},
                  {"f1_again", "xdotool key F1"}});
    const std::vector<std::string> program = set.argv({"--windowed", "--renderer", "opengl"});
    std::vector<std::string> argv =
        testsupport::xvfb_run(d, "-screen 0 1280x1024x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
    argv.insert(argv.end(), program.begin(), program.end());
    platform::ProcessOptions o = set.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "HOME=" + (d / "home").string()});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    ASSERT_TRUE(x.step("f10"));
    EXPECT_EQ(osd_message_soon(port, "Hotkey conflict: change the menu or quick-state binding in Settings"),
              "Hotkey conflict: change the menu or quick-state binding in Settings");
    EXPECT_NE(menu_host(port).find("\"open\":0,"), std::string::npos);
    ASSERT_TRUE(x.step("f7"));
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            return request_first(port, R"({"cmd":"overlay_status","id":6})").find("\"save_menu_open\":true") !=
                   std::string::npos;
        },
        20));
    // F10 there is taken before the save-state menu or the quick save sees it.
    const long generation = state_generation(port);
    ASSERT_TRUE(x.step("f10_in_save_menu", 800));
    EXPECT_NE(menu_host(port).find("\"open\":0,"), std::string::npos);
    EXPECT_NE(request_first(port, R"({"cmd":"overlay_status","id":7})").find("\"save_menu_open\":true"),
              std::string::npos);
    EXPECT_EQ(state_generation(port), generation) << "no quick save";
    ASSERT_TRUE(x.step("ctrl_l"));
    EXPECT_NE(menu_host(port).find("\"open\":0,"), std::string::npos);
    // F1, the menu key, conflicts with nothing: held (the key repeating), it opens the menu once;
    // pressed again, it closes it.
    ASSERT_TRUE(x.step("close_save_menu"));
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            return request_first(port, R"({"cmd":"overlay_status","id":8})").find("\"save_menu_open\":false") !=
                   std::string::npos;
        },
        20));
    ASSERT_TRUE(x.step("f1_down"));
    EXPECT_TRUE(menu_host_reads(port, "\"open\":1,\"paused\":1,")) << menu_host(port);
    int closed = 0;  // while the key repeats
    for (int i = 0; i < 20; ++i) {
        closed += menu_host(port).find("\"open\":1,") == std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(x.step("f1_up"));
    EXPECT_NE(menu_host(port).find("\"open\":1,"), std::string::npos);
    ASSERT_TRUE(x.step("f1_again"));
    EXPECT_TRUE(menu_host_reads(port, "\"open\":0,")) << menu_host(port);
    run.finish();
}

namespace {

// The virtual pad's buttons held together for a few frames, then let go in the other order.
void hold_pad_buttons(int port, const std::vector<std::string>& buttons, int hold_ms) {
    for (const std::string& b : buttons)
        EXPECT_NE(request_first(port, "{\"cmd\":\"host_button\",\"id\":20,\"name\":\"" + b + "\",\"down\":1}")
                      .find("\"ok\":true"),
                  std::string::npos)
            << b;
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    for (auto b = buttons.rbegin(); b != buttons.rend(); ++b)
        request_first(port, "{\"cmd\":\"host_button\",\"id\":21,\"name\":\"" + *b + "\",\"down\":0}");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// The program in a window under Xvfb, run through the test's X script, with the virtual pads and the
// debug server on.
struct PadWindow {
    std::vector<std::string> argv;
    platform::ProcessOptions options;
};
PadWindow pad_window(const TwoDiscSet& set, const std::string& screen, const std::string& renderer) {
    const fs::path d = set.dir.path();
    PadWindow w;
    w.argv = testsupport::xvfb_run(d, "-screen 0 " + screen, {"sh", (d / "run.sh").string()});
    const std::vector<std::string> program = set.argv({"--windowed", "--renderer", renderer});
    w.argv.insert(w.argv.end(), program.begin(), program.end());
    w.options = set.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "LNG_TEST_VPADS=1",
                                 "SDL_AUDIODRIVER=dummy", "HOME=" + (d / "home").string()});
    w.options.timeout_ms = testsupport::scaled_ms(180000);
    return w;
}

}  // namespace

// The in-game menus in a software window with a pad alone: a virtual gamepad the program attaches
// (LNG_TEST_VPADS) and the debug server holds buttons on; no key is sent. The game menu opens with
// Back + L3, every section's entries are reached and taken with the d-pad and South, and East backs
// out; the save-state menu (Back + R1) saves with Square, loads with Cross, shows the replays with
// L1 and closes with Circle; the rewind view (Back + R3) steps back and loads with Cross, and Circle
// leaves it.
TEST(GameMenuRun, EveryInGameMenuAnswersAPadAlone) {
    if (!on_path("xvfb-run") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xwininfo or the X grabber is not available";
    TwoDiscSet set;
    const fs::path d = set.dir.path();
    testsupport::write_text(set.data / "settings.toml", "[video]\nrewind = true\n");
    const char* const shots[] = {"sections", "disc", "display", "saves", "replays", "rewind"};
    XScript x(d, {});
    std::vector<std::pair<std::string, std::string>> steps;
    for (const char* shot : shots) steps.push_back({shot, x.grab(shot)});
    x = XScript(d, steps);
    const PadWindow w = pad_window(set, "1280x1024x24", "software");
    debugclient::ProgramRun run(w.argv, w.options, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 60, 60000);
    auto pad = [&](std::vector<std::string> buttons, int hold_ms = 200) { hold_pad_buttons(port, buttons, hold_ms); };
    auto menu_reads = [&](const std::string& part) {
        return testsupport::wait_until([&] { return menu(port, "status").find(part) != std::string::npos; }, 20);
    };
    auto overlay_reads = [&](const std::string& part) {
        return testsupport::wait_until(
            [&] { return request_first(port, R"({"cmd":"overlay_status","id":6})").find(part) != std::string::npos; },
            20);
    };
    const std::string open_menu = "\"open\":true", closed_menu = "\"open\":false";

    // The game menu: Disc > Selected disc 2 > Insert disc and resume.
    pad({"back", "leftstick"});
    ASSERT_TRUE(menu_reads(open_menu)) << menu(port, "status");
    ASSERT_TRUE(x.step("sections"));
    pad({"a"});
    ASSERT_TRUE(x.step("disc"));
    pad({"dpright"});
    EXPECT_TRUE(menu_reads("\"selected\":2,\"mounted\":1,")) << menu(port, "status");
    pad({"dpdown"});
    pad({"a"});
    EXPECT_TRUE(menu_reads(closed_menu + ",\"selected\":2,\"mounted\":2,")) << menu(port, "status");
    EXPECT_EQ(osd_message_soon(port, "Disc 2 inserted"), "Disc 2 inserted");
    // Display's two rows, Audio's volume one step down, then Game > Resume.
    pad({"back", "leftstick"});
    ASSERT_TRUE(menu_reads(open_menu));
    for (const char* b : {"dpdown", "a"}) pad({b});
    ASSERT_TRUE(x.step("display"));
    for (const char* b : {"dpdown", "b", "dpdown", "a", "dpleft", "b"}) pad({b});
    EXPECT_TRUE(menu_host_reads(port, "\"volume\":95,")) << menu_host(port);
    EXPECT_NE(menu(port, "status").find(open_menu), std::string::npos);
    for (const char* b : {"dpdown", "a", "a"}) pad({b});
    EXPECT_TRUE(menu_reads(closed_menu)) << menu(port, "status");
    // East on the sections closes the menu too.
    pad({"back", "leftstick"});
    ASSERT_TRUE(menu_reads(open_menu));
    pad({"b"});
    EXPECT_TRUE(menu_reads(closed_menu)) << menu(port, "status");

    // The save-state menu: slot 2 saved with Square, loaded with Cross; L1 shows the replays.
    pad({"back", "rightshoulder"});
    ASSERT_TRUE(overlay_reads("\"save_menu_open\":true,\"save_slot\":0,"));
    ASSERT_TRUE(x.step("saves"));

    pad({"dpdown"}, 80);  // held longer, the menu steps on every 160 ms
    EXPECT_TRUE(overlay_reads("\"save_slot\":1,"));
    pad({"x"});
    EXPECT_EQ(osd_message_soon(port, "Saved slot 2"), "Saved slot 2");
    EXPECT_TRUE(overlay_reads("\"save_menu_open\":false"));
    pad({"back", "rightshoulder"});
    ASSERT_TRUE(overlay_reads("\"save_menu_open\":true,\"save_slot\":1,"));
    pad({"a"});
    EXPECT_EQ(osd_message_soon(port, "Loaded slot 2"), "Loaded slot 2");
    EXPECT_TRUE(overlay_reads("\"save_menu_open\":false"));
    pad({"back", "rightshoulder"});
    ASSERT_TRUE(overlay_reads("\"save_menu_open\":true"));
    pad({"leftshoulder"});
    ASSERT_TRUE(x.step("replays"));
    pad({"b"});
    EXPECT_TRUE(overlay_reads("\"save_menu_open\":false"));

    // The rewind view: one step back loaded with Cross; opened again and left with Circle.
    const std::string rewind = R"({"cmd":"rewind_status","id":7})";
    EXPECT_TRUE(
        testsupport::wait_until([&] { return debugclient::int_field(request_first(port, rewind), "snaps") >= 3; }, 30));
    pad({"back", "rightstick"});
    ASSERT_TRUE(overlay_reads("\"rewind_open\":true"));
    ASSERT_TRUE(x.step("rewind"));
    pad({"dpleft"});
    pad({"a"});
    EXPECT_TRUE(overlay_reads("\"rewind_open\":false"));
    pad({"back", "rightstick"});
    ASSERT_TRUE(overlay_reads("\"rewind_open\":true"));
    pad({"b"});
    EXPECT_TRUE(overlay_reads("\"rewind_open\":false"));
    const platform::ProcessResult& result = run.finish();
    // The two state loads: the slot and the rewind point.
    EXPECT_EQ(debugclient::count_of(result.output, "state loaded: queued sound"), 2u) << result.output;

    // Each picture shows its menu: the game menu's outline in the psx accent, the save-state and
    // rewind panels' own colours where the game's bars would show.
    std::map<std::string, Rgb> seen;
    for (const char* shot : shots) {
        SCOPED_TRACE(shot);
        int wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(window_at(d / (std::string(shot) + ".txt"), &wx, &wy, &w, &h)) << result.output;
        ASSERT_EQ(w, 640);
        const Rgb screen = load_rgb(d / (std::string(shot) + ".ppm"));
        ASSERT_EQ(screen.w, 1280);
        Rgb window;
        window.w = w, window.h = h;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                for (int c : {16, 8, 0}) window.px.push_back(uint8_t(screen.at(wx + px, wy + py) >> c));
        seen[shot] = std::move(window);
    }
    for (const char* shot : {"sections", "disc", "display"})
        for (int row : {12, 300, 467}) EXPECT_EQ(seen[shot].at(77, row), 0x2D7CFFu) << shot << " " << row;
    auto differ = [&](const char* a, const char* b) {
        int n = 0;
        for (int py = 60; py < 420; ++py)
            for (int px = 92; px < 548; ++px) n += seen[a].at(px, py) != seen[b].at(px, py);
        return n;
    };
    EXPECT_GT(differ("sections", "disc"), 500);
    EXPECT_GT(differ("disc", "display"), 500);
    EXPECT_EQ(seen["saves"].at(10, 30), 0x171B25u);
    EXPECT_GT(differ("saves", "replays"), 100);
    EXPECT_GT(differ("saves", "rewind"), 5000);
}

// The built-in menu on OpenGL with a pad alone: Back + L3 opens it over the game, the d-pad and
// South change the volume and the dithering and enter every section, East goes back and closes it.
TEST(GameMenuRun, TheInGameMenuOnOpenGLAnswersAPadAlone) {
    if (!on_path("xvfb-run") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xwininfo or the X grabber is not available";
    TwoDiscSet set;
    const fs::path d = set.dir.path();
    XScript x(d, {});
    x = XScript(d,
                {{"open", x.grab("open")}, {"settings", x.grab("settings")}, {"preferences", x.grab("preferences")}});
    const PadWindow w = pad_window(set, "1920x1080x24", "opengl");
    debugclient::ProgramRun run(w.argv, w.options, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    debugclient::wait_frame(port, 30, 60000);
    EXPECT_NE(request_first(port, R"({"cmd":"window_size","id":12,"w":1280,"h":720})").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(menu_host_reads(port, "\"provider\":\"dravik-ui\",\"attached\":1,")) << menu_host(port);
    auto pad = [&](std::vector<std::string> buttons) { hold_pad_buttons(port, buttons, 150); };
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    pad({"back", "leftstick"});
    ASSERT_TRUE(menu_host_reads(port, "\"open\":1,\"paused\":1,")) << menu_host(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(x.step("open"));
    for (const char* b : {"dpdown", "a", "dpleft"}) pad({b});
    EXPECT_TRUE(menu_host_reads(port, "\"volume\":95,")) << menu_host(port);
    for (const char* b : {"b", "dpup", "a", "dpdown", "dpdown", "dpdown", "dpdown", "dpdown", "dpright"}) pad({b});
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return request_first(port, R"({"cmd":"dithering","id":13})").find("\"mode\":2") != std::string::npos; },
        20));
    EXPECT_NE(menu_host(port).find("\"open\":1,"), std::string::npos);
    // Every other section is entered and left: Audio down to Settings, the last.
    pad({"b"});
    for (int section = 1; section < 8; ++section) {
        for (const char* b : {"dpdown", "a"}) pad({b});
        if (section == 7) {  // and its first page of preferences
            ASSERT_TRUE(x.step("settings"));
            pad({"a"});
            ASSERT_TRUE(x.step("preferences"));
            pad({"b"});
        }
        pad({"b"});
    }
    EXPECT_NE(menu_host(port).find("\"open\":1,"), std::string::npos);
    pad({"b"});
    EXPECT_TRUE(menu_host_reads(port, "\"open\":0,\"paused\":0,")) << menu_host(port);
    const platform::ProcessResult& result = run.finish();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(window_at(d / "open.txt", &wx, &wy, &ww, &wh)) << result.output;
    ASSERT_EQ(ww, 1280);
    const Rgb shown = load_rgb(d / "open.ppm");
    ASSERT_EQ(shown.w, 1920);
    // The menu window's background inside its padding, as the key-driven menu shows it.
    for (auto [px, py] : {std::pair{262, 40}, std::pair{1018, 300}, std::pair{640, 684}})
        EXPECT_LE(channel_gap(shown.at(wx + px, wy + py), 0x0A0C14u), 4) << px << "," << py;
    // The last section's page differs from the first's in the content pane, and its preferences
    // page from both.
    const Rgb last = load_rgb(d / "settings.ppm"), preferences = load_rgb(d / "preferences.ppm");
    ASSERT_EQ(last.w, 1920);
    ASSERT_EQ(preferences.w, 1920);
    auto differ = [&](const Rgb& a, const Rgb& b) {
        int n = 0;
        for (int py = 90; py < 610; py += 2)
            for (int px = 480; px < 990; px += 2) n += channel_gap(a.at(wx + px, wy + py), b.at(wx + px, wy + py)) > 24;
        return n;
    };
    EXPECT_GT(differ(last, shown), 2000);
    EXPECT_GT(differ(preferences, last), 2000);
}

// A disc without a game configuration has no save states, and every way in says so on screen: F8
// and F5 in the message line, F7 in the save-state menu's banner (and L there), on each renderer.
TEST(GameMenuRun, SaveStatesOfAnUnconfiguredDiscSayTheyAreNotAvailable) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run or xdotool is not available";
    const std::string refusal = "Save states are not available yet";
    for (const std::string renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("bars.cue", "frame_bars");
        const fs::path d = p.dir.path();
        XScript x(d, {});
        x = XScript(d, {{"f8", "xdotool key F8"},
                        {"f6", "xdotool key F6"},
                        {"f5", "xdotool key F5; sleep 0.3; " + x.grab("f5")},
                        {"f7", "xdotool key F7; sleep 0.5; xdotool key l; sleep 0.5; " + x.grab("f7")}});
        std::vector<std::string> argv =
            testsupport::xvfb_run(d, "-screen 0 1280x1024x24 -ardelay 60000", {"sh", (d / "run.sh").string()});
        for (const std::string& a : {p.exe.string(), std::string("--no-launcher"), std::string("--windowed"),
                                     std::string("--renderer"), renderer, std::string("--data-dir"),
                                     (d / "data").string(), std::string("--disc"), disc.string()})
            argv.push_back(a);
        platform::ProcessOptions o = p.run_options(
            {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "HOME=" + (d / "home").string()});
        o.timeout_ms = testsupport::scaled_ms(120000);
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        const int port = run.port();
        debugclient::wait_frame(port, 30, 60000);
        ASSERT_TRUE(x.step("f8"));
        EXPECT_EQ(osd_message_soon(port, refusal), refusal);
        ASSERT_TRUE(x.step("f6"));  // another message in between
        EXPECT_EQ(osd_message_soon(port, "Scanlines on"), "Scanlines on");
        ASSERT_TRUE(x.step("f5"));
        EXPECT_EQ(osd_message_soon(port, refusal), refusal);
        ASSERT_TRUE(x.step("f7", 600));
        EXPECT_NE(request_first(port, R"({"cmd":"overlay_status","id":6})").find("\"save_menu_open\":true"),
                  std::string::npos);
        const platform::ProcessResult& result = run.finish();
        int wx = 0, wy = 0, w = 0, h = 0;
        ASSERT_TRUE(window_at(d / "f7.txt", &wx, &wy, &w, &h)) << result.output;
        ASSERT_EQ(w, 640);
        const Rgb f7 = load_rgb(d / "f7.ppm");
        // The banner line from (32, 454) in the menu's yellow names the refusal.
        int banner = 0;
        for (int py = 454; py < 462; ++py)
            for (int px = 32; px < 32 + 33 * 8; ++px) banner += f7.at(wx + px, wy + py) == 0xFFD24Du;
        EXPECT_GT(banner, 200);
    }
}

}  // namespace
