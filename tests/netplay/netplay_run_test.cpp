// Two copies of the program in delay-sync lockstep over 127.0.0.1, each with its own folder, data
// folder and debug port, on the np_pads fixture disc; and the starts that cannot become a match.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "netplay_run_support.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using namespace netplayrun;

namespace {

// The scripted pad of PSX_NET_TEST_INPUT_SEED, computed here from its definition: the buttons a player
// sends for a sample tick.
uint16_t scripted_buttons(uint32_t seed, uint32_t tick) {
    uint32_t x = (tick / 8) * 0x9E3779B1u ^ seed;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    if (!(x & (1u << 20))) return 0xFFFF;
    return uint16_t(0xFFFF & ~(1u << (4 + ((x >> 28) & 3))) & ~(1u << (12 + ((x >> 24) & 3))));
}

// The word the console port shows at sim tick t: the sample of tick t - D, neutral for samples of the
// first 64 ticks.
uint16_t port_word(uint32_t seed, long t) {
    const long sample = t - kDelay;
    return sample <= 63 ? 0xFFFF : scripted_buttons(seed, uint32_t(sample));
}

const std::vector<std::string> kLinkSim = {"QNET_SIM_LATENCY_MS=40", "QNET_SIM_JITTER_MS=10", "QNET_SIM_LOSS_PCT=5"};

TEST(NetplayRun, TwoProgramsPlayInLockstepOverALossyLink) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options(with(kLinkSim, "PSX_NET_TEST_INPUT_SEED=11")));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options(with(kLinkSim, "PSX_NET_TEST_INPUT_SEED=29")));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    const auto mailbox_done = [](int port) {
        const std::vector<uint8_t> m = read_ram(port, 0x800F0000u, 16);
        return m.size() == 16 && word_at(m, 12) == 2;
    };
    long tick_before = -1;
    testsupport::wait_until([&] { return mailbox_done(ra.port()) && mailbox_done(rb.port()); }, 120);
    const std::string status = ra.request(R"({"cmd":"netplay_status","id":3})");
    EXPECT_NE(status.find("\"active\":1"), std::string::npos) << status;
    EXPECT_NE(status.find("\"architecture\":\"p2p\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"players\":2"), std::string::npos) << status;
    tick_before = debugclient::int_field(status, "tick");
    RecordProperty("ticks_at_result", std::to_string(tick_before));
    // A resolution change is not applied during a match and answers 8: both pictures stay alike.
    const std::string video = ra.request(R"({"cmd":"video_set","id":5,"internal_resolution":720})");
    EXPECT_NE(video.find(R"("ok":true,"restart":8,"internal_resolution":720,)"), std::string::npos) << video;
    EXPECT_EQ(video.find(R"("applied_internal_resolution":720)"), std::string::npos) << video;
    // The result blocks and the rings of pad words are the same bytes on both machines.
    const std::vector<uint8_t> ma = read_ram(ra.port(), 0x800F0000u, 24), mb = read_ram(rb.port(), 0x800F0000u, 24);
    ASSERT_EQ(ma.size(), 24u);
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(word_at(ma, 16), 600u);
    const std::vector<uint8_t> ring_a = read_ram(ra.port(), 0x80180000u, 2400),
                               ring_b = read_ram(rb.port(), 0x80180000u, 2400);
    ASSERT_EQ(ring_a.size(), 2400u);
    EXPECT_EQ(ring_a, ring_b);
    // Port 0 follows seed 11 and port 1 seed 29 at one constant tick offset, with presses in both.
    int presses0 = 0, presses1 = 0, offset = -1;
    for (int k = 0; k < 4000 && offset < 0; ++k) {
        bool all = true;
        for (int f = 0; f < 600 && all; ++f) {
            const uint32_t w = word_at(ring_a, size_t(f) * 4);
            all = (w & 0xFFFF) == port_word(11, f + k) && (w >> 16) == port_word(29, f + k);
        }
        if (all) offset = k;
    }
    for (int f = 0; f < 600; ++f) {
        const uint32_t w = word_at(ring_a, size_t(f) * 4);
        presses0 += (w & 0xFFFF) != 0xFFFF;
        presses1 += (w >> 16) != 0xFFFF;
    }
    EXPECT_GE(offset, 0) << "no constant offset between the rings and the scripts";
    EXPECT_GT(presses0, 50);
    EXPECT_GT(presses1, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(debugclient::int_field(ra.request(R"({"cmd":"netplay_status","id":4})"), "tick"), tick_before);
    // B quits: A ends the match by itself.
    rb.finish();
    const platform::ProcessResult& out = ra.wait();
    EXPECT_EQ(out.exit_code, 0) << out.output;
    for (const std::string& line :
         {"psx_netplay: started transport=lan slot=0 input_player=0 session=7 delay=4 force_input_relay=0 "
          "force_turn=0 bind=127.0.0.1:" +
              std::to_string(pa) + " peer=127.0.0.1:" + std::to_string(pb) + "\n",
          std::string("kestrivel: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n"),
          std::string("kestrivel: netplay lockstep armed (sim_tick=0, vsync off)\n"),
          std::string("qnet: *** LINK SIMULATOR ENGAGED *** +40ms recv delay, +/-10ms jitter, 5% loss"),
          std::string("kestrivel: netplay the other player left (goodbye received)\n"),
          std::string("kestrivel: The match ended: the other player left or stopped responding.\n")})
        EXPECT_NE(out.output.find(line), std::string::npos) << line << "\n" << out.output;
    EXPECT_NE(rb.output().find("psx_netplay: started transport=lan slot=1 input_player=0 session=7 delay=4"),
              std::string::npos)
        << rb.output();
    const std::string report = testsupport::read_text(a.folder.dir / "data" / "psx_last_run_report.json");
    EXPECT_NE(report.find("netplay_peer_disconnect"), std::string::npos) << report;
    // Every 32nd tick both machines print the same full digest set, line for line.
    const std::vector<std::string> dig_a = lines_with(out.output, "kestrivel: rb live dig local sim="),
                                   dig_b = lines_with(rb.output(), "kestrivel: rb live dig local sim=");
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 15u);
    EXPECT_EQ(dig_a[0].rfind("kestrivel: rb live dig local sim=0 core=", 0), 0u) << dig_a[0];
    EXPECT_EQ(dig_a[1].rfind("kestrivel: rb live dig local sim=32 core=", 0), 0u) << dig_a[1];
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
    EXPECT_EQ(out.output.find("FIRST CORE DIVERGE"), std::string::npos) << out.output;
}

// Lockstep has no way to bring two games back together: once their digests disagree, both sides report
// the first divergence once and the match ends with the sentence that says why.
TEST(NetplayRun, ARamByteThatDiffersIsReportedOnceOnBothSidesAndEndsTheMatch) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(a.argv(0, pa, pb), live_a.listen(a.options({})));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), live_b.listen(b.options({})));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 100 && frame_of(rb.port()) > 100; }, 40);
    // A byte the fixture never touches, changed on B only.
    EXPECT_NE(rb.request(R"({"cmd":"write_ram","id":5,"addr":"0x801F0000","val":"0x5A"})").find("\"ok\":true"),
              std::string::npos);
    const std::string sentence =
        "kestrivel: The match ended: the players' games no longer matched and could not be put back in step.\n";
    const bool ended = live_a.wait_for(sentence, 1, 60) && live_b.wait_for(sentence, 1, 30);
    const int code_a = ra.wait().exit_code, code_b = rb.wait().exit_code;
    ASSERT_TRUE(ended) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    EXPECT_EQ(code_a, 0);
    EXPECT_EQ(code_b, 0);
    for (const std::string& out : {live_a.text(), live_b.text()}) {
        const std::vector<std::string> first = lines_with(out, "kestrivel: rb FIRST CORE DIVERGE sim=");
        ASSERT_EQ(first.size(), 1u) << tail_of(out);
        EXPECT_NE(first[0].find(" | local parts cpu="), std::string::npos) << first[0];
        EXPECT_NE(first[0].find(" ram="), std::string::npos) << first[0];
    }
    const std::string report = testsupport::read_text(a.folder.dir / "data" / "psx_last_run_report.json");
    EXPECT_NE(report.find("netplay_desync"), std::string::npos) << report;
}

