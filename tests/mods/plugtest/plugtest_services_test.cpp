// The plugin interface and guest services as plugins use them in the real program, on the
// mod_services guest: a plugin's snapshot section travels with a save state and binds the state
// to its package, a guard holds saves back, the service calls made at the guest's hook point
// report their results over the debug port, pad sources and transforms reach the guest, and a
// texture bank triangle shows on the OpenGL renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

using debugclient::int_field;

// The guest address of the function after the "HOOK" marker, as hex text.
std::string services_point() {
    std::ifstream in(testsupport::guest_exe("mod_services"), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'H' && exe[i + 1] == 'O' && exe[i + 2] == 'O' && exe[i + 3] == 'K') {
            const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
            char text[16];
            std::snprintf(text, sizeof text, "%08X", load + uint32_t(i - 0x800 + 4));
            return text;
        }
    return {};
}

struct ServicesProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    ServicesProgram()
        : ProgramFolder(KESTRIVEL_PLUGTEST),
          disc(boot_disc("services.cue", "mod_services")),
          game(game_config("title.toml", "SLUS-00001")) {
        write_packages(true);
    }
    // "svc" carries the plugins and the snapshot section; "svcguard" the guard.
    void write_packages(bool svc_on) {
        const auto package = [&](const std::string& id, bool on, const std::string& plugins) {
            fs::create_directories(dir / "mods/installed" / id / "1.0.0");
            testsupport::write_text(dir / "mods/installed" / id / "1.0.0/manifest.toml",
                                    "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                                        "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                        "default_enabled = " + (on ? "true" : "false") + "\n" + plugins);
        };
        package("svc", svc_on,
                "[[plugin]]\nfeature = \"f\"\nid = \"test.counter\"\n[[plugin]]\nfeature = \"f\"\nid = "
                "\"test.services\"\n");
        package("svcguard", true, "");
    }
    debugclient::ProgramRun start(std::vector<std::string> env) const {
        env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PLUGTEST_SERVICES=" + services_point()});
        platform::ProcessOptions o = run_options(env);
        o.timeout_ms = testsupport::scaled_ms(120000);
        return debugclient::ProgramRun(
            {exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc", disc.string()}, o, 30000);
    }
};

std::string mod_cmd(int port, const std::string& name) {
    const std::string r = debugclient::request_first(port, R"({"cmd":"mod_cmd","id":1,"name":")" + name + "\"}");
    const size_t at = r.find("\"reply\":\"");
    return at == std::string::npos ? r : r.substr(at + 9, r.find('"', at + 9) - at - 9);
}

std::vector<unsigned> counter(int port) {
    unsigned now = 0, saved = 0, loaded = 0;
    std::sscanf(mod_cmd(port, "plugtest.counter").c_str(), "%u %u %u", &now, &saved, &loaded);
    return {now, saved, loaded};
}

bool ran_services(int port) {
    return testsupport::wait_until(
        [&] {
            const std::string r = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F000C","len":4,"id":1})");
            return r.find("\"hex\":\"01000000\"") != std::string::npos;
        },
        30);
}

std::string savestate(int port, const char* op) {
    const long before = int_field(debugclient::request_first(port, R"({"cmd":"savestate_status","id":2})"), "generation");
    debugclient::request_first(port, std::string(R"({"cmd":"savestate","id":3,"slot":3,"op":")") + op + "\"}");
    std::string status;
    testsupport::wait_until(
        [&] {
            status = debugclient::request_first(port, R"({"cmd":"savestate_status","id":4})");
            return int_field(status, "generation") > before;
        },
        30);
    return status;
}

