// The real program on the dbg_tour guest, headless, with the parity and device traces armed from
// the environment: the VBlank requests and the guest's thread changes with the last store to a
// watched word, read over the debug port, and the dirty-RAM commands' answers and dump files;
// the BIOS phase report line at the game's entry or at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using debugclient::int_field;
using debugclient::count_of;

std::string ask(int port, const std::string& line) { return debugclient::request_joined(port, line, 60000); }

std::vector<std::string> all_texts(const std::string& reply, const std::string& key) {
    std::vector<std::string> out;
    const std::regex re("\"" + key + "\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// Runs the dbg_tour guest headless with the extra arguments and environment, hands the debug port
// to `drive` once 30 frames have run, then quits. `listening` says whether the port answered.
template <class Drive>
platform::ProcessResult run_tour(const testsupport::ProgramFolder& p, const std::vector<std::string>& extra_args,
                                 const std::vector<std::string>& extra_env, bool* listening, Drive drive) {
    std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                     (p.dir / "data").string(), "--disc", p.boot_disc("tour.cue", "dbg_tour").string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    *listening = run.listening();
    if (*listening) {
        debugclient::wait_frame(run.port(), 30, 30000);
        drive(run.port());
    }
    return run.finish();
}

TEST(DiagnosticsRun, ParityDeviceAndDirtyRam) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path dump = p.dir / "insn.json";
    std::string vblank, parity, insn, stats, dump_reply, freeze;
    bool listening = false;
    const auto result = run_tour(p, {},
                                 {"PSX_PARITY_TRACE=1", "PSX_PARITY_TCB=0", "PSX_PARITY_TRIGGER=0",
                                  "PSX_PARITY_WATCH=0x80079D44"},
                                 &listening, [&](int port) {
                                     vblank = ask(port, R"({"cmd":"devtrace_dump","id":1,"src":0,"count":1000})");
                                     parity = ask(port, R"({"cmd":"parity_dump","id":2})");
                                     insn = ask(port, R"({"cmd":"dirty_insn_log","id":3})");
                                     stats = ask(port, R"({"cmd":"dirty_ram_stats","id":4})");
                                     dump_reply = ask(port, "{\"cmd\":\"dirty_insn_dump_file\",\"id\":5,\"path\":\"" +
                                                                dump.string() + "\"}");
                                     ask(port, R"({"cmd":"insn_freeze","id":6,"addr":"0x80010000","nth":3})");
                                     freeze = ask(port, R"({"cmd":"insn_freeze","id":7})");
                                 });
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: parity trace ARMED tcb=0x00000000 trigger=0x00000000 (1 watch)"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("kestrivel: device-event trace ARMED"), std::string::npos);

    // VBlank requests only, in order, frames rising.
    const auto srcs = all_texts(vblank, "src");
    EXPECT_GE(srcs.size(), 20u) << vblank;
    for (const std::string& s : srcs) EXPECT_EQ(s, "vblank");
    EXPECT_EQ(int_field(vblank, "count"), static_cast<long>(srcs.size())) << "the guest raises no other request";

    // The guest's ChangeThread calls are yields; the watched word holds its last store.
    const auto kinds = all_texts(parity, "kind");
    EXPECT_GE(kinds.size(), 2u) << parity;
    for (const std::string& k : kinds) EXPECT_EQ(k, "yield");
    EXPECT_NE(parity.find("\"w\":[\"0x33333333\""), std::string::npos) << parity;
    EXPECT_EQ(parity.find("\"wwpc\":[\"0x00000000\""), std::string::npos) << "every yield knows the storing PC";

    EXPECT_EQ(int_field(insn, "total"), 0) << insn;
    EXPECT_GE(int_field(stats, "blocks_run"), 0) << stats;
    EXPECT_NE(stats.find("\"dirty_bitmap_words\":["), std::string::npos) << stats;
    EXPECT_EQ(int_field(dump_reply, "entries"), 0) << dump_reply;
    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[]\n");
    EXPECT_NE(freeze.find("\"freeze_addr\":\"0x00010000\",\"nth\":1"), std::string::npos) << freeze;

    // No title is configured: the disc's boot executable names the entry, where the phase report comes.
    EXPECT_EQ(count_of(result.output, "kestrivel: bios phase: "), 1u) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex("kestrivel: bios phase: end=game_entry frame=[0-9]+ "
                                                            "disp_interp=[0-9]+ kernel=[0-9]+ shell=[0-9]+ "
                                                            "shell_tail=[0-9]+ other=[0-9]+ shell_pcs=[0-9]+ shell_rom=")))
        << result.output;
}

// A title whose configuration names its entry: the report line comes once, at the entry, and the
// function trace's game-start marker is set.
TEST(DiagnosticsRun, PhaseReportAtTheGameEntry) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    std::string info, hle, phase, gcp;
    bool listening = false;
    const auto result = run_tour(p, {"--game", game.string()}, {}, &listening, [&](int port) {
        info = ask(port, R"({"cmd":"bios_info","id":2})");
        phase = ask(port, R"({"cmd":"phase_profile","id":4,"window":100})");
        gcp = ask(port, R"({"cmd":"gcp_ring","id":5,"key":"ra","top":4})");
        hle = ask(port, R"({"cmd":"hle_dump","id":3,"tail":50})");
    });
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The bundled image is the one loaded, and the guest's kernel calls are in the HLE ring.
    EXPECT_NE(info.find("\"bundled\":1,"), std::string::npos) << info;
    EXPECT_NE(info.find("\"match\":1}"), std::string::npos) << info;
    EXPECT_GT(int_field(hle, "total"), 0) << hle;
    EXPECT_NE(hle.find("\"fn\":\"0x10\""), std::string::npos) << "ChangeThread: " << hle;
    // The sampler thread and the guest cycle profile ran while the guest did.
    EXPECT_EQ(int_field(phase, "window_s"), 62) << phase;
    EXPECT_GT(int_field(phase, "samples_total"), 0) << phase;
    EXPECT_GT(int_field(gcp, "rows"), 0) << gcp;
    EXPECT_NE(gcp.find("\"key\":\"ra\""), std::string::npos) << gcp;
    EXPECT_EQ(count_of(result.output, "kestrivel: bios phase: "), 1u) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex("kestrivel: bios phase: end=game_entry frame=[0-9]+ "
                                                            "disp_interp=[0-9]+ kernel=[0-9]+ shell=[0-9]+ "
                                                            "shell_tail=[0-9]+ other=[0-9]+ shell_pcs=[0-9]+ shell_rom=")))
        << result.output;
}

}  // namespace