// Options that change how the console runs are part of the content both players must share: the match
// ends before its first tick, and each side says why.
TEST(NetplayRun, DifferentGameOptionsEndTheMatchBeforeItsFirstTick) {
    Player a, b;
    b.game = b.folder.game_config("game.toml", "SLUS-00001", "[timing]\nguest_cycle_scale = 2\n");
    const int pa = free_udp_port(), pb = free_udp_port();
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(a.argv(0, pa, pb), live_a.listen(a.options({})));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), live_b.listen(b.options({})));
    const std::string sentence =
        "kestrivel: The match could not start: the players do not have the same game (their discs, game options or "
        "mods differ).\n";
    const bool said = live_a.wait_for(sentence, 1, 60) && live_b.wait_for(sentence, 1, 30);
    ra.wait();
    rb.wait();
    ASSERT_TRUE(said) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    for (const std::string& out : {live_a.text(), live_b.text()}) {
        EXPECT_EQ(debugclient::count_of(out,
                                        "kestrivel: LAN content differs between peers; choose matching mods, "
                                        "options and media before restarting.\n"),
                  1u)
            << tail_of(out);
        EXPECT_TRUE(lines_with(out, "netplay lockstep armed").empty()) << tail_of(out);
    }
}

// The save-state files under a folder, split by whether they lie in a "netplay" sandbox.
std::vector<fs::path> slot_files(const fs::path& dir, bool sandbox) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".pst" &&
            (e.path().string().find("/netplay/") != std::string::npos) == sandbox)
            out.push_back(e.path());
    return out;
}

TEST(NetplayRun, TheHostsSaveAndLoadAreCoordinatedWithTheGuest) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(a.argv(0, pa, pb), live_a.listen(a.options({})));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), live_b.listen(b.options({})));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 40);
    EXPECT_NE(rb.request(R"({"cmd":"savestate","id":8,"slot":3,"op":"save"})").find("netplay guest; host-only"),
              std::string::npos);
    EXPECT_NE(ra.request(R"({"cmd":"savestate","id":9,"slot":3,"op":"save"})").find("\"ok\":true"), std::string::npos);
    // The guest has written its copy and compared it with the host's.
    live_b.wait_for("kestrivel: netplay guest save slot=3 \xE2\x80\x94 hashes match", 1, 30);
    testsupport::wait_until(
        [&] {
            return slot_files(b.folder.dir.path(), true).size() == 1 &&
                   slot_files(a.folder.dir.path(), false).size() == 1 && frame_of(rb.port()) > 0;
        },
        20);
    const std::vector<fs::path> saved_a = slot_files(a.folder.dir.path(), false),
                                saved_b = slot_files(b.folder.dir.path(), true);
    ASSERT_EQ(saved_a.size(), 1u);
    ASSERT_EQ(saved_b.size(), 1u);
    EXPECT_EQ(testsupport::read_text(saved_a[0]), testsupport::read_text(saved_b[0]));
    EXPECT_TRUE(slot_files(b.folder.dir.path(), false).empty());

    // A load both machines already hold, then one the guest has to receive.
    // Each load is done when the host resumes lockstep with the guest ready.
    const std::string resumed = "kestrivel: netplay load slot=3 \xE2\x80\x94 peer ready, resuming lockstep\n";
    EXPECT_NE(ra.request(R"({"cmd":"savestate","id":10,"slot":3,"op":"load"})").find("\"ok\":true"), std::string::npos);
    live_a.wait_for(resumed, 1, 30);
    fs::remove(saved_b[0]);
    EXPECT_NE(ra.request(R"({"cmd":"savestate","id":11,"slot":3,"op":"load"})").find("\"ok\":true"), std::string::npos);
    live_a.wait_for(resumed, 2, 30);
    const long after = frame_of(ra.port());
    testsupport::wait_until([&] { return frame_of(ra.port()) > after + 150; }, 30);
    rb.finish();
    ra.wait();
    struct {
        std::string output;
    } const out_a{live_a.text()}, out_b{live_b.text()};
    const std::vector<std::string> coord =
        lines_with(out_a.output, "kestrivel: netplay save slot=3 \xE2\x80\x94 coordinating");
    ASSERT_EQ(coord.size(), 1u) << out_a.output;
    unsigned target = 0, now = 0;
    ASSERT_EQ(std::sscanf(coord[0].c_str() + coord[0].find("(target"), "(target sim=%u, now=%u)", &target, &now), 2)
        << coord[0];
    EXPECT_EQ(target, now + kDelay + 2);
    EXPECT_NE(coord[0].find(")\xE2\x80\xA6"), std::string::npos) << coord[0];
    EXPECT_EQ(debugclient::count_of(out_b.output,
                                    "kestrivel: netplay guest save slot=3 \xE2\x80\x94 hashes match, skip "
                                    "transfer\n"),
              1u)
        << out_b.output;
    EXPECT_EQ(debugclient::count_of(out_a.output,
                                    "kestrivel: netplay load slot=3 \xE2\x80\x94 peer ready, resuming "
                                    "lockstep\n"),
              2u)
        << out_a.output;
    EXPECT_NE(out_b.output.find("kestrivel: netplay guest load slot=3 \xE2\x80\x94 hash miss, waiting for "
                                "transfer\xE2\x80\xA6\n"),
              std::string::npos)
        << out_b.output;
    EXPECT_NE(out_b.output.find("kestrivel: netplay load slot=3 \xE2\x80\x94 applying after transfer\xE2\x80\xA6\n"),
              std::string::npos)
        << out_b.output;
    EXPECT_NE(out_b.output.find("kestrivel: netplay guest sandbox -> "), std::string::npos);
    EXPECT_NE(out_b.output.find("/netplay\n"), std::string::npos);
    // After the last load both machines restart their digests from sim 0 and agree again.
    const auto after_load = [](const std::string& output) {
        const std::vector<std::string> all = lines_with(output, "kestrivel: rb live dig local sim=");
        std::vector<std::string> tail;
        for (const std::string& line : all) {
            if (line.find("sim=0 ") != std::string::npos) tail.clear();
            tail.push_back(line);
        }
        return tail;
    };
    const std::vector<std::string> dig_a = after_load(out_a.output), dig_b = after_load(out_b.output);
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 3u);
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
    EXPECT_EQ(out_a.output.find("FIRST CORE DIVERGE"), std::string::npos) << out_a.output;
    EXPECT_EQ(out_b.output.find("FIRST CORE DIVERGE"), std::string::npos) << out_b.output;
}