TEST(PlugtestServices, SnapshotSectionTravelsWithTheStateAndBindsIt) {
    ServicesProgram p;
    {
        debugclient::ProgramRun run = p.start({});
        if (!run.listening()) FAIL() << run.finish().output;
        const int port = run.port();
        ASSERT_TRUE(ran_services(port));
        testsupport::wait_until([&] { return counter(port)[0] >= 20; }, 30);
        savestate(port, "save");
        const unsigned saved = counter(port)[1];
        EXPECT_GE(saved, 20u);
        // Seconds of play between the save and the load, so that the few requests after the load
        // cannot carry the count back past where it stood, however fast the guest counts.
        testsupport::wait_until([&] { return counter(port)[0] >= saved + 60; }, 30);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const unsigned before_load = counter(port)[0];
        savestate(port, "load");
        const std::vector<unsigned> after = counter(port);
        EXPECT_EQ(after[2], saved) << "the section's read saw the saved count";
        EXPECT_LT(after[0], before_load) << "the count went back";
        const platform::ProcessResult& r = run.finish();
        EXPECT_NE(r.output.find("savestate: LOADED slot 3"), std::string::npos) << r.output;
    }
    {
        // With the guard refusing, the save waits and writes nothing.
        debugclient::ProgramRun run = p.start({"PLUGTEST_REFUSE=1"});
        if (!run.listening()) FAIL() << run.finish().output;
        const int port = run.port();
        ASSERT_TRUE(ran_services(port));
        debugclient::request_first(port, R"({"cmd":"savestate","id":3,"slot":4,"op":"save"})");
        std::string status;
        EXPECT_TRUE(testsupport::wait_until(
            [&] {
                status = debugclient::request_first(port, R"({"cmd":"savestate_status","id":4})");
                return status.find("mod_snapshot") != std::string::npos;
            },
            10))
            << status;
        const platform::ProcessResult& r = run.finish();
        EXPECT_EQ(r.output.find("savestate: SAVED slot 4"), std::string::npos) << r.output;
    }
    {
        // Without the package the layout cookie differs: the slot is refused.
        p.write_packages(false);
        debugclient::ProgramRun run = p.start({});
        if (!run.listening()) FAIL() << run.finish().output;
        const int port = run.port();
        testsupport::wait_until([&] { return counter(port)[0] == 0; }, 5);
        savestate(port, "load");
        const platform::ProcessResult& r = run.finish();
        EXPECT_EQ(r.output.find("savestate: LOADED slot 3"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("enhancement_memory_layout_or_execution_profile_or_host_provider"), std::string::npos)
            << r.output;
    }
}

TEST(PlugtestServices, ServiceCallsAtTheHookPoint) {
    ServicesProgram p;
    debugclient::ProgramRun run = p.start({});
    if (!run.listening()) FAIL() << run.finish().output;
    const int port = run.port();
    ASSERT_TRUE(ran_services(port));
    EXPECT_EQ(mod_cmd(port, "plugtest.services"),
              "call=5 same=1 nested=9 charged=0 write7=1 end=1 past=0 empty=1 img3=1 dir3=0 img32=1 dir32=2 spu=1 "
              "spu4=0 alloc16=9f000000 alloc8=9f000040 name63=1 name64=0 registered=c");
    const std::string ram = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x80000000","len":8,"id":5})");
    EXPECT_NE(ram.find("01020304050607\""), std::string::npos) << ram;
    const std::string spu = debugclient::request_first(port, R"({"cmd":"spu_ram","addr":524280,"len":8,"id":6})");
    EXPECT_NE(spu.find("\"hex\":\"00001F7C01001F7C\""), std::string::npos) << spu;
    // 3 x 3 pixels take five words (the tenth halfword is dropped); column 3 stays black.
    const std::string vram = debugclient::request_first(port, R"({"cmd":"vram_peek","x":0,"y":0,"w":4,"h":3,"id":7})");
    EXPECT_NE(vram.find("\"hex\":\"00007c1f00010000" "7c1f00027c1f0000" "00037c1f00040000\""), std::string::npos) << vram;
    const std::string wide = debugclient::request_first(port, R"({"cmd":"vram_peek","x":0,"y":8,"w":32,"h":1,"id":8})");
    EXPECT_NE(wide.find("000e7c1f000f7c1f\""), std::string::npos) << wide;
    const std::string quoted = debugclient::request_first(port, R"({"cmd":"mod_cmd","id":9,"name":"plugtest.quoted"})");
    EXPECT_NE(quoted.find(R"("reply":"line\n\"quoted\"")"), std::string::npos) << quoted;
    const std::string counters = debugclient::request_first(port, R"({"cmd":"mod_counters","id":10})");
    EXPECT_NE(counters.find("\"overflow\":1}"), std::string::npos) << counters.substr(counters.size() - 80);
    run.finish();
}

}  // namespace

