// The real program on the dbg_tour guest, headless, read over the debug port: the traces its
// interrupts, stores, threads and VRAM transfers leave, the empty rings of this build with their
// arm and clear limits, the frame history and the save-state commands, and the call watch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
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

// Each test builds its own instance and passes it to run_tour, which turns these paths into the
// program's command line.
struct Program : testsupport::ProgramFolder {
    fs::path disc, data, game;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("tour.cue", "dbg_tour");
        // A title configuration gives the run its save-state folder.
        game = game_config("game.toml", "SLUS-00001");
        data = dir / "data";
    }
};

// Replies come back as one string, and the tests search that text directly instead of parsing
// JSON, so field order and spacing in a reply matter to the expectations below.
std::string ask(int port, const std::string& line) { return debugclient::request_joined(port, line, 60000); }

// Collects the key's numbers in text order at any nesting depth, quoted or bare. The opening quote
// in the pattern keeps "seq" from matching inside "oldest_seq". The key goes into the expression
// unescaped, so it must hold no regex metacharacters.
std::vector<long> all_fields(const std::string& reply, const std::string& key) {
    std::vector<long> out;
    // The hex alternative has to come first: alternatives are tried in order, and the decimal one
    // would read 0x1F as just 0. The regex is a named object because the iterator keeps a pointer
    // to it.
    const std::regex re("\"" + key + "\":\"?(0x[0-9A-Fa-f]+|-?[0-9]+)");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::strtol((*it)[1].str().c_str(), nullptr, 0));
    // A missing key gives an empty list, not an error, so callers check the size before they
    // index.
    return out;
}

// The guest words at the address (mem_words).
std::vector<long> words(int port, uint32_t addr, int count) {
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"0x%08X\",\"count\":%d}", addr, count);
    const std::string all = ask(port, line);
    // Searching starts at the array, so an address elsewhere in the reply, written in the same
    // quoted eight-digit form, cannot be counted as a word. A reply without the array gives an
    // empty vector.
    const size_t at = all.find("\"words\":[");
    const std::string reply = at == std::string::npos ? "" : all.substr(at);
    std::vector<long> out;
    const std::regex re("\"(0x[0-9A-F]{8})\"");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::strtol((*it)[1].str().c_str(), nullptr, 16));
    return out;
}