TEST(NetplayRun, AFailedLoadApplyEndsTheMatchAndAStuckBarrierTimesOut) {
    {
        Player a, b;
        const int pa = free_udp_port(), pb = free_udp_port();
        LiveOutput live_a, live_b;
        debugclient::ProgramRun ra(a.argv(0, pa, pb), live_a.listen(a.options({"PSX_NET_TEST_FAIL_LOAD_APPLY=1"})));
        debugclient::ProgramRun rb(b.argv(1, pb, pa), live_b.listen(b.options({})));
        ASSERT_TRUE(ra.listening());
        ASSERT_TRUE(rb.listening());
        testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 40);
        ra.request(R"({"cmd":"savestate","id":12,"slot":2,"op":"save"})");
        // A second request while the first is coordinated is dropped, and the log says so.
        ra.request(R"({"cmd":"savestate","id":120,"slot":2,"op":"save"})");
        EXPECT_TRUE(live_a.wait_for(
            "kestrivel: netplay save slot=2 ignored \xE2\x80\x94 a save, load or transfer is in progress\n", 1, 30))
            << live_a.text();
        // The save is done on both sides once the guest has compared its copy with the host's.
        live_b.wait_for("kestrivel: netplay guest save slot=2 \xE2\x80\x94 hashes match", 1, 30);
        testsupport::wait_until([&] { return !slot_files(b.folder.dir.path(), true).empty(); }, 20);
        // A load that comes while the host still finishes the save is dropped with a line saying so.
        const std::string taken = "kestrivel: netplay load slot=2 \xE2\x80\x94 hash probe";
        for (int tries = 0; tries < 20 && debugclient::count_of(live_a.text(), taken) == 0; ++tries) {
            ra.request(R"({"cmd":"savestate","id":13,"slot":2,"op":"load"})");
            live_a.wait_for(taken, 1, 3);
        }
        ra.wait();
        rb.wait();
        struct {
            std::string output;
        } const out_a{live_a.text()}, out_b{live_b.text()};
        EXPECT_NE(out_a.output.find("kestrivel: The match ended: a player could not load the shared save state.\n"),
                  std::string::npos)
            << out_a.output;
        EXPECT_NE(out_b.output.find("kestrivel: The match ended: the other player left or stopped responding.\n"),
                  std::string::npos)
            << out_b.output;
    }
    {
        Player a, b;
        const int pa = free_udp_port(), pb = free_udp_port();
        debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options({}));
        debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options({}));
        ASSERT_TRUE(ra.listening());
        ASSERT_TRUE(rb.listening());
        testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 40);
        // The guest stops answering: the host's save barrier never completes.
        const int pid = b.folder.pid();
        ASSERT_GT(pid, 0);
        kill(pid, SIGSTOP);
        ra.request(R"({"cmd":"savestate","id":14,"slot":1,"op":"save"})");
        const platform::ProcessResult& out_a = ra.wait();
        kill(pid, SIGCONT);
        rb.finish();
        EXPECT_EQ(debugclient::count_of(out_a.output, "kestrivel: netplay state barrier timeout sim="), 1u)
            << out_a.output;
        EXPECT_NE(out_a.output.find(" \xE2\x80\x94 returning to lobby\n"), std::string::npos);
        EXPECT_NE(out_a.output.find("kestrivel: The match ended: loading the shared save state timed out.\n"),
                  std::string::npos)
            << out_a.output;
        // A barrier that takes no step gives up after the outage allowance (7 s), not a minute later:
        // the wait's line every 2 s never counts past it.
        for (const std::string& l : lines_with(out_a.output, "kestrivel: netplay admit waiting sim=")) {
            const size_t open = l.rfind('(');
            ASSERT_NE(open, std::string::npos) << l;
            EXPECT_LT(std::strtol(l.c_str() + open + 1, nullptr, 10), 8000) << l;
        }
        const std::string report = testsupport::read_text(a.folder.dir / "data" / "psx_last_run_report.json");
        EXPECT_NE(report.find("netplay_load_stall"), std::string::npos) << report;
    }
}

TEST(NetplayRun, TheGuestsCardBecomesTheHostsSecondCardAndBothAgree) {
    Player a, b;
    const fs::path cards_a = a.folder.dir.path() / "cards", cards_b = b.folder.dir.path() / "cards";
    fs::create_directories(cards_a);
    fs::create_directories(cards_b);
    // The guest's own card differs from anything the host has.
    std::string image(131072, '\0');
    image[0] = 'M';
    image[1] = 'C';
    image[0x2000] = 0x5A;
    testsupport::write_text(cards_b / "card1.mcd", image);
    const int pa = free_udp_port(), pb = free_udp_port();
    std::vector<std::string> argv_a = a.argv(0, pa, pb), argv_b = b.argv(1, pb, pa);
    argv_a.insert(argv_a.end(), {"--memcard-dir", cards_a.string()});
    argv_b.insert(argv_b.end(), {"--memcard-dir", cards_b.string()});
    debugclient::ProgramRun ra(argv_a, a.options({"PSX_NET_GUEST_MEMCARD=1"}));
    debugclient::ProgramRun rb(argv_b, b.options({"PSX_NET_GUEST_MEMCARD=1"}));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 40);
    const platform::ProcessResult& out_b = rb.finish();
    const platform::ProcessResult& out_a = ra.wait();
    EXPECT_NE(
        out_a.output.find("kestrivel: netplay MEMCARD upload \xE2\x80\x94 seat 1 card installed as slot 2 (131076 "
                          "bytes)\n"),
        std::string::npos)
        << out_a.output;
    EXPECT_NE(out_b.output.find("kestrivel: netplay MEMCARD upload \xE2\x80\x94 sending local slot-1 card to host"),
              std::string::npos)
        << out_b.output;
    // The guest plays with the host's images; its own card file is untouched.
    EXPECT_EQ(testsupport::read_text(cards_b / "netplay" / "card1.mcd"), testsupport::read_text(cards_a / "card1.mcd"));
    EXPECT_EQ(testsupport::read_text(cards_b / "netplay" / "card2.mcd"),
              testsupport::read_text(cards_a / "netplay" / "guest_card2.mcd"));
    EXPECT_EQ(testsupport::read_text(cards_a / "netplay" / "guest_card2.mcd"), image);
    EXPECT_EQ(testsupport::read_text(cards_b / "card1.mcd"), image);
}

TEST(NetplayRun, AGuestWithoutACardLeavesTheHostItsOwnCards) {
    Player a, b;
    fs::create_directories(b.folder.dir.path() / "data");
    testsupport::write_text(b.folder.dir.path() / "data" / "settings.toml", "[memcard]\nenable1 = false\n");
    const int pa = free_udp_port(), pb = free_udp_port();
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options({"PSX_NET_GUEST_MEMCARD=1"}));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options({"PSX_NET_GUEST_MEMCARD=1"}));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 60 && frame_of(rb.port()) > 60; }, 40);
    rb.finish();
    const platform::ProcessResult& out_a = ra.wait();
    EXPECT_NE(
        out_a.output.find("kestrivel: netplay MEMCARD upload \xE2\x80\x94 seat 1 has no card; using host cards\n"),
        std::string::npos)
        << out_a.output;
}

TEST(NetplayRun, AKilledPeerEndsTheMatchAfterTheLivenessLimit) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    // A also writes the testers' diagnostics file.
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options({"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=50"}));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options({}));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 120 && frame_of(rb.port()) > 120; }, 40);
    const int pid = b.folder.pid();
    ASSERT_GT(pid, 0);
    const auto killed = std::chrono::steady_clock::now();
    kill(pid, SIGKILL);
    const platform::ProcessResult& out = ra.wait();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_EQ(out.exit_code, 0) << out.output;
    EXPECT_GE(ms, 1500);
    EXPECT_NE(out.output.find("kestrivel: The match ended: the other player left or stopped responding.\n"),
              std::string::npos)
        << out.output;
    rb.wait();
    EXPECT_EQ(debugclient::count_of(out.output,
                                    "psx_netplay: diag writing saves/netplay/net_diag.jsonl "
                                    "(PSX_NET_DIAG_HZ interval 33ms)\n"),
              1u)
        << out.output;
    const std::string diag = testsupport::read_text(a.folder.dir.path() / "saves" / "netplay" / "net_diag.jsonl");
    const std::vector<std::string> records = lines_with(diag, "{");
    ASSERT_GT(records.size(), 10u) << diag;
    EXPECT_EQ(records[0].rfind("{\"type\":\"summary\",", 0), 0u) << records[0];
    EXPECT_NE(records[0].find("\"transport\":\"lan\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"match\":\"direct_ip\""), std::string::npos) << records[0];
    EXPECT_GT(debugclient::count_of(diag, "\"running\":1,"), 10u);
}