namespace {

// route_pads, which logs the pad word of port 0 for 720 frames, with a plugin's pad source or
// transform.
struct PadsProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    std::string mode;
    explicit PadsProgram(const std::string& pads)
        : ProgramFolder(KESTRIVEL_PLUGTEST),
          disc(boot_disc("pads.cue", "route_pads")),
          game(game_config("game.toml", "SLUS-00001")),
          mode(pads) {
        fs::create_directories(dir / "mods/installed/pads/1.0.0");
        testsupport::write_text(dir / "mods/installed/pads/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"pads\"\nversion = \"1.0.0\"\nname = \"Pads\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.pads\"\n");
    }
    std::vector<std::string> argv() const {
        return {exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc", disc.string()};
    }
    // A software window paced at 60 Hz (SDL's dummy video driver): the 720 frames last 12 s, long
    // enough for a conversation with the debug server; headless, the guest's VBlank waits are passed
    // and the run can end before the first answer.
    std::vector<std::string> paced_argv() const {
        return {exe.string(), "--windowed", "--renderer", "software", "--no-launcher",
                "--game", game.string(), "--disc", disc.string()};
    }
    platform::ProcessOptions options(std::vector<std::string> env = {}) const {
        env.push_back("PLUGTEST_PADS=" + mode);
        platform::ProcessOptions o = run_options(env);
        o.timeout_ms = testsupport::scaled_ms(120000);
        return o;
    }
};

// The whole run: 720 frames.
platform::ProcessResult pads_run(const std::string& mode) {
    const PadsProgram p(mode);
    return platform::run_process(p.argv(), p.options());
}

struct PadsShortRun {
    std::string output, slot;
};

// A paced run quit once the program has passed frame 120 (the guest has logged pad 119 by then), with
// port 0's pad status once it reports `want`, or its last answer after 60 s: the transform is
// installed at session start, a little after the debug server answers (on a busy machine the
// first requests may go unanswered for a while).
PadsShortRun pads_short_run(const std::string& mode, const std::string& want = "") {
    const PadsProgram p(mode);
    // A loaded machine can take long to start the program with its plugin.
    debugclient::ProgramRun run(p.paced_argv(),
                                p.options({"PSX_DEBUG_SERVER=1", "SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"}),
                                60000);
    if (!run.listening()) return {"not listening: " + run.finish().output, "(not listening)"};
    PadsShortRun out;
    if (!want.empty())
        testsupport::wait_until(
            [&] {
                const std::string status = debugclient::request_first(run.port(), R"({"cmd":"pad_status","id":1})");
                const size_t at = status.find("\"slot0\":{");
                out.slot = at == std::string::npos ? status : status.substr(at, status.find('}', at) - at);
                return out.slot.find(want) != std::string::npos;
            },
            60);
    debugclient::wait_frame(run.port(), 120, 60000);
    out.output = run.finish().output;
    return out;
}

TEST(PlugtestServices, PadSourcesAndTransforms) {
    const std::string cross = pads_short_run("cross").output;
    EXPECT_NE(cross.find("tty: pad 100 bfff\n"), std::string::npos) << cross.substr(0, 4000);

    // The warning repeats every 600 invalid states: only the whole run reaches the second.
    const platform::ProcessResult bad = pads_run("bad");
    EXPECT_NE(bad.output.find("tty: pad 100 ffff\n"), std::string::npos) << bad.output.substr(0, 4000);
    const std::string line =
        "kestrivel: mod controller source (player 0) returned an invalid state (struct_size 28, expected 28; buttons "
        "0x10000 lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (";
    EXPECT_NE(bad.output.find(line + "1 so far)\n"), std::string::npos) << bad.output.substr(0, 4000);
    EXPECT_NE(bad.output.find(line + "601 so far)\n"), std::string::npos);
    EXPECT_EQ(bad.output.find(line + "2 so far)\n"), std::string::npos);

    const PadsShortRun xf0 = pads_short_run("xf0", "\"analog\":false");
    EXPECT_NE(xf0.output.find("kestrivel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), "
                              "callback set, allowed_types 0x2, initial_type 0\n"),
              std::string::npos)
        << xf0.output.substr(0, 4000);
    EXPECT_NE(xf0.slot.find("\"analog\":false"), std::string::npos) << xf0.slot;
    const PadsShortRun xf1 = pads_short_run("xf1", "\"analog\":true");
    EXPECT_EQ(xf1.output.find("mod pad transform"), std::string::npos) << xf1.output.substr(0, 4000);
    EXPECT_NE(xf1.output.find("tty: pad 100 ffff\n"), std::string::npos);
    EXPECT_NE(xf1.slot.find("\"analog\":true"), std::string::npos) << xf1.slot << "\n" << xf1.output.substr(0, 4000);
}

}  // namespace

