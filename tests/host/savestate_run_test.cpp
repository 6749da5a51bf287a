// Save states in the real program, driven over the debug port on the state_soak workload: a state
// saved mid-game loads identically in other processes, damaged and foreign slot files are refused
// while the game runs on, a save that cannot be written keeps the old slot file, a loaded slot
// brings back the I/O data lines, and the quick-slot hotkeys and the menu save and load in a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/state/container_edit.h"
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

using debugclient::int_field;

struct Program : testsupport::SoakProgram {
    Program() : SoakProgram(KESTRIVEL_PROGRAM) {}
    fs::path slot_file(const std::string& tail) const { return data / "openbios" / ("state_80010000_" + tail); }
};

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

// Runs the program headless with the debug server, hands the port to `drive`, then quits it.
template <typename Drive>
platform::ProcessResult run_driven(const Program& p, Drive drive) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless", "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",     p.game.string(), "--disc",
                                           p.disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1"});
    o.timeout_ms = testsupport::scaled_ms(300000);  // the workload runs to its end, on a loaded machine too
    debugclient::ProgramRun run(argv, o, 30000);
    if (run.listening()) drive(run.port());
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

// The waits below give a loaded machine room: the workload itself takes a few seconds alone.
constexpr int kWaitSeconds = 180;

void wait_frame(int port, long frame) { debugclient::wait_frame(port, frame, kWaitSeconds * 1000); }

// Sends a save or load of the slot and waits until the request finished; the final status line.
std::string savestate(int port, const char* op, int slot) {
    const long before = int_field(request(port, "{\"cmd\":\"savestate_status\",\"id\":2}"), "generation");
    const std::string queued =
        request(port, "{\"cmd\":\"savestate\",\"id\":3,\"slot\":" + std::to_string(slot) + ",\"op\":\"" + op + "\"}");
    EXPECT_NE(queued.find("\"ok\":true"), std::string::npos) << queued;
    std::string status;
    testsupport::wait_until(
        [&] {
            status = request(port, "{\"cmd\":\"savestate_status\",\"id\":4}");
            return int_field(status, "generation") > before;
        },
        kWaitSeconds);
    return status;
}

// The mailbox once the guest wrote "DONE" (hex text of its first 64 bytes).
std::string mailbox(int port) {
    std::string hex;
    const bool done = testsupport::wait_until(
        [&] {
            const std::string reply =
                request(port, "{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x800F0000\",\"len\":64}");
            const size_t at = reply.find("\"hex\":\"");
            hex = at == std::string::npos ? "" : reply.substr(at + 7, 128);
            return hex.find("444f4e45") != std::string::npos;
        },
        kWaitSeconds);
    return done ? hex : "no mailbox: " + hex;
}

std::string ram_sha256(int port) {
    const std::string reply = request(port, "{\"cmd\":\"dump_ram\",\"id\":6,\"addr\":\"0x80000000\",\"len\":2097152}");
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos || reply.size() < at + 7 + 2 * 2097152) return "no dump";
    std::vector<uint8_t> bytes(2097152);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(std::stoul(reply.substr(at + 7 + 2 * i, 2), nullptr, 16));
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char text[65];
    for (int i = 0; i < 32; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::vector<uint8_t> pixels(const fs::path& png) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.string().c_str(), &w, &h, &n, 4);
    if (!data) return {};
    std::vector<uint8_t> out(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    return out;
}

struct Outcome {
    std::string mailbox, ram, load_status;
    std::vector<uint8_t> picture;
    std::string output;
};

Outcome run_loading_slot3(const Program& p, const std::string& name) {
    Outcome o;
    const fs::path shot = p.dir / (name + ".png");
    o.output = run_driven(p, [&](int port) {
                   o.load_status = savestate(port, "load", 3);
                   o.mailbox = mailbox(port);
                   o.ram = ram_sha256(port);
                   request(port, "{\"cmd\":\"screenshot_file\",\"id\":7,\"path\":\"" + shot.string() + "\"}");
               }).output;
    o.picture = pixels(shot);
    return o;
}