TEST(NetplayRun, StartsThatDoNotBecomeAMatch) {
    Player a;
    const int pa = free_udp_port(), pb = free_udp_port();
    {
        // Alone: it waits for its peer and says so every two seconds.
        platform::ProcessOptions o = a.options({});
        o.timeout_ms = testsupport::scaled_ms(5500);
        const platform::ProcessResult r = platform::run_process(a.argv(0, pa, pb), o);
        EXPECT_TRUE(r.timed_out);
        EXPECT_GE(debugclient::count_of(r.output, "kestrivel: netplay admit waiting sim=0 stall="), 2u) << r.output;
        EXPECT_NE(r.output.find(" lead=0 ("), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("ms, linking)\n"), std::string::npos) << r.output;
    }
    {
        // A port the test holds (bound without address reuse).
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in held{};
        held.sin_family = AF_INET;
        held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
        socklen_t len = sizeof held;
        getsockname(fd, reinterpret_cast<sockaddr*>(&held), &len);
        const int busy = ntohs(held.sin_port);
        const platform::ProcessResult r = platform::run_process(a.argv(0, busy, pb), a.options({}));
        close(fd);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        const std::string p = std::to_string(busy);
        EXPECT_NE(
            r.output.find("kestrivel: netplay start failed (-3) \xE2\x80\x94 Netplay could not open UDP port " + p +
                          " on 127.0.0.1 (system error 98). Another program or the operating system holds "
                          "that port. Choose another port and start again. [system: Address already in "
                          "use] (slot=0 bind=127.0.0.1:" +
                          p + " peer=127.0.0.1:" + std::to_string(pb) + ")\n"),
            std::string::npos)
            << r.output;
    }
    // ICE without a TURN relay (and outside a lobby): refused before any agent exists, saying why.
    const std::string credentials =
        "no relay credentials came from the lobby or the PSX_NET_TURN_HOST, PSX_NET_TURN_USER and PSX_NET_TURN_PASS "
        "settings.";
    const struct {
        std::vector<std::string> env;
        std::string cause;
    } relayless[] = {
        {{}, "This online match needs a relay (TURN) server, and " + credentials},
        {{"PSX_NET_ALLOW_STUN_ONLY=1", "PSX_NET_FORCE_TURN=1"},
         "This match goes through the relay (TURN) server only, and " + credentials},
    };
    for (const auto& k : relayless) {
        std::vector<std::string> env = {"PSX_NET_TRANSPORT=ice", "PSX_NET_STUN_HOST=127.0.0.1", "PSX_NET_STUN_PORT=9"};
        env.insert(env.end(), k.env.begin(), k.env.end());
        const platform::ProcessResult r = platform::run_process(a.argv(0, pa, pb), a.options(env));
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:9 bind="), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("kestrivel: netplay start failed (-4) \xE2\x80\x94 Netplay could not start the online "
                                "connection. " +
                                k.cause + " (slot=0 bind="),
                  std::string::npos)
            << r.output;
    }
    {
        // No disc and no game configuration (the BIOS alone): nothing verified for online play.
        fs::remove(a.game);
        const platform::ProcessResult r = platform::run_process(a.argv(0, pa, pb, false), a.options({}));
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("kestrivel: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                                "supported .cue dump)\n"),
                  std::string::npos)
            << r.output;
    }
}

// The determinism self-check on one offline copy of the program.
struct SelfcheckRun {
    Player p;
    std::vector<std::string> argv() const {
        return {p.folder.exe.string(), "--headless", "--data-dir",   (p.folder.dir / "data").string(), "--game",
                p.game.string(),       "--disc",     p.disc.string()};
    }
    // Runs until the host frame passes `frames`; the output.
    std::string run(std::vector<std::string> env, long frames) {
        env.insert(env.begin(), {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120"});
        debugclient::ProgramRun r(argv(), p.options(env));
        if (!r.listening()) return "not listening";
        testsupport::wait_until([&] { return frame_of(r.port()) > frames; }, 240);
        return r.finish().output;
    }
};

TEST(SelfcheckRun, MashedWindowsReplayIdentically) {
    SelfcheckRun s;
    const std::string out = s.run({"PSX_RB_SELFCHECK_MASH=1"}, 1100);
    EXPECT_EQ(debugclient::count_of(out,
                                    "kestrivel: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=1 "
                                    "rate=75 seed=12648430\n"),
              1u)
        << out;
    const std::vector<std::string> snaps = lines_with(out, "kestrivel: selfcheck win#1 snap boundary=");
    ASSERT_EQ(snaps.size(), 1u) << out;
    EXPECT_GE(std::stol(snaps[0].substr(snaps[0].find("boundary=") + 9)), 900) << snaps[0];
    const std::vector<std::string> verdicts =
        lines_with(out,
                   " PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                   "restore-drift 0/32 (pass=");
    ASSERT_GE(verdicts.size(), 2u) << out;
    EXPECT_NE(verdicts[0].find("kestrivel: selfcheck win#1 PASS"), std::string::npos) << verdicts[0];
    EXPECT_NE(verdicts[0].find(" fail=0) mash_edges="), std::string::npos) << verdicts[0];
    EXPECT_EQ(lines_with(out, " FAIL ").size(), 0u) << out;
    EXPECT_EQ(lines_with(out, " aborted (").size(), 0u) << out;
}

TEST(SelfcheckRun, AnInjectedFaultIsAColdMismatchAndTimersMovedAfterLoadsFail) {
    // The two runs are independent and each takes one processor: they run side by side (the tests
    // of this program hold two).
    SelfcheckRun fault_run, timers_run;
    std::string timers_out;
    std::thread timers([&] { timers_out = timers_run.run({"PSX_RB_SELFCHECK_TEST_PERTURB_TIMERS=1"}, 960); });
    const std::string fault_out = fault_run.run({"PSX_RB_SELFCHECK_FAULT=1"}, 960);
    timers.join();
    {
        const std::string& out = fault_out;
        EXPECT_EQ(lines_with(out, "kestrivel: selfcheck win#1 fault injected idx=16").size(), 1u) << out;
        const std::vector<std::string> cold = lines_with(out, "kestrivel: selfcheck win#1 COLD idx=16 parts=ram ");
        EXPECT_EQ(cold.size(), 1u) << out;
        EXPECT_EQ(lines_with(out,
                             "kestrivel: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) "
                             "mismatched=1/32; restore-drift 0/32 (pass=1 fail=0)")
                      .size(),
                  1u)
            << out;
    }
    {
        const std::string& out = timers_out;
        const std::vector<std::string> fail =
            lines_with(out, "kestrivel: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=");
        ASSERT_EQ(fail.size(), 1u) << out;
        const std::vector<std::string> diverge = lines_with(out, "kestrivel: selfcheck win#1 DIVERGE idx=0 parts=");
        ASSERT_GE(diverge.size(), 1u) << out;
        EXPECT_NE(diverge[0].find("tim"), std::string::npos) << diverge[0];
    }
}

TEST(SelfcheckRun, NetplaySwitchesTheCheckOff) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    debugclient::ProgramRun ra(a.argv(0, pa, pb), a.options({"PSX_RB_SELFCHECK=1"}));
    debugclient::ProgramRun rb(b.argv(1, pb, pa), b.options({}));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    testsupport::wait_until([&] { return frame_of(ra.port()) > 60 && frame_of(rb.port()) > 60; }, 40);
    const std::string out = ra.finish().output;
    rb.finish();
    EXPECT_EQ(debugclient::count_of(out, "kestrivel: selfcheck off (netplay active)\n"), 1u) << out;
}

std::string last_hex_after(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? "" : line.substr(at + key.size(), 8);
}

TEST(RollbackRun, TwoProgramsPredictLateInputsAndAgree) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=150"};
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(rollback_argv(a, 0, pa, pb), live_a.listen(a.options(env)));
    debugclient::ProgramRun rb(rollback_argv(b, 1, pb, pa), live_b.listen(b.options(env)));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    const auto mailbox_done = [](int port) {
        const std::vector<uint8_t> m = read_ram(port, 0x800F0000u, 16);
        return m.size() == 16 && word_at(m, 12) == 2;
    };
    // Both have played past their telemetry line and ten digests, however slowly the machine runs.
    const auto played = [](const LiveOutput& live) {
        const std::string text = live.text();
        return debugclient::count_of(text, "kestrivel: rb snap tele n=64 ") >= 1 &&
               debugclient::count_of(text, "kestrivel: rb live dig local sim=") >= 10;
    };
    testsupport::wait_until(
        [&] { return mailbox_done(ra.port()) && mailbox_done(rb.port()) && played(live_a) && played(live_b); }, 180);
    const std::string status = ra.request(R"({"cmd":"netplay_status","id":3})");
    EXPECT_NE(status.find("\"rollback\":1"), std::string::npos) << status;
    EXPECT_EQ(read_ram(ra.port(), 0x800F0000u, 16), read_ram(rb.port(), 0x800F0000u, 16));
    // Idle skip stays off in a match; the exact pass over the pad program's VBlank wait runs.
    for (debugclient::ProgramRun* run : {&ra, &rb}) {
        const std::string skips = run->request(R"({"cmd":"idle_skip","id":4})");
        EXPECT_NE(skips.find("\"enabled\":0,\"poll_pass\":1,"), std::string::npos) << skips;
        EXPECT_GT(debugclient::int_field(skips, "skips"), 0) << skips;
    }
    rb.finish();
    ra.finish();
    struct {
        std::string output;
    } const out_a{live_a.text()}, out_b{live_b.text()};
    std::string dig0[2];
    int side = 0;
    for (const std::string* output : {&out_a.output, &out_b.output}) {
        EXPECT_EQ(debugclient::count_of(*output, "kestrivel: rb session delay floor 2 \xE2\x86\x92 3 (rollback min)\n"),
                  1u)
            << *output;
        EXPECT_EQ(debugclient::count_of(*output, "kestrivel: netplay mode=rollback (D=3 P=4 invent+contract)\n"), 1u);
        EXPECT_EQ(debugclient::count_of(*output, "ziz: consumption REAL-DELAY ("), 1u);
        EXPECT_EQ(
            debugclient::count_of(*output, "kestrivel: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n"),
            1u);
        const std::vector<std::string> synced = lines_with(*output, "kestrivel: rb boot dig0 synced core=");
        ASSERT_EQ(synced.size(), 1u) << *output;
        dig0[side++] = last_hex_after(synced[0], "core=");
        EXPECT_GE(lines_with(*output, "ziz: invent sim=").size(), 1u) << *output;
        const std::vector<std::string> tele = lines_with(*output, "kestrivel: rb snap tele n=64 ");
        ASSERT_EQ(tele.size(), 1u) << *output;
        EXPECT_NE(tele[0].find(" incr=1 "), std::string::npos) << tele[0];
        EXPECT_EQ(lines_with(*output, "rb FIRST CORE DIVERGE").size(), 0u) << *output;
    }
    EXPECT_EQ(dig0[0], dig0[1]);
    // The full digest lines agree tick for tick where both logs have them.
    const std::vector<std::string> la = lines_with(out_a.output, "kestrivel: rb live dig local sim=");
    const std::vector<std::string> lb = lines_with(out_b.output, "kestrivel: rb live dig local sim=");
    ASSERT_GE(std::min(la.size(), lb.size()), 10u);
    for (size_t i = 0; i < std::min(la.size(), lb.size()); ++i) EXPECT_EQ(la[i], lb[i]);
}

TEST(RollbackRun, DifferentConsolesAreHeldAtBootThenSentToTheLobby) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    // B's tick-0 digest is skewed by the test seam: the same content, another machine at tick 0.
    debugclient::ProgramRun ra(rollback_argv(a, 0, pa, pb), a.options({"PSX_NET_MODE=rollback"}));
    debugclient::ProgramRun rb(rollback_argv(b, 1, pb, pa),
                               b.options({"PSX_NET_MODE=rollback", "PSX_NET_TEST_BOOT_DIG0_SKEW=1"}));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    std::string status;
    testsupport::wait_until(
        [&] {
            status = ra.request(R"({"cmd":"netplay_status","id":6})");
            return status.find("\"stall\":\"boot_dig0_wait\"") != std::string::npos;
        },
        20);
    EXPECT_NE(status.find("\"stall\":\"boot_dig0_wait\""), std::string::npos) << status;
    size_t held = 0;
    for (debugclient::ProgramRun* run : {&ra, &rb}) {
        const platform::ProcessResult& out = run->wait();
        EXPECT_EQ(out.exit_code, 0) << out.output;
        EXPECT_EQ(debugclient::count_of(out.output, "kestrivel: rb boot dig0 MISMATCH local="), 1u) << out.output;
        EXPECT_NE(out.output.find(" (hold; rematch BIOS backend / HLE plan?)\n"), std::string::npos);
        // The first to reach 3 s leaves; the other may see it leave first, for the same reason.
        held += debugclient::count_of(out.output,
                                      "kestrivel: netplay boot digest mismatch held 3000 ms \xE2\x80\x94 "
                                      "returning to lobby\n");
        EXPECT_NE(out.output.find("kestrivel: The match ended: the players' consoles started differently (different "
                                  "BIOS image or boot settings).\n"),
                  std::string::npos)
            << out.output;
    }
    EXPECT_GE(held, 1u);
}

}  // namespace