namespace {

// The hex address of the function after the "HOOK" marker of a guest program.
std::string hook_of(const char* program) {
    std::ifstream in(testsupport::guest_exe(program), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'H' && exe[i + 1] == 'O' && exe[i + 2] == 'O' && exe[i + 3] == 'K') {
            const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
            char text[16];
            std::snprintf(text, sizeof text, "%08X", load + uint32_t(i - 0x800 + 4));
            return text;
        }
    return {};
}

// The OpenGL renderer in a window under Xvfb draws the bank's red where VRAM stays black.
TEST(PlugtestServices, TextureBankTriangleOnOpenGL) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    testsupport::ProgramFolder p(KESTRIVEL_PLUGTEST);
    const fs::path disc = p.boot_disc("banks.cue", "mod_banks");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    fs::create_directories(p.dir / "mods/installed/banks/1.0.0");
    testsupport::write_text(p.dir / "mods/installed/banks/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"banks\"\nversion = \"1.0.0\"\nname = \"Banks\"\n[[target]]\n"
                            "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                            "[[plugin]]\nfeature = \"f\"\nid = \"test.banks\"\n");
    platform::ProcessOptions o = p.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PSX_HOST_REFRESH_HZ=60", "PLUGTEST_BANKS=" + hook_of("mod_banks")});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24",
                                                      {p.exe.string(), "--no-launcher", "--windowed", "--renderer",
                                                       "opengl", "--game", game.string(), "--disc", disc.string()}),
                                o, 30000);
    if (!run.listening()) FAIL() << run.finish().output;
    const int port = run.port();
    std::string mailbox;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            mailbox = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F000C","len":4,"id":1})");
            return mailbox.find("\"hex\":\"00000000\"") == std::string::npos && mailbox.find("\"hex\"") != std::string::npos;
        },
        30))
        << mailbox;
    EXPECT_EQ(mod_cmd(port, "plugtest.banks").substr(0, 29), "define=1 redefine=0 header=80");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const fs::path shot = p.dir / "shot.png";
    std::string staged, done;
    debugclient::present_shot_wait(port, shot.string(), &staged, &done);
    run.finish();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << staged << "\n" << done;
    const auto at = [&](double fx, double fy) { return px + (size_t(fy * h) * w + size_t(fx * w)) * 3; };
    // The triangle (100,60) (220,60) (160,180) of 320 x 240: red inside, black outside.
    const unsigned char* inside = at(160.0 / 320, 90.0 / 240);
    const unsigned char* outside = at(40.0 / 320, 200.0 / 240);
    EXPECT_GT(inside[0], 150) << int(inside[0]) << "," << int(inside[1]) << "," << int(inside[2]);
    EXPECT_LT(inside[1], 60);
    EXPECT_LT(outside[0] + outside[1] + outside[2], 30);
    stbi_image_free(px);
}

}  // namespace