TEST(SavestateRun, MidGameSaveLoadsIdenticallyInOtherProcesses) {
    Program p;
    std::string saved, mailbox_a;
    const auto a = run_driven(p, [&](int port) {
        wait_frame(port, 300);
        saved = savestate(port, "save", 3);
        mailbox_a = mailbox(port);
    });
    EXPECT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"wait\":\"\""), std::string::npos) << saved;
    const fs::path pst = p.slot_file("slot03.pst"), thumb = p.slot_file("slot03.thumb");
    EXPECT_NE(a.output.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find(" -> " + pst.string() + "\n"), std::string::npos) << a.output;
    ASSERT_TRUE(fs::exists(pst)) << a.output;
    ASSERT_TRUE(fs::exists(thumb));
    EXPECT_EQ(fs::file_size(thumb), 49164u);
    EXPECT_EQ(testsupport::read_text(thumb).substr(0, 4), "PSTH");

    const Outcome b = run_loading_slot3(p, "b"), c = run_loading_slot3(p, "c");
    for (const Outcome* o : {&b, &c}) {
        EXPECT_NE(o->load_status.find("\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":3"), std::string::npos)
            << o->load_status;
        EXPECT_NE(o->output.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << o->output;
    }
    EXPECT_EQ(b.ram, c.ram);
    EXPECT_EQ(b.ram.size(), 64u) << b.ram;
    EXPECT_FALSE(b.picture.empty());
    EXPECT_TRUE(b.picture == c.picture) << "the two loaded runs show different pictures";
    EXPECT_EQ(b.mailbox, c.mailbox);
    // A load shortens the CD-ROM's waits for a while, so a sector can come ahead of its Pause where
    // in the saving run it did not: the protocol-error count (word 3) is the loaded runs' own.
    auto without_cd_errors = [](std::string hex) { return hex.size() >= 32 ? hex.replace(24, 8, 8, '-') : hex; };
    EXPECT_EQ(without_cd_errors(mailbox_a), without_cd_errors(b.mailbox));
    EXPECT_NE(mailbox_a.find("444f4e45"), std::string::npos) << mailbox_a;
}

// The bus_lanes_keep mailbox's two words as hex text.
std::string lanes(int port) {
    const std::string reply = request(port, "{\"cmd\":\"read_ram\",\"id\":10,\"addr\":\"0x800F0010\",\"len\":8}");
    const size_t at = reply.find("\"hex\":\"");
    return at == std::string::npos ? reply : reply.substr(at + 7, 16);
}

// The two words once the lines show `want` (a byte in hex).
std::string lanes_showing(int port, const std::string& want) {
    std::string hex;
    testsupport::wait_until([&] { return (hex = lanes(port)).substr(0, 2) == want; }, kWaitSeconds);
    return hex;
}

// The I/O data lines come back with a loaded slot, in either timing: the program keeps the word a
// request put on the lines and reads their upper half back through I_STAT, which drives only its
// low half. A save takes the lines with 0x5A on them, another request puts 0xC3 there, and after
// the load the upper half reads 0x5A again beside the program's own copy of the request.
TEST(SavestateRun, ALoadedSlotBringsBackTheDataLines) {
    for (const char* timing : {"1", "0"}) {
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("lanes.cue", "bus_lanes_keep"),
                       game = p.game_config("game.toml", "SLUS-00001"), data = p.dir / "data";
        const std::vector<std::string> argv = {p.exe.string(), "--headless",  "--no-launcher", "--data-dir",
                                               data.string(),  "--game",      game.string(),   "--disc",
                                               disc.string()};
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", std::string("PSX_CONSOLE_TIMING=") + timing});
        o.timeout_ms = testsupport::scaled_ms(300000);
        debugclient::ProgramRun run(argv, o, 30000);
        std::string saved, changed, loaded, save_status, load_status;
        if (run.listening()) {
            const int port = run.port();
            auto ask = [&](const char* byte) {
                request(port, std::string("{\"cmd\":\"write_ram\",\"id\":11,\"addr\":\"0x800F0400\",\"val\":\"0x") +
                                  byte + "\"}");
            };
            ask("5A");
            saved = lanes_showing(port, "5a");
            save_status = savestate(port, "save", 2);
            ask("C3");
            changed = lanes_showing(port, "c3");
            load_status = savestate(port, "load", 2);
            wait_frame(port, int_field(request(port, "{\"cmd\":\"frame\",\"id\":12}"), "frame") + 10);
            loaded = lanes(port);
        }
        const platform::ProcessResult result = run.finish();
        ASSERT_TRUE(run.listening()) << result.output;
        SCOPED_TRACE(std::string("PSX_CONSOLE_TIMING=") + timing);
        EXPECT_NE(save_status.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << save_status;
        EXPECT_NE(load_status.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << load_status;
        EXPECT_EQ(saved, "5a0000005a000000");
        EXPECT_EQ(changed, "c3000000c3000000");
        EXPECT_EQ(loaded, "5a0000005a000000") << result.output;
    }
}

// A damaged or foreign file in a slot and how it was made from a good container.
struct BadFile {
    const char* name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
};

std::vector<uint8_t> with_cpu_pc(const std::vector<uint8_t>& good, uint32_t pc) {
    container::Container c;
    if (!container::parse(good.data(), good.size(), c)) return {};
    std::vector<uint8_t> cpu = container::payload(c.sections[0]);
    std::memcpy(cpu.data() + 128, &pc, 4);
    container::set_payload(c.sections[0], cpu);
    return container::build(c);
}

const BadFile kBadFiles[] = {
    {"twenty bytes", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 20); }},
    {"cut inside a section",
     [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.end() - 100); }},
    {"one trailing byte",
     [](const std::vector<uint8_t>& g) {
         std::vector<uint8_t> v = g;
         v.push_back(0);
         return v;
     }},
    {"other entry",
     [](const std::vector<uint8_t>& g) {
         std::vector<uint8_t> v = g;
         const uint32_t entry = 0x80020000u;
         std::memcpy(v.data() + 12, &entry, 4);
         return v;
     }},
    {"broken zlib stream",
     [](const std::vector<uint8_t>& g) {
         container::Container c;
         container::parse(g.data(), g.size(), c);
         for (size_t i = 8; i < 40; ++i) c.sections[1].bytes[i] ^= 0x5A;
         return container::build(c);
     }},
    {"resume PC on the exception vector", [](const std::vector<uint8_t>& g) { return with_cpu_pc(g, 0xBFC00180u); }},
};

TEST(SavestateRun, RefusedLoadsAndFailedSavesLoseNothing) {
    Program p;
    std::string untouched;
    run_driven(p, [&](int port) { untouched = mailbox(port); });
    fs::remove_all(p.data);

    std::vector<std::string> statuses;
    std::vector<bool> unchanged;
    std::string save5, mailbox_after, blocker;
    const fs::path slot4 = p.slot_file("slot04.pst"), slot5 = p.slot_file("slot05.pst"),
                   thumb5 = p.slot_file("slot05.thumb");
    const auto run = run_driven(p, [&](int port) {
        wait_frame(port, 100);
        savestate(port, "save", 4);
        const std::vector<uint8_t> good = testsupport::read_file(slot4);
        for (const BadFile& bad : kBadFiles) {
            const std::vector<uint8_t> bytes = bad.make(good);
            testsupport::write_file(slot4, bytes);
            statuses.push_back(savestate(port, "load", 4));
            unchanged.push_back(testsupport::read_file(slot4) == bytes);
        }
        testsupport::write_text(slot5, "file X");
        testsupport::write_text(thumb5, "thumb Y");
        // A folder at the name of the program's temporary file for slot 5 makes the save fail.
        blocker = slot5.string() + ".kestrivel-" + std::to_string(p.pid()) + ".tmp";
        fs::create_directories(blocker);
        save5 = savestate(port, "save", 5);
        mailbox_after = mailbox(port);
    });
    ASSERT_EQ(statuses.size(), std::size(kBadFiles)) << run.output;
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_NE(statuses[i].find("\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":4"), std::string::npos)
            << kBadFiles[i].name << ": " << statuses[i];
        EXPECT_TRUE(unchanged[i]) << kBadFiles[i].name;
    }
    EXPECT_EQ(run.output.find("savestate: LOADED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("holds no usable resume PC (0xBFC00180)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("entry=80020000(want 80010000)"), std::string::npos) << run.output;
    EXPECT_NE(save5.find("\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":5"), std::string::npos) << save5;
    EXPECT_NE(run.output.find("savestate: SAVE FAILED slot 5 @ pc=0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("boot_state: cannot write " + blocker + ": Is a directory\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(testsupport::read_text(slot5), "file X");
    EXPECT_EQ(testsupport::read_text(thumb5), "thumb Y");
    EXPECT_TRUE(fs::is_directory(blocker));
    EXPECT_FALSE(fs::exists(p.slot_file("slot05.hdres")));
    // The game ran on through every refusal to the mailbox of a run that never loaded anything.
    EXPECT_EQ(mailbox_after, untouched);
}

void wait_for_file(const fs::path& path) {
    for (int i = 0; i < 600 && !fs::exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits until the request count passed `generation`; the status line.
std::string wait_generation(int port, long generation) {
    std::string status;
    for (int i = 0; i < 1500; ++i) {
        status = request(port, "{\"cmd\":\"savestate_status\",\"id\":4}");
        if (int_field(status, "generation") > generation) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// In a window under Xvfb: F5 saves the quick slot, Shift+F5 loads it.
TEST(SavestateRun, QuickSlotHotkeysSaveAndLoadInAWindow) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    Program p;
    const fs::path go_save = p.dir / "save.now", saved = p.dir / "saved", go_load = p.dir / "load.now",
                   loaded = p.dir / "loaded";
    const std::string script =
        "\"$1\" --no-launcher --windowed --renderer software --data-dir \"$2\" --game \"$3\" "
        "--disc \"$4\" \"$9\" \"${10}\" &\n"  // the debug port option the run appends
        "game=$!\n"
        "while [ ! -e \"$5\" ]; do sleep 0.05; done\n"
        "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
        "xdotool key F5\n"
        "touch \"$6\"\n"
        "while [ ! -e \"$7\" ]; do sleep 0.05; done\n"
        "xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
        "xdotool key shift+F5\n"
        "touch \"$8\"\n"
        "wait $game\n";
    testsupport::write_text(p.dir / "run.sh", script);
    const std::vector<std::string> argv =
        testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24",
                              {"sh", (p.dir / "run.sh").string(), p.exe.string(), p.data.string(), p.game.string(),
                               p.disc.string(), go_save.string(), saved.string(), go_load.string(), loaded.string()});
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms =
        testsupport::scaled_ms(300000);  // as the headless runs: the sanitizer build on a loaded machine is slow
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    const bool listening = run.listening();
    std::string after_save, after_load;
    if (listening) {
        wait_frame(port, 120);
        testsupport::write_text(go_save, "");
        wait_for_file(saved);
        after_save = wait_generation(port, 0);
        testsupport::write_text(go_load, "");
        wait_for_file(loaded);
        after_load = wait_generation(port, 1);
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(listening) << result.output;
    const fs::path quick = p.slot_file("quick.pst");
    EXPECT_NE(after_save.find("\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":12"), std::string::npos)
        << after_save << result.output;
    EXPECT_TRUE(fs::exists(quick)) << result.output;
    EXPECT_TRUE(fs::exists(p.slot_file("quick.thumb")));
    EXPECT_NE(result.output.find("savestate: SAVED slot 12 @ pc=0x"), std::string::npos) << result.output;
    EXPECT_NE(after_load.find("\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":12"), std::string::npos)
        << after_load << result.output;
    EXPECT_NE(result.output.find("savestate: LOADED slot 12 -> resuming pc=0x"), std::string::npos) << result.output;
}

// The player's way to the data lines, in a window under Xvfb: F5 saves the quick slot with 0x5A on
// the lines, the F7 menu saves slot 3 with 0xC3 there, and after another request Shift+F5 brings
// back 0x5A and the menu's load of slot 3 brings back 0xC3, each beside the program's own copy.
TEST(SavestateRun, HotkeysAndTheMenuBringBackTheDataLinesInAWindow) {
    if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("lanes.cue", "bus_lanes_keep"),
                   game = p.game_config("game.toml", "SLUS-00001"), data = p.dir / "data";
    // Step n waits for go.n, sends the keys it names one by one and answers with done.n.
    const std::string script =
        "\"$1\" --no-launcher --windowed --renderer software --data-dir \"$2\" --game \"$3\" "
        "--disc \"$4\" \"$6\" \"$7\" &\n"  // the debug port option the run appends
        "game=$!\n"
        "n=1\n"
        "while [ $n -le 4 ]; do\n"
        "  while [ ! -e \"$5/go.$n\" ]; do sleep 0.05; done\n"
        "  xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' windowfocus --sync\n"
        "  for k in $(cat \"$5/go.$n\"); do xdotool key \"$k\"; sleep 0.3; done\n"
        "  touch \"$5/done.$n\"\n"
        "  n=$((n+1))\n"
        "done\n"
        "wait $game\n";
    testsupport::write_text(p.dir / "run.sh", script);
    const std::vector<std::string> argv = testsupport::xvfb_run(
        p.dir.path(), "-screen 0 1280x720x24",
        {"sh", (p.dir / "run.sh").string(), p.exe.string(), data.string(), game.string(), disc.string(),
         p.dir.path().string()});
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(300000);
    debugclient::ProgramRun run(argv, o, 30000);
    const bool listening = run.listening();
    struct Step {
        const char* request;  // the byte the program is asked to put on the lines first, or null
        const char* keys;
    };
    const Step steps[] = {{"5a", "F5"}, {"c3", "F7 3 s"}, {"96", "shift+F5"}, {nullptr, "F7 3 l"}};
    std::vector<std::string> before, statuses, after;
    if (listening) {
        const int port = run.port();
        for (size_t i = 0; i < std::size(steps); ++i) {
            if (steps[i].request) {
                request(port, std::string("{\"cmd\":\"write_ram\",\"id\":11,\"addr\":\"0x800F0400\",\"val\":\"0x") +
                                  steps[i].request + "\"}");
                before.push_back(lanes_showing(port, steps[i].request));
            }
            const std::string n = std::to_string(i + 1);
            testsupport::write_text(p.dir / ("go." + n), steps[i].keys);
            wait_for_file(p.dir / ("done." + n));
            statuses.push_back(wait_generation(port, long(i)));
            wait_frame(port, int_field(request(port, "{\"cmd\":\"frame\",\"id\":12}"), "frame") + 10);
            after.push_back(lanes(port));
        }
    }
    const platform::ProcessResult result = run.finish();
    ASSERT_TRUE(listening) << result.output;
    ASSERT_EQ(statuses.size(), 4u) << result.output;
    const char* const ops[] = {"\"last_op\":\"save\"", "\"last_op\":\"save\"", "\"last_op\":\"load\"",
                               "\"last_op\":\"load\""};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(statuses[i].find("\"last_ok\":1"), std::string::npos) << steps[i].keys << ": " << statuses[i];
        EXPECT_NE(statuses[i].find(ops[i]), std::string::npos) << steps[i].keys << ": " << statuses[i];
    }
    EXPECT_EQ(before, (std::vector<std::string>{"5a0000005a000000", "c3000000c3000000", "9600000096000000"}));
    EXPECT_EQ(after[2], "5a0000005a000000") << result.output;
    EXPECT_EQ(after[3], "c3000000c3000000") << result.output;
}

// A load starts over what came before it, seen from outside on a hidden OpenGL window with dynamic
// resolution: the sound queued before it is dropped (the audio output counts one more resync), the
// 24-bit movie state is reset (said on the log with the picture's depth), and dynamic resolution
// is held for two seconds with the reason "savestate load". The bars program keeps its display on
// and plays no movie, so no other hold reason takes the place of the load's.
TEST(SavestateRun, ALoadStartsSoundMoviesAndResolutionOver) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("bars.cue", "frame_bars"), game = p.game_config("game.toml", "SLUS-00001");
    const fs::path data = p.dir / "data";
    const std::vector<std::string> argv = {p.exe.string(),  "--hidden-window", "--renderer",  "opengl",
                                           "--no-launcher", "--data-dir",      data.string(), "--game",
                                           game.string(),   "--disc",          disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_DYNRES=1", "PSX_DYNRES_MIN=native",
                                                "PSX_INTERNAL_RESOLUTION=2x", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(300000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    const bool listening = run.listening();
    auto resyncs = [&] { return int_field(request(port, R"({"cmd":"audio_stats","id":8})"), "cycle_resyncs"); };
    std::string dynres_before, dynres_after;
    auto hold_of = [](const std::string& r) {
        const size_t at = r.find("\"hold\":\"");
        return at == std::string::npos ? r : r.substr(at + 8, r.find('"', at + 8) - at - 8);
    };
    std::string loaded;
    long resyncs_before = -1, resyncs_after = -1;
    if (listening) {
        // Past the game entry's own five-second hold.
        testsupport::wait_until(
            [&] {
                dynres_before = request(port, R"({"cmd":"dynres","id":9})");
                return debugclient::int_field(dynres_before, "windows") > 0 && hold_of(dynres_before).empty();
            },
            kWaitSeconds);
        savestate(port, "save", 3);
        resyncs_before = resyncs();
        loaded = savestate(port, "load", 3);
        testsupport::wait_until(
            [&] { return hold_of(dynres_after = request(port, R"({"cmd":"dynres","id":9})")) == "savestate load"; },
            20);
        testsupport::wait_until([&] { return (resyncs_after = resyncs()) > resyncs_before; }, 20);
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":3"), std::string::npos) << loaded;
    EXPECT_EQ(hold_of(dynres_before), "") << dynres_before;
    EXPECT_EQ(hold_of(dynres_after), "savestate load") << dynres_after;
    const size_t left = dynres_after.find("\"hold_s\":");
    ASSERT_NE(left, std::string::npos) << dynres_after;
    const double hold_s = std::atof(dynres_after.c_str() + left + 9);
    EXPECT_GT(hold_s, 0.0) << dynres_after;
    EXPECT_LE(hold_s, 2.0) << dynres_after;
    EXPECT_GE(resyncs_before, 0);
    EXPECT_GT(resyncs_after, resyncs_before);
    EXPECT_NE(result.output.find("kestrivel: state loaded: queued sound dropped, 24-bit movie state reset (picture "
                                 "15-bit), dynamic resolution held for 2 s\n"),
              std::string::npos)
        << result.output;
}

}  // namespace