TEST(RollbackRun, ForcedRewindsReplayAndCommitOnBothSides) {
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=80", "QNET_SIM_LOSS_PCT=10"};
    RollbackPair p(with(link, "PSX_RB_DET_SELFTEST=150"), link);
    const bool reached = p.run_to_tick(480, 180);
    const std::string status = p.ra->request(R"({"cmd":"netplay_status","id":4})");
    EXPECT_NE(status.find("\"rollback\":1"), std::string::npos) << status;
    const std::string out_b = p.rb->finish().output;
    const std::string out_a = p.ra->finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    // The host rewinds at 150, 300 and 450 with epochs 8, 16 and 24; the guest follows each.
    const std::vector<std::string> self = lines_with(out_a, "kestrivel: rb det-selftest rewind mismatch=");
    ASSERT_GE(self.size(), 3u) << out_a;
    EXPECT_EQ(self[0], "kestrivel: rb det-selftest rewind mismatch=134");
    EXPECT_EQ(self[1], "kestrivel: rb det-selftest rewind mismatch=284");
    const std::vector<std::string> begins = lines_with(out_a, "kestrivel: rb begin epoch=");
    ASSERT_GE(begins.size(), 3u) << out_a;
    EXPECT_EQ(begins[0].rfind("kestrivel: rb begin epoch=8 mismatch=134 load=", 0), 0u) << begins[0];
    EXPECT_NE(begins[0].find(" slot=1 "), std::string::npos) << begins[0];
    EXPECT_EQ(begins[1].rfind("kestrivel: rb begin epoch=16 mismatch=284 ", 0), 0u) << begins[1];
    EXPECT_EQ(begins[2].rfind("kestrivel: rb begin epoch=24 ", 0), 0u) << begins[2];
    const std::vector<std::string> follows = lines_with(out_b, "kestrivel: rb follow epoch=");
    ASSERT_GE(follows.size(), 3u) << out_b;
    EXPECT_EQ(follows[0].rfind("kestrivel: rb follow epoch=8 mismatch=134 ", 0), 0u) << follows[0];
    for (const std::string* out : {&out_a, &out_b}) {
        EXPECT_GE(lines_with(*out, "kestrivel: rb post sent tip=").size(), 3u) << *out;
        // Committed after a tip hold, straight to live play, or as the start of a chain.
        const size_t ends = lines_with(*out, "kestrivel: rb episode commit through=").size() +
                            lines_with(*out, "kestrivel: rb ownership Live tip=").size() +
                            lines_with(*out, "kestrivel: rb ownership chain tip=").size();
        EXPECT_GE(ends, 3u) << *out;
        // A self-test mismatch older than the agreed watermark is refused by the follower as a zombie load;
        // the host then reopens a light episode at the watermark. No other abort is allowed.
        for (const std::string& l : lines_with(*out, "rb episode ABORT"))
            EXPECT_NE(l.find(" ahead)"), std::string::npos) << l;
        EXPECT_EQ(lines_with(*out, "rb DESYNC").size(), 0u) << *out;
        EXPECT_EQ(lines_with(*out, "seal timeout").size(), 0u) << *out;
    }
    expect_live_digests_agree(out_a, out_b);
}

// Two windows (software presenter) and the host's forced rewinds: a replayed tick was already shown,
// and with fewer than 25 confirmed ticks to go its frame is not shown again, so the host's present
// ring skips the frames that re-simulated. Paced windows play in real time: the run ends after the
// second rewind's replay, or when the wait ends on a loaded machine with at least one replay done.
TEST(RollbackRun, ReplayedFramesAreNotShownAgain) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=40", "SDL_VIDEODRIVER=dummy",
                                          "PSX_HOST_REFRESH_HZ=60"};
    debugclient::ProgramRun ra(windowed(rollback_argv(a, 0, pa, pb)), a.options(with(env, "PSX_RB_DET_SELFTEST=120")));
    debugclient::ProgramRun rb(windowed(rollback_argv(b, 1, pb, pa)), b.options(env));
    std::string ring;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        testsupport::wait_until([&] { return tick_of(ra) >= 260 && tick_of(rb) >= 260; }, 120);
        // The whole ring is a long reply, served between frames: a loaded machine needs more than the
        // usual bound.
        ring = debugclient::request_first(ra.port(), R"({"cmd":"present_ring","id":4,"n":4096})", 30000);
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_FALSE(lines_with(out_a, "kestrivel: rb replay ").empty()) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    std::vector<long> frames;
    for (size_t at = ring.find("[["); at != std::string::npos; at = ring.find(",[", at + 1)) {
        const size_t comma = ring.find(',', at + 2);
        frames.push_back(std::stol(ring.substr(comma + 1)));
    }
    ASSERT_GT(frames.size(), 60u) << ring.substr(0, 400);
    long skipped = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GT(frames[i], frames[i - 1]) << i;
        skipped += frames[i] - frames[i - 1] - 1;
    }
    EXPECT_GT(skipped, 0) << ring.substr(0, 400);
    EXPECT_TRUE(lines_with(out_a, "present=live").empty()) << tail_of(out_a);
}