// Polls until done() holds or the time is up, and returns silently in both cases; a timeout shows
// only through the expectations that follow. The condition is tested before the clock, so it runs
// at least once even when the limit is zero.
template <class Done>
void wait_until(Done done, int seconds = 60) {
    const auto start = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Starts the program, waits until the guest has its results, hands the port to drive, then ends
// the run. All requests must happen inside drive, while the program is alive; the returned exit
// code and output are for the checks afterwards.
template <typename Drive>
platform::ProcessResult run_tour(const Program& p, const std::vector<std::string>& env, Drive drive) {
    const std::vector<std::string> argv = {p.exe.string(), "--headless",    "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",       p.game.string(), "--disc",
                                           p.disc.string()};
    std::vector<std::string> all = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"};
    all.insert(all.end(), env.begin(), env.end());
    platform::ProcessOptions o = p.run_options(all);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    // If the port never opened, drive is skipped and the strings its caller captured stay empty.
    // The expectation after finish() then reports the program's output as the cause.
    if (run.listening()) {
        // The guest has written its five result words.
        wait_until([&] {
            // The fourth word, at 0x800F000C, is the guest's progress count. The size test comes
            // first because a failed read returns fewer words.
            const auto w = words(port, 0x800F0000, 4);
            return w.size() == 4 && w[3] >= 5;
        });
        drive(port);
    }
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

TEST(DebugTourRun, GuestVisibleTraces) {
    Program p;
    std::string irq, d44, evcb_bios, evcb_16, evcb_924, ctx, a0, c0;
    long first_frame = -1;
    std::vector<long> mailbox;
    const auto result = run_tour(p, {}, [&](int port) {
        debugclient::wait_frame(port, 40, 30000);
        // These five words start at 0x800F0010, so index 2 is 0x800F0018 and index 3 is
        // 0x800F001C. Index 0 is the call site that the call watch test reads.
        mailbox = words(port, 0x800F0010, 5);
        // VBlank deliveries within a window of frames.
        first_frame = int_field(ask(port, "{\"cmd\":\"frame\",\"id\":3}"), "frame") - 20;
        // The window lies wholly in the past, so no delivery can still be added to it: at frame
        // 120 it covers 100 to 109. Waiting for frame 40 first keeps the start at 20 or later.
        irq = ask(port, "{\"cmd\":\"irqctx_ring\",\"id\":4,\"frame_lo\":" + std::to_string(first_frame) +
                            ",\"frame_hi\":" + std::to_string(first_frame + 9) + ",\"count\":4096}");
        d44 = ask(port, "{\"cmd\":\"d44_ring\",\"id\":5}");
        evcb_bios = ask(port, "{\"cmd\":\"evcb_snapshot\",\"id\":6}");
        // The table size word at 0x124: 16 bytes hold no entry, 924 (0x39C) bytes or more hold 32.
        const auto size_word = words(port, 0x80000124, 1);
        // The hex string is in memory order, lowest byte first, so 10000000 stores the word 16.
        // That is less than one 28-byte entry, hence a count of 0. Each snapshot has to be taken
        // before the next write changes the size again.
        ask(port, R"({"cmd":"write_bulk","id":7,"addr":"0x80000124","hex":"10000000"})");
        evcb_16 = ask(port, "{\"cmd\":\"evcb_snapshot\",\"id\":8}");
        // 9C030000 stores 0x39C, which is 924. Divided by 28 that gives 33 entries, one above the
        // limit of 32, so this case shows the cap.
        ask(port, R"({"cmd":"write_bulk","id":9,"addr":"0x80000124","hex":"9C030000"})");
        evcb_924 = ask(port, "{\"cmd\":\"evcb_snapshot\",\"id\":10}");
        char restore[128];
        const long s = size_word.empty() ? 0 : size_word[0];
        // Puts the guest's own table size back before the run goes on, again lowest byte first:
        // 448 is 0x1C0 and becomes C0010000.
        std::snprintf(restore, sizeof restore,
                      "{\"cmd\":\"write_bulk\",\"id\":11,\"addr\":\"0x80000124\",\"hex\":\"%02lX%02lX%02lX%02lX\"}",
                      s & 0xFF, s >> 8 & 0xFF, s >> 16 & 0xFF, s >> 24 & 0xFF);
        ask(port, restore);
        ctx = ask(port, "{\"cmd\":\"thread_ctx_ring\",\"id\":12,\"count\":1000}");
        a0 = ask(port, "{\"cmd\":\"a0_history\",\"id\":13}");
        c0 = ask(port, "{\"cmd\":\"c0_history\",\"id\":14}");
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Fatal, because the mailbox is indexed below and an empty vector would be read out of bounds.
    ASSERT_EQ(mailbox.size(), 5u);
    EXPECT_EQ(mailbox[2], 2) << "the worker thread ran twice";

    // Every VBlank of the ten frames, oldest first, each with the VBlank bit pending.
    const auto frames = all_fields(irq, "frame"), seqs = all_fields(irq, "seq"), istat = all_fields(irq, "istat");
    // Nine is enough for ten frames, which leaves room for one frame without a delivery inside the
    // window.
    EXPECT_GE(frames.size(), 9u) << irq;
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_GE(frames[i], first_frame) << irq;
        EXPECT_LE(frames[i], first_frame + 9) << irq;
        EXPECT_EQ(istat[i] & 1, 1) << irq;
        if (i) {
            // Strictly rising numbers prove both the oldest-first order and that no entry is
            // listed twice.
            EXPECT_GT(seqs[i], seqs[i - 1]) << irq;
        }
    }
    // The ring's own count must match the entries found in the text, which would differ if the
    // listing were cut short.
    EXPECT_EQ(int_field(irq, "emitted"), static_cast<long>(frames.size()));

    // The three stores to 0x79D44, each with the value before it.
    EXPECT_EQ(int_field(d44, "total"), 3) << d44;
    EXPECT_EQ(all_fields(d44, "new"), (std::vector<long>{0x11111111, 0x22222222, 0x33333333})) << d44;
    // Each old value is the new value of the store before it, so the two lists together show that
    // no store between them was missed.
    EXPECT_EQ(all_fields(d44, "old"), (std::vector<long>{0, 0x11111111, 0x22222222})) << d44;

    // The BIOS's own table: 16 entries of 28 bytes, the guest's VBlank callback among them.
    EXPECT_NE(evcb_bios.find("\"evcb_total_bytes\":448,\"entry_count\":16"), std::string::npos) << evcb_bios;
    EXPECT_NE(evcb_bios.find("\"class\":\"0xF2000003\""), std::string::npos) << evcb_bios;
    EXPECT_NE(evcb_16.find("\"evcb_total_bytes\":16,\"entry_count\":0"), std::string::npos) << evcb_16;
    EXPECT_NE(evcb_16.find("\"entries\":[]}}"), std::string::npos) << evcb_16;
    EXPECT_NE(evcb_924.find("\"evcb_total_bytes\":924,\"entry_count\":32"), std::string::npos) << evcb_924;
    EXPECT_EQ(all_fields(evcb_924, "i").size(), 32u);

    // Thread saves and restores, at most 256 of them.
    const long total = int_field(ctx, "total");
    EXPECT_GE(total, 4) << ctx;
    // The request asks for 1000 entries, so the ring's capacity is what limits the answer: a total
    // of 300 leaves 256 available, a total of 10 leaves 10.
    EXPECT_EQ(int_field(ctx, "available"), total < 256 ? total : 256);
    EXPECT_EQ(static_cast<long>(all_fields(ctx, "seq").size()), total < 256 ? total : 256);
    EXPECT_NE(ctx.find("\"op\":\"save\""), std::string::npos) << ctx;
    EXPECT_NE(ctx.find("\"op\":\"restore\""), std::string::npos) << ctx;

    // The upload and the readback with their rectangles.
    EXPECT_NE(a0.find("\"x\":64,\"y\":32,\"w\":16,\"h\":8,\"fw0\":\"0x00010000\",\"fw1\":\"0x00030002\",\"words\":64"),
              std::string::npos)
        << a0;
    // The upload is 16 by 8 pixels of 16 bits, 128 pixels or 64 words. The readback takes only the
    // left 8 pixels of its first 4 rows, which is 16 words.
    EXPECT_NE(c0.find("\"x\":64,\"y\":32,\"w\":8,\"h\":4"), std::string::npos) << c0;
    // Sixteen terms, four for each row read back. Two pixels share a word, and each uploaded row
    // is 16 pixels wide, so the rows start at pixel values 0x00, 0x10, 0x20 and 0x30. A wrong row
    // stride would change the sum.
    EXPECT_EQ(mailbox[3], 0x00010000 + 0x00030002 + 0x00050004 + 0x00070006 + 0x00110010 + 0x00130012 + 0x00150014 +
                              0x00170016 + 0x00210020 + 0x00230022 + 0x00250024 + 0x00270026 + 0x00310030 +
                              0x00330032 + 0x00350034 + 0x00370036)
        << "the readback returned the uploaded pixels";
}

// Rings that nothing fills in this build answer their empty shapes, and their arm lists keep
// their limits; the frame history is empty; save states round-trip.
TEST(DebugTourRun, EmptyRingsFrameHistoryAndSaveStates) {
    Program p;
    std::vector<std::pair<std::string, std::string>> answers;
    std::string history, get_frame, range_ok, range_bad, slot12, rewind, snapshot, boot_stats, rtrace_full;
    std::string probe_arm, save_status, load_status;
    // No byte can equal -1, so a failed read cannot pass for the expected 0.
    long byte_after_load = -1;
    const char* const kEmpty[] = {
        R"({"cmd":"wtrace_dump","id":1})",          R"({"cmd":"wtrace_boot_dump","id":1})",
        R"({"cmd":"wtrace_all_dump","id":1})",      R"({"cmd":"wtrace_trans_dump","id":1})",
        R"({"cmd":"call_focus_dump","id":1})",      R"({"cmd":"mmio_dump","id":1})",
        R"({"cmd":"rtrace_dump","id":1})",          R"({"cmd":"sreg_trace_dump","id":1})",
        R"({"cmd":"thread_trace","id":1})",         R"({"cmd":"restore_trace_window","id":1,"byte_seq":4})",
        R"({"cmd":"evcb_walk_dump","id":1})",       R"({"cmd":"probe_trace","id":1})",
        R"({"cmd":"restore_trace","id":1})",        R"({"cmd":"cyc_watch_dump","id":1})",
        R"({"cmd":"pc_probe_dump","id":1})",        R"({"cmd":"sreg_trace_find","id":1})",
        R"({"cmd":"wtrace_stats","id":1})",         R"({"cmd":"wtrace_all_stats","id":1})",
        R"({"cmd":"wtrace_trans_stats","id":1})",   R"({"cmd":"call_focus_stats","id":1})",
        R"({"cmd":"rtrace_stats","id":1})",         R"({"cmd":"sreg_trace_stats","id":1})",
        R"({"cmd":"evcb_walk_stats","id":1})"};
    // Nine ranges, one more than the limit of 8. The list is refused as a whole, not cut to eight:
    // the statistics below expect env_ranges 0 and the one range that does not come from the
    // environment.
    const auto result = run_tour(p, {"PSX_WTRACE_BOOT_RANGES=1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12"}, [&](int port) {
        // These run before any arm command below, so the replies show the rings as the program
        // starts them. The request is kept beside its reply to name the failing command.
        for (const char* line : kEmpty) answers.emplace_back(line, ask(port, line));
        boot_stats = ask(port, R"({"cmd":"wtrace_boot_stats","id":2})");
        // The same range is sent each time and only the seventh reply is kept. It must be a
        // refusal, so repeated ranges use up places and are not merged.
        for (int i = 0; i < 7; i++) rtrace_full = ask(port, R"({"cmd":"rtrace_arm","id":3,"lo":"1F801100","hi":"1F801110"})");
        // The list mixes spaces and commas, repeats one address and ends in 0. The expected n_pcs
        // is 2, the number of distinct nonzero addresses.
        probe_arm = ask(port, R"({"cmd":"pc_probe_arm","id":4,"pcs":"0x80010000 0x80010004,0x80010004 0"})");
        history = ask(port, R"({"cmd":"history","id":5})");
        get_frame = ask(port, R"({"cmd":"get_frame","id":6,"frame":0})");
        // Both ends are included: 10 to 209 is exactly 200 frames, the most one request may ask
        // for, and 10 to 210 is 201 and refused.
        range_ok = ask(port, R"({"cmd":"frame_range","id":7,"start":10,"end":209})");
        range_bad = ask(port, R"({"cmd":"frame_range","id":8,"start":10,"end":210})");
        slot12 = ask(port, R"({"cmd":"savestate","id":9,"slot":12,"op":"save"})");
        rewind = ask(port, R"({"cmd":"rewind_status","id":10})");
        snapshot = ask(port, R"({"cmd":"snapshot_status","id":11})");

        // Save, change a byte the guest never touches, load: the byte is back.
        const long before = int_field(ask(port, R"({"cmd":"savestate_status","id":12})"), "generation");
        // The save has to finish before the byte is changed, or the state could hold the changed
        // value. The generation counter rising above its earlier value marks that point.
        ask(port, R"({"cmd":"savestate","id":13,"slot":2,"op":"save"})");
        wait_until([&] {
            save_status = ask(port, R"({"cmd":"savestate_status","id":14})");
            return int_field(save_status, "generation") > before;
        });
        ask(port, R"({"cmd":"write_ram","id":15,"addr":"0x800F0900","val":"5A"})");
        ask(port, R"({"cmd":"savestate","id":16,"slot":2,"op":"load"})");
        // The save already raised the counter once, so the load needs a second step: from 3, the
        // save is done at 4 and the load at 5. Waiting only for a value above the first would end
        // at once.
        wait_until([&] {
            load_status = ask(port, R"({"cmd":"savestate_status","id":17})");
            return int_field(load_status, "generation") > before + 1;
        });
        const auto w = words(port, 0x800F0900, 1);
        // Memory is little-endian, so the byte at the written address is the lowest of the word.
        // It would still be 0x5A if the load had restored nothing.
        byte_after_load = w.empty() ? -1 : w[0] & 0xFF;
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("kestrivel: PSX_WTRACE_BOOT_RANGES refused (more than 8 ranges); no extra "
                                 "write-ring ranges armed\n"),
              std::string::npos)
        << result.output;
    for (const auto& [line, reply] : answers) {
        SCOPED_TRACE(line);
        EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        // The replies differ in shape, so each check applies only where its field is present; "ok"
        // is the one field required of every reply.
        const bool listing = reply.find("\"entries\":[") != std::string::npos;
        if (listing) {
            EXPECT_NE(reply.find("\"entries\":[]"), std::string::npos) << reply;
        }
        if (reply.find("\"emitted\":") != std::string::npos) {
            EXPECT_EQ(int_field(reply, "emitted"), 0) << reply;
        }
        if (reply.find("\"total\":") != std::string::npos) {
            EXPECT_EQ(int_field(reply, "total"), 0) << reply;
        }
        if (reply.find("\"oldest_seq\":") != std::string::npos) {
            EXPECT_EQ(int_field(reply, "oldest_seq"), 0) << reply;
        }
        if (reply.find("\"newest_seq\":") != std::string::npos) {
            EXPECT_EQ(int_field(reply, "newest_seq"), 0) << reply;
        }
    }
    EXPECT_NE(boot_stats.find("\"ranges\":1,\"full\":false,\"env_ranges\":0,\"env_error\":\"more than 8 ranges\""),
              std::string::npos)
        << boot_stats;
    EXPECT_EQ(rtrace_full, "{\"id\":3,\"ok\":false,\"error\":\"max ranges reached\"}");
    EXPECT_EQ(probe_arm, "{\"id\":4,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":32,\"qo_intro\":0}");
    EXPECT_EQ(history, "{\"id\":5,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
    EXPECT_EQ(get_frame, "{\"id\":6,\"ok\":false,\"error\":\"frame not in buffer\"}");
    size_t absent = 0;
    // With an empty history, every requested frame must still get its own entry marked
    // unavailable, so the marks are counted.
    for (size_t at = range_ok.find("\"available\":false"); at != std::string::npos;
         at = range_ok.find("\"available\":false", at + 1))
        absent++;
    EXPECT_EQ(absent, 200u) << range_ok;
    EXPECT_EQ(range_bad, "{\"id\":8,\"ok\":false,\"error\":\"max 200 frames per request\"}");
    EXPECT_EQ(slot12, "{\"id\":9,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}");
    // The whole reply has to match, so field names and order are fixed while values that depend on
    // the run stay open.
    EXPECT_TRUE(std::regex_match(rewind, std::regex(R"(\{"id":10,"ok":true,"enabled":(true|false),"open":false,)"
                                                    R"("title_blocked":(true|false),"snaps":\d+,"hd_residency_bytes":\d+\})")))
        << rewind;
    EXPECT_TRUE(std::regex_match(snapshot, std::regex(R"(\{"id":11,"ok":true,"callback_active":false,)"
                                                      R"("host_call_depth":\d+,"site":-?\d+,"pc":"0x[0-9A-F]{8}",)"
                                                      R"("safe":(true|false)\})")))
        << snapshot;
    EXPECT_NE(save_status.find("\"last_ok\":1"), std::string::npos) << save_status;
    EXPECT_NE(load_status.find("\"last_ok\":1"), std::string::npos) << load_status;
    EXPECT_EQ(byte_after_load, 0) << "the load brought the saved byte back";
}

// The call watch on the guest's call site: a window of one instruction records every call, the
// dump keeps the newest 64.
TEST(DebugTourRun, CallWatchKeepsTheNewest64Calls) {
    Program p;
    std::string empty_window, lo_only, armed, dump, smear;
    const auto result = run_tour(p, {}, [&](int port) {
        // An empty reply throws here, so the watch is never armed on a made-up address.
        const long site = words(port, 0x800F0010, 1).at(0);
        // This must come before the request with lo alone: it sets both ends to 0x100, and the
        // next reply is expected to show that same window, left unchanged.
        empty_window = ask(port, R"({"cmd":"callret_watch","id":2,"lo":"0x100","hi":"0x100"})");
        lo_only = ask(port, R"({"cmd":"callret_watch","id":3,"lo":"0x100"})");
        char line[128];
        // The upper end is exclusive and a MIPS instruction is 4 bytes, so site to site + 4 covers
        // just the call itself.
        std::snprintf(line, sizeof line, "{\"cmd\":\"callret_watch\",\"id\":4,\"lo\":\"0x%08lX\",\"hi\":\"0x%08lX\"}",
                      site, site + 4);
        armed = ask(port, line);
        // Writing 1 starts the guest's calls and the guest answers with 2 when they are finished.
        // The watch has to be armed by now, or the first calls would be missing from the total.
        ask(port, R"({"cmd":"write_ram","id":5,"addr":"0x800F0800","val":"1"})");
        wait_until([&] {
            const auto w = words(port, 0x800F0800, 1);
            return !w.empty() && w[0] == 2;
        });
        // Without lo or hi the command leaves the window alone and returns what was recorded.
        dump = ask(port, R"({"cmd":"callret_watch","id":6})");
        smear = ask(port, R"({"cmd":"s3_smear_watch","id":7,"lo":"0x80010000"})");
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(empty_window,
              "{\"id\":2,\"ok\":true,\"lo\":\"0x00000100\",\"hi\":\"0x00000100\",\"armed\":false,\"note\":\"empty window "
              "(hi <= lo) - NOT recording\"}");
    EXPECT_EQ(lo_only,
              "{\"id\":3,\"ok\":false,\"error\":\"lo without hi\",\"armed\":false,\"lo\":\"0x00000100\",\"hi\":"
              "\"0x00000100\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left "
              "unchanged\"}");
    EXPECT_NE(armed.find("\"armed\":true}"), std::string::npos) << armed;
    EXPECT_EQ(int_field(dump, "total"), 70) << dump;
    const auto s0 = all_fields(dump, "s0_b");
    // Fatal, because front() and back() on an empty list are undefined.
    ASSERT_EQ(s0.size(), 64u) << dump;
    // s0 carries the call's number, 0 to 69. Of 70 calls the newest 64 remain, so the oldest one
    // kept is 70 - 64 = 6 and the last is 69.
    EXPECT_EQ(s0.front(), 6);
    EXPECT_EQ(s0.back(), 69);
    for (long path : all_fields(dump, "path")) EXPECT_NE(path, 0) << dump;
    // With lo alone this watch stores the value but stays unarmed, unlike callret_watch, which
    // answers the same request with an error.
    EXPECT_EQ(smear,
              "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\","
              "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":"
              "\"0x00000000\",\"call_target\":\"0x00000000\",\"frame\":0}");
}

}  // namespace