TEST(RollbackRun, LateButtonPressesAreReplayedAndBothSidesAgree) {
    // The delay stays at its floor so that late inputs are predicted rather than waited for.
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=60", "QNET_SIM_JITTER_MS=30",
                                           "ZIZ_RB_AUTO_DELAY=0"};
    RollbackPair p(with(link, "PSX_NET_TEST_INPUT_SEED=11"), with(link, "PSX_NET_TEST_INPUT_SEED=29"));
    ASSERT_TRUE(p.ra->listening());
    ASSERT_TRUE(p.rb->listening());
    const auto mailbox_done = [](int port) {
        const std::vector<uint8_t> m = read_ram(port, 0x800F0000u, 16);
        return m.size() == 16 && word_at(m, 12) == 2;
    };
    const bool done =
        testsupport::wait_until([&] { return mailbox_done(p.ra->port()) && mailbox_done(p.rb->port()); }, 180);
    // A correction still replaying shows its side's earlier ticks for a moment: both sides are read
    // again until they show the same finished game, or the wait ends and the last reads are judged.
    std::vector<uint8_t> ma, mb, ring_a, ring_b;
    testsupport::wait_until(
        [&] {
            ma = read_ram(p.ra->port(), 0x800F0000u, 24);
            mb = read_ram(p.rb->port(), 0x800F0000u, 24);
            ring_a = read_ram(p.ra->port(), 0x80180000u, 2400);
            ring_b = read_ram(p.rb->port(), 0x80180000u, 2400);
            return ma.size() == 24 && word_at(ma, 12) == 2 && ma == mb && ring_a == ring_b;
        },
        20);
    const std::string status_a = p.ra->request(R"({"cmd":"netplay_status","id":7})"),
                      status_b = p.rb->request(R"({"cmd":"netplay_status","id":7})");
    const std::string out_b = p.rb->finish().output;
    const std::string out_a = p.ra->finish().output;
    ASSERT_TRUE(done) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    ASSERT_EQ(ma.size(), 24u);
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(word_at(ma, 16), 600u);
    ASSERT_EQ(ring_a.size(), 2400u);
    ASSERT_EQ(ring_b.size(), 2400u);
    if (ring_a != ring_b) {
        // Where the two timelines part, what each side recorded there, and both logs whole: the lines
        // of the ticks around the first differing frame are far from the tails.
        size_t first = 0, differing = 0;
        while (word_at(ring_a, first * 4) == word_at(ring_b, first * 4)) ++first;
        for (size_t f = 0; f < 600; ++f) differing += word_at(ring_a, f * 4) != word_at(ring_b, f * 4);
        std::string words;
        for (size_t f = first > 2 ? first - 2 : 0; f < std::min<size_t>(600, first + 6); ++f) {
            char w[48];
            std::snprintf(w, sizeof w, " %zu:%08x/%08x", f, word_at(ring_a, f * 4), word_at(ring_b, f * 4));
            words += w;
        }
        // KEEP_LOGS=<folder> keeps both logs whole (nothing is left in TMPDIR, which a clean run must
        // leave empty).
        std::string kept = "set KEEP_LOGS=<folder> to keep both logs";
        if (const char* keep = std::getenv("KEEP_LOGS")) {
            testsupport::write_text(fs::path(keep) / "late-presses-a.log", out_a);
            testsupport::write_text(fs::path(keep) / "late-presses-b.log", out_b);
            kept = std::string("both logs kept in ") + keep;
        }
        ADD_FAILURE() << "the pad rings part at frame " << first << " (" << differing << " of 600 frames differ;"
                      << " frame:a/b" << words << ")\nA " << status_a << "\nB " << status_b << "\n"
                      << kept << "\n"
                      << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    }
    size_t opened = 0, ended = 0;
    for (const std::string* out : {&out_a, &out_b}) {
        for (const std::string& l : lines_with(*out, "kestrivel: rb wire rewind-request sim="))
            opened += l.find(" episode_open=1 ") != std::string::npos;
        ended += lines_with(*out, "kestrivel: rb episode commit through=").size();
        EXPECT_EQ(lines_with(*out, "rb DESYNC").size(), 0u) << *out;
        EXPECT_EQ(lines_with(*out, "rb GAMES DIFFER").size(), 0u) << tail_of(*out);
    }
    EXPECT_GE(opened, 1u) << tail_of(out_a);
    EXPECT_GE(ended, 1u);
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 10u);
}

TEST(RollbackRun, BaselineMismatchesAbortRealignAndKeepBothGamesRunning) {
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=80", "QNET_SIM_LOSS_PCT=10",
                                           "PSX_RB_DET_SELFTEST=150"};
    // Only the host leaves SPU RAM out of its extended digest: every baseline exchange disagrees.
    RollbackPair p(with(link, "PSX_RB_SPU_DIG_REGS_ONLY=1"), link);
    const bool reached = p.run_to_frame(550, 180);
    // Both games went on and still answer.
    for (debugclient::ProgramRun* run : {p.ra.get(), p.rb.get()}) {
        const std::string status = run->request(R"({"cmd":"netplay_status","id":5})");
        EXPECT_NE(status.find("\"rollback\":1"), std::string::npos) << status;
    }
    const std::string out_b = p.rb->finish().output;
    const std::string out_a = p.ra->finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    const std::string all = out_a + out_b;
    EXPECT_GE(lines_with(all, "kestrivel: rb episode ABORT \xE2\x80\x94 baseline ext mismatch local=").size(), 1u)
        << out_a;
    EXPECT_GE(lines_with(all, "kestrivel: rb fork cap \xE2\x80\x94 next load must be < ").size(), 1u);
    EXPECT_GE(lines_with(all, "kestrivel: rb rewind cooldown until sim=").size(), 1u);
    // Each abort lowers the fork cap, so a fork storm needs the same cap four times; when one happens
    // it keeps both games live with a long cooldown.
    for (const std::string& l : lines_with(all, "kestrivel: rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=")) {
        EXPECT_NE(l.find("(4 consecutive baseline mismatches: "), std::string::npos) << l;
        EXPECT_NE(l.find(") \xE2\x80\x94 keep-live, cooldown 600 ticks"), std::string::npos) << l;
    }
    // A realign puts both machines on the same state at the same tick.
    std::map<std::string, std::string> realign_a;
    for (const std::string& l : lines_with(out_a, "kestrivel: rb realign applied tick="))
        realign_a[field_of(l, "tick=")] = field_of(l, "core=");
    size_t same = 0;
    for (const std::string& l : lines_with(out_b, "kestrivel: rb realign applied tick=")) {
        const auto it = realign_a.find(field_of(l, "tick="));
        if (it != realign_a.end()) {
            EXPECT_EQ(it->second, field_of(l, "core=")) << l;
            ++same;
        }
    }
    EXPECT_GE(same, 1u) << out_a;
    for (const std::string* out : {&out_a, &out_b}) EXPECT_EQ(out->find("Segmentation"), std::string::npos);
    // Failed episodes do not walk the realign ever further back: every realign lands where both sides
    // still hold the inputs to play forward, so no input is missing afterwards.
    for (const std::string& l : lines_with(all, "kestrivel: rb realign queued tick=")) {
        const std::string live = field_of(l, "(live=");
        if (live.empty()) continue;
        EXPECT_LE(std::stol(live) - std::stol(field_of(l, "tick=")), 96) << l;
    }
    EXPECT_TRUE(lines_with(all, "WIRE_HOLE").empty()) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
}

namespace {

// The crumb of each tick a side printed last: the timeline it kept after its replays.
std::map<long, std::string> final_crumbs(const std::string& out) {
    std::map<long, std::string> crumb;
    for (const std::string& l : lines_with(out, "kestrivel: rb cd-bisect sim="))
        crumb[std::stol(field_of(l, "sim="))] = l.substr(l.find("kestrivel: rb cd-bisect"));
    return crumb;
}

}  // namespace

TEST(RollbackRun, BisectTracesPrintComparableLinesOnBothSides) {
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "PSX_START_BISECT=1", "PSX_RB_CD_BISECT=400-420",
                                          "PSX_RB_CD_BISECT_ARM=5000"};
    RollbackPair p(with(with(env, "PSX_RB_PAD_TRACE=1"), "PSX_START_BISECT_SPIN=1"),
                   with(env, "PSX_START_BISECT_NO_CATCHUP=1"));
    const bool reached = p.run_to_tick(480, 180);
    const std::string out_b = p.rb->finish().output;
    const std::string out_a = p.ra->finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    for (const std::string* out : {&out_a, &out_b}) {
        EXPECT_EQ(lines_with(*out, "kestrivel: start-bisect ON (PSX_START_BISECT=1").size(), 1u) << tail_of(*out);
        const std::vector<std::string> on = lines_with(*out, "kestrivel: rb CD bisect ON sim=");
        ASSERT_EQ(on.size(), 1u) << tail_of(*out);
        EXPECT_NE(on[0].find("kestrivel: rb CD bisect ON sim=400..420 +arm=48 after media flush_resume"),
                  std::string::npos)
            << on[0];
        EXPECT_FALSE(lines_with(*out, "kestrivel: start-bisect n=").empty()) << tail_of(*out);
        EXPECT_FALSE(lines_with(*out, " mode=online path=stage ").empty()) << tail_of(*out);
        EXPECT_FALSE(lines_with(*out, " mode=online path=sio ").empty()) << tail_of(*out);
        // Without a title profile or mods the session runs vanilla.
        EXPECT_EQ(lines_with(*out, "kestrivel: mods cleared for netplay (vanilla session)").size(), 1u)
            << tail_of(*out);
    }
    EXPECT_EQ(lines_with(out_a, "kestrivel: rb pad-trace ON (PSX_RB_PAD_TRACE=1").size(), 1u);
    EXPECT_FALSE(lines_with(out_a, "kestrivel: rb pad-trace stage sim=").empty()) << tail_of(out_a);
    EXPECT_TRUE(lines_with(out_b, "kestrivel: rb pad-trace").empty());
    EXPECT_FALSE(lines_with(out_a, " mode=online path=spin ").empty()) << tail_of(out_a);
    EXPECT_TRUE(lines_with(out_b, " path=spin ").empty());
    EXPECT_EQ(lines_with(out_b, "kestrivel: start-bisect NO catch-up budget").size(), 1u) << tail_of(out_b);
    const std::map<long, std::string> ca = final_crumbs(out_a), cb = final_crumbs(out_b);
    for (long t = 400; t <= 420; ++t) {
        ASSERT_TRUE(ca.count(t) && cb.count(t)) << "tick " << t << "\n" << tail_of(out_a);
        EXPECT_EQ(ca.at(t), cb.at(t));
    }
    EXPECT_EQ(ca.begin()->first, 400);
    EXPECT_EQ(ca.rbegin()->first, 420);
}

// A 24-bit MDEC movie, then play: rewinds wait through the movie and its settle window, nothing is
// invented until the lockstep window ends, and both machines end on the same cores. The guest turns
// media keyframes off; its rewind-defer line says so.
TEST(RollbackRun, AMovieDefersRewindsAndHoldsLockstepAfterIt) {
    Player a("mdec_movie_play"), b("mdec_movie_play");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=40"};
    debugclient::ProgramRun ra(rollback_argv(a, 0, pa, pb), a.options(with(link, "PSX_RB_DET_SELFTEST=120")));
    std::vector<std::string> env_b = with(link, "PSX_NET_FMV_MEDIA_KF=0");
    env_b.push_back("PSX_RB_SNAP_AUDIT=" + b.folder.dir.path().string());
    debugclient::ProgramRun rb(rollback_argv(b, 1, pb, pa), b.options(env_b));
    bool reached = false;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 760 && tick_of(rb) >= 760; }, 180);
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    EXPECT_EQ(lines_with(out_a, "kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf=1)").size(), 1u)
        << tail_of(out_a);
    EXPECT_EQ(lines_with(out_b, "kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf=0)").size(), 1u)
        << tail_of(out_b);
    for (const std::string* out : {&out_a, &out_b}) {
        const std::vector<std::string> settle = lines_with(*out, "kestrivel: rb FMV settle until sim=");
        ASSERT_EQ(settle.size(), 1u) << tail_of(*out);
        const long settle_until = std::stol(field_of(settle[0], "sim="));
        const long lockstep_until = std::stol(field_of(settle[0], "invent_hold="));
        EXPECT_EQ(lockstep_until - settle_until, 180 - 24) << settle[0];
        // Released within the cap: at 180 with matching cores, at most 300 after the movie.
        const std::vector<std::string> released = lines_with(*out, "kestrivel: rb FMV lockstep RELEASE sim=");
        ASSERT_EQ(released.size(), 1u) << tail_of(*out);
        const long release = std::stol(field_of(released[0], "sim="));
        EXPECT_GE(release, lockstep_until);
        EXPECT_LE(release, settle_until - 24 + 300);
        // No episode begins between the movie's start and the end of its lockstep window.
        for (const std::string& l : lines_with(*out, "kestrivel: rb begin epoch=")) {
            const long m = std::stol(field_of(l, "mismatch="));
            EXPECT_FALSE(m >= settle_until - 24 - 120 && m < lockstep_until) << l;
        }
    }
    // The host's self-test rewind that fell into the movie windows was refused there.
    EXPECT_FALSE(lines_with(out_a, "\xE2\x80\x94 FMV lockstep (no tip episode; admit waits for wire)").empty())
        << tail_of(out_a);
    expect_live_digests_agree(out_a, out_b);
    // The guest's live snapshots: only every fourth tick while its movie plays (media keyframes off),
    // then every tick while the machines settle after it.
    std::vector<long> movie;
    for (const std::string& l : lines_with(out_b, "kestrivel: rb FMV media sim="))
        if (l.find("depth24=1") != std::string::npos) movie.push_back(std::stol(field_of(l, "sim=")));
    ASSERT_GE(movie.size(), 2u) << tail_of(out_b);
    const long end = std::stol(field_of(lines_with(out_b, "kestrivel: rb FMV settle until sim=")[0], "sim=")) - 24;
    std::ifstream audit(b.folder.dir / "snap-audit-p1.txt");
    std::string line;
    long in_movie = 0, after = 0;
    while (std::getline(audit, line)) {
        if (line.rfind("L ", 0) != 0) continue;
        const long t = std::stol(line.substr(2));
        if (t >= movie.front() && t <= movie.back()) {
            EXPECT_EQ(t % 4, 0) << t;
            ++in_movie;
        }
        if (t > end && t <= end + 150) ++after;
    }
    EXPECT_GE(in_movie, (movie.back() - movie.front()) / 4 - 2);
    EXPECT_GE(after, 120);
}

// The same movie with media keyframes on both sides: the live 24-bit movie frames are not committed,
// the self-test's rewinds wait through the movie, the lockstep window after it ends within its cap, and
// the two machines end on the same cores (healed by keyframes if they forked).
TEST(RollbackRun, AMovieWithMediaKeyframesEndsWithBothSidesAgreeing) {
    Player a("mdec_movie_play"), b("mdec_movie_play");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=40"};
    debugclient::ProgramRun ra(rollback_argv(a, 0, pa, pb), a.options(with(link, "PSX_RB_DET_SELFTEST=120")));
    debugclient::ProgramRun rb(rollback_argv(b, 1, pb, pa), b.options(link));
    bool reached = false;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 760 && tick_of(rb) >= 760; }, 180);
    }
    const std::string out_b = rb.finish().output;
    const std::string out_a = ra.finish().output;
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    for (const std::string* out : {&out_a, &out_b}) {
        EXPECT_EQ(lines_with(*out, "kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf=1)").size(), 1u)
            << tail_of(*out);
        const std::vector<std::string> settle = lines_with(*out, "kestrivel: rb FMV settle until sim=");
        ASSERT_EQ(settle.size(), 1u) << tail_of(*out);
        const long end = std::stol(field_of(settle[0], "sim=")) - 24;
        const std::vector<std::string> released = lines_with(*out, "kestrivel: rb FMV lockstep RELEASE sim=");
        ASSERT_FALSE(released.empty()) << tail_of(*out);
        const long release = std::stol(field_of(released[0], "sim="));
        EXPECT_GE(release, end + 180) << released[0];
        EXPECT_LE(release, end + 300) << released[0];
        // Nothing is invented from the movie's end through its lockstep window.
        for (const std::string& l : lines_with(*out, "ziz: invent sim=")) {
            const long sim = std::stol(field_of(l, "sim="));
            EXPECT_FALSE(sim >= end && sim < end + 180) << l;
        }
        // A tick whose live 24-bit movie frame plays sends no commit and prints no digest line.
        std::set<std::string> digs;
        for (const std::string& l : lines_with(*out, "kestrivel: rb live dig local sim="))
            digs.insert(field_of(l, "sim="));
        size_t movie_ticks = 0;
        for (const std::string& l : lines_with(*out, "kestrivel: rb FMV media sim=")) {
            if (l.find("depth24=1 mdec=1") == std::string::npos) continue;
            ++movie_ticks;
            EXPECT_EQ(digs.count(field_of(l, "sim=")), 0u) << l;
        }
        EXPECT_GT(movie_ticks, 0u);
        // A fork after the movie is answered with heal or media keyframes, never with a plain episode
        // into the movie.
        if (!lines_with(*out, "kestrivel: rb hc-fork recovery begin").empty()) {
            EXPECT_FALSE(lines_with(*out, "MEDIA-KF").empty() && lines_with(*out, "post-FMV heal").empty())
                << tail_of(*out);
        }
    }
    EXPECT_FALSE(lines_with(out_a, "\xE2\x80\x94 FMV lockstep (no tip episode; admit waits for wire)").empty())
        << tail_of(out_a);
    expect_live_digests_agree(out_a, out_b);
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b), 10u);
}

// A RAM byte changed on the guest just after the movie forks the cores inside the lockstep window: the
// host's fork recovery asks for a heal, its episode carries a media keyframe that both sides install,
// and the two machines end on the same cores again.
namespace {
// The tick a side's heal episode ended at, -1 while it has not: its own verify says so ("post-FMV heal
// KF tip="), or, when the peer's resolved report overtook the peer's POST, its tip hold commits.
long heal_end_tick(const std::string& out) {
    const std::vector<std::string> live = lines_with(out, "kestrivel: rb post-FMV heal KF tip=");
    if (!live.empty()) return std::stol(field_of(live[0], "tip="));
    const size_t begun = out.find("kestrivel: rb begin post-FMV heal KF");
    if (begun == std::string::npos) return -1;
    const std::string commit = "kestrivel: rb episode commit through=";
    const size_t at = out.find(commit, begun);
    return at == std::string::npos ? -1 : std::stol(out.substr(at + commit.size()));
}
}  // namespace

TEST(RollbackRun, ACoreForkAfterAMovieIsHealedWithAMediaKeyframe) {
    Player a("mdec_movie_play"), b("mdec_movie_play");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::vector<std::string> link = {"PSX_NET_MODE=rollback", "QNET_SIM_LATENCY_MS=40"};
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(rollback_argv(a, 0, pa, pb), live_a.listen(a.options(link)));
    debugclient::ProgramRun rb(rollback_argv(b, 1, pb, pa), live_b.listen(b.options(link)));
    bool reached = false;
    std::string poke;
    if (ra.listening() && rb.listening()) {
        const auto tick_of = [](debugclient::ProgramRun& r) {
            return debugclient::int_field(r.request(R"({"cmd":"netplay_status","id":9})"), "tick");
        };
        testsupport::wait_until([&] { return tick_of(rb) >= 170; }, 120);
        poke = rb.request(R"({"cmd":"write_ram","id":5,"addr":"0x801F0000","val":"0x5A"})");
        // After the heal come at least ten digest lines to compare, the last 128 ticks not counted.
        reached = testsupport::wait_until([&] { return tick_of(ra) >= 830 && tick_of(rb) >= 830; }, 180);
        // On a loaded machine the heal can end after tick 830: both logs are given time to show it.
        testsupport::wait_until(
            [&] { return heal_end_tick(live_a.text()) >= 0 && heal_end_tick(live_b.text()) >= 0; }, 60);
    }
    rb.finish();
    ra.finish();
    const std::string out_b = live_b.text();
    const std::string out_a = live_a.text();
    ASSERT_TRUE(reached) << tail_of(out_a) << "\n----\n" << tail_of(out_b);
    ASSERT_NE(poke.find("\"ok\":true"), std::string::npos) << poke;
    for (const char* line : {"kestrivel: rb hc-fork recovery begin t=", "kestrivel: rb post-FMV heal KF requested",
                             "kestrivel: rb begin post-FMV heal KF", "kestrivel: rb MEDIA-KF probe load="})
        EXPECT_FALSE(lines_with(out_a, line).empty()) << line << "\n" << tail_of(out_a);
    EXPECT_FALSE(lines_with(out_a, "kestrivel: rb MEDIA-KF hash match load=").empty() &&
                 lines_with(out_a, "kestrivel: rb MEDIA-KF transfer start load=").empty())
        << tail_of(out_a);
    const std::vector<std::string> follow = lines_with(out_b, "kestrivel: rb follow epoch=");
    ASSERT_FALSE(follow.empty()) << tail_of(out_b);
    EXPECT_NE(follow[0].find(" media_kf=1 "), std::string::npos) << follow[0];
    EXPECT_FALSE(lines_with(out_b, "kestrivel: netplay MEDIA-KF probe \xE2\x80\x94 ").empty()) << tail_of(out_b);
    long healed = 0;
    for (const std::string* out : {&out_a, &out_b}) {
        const long end = heal_end_tick(*out);
        ASSERT_GE(end, 0) << tail_of(*out);
        healed = std::max(healed, end);
    }
    // After the heal both machines run the same cores.
    EXPECT_GE(expect_kept_timelines_agree(out_a, out_b, healed + 64), 10u);
}

// A delay-sync match at delay 2 sends over a thousand datagrams a second each way, in bursts while a side
// waits for input: over a 100 ms link each side's simulator holds several hundred at once and delays
// every one of them.
TEST(NetplayRun, TheLinkSimulatorDelaysEveryDatagramOfADelaySyncMatch) {
    Player a, b;
    const int pa = free_udp_port(), pb = free_udp_port();
    std::vector<std::string> argv_a = a.argv(0, pa, pb), argv_b = b.argv(1, pb, pa);
    argv_a.back() = argv_b.back() = "2";  // --net-delay
    const std::vector<std::string> link = {"QNET_SIM_LATENCY_MS=100"};
    LiveOutput live_a, live_b;
    debugclient::ProgramRun ra(argv_a, live_a.listen(a.options(with(link, "PSX_NET_TEST_INPUT_SEED=11"))));
    debugclient::ProgramRun rb(argv_b, live_b.listen(b.options(with(link, "PSX_NET_TEST_INPUT_SEED=29"))));
    ASSERT_TRUE(ra.listening());
    ASSERT_TRUE(rb.listening());
    // The simulator reports its largest queue every ten seconds.
    const bool reported =
        live_a.wait_for("LINK SIMULATOR ENGAGED", 2, 40) && live_b.wait_for("LINK SIMULATOR ENGAGED", 2, 20);
    rb.finish();
    ra.finish();
    ASSERT_TRUE(reported) << tail_of(live_a.text()) << "\n----\n" << tail_of(live_b.text());
    for (const std::string& out : {live_a.text(), live_b.text()}) {
        EXPECT_TRUE(lines_with(out, "LINK SIMULATOR OVERFLOW").empty()) << tail_of(out);
        const std::vector<std::string> beat = lines_with(out, "qnet: *** LINK SIMULATOR ENGAGED *** +100ms recv delay");
        ASSERT_GE(beat.size(), 2u) << tail_of(out);
        const std::string queue = field_of(beat[1], "queue=");
        EXPECT_GT(std::stoi(queue), 256) << beat[1];
        EXPECT_NE(queue.find("/4096"), std::string::npos) << beat[1];
    }
}
