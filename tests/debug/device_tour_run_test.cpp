// The real program on the dev_tour guest, headless, read over the debug port: the device commands
// show what the guest did to the disc, the pad, the SPU, root counter 1, the GTE, the GPU and the
// card in slot 1; the disc tray refuses an unknown disc; the video standard switches to PAL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <functional>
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

// Starts the program as a child process, talks to it with JSON lines over its debug port and
// compares the answers with what the guest is known to do. Requests go through one helper with a
// long time limit, and small text helpers pick numbers, strings and hex words out of the replies.
// The test has two phases: it first stores the replies while the guest runs, then ends the process
// and judges them. The order of requests in the first phase matters, because many change state
// that a later one reads: held buttons, an armed capture, a frozen mark, the video standard.
std::string ask(int port, const std::string& line) { return debugclient::request_joined(port, line, 60000); }

// The mailbox's result words (mem_words from 0x800F0010).
std::vector<long> results(int port, int count) {
    // Result n is the 32-bit word at 0x800F0010 + 4 * n, so result 10 lies at 0x800F0038, the
    // address the PAL request writes later.
    const std::string all =
        ask(port, "{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"0x800F0010\",\"count\":" + std::to_string(count) + "}");
    // Searching starts at the array, so an eight-digit hex string earlier in the reply cannot be
    // taken for a result and shift the indexes.
    const size_t at = all.find("\"words\":[");
    std::vector<long> out;
    // An empty list makes the size tests in the polling loops fail, so they simply ask again.
    if (at == std::string::npos) return out;
    const std::string reply = all.substr(at);
    const std::regex re("\"(0x[0-9A-F]{8})\"");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::strtol((*it)[1].str().c_str(), nullptr, 16));
    return out;
}

// The text of "key":"..." in the reply; empty when missing.
std::string text_field(const std::string& reply, const std::string& key) {
    // The key is matched with its opening quote, so looking for "mode" does not stop at
    // "game_mode". The value ends at the next quote, with no handling of escapes, which suits the
    // plain words and hex numbers read here.
    const std::string k = "\"" + key + "\":\"";
    const size_t at = reply.find(k);
    if (at == std::string::npos) return "";
    const size_t end = reply.find('"', at + k.size());
    return reply.substr(at + k.size(), end - at - k.size());
}

// Gives -1 for a missing field, which no register value of 16 bits can equal, so a lost field
// fails a comparison with an expected constant.
long hex_field(const std::string& reply, const std::string& key) {
    const std::string t = text_field(reply, key);
    return t.empty() ? -1 : std::strtol(t.c_str(), nullptr, 16);
}

// A reply joined from its lines is one JSON object: brackets balance outside strings and no
// separator is left dangling.
bool one_object(const std::string& reply) {
    // Long replies come in several lines, so line ends are dropped before the text is judged as
    // one object.
    std::string text;
    for (char c : reply)
        if (c != '\n') text += c;
    if (text.empty() || text.front() != '{' || text.back() != '}') return false;
    // Holds the brackets still open, innermost last. A closing bracket must match the last one,
    // and the list must be empty at the end.
    std::vector<char> open;
    bool in_string = false;
    // The last character outside strings that was not a space. For ", ," it is still the first
    // comma when the second arrives, so spaces cannot hide a doubled separator.
    char last = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and brackets inside strings are never counted.
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        if (c == '{' || c == '[') open.push_back(c);
        if (c == '}' || c == ']') {
            // The two comparisons differ when the kinds do not match: for "[1}" the left side is
            // true and the right side false. A comma just before the bracket, as in "[1,]", is
            // refused too.
            if (open.empty() || (c == '}') != (open.back() == '{') || last == ',') return false;
            open.pop_back();
            // Once the outermost bracket closes nothing may follow, so two objects in a row,
            // "{}{}", are refused at the first closing brace.
            if (open.empty() && i + 1 != text.size()) return false;
        }
        // A separator needs something before it: ",,", "{," and "[:" all fail here.
        if ((c == ',' || c == ':') && (last == ',' || last == '{' || last == '[' || last == ':')) return false;
        if (c != ' ') last = c;
    }
    return open.empty() && !in_string;
}

// Waits up to 60 seconds unless the call says otherwise.
bool wait_until(const std::function<bool()>& done, int seconds = 60) { return testsupport::wait_until(done, seconds); }

// Everything collected while the program runs, kept so the checks can be made after it has ended.
// The strings stay empty if the port never opened.
struct Replies {
    std::vector<long> mailbox;
    std::string cdrom, history_hex, history_bare, history_num, sio, pad_sio, voices, timers, gte, gpu, irq, ntsc, pal;
    std::string irq_window, handoff, card_tail, sio_one, txns, reset_summary;
    std::string summary, mc, tray_select, tray_log, reinsert, capture_first, quads_1, quads_2, mark_1, mark_2;
    // Starts at a value the guest's pad word cannot have.
    long pad_word = -1;
    // Command name and reply for each entry of the closing sweep, so a failure can name its
    // command.
    std::vector<std::pair<std::string, std::string>> all;
};

TEST(DeviceTourRun, DeviceCommandsShowWhatTheGuestDid) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("tour.cue", "dev_tour");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    const fs::path data = p.dir / "data";
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           data.string(),  "--game",     game.string(),   "--disc",
                                           disc.string()};
    // The dummy audio driver lets SDL run on machines without a sound device.
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    Replies r;
    // Without a port there is nothing to ask. The block is skipped, and the ASSERT after finish()
    // reports the program's output instead.
    if (run.listening()) {
        const bool looping = wait_until([&] {
            const auto w = results(port, 6);
            // Result 4 reaching 3 is taken as the sign that the guest is past its one-time device
            // work, so the disc, card and GTE results read next are complete.
            return w.size() == 6 && w[4] >= 3;
        });
        EXPECT_TRUE(looping) << "the guest reached its VBlank loop";
        // Taken before any button is held, so these results show the guest's own work.
        r.mailbox = results(port, 6);
        r.cdrom = ask(port, R"({"cmd":"cdrom_state","id":3})");
        r.history_hex = ask(port, R"({"cmd":"cdrom_sector_history","id":4,"lba":"0x10"})");
        // The string "10" is read as hex even without a prefix, so all three requests mean sector
        // 16: 0x10, "10" and the plain number 16.
        r.history_bare = ask(port, R"({"cmd":"cdrom_sector_history","id":5,"lba":"10"})");
        r.history_num = ask(port, R"({"cmd":"cdrom_sector_history","id":6,"lba":16})");
        // Triangle and Cross held on pad 1 until the guest has polled them.
        ask(port, R"({"cmd":"set_input","id":7,"buttons":"0x5000"})");
        // 0xFFFF is what a pad gives with no button down, since its bits read 0 when pressed, and
        // 0 is treated as not yet polled. Any other value shows that the override has reached the
        // guest.
        wait_until([&] {
            const auto w = results(port, 6);
            return w.size() == 6 && w[5] != 0xFFFF && w[5] != 0;
        });
        // The SIO state and the guest's word must both be read before clear_input, because the two
        // are later compared and would drift apart once the buttons are released.
        r.pad_sio = ask(port, R"({"cmd":"sio_state","id":8})");
        // at() throws on a short reply instead of reading past the end of the list.
        r.pad_word = results(port, 6).at(5);
        ask(port, R"({"cmd":"clear_input","id":9})");
        r.voices = ask(port, R"({"cmd":"spu_voices","id":10})");
        r.timers = ask(port, R"({"cmd":"timers_state","id":11})");
        r.gte = ask(port, R"({"cmd":"gte_state","id":12})");
        r.gpu = ask(port, R"({"cmd":"gpu_state","id":13})");
        r.irq = ask(port, R"({"cmd":"irq_state","id":14})");
        r.summary = ask(port, R"({"cmd":"card_read_summary","id":15})");
        r.mc = ask(port, R"({"cmd":"mc_status","id":16})");
        // Entry 5 minus 8 falls below zero, so the window starts at 0, and it runs on to 21, which
        // is 16 past the entry asked for.
        r.irq_window = ask(port, R"({"cmd":"sio_irq_window","id":40,"byte_seq":5,"before":8})");
        r.handoff = ask(port, R"({"cmd":"card_handoff","id":41,"count":500})");
        // A memory card holds 131072 bytes, so only 72 are left from offset 131000. The reply must
        // stop there, with 144 hex digits.
        r.card_tail = ask(port, R"({"cmd":"card_buffer_dump","id":42,"offset":131000})");
        r.sio_one = ask(port, R"({"cmd":"sio_trace","id":43,"count":0})");
        r.txns = ask(port, R"({"cmd":"card_txn_dump","id":44,"count":2})");
        // The refused select and the reinsert come before the log is read, since the log is
        // expected to hold the reinsert.
        r.tray_select = ask(port, R"({"cmd":"disc_select","id":17,"n":5})");
        r.reinsert = ask(port, R"({"cmd":"cd_reinsert","id":18})");
        r.tray_log = ask(port, R"({"cmd":"disc_tray_log","id":19})");
        // The guest draws one shaded quad per frame: the capture keeps what was drawn while armed.
        r.capture_first = ask(port, R"({"cmd":"capture_quads","id":20})");
        const long frame = int_field(ask(port, R"({"cmd":"frame","id":21})"), "frame");
        // Three frames give the guest, which draws one quad in each, time to fill the capture.
        debugclient::wait_frame(port, frame + 3, 30000);
        r.quads_1 = ask(port, R"({"cmd":"get_quads","id":22})");
        debugclient::wait_frame(port, frame + 6, 30000);
        // Three more frames pass with the guest still drawing, so a capture that kept growing
        // after the first take would differ here.
        r.quads_2 = ask(port, R"({"cmd":"get_quads","id":23})");
        r.mark_1 = ask(port, R"({"cmd":"capture_mark","id":24,"op":"mark"})");
        r.mark_2 = ask(port, R"({"cmd":"capture_mark","id":25,"op":"mark"})");
        // The second mark reports a frozen state, so it is released before the run goes on to the
        // later requests.
        ask(port, R"({"cmd":"capture_mark","id":26,"op":"release"})");
        r.ntsc = ask(port, R"({"cmd":"vblank_rate","id":27})");
        // The guest switches the display to PAL when result 10 reads 1.
        ask(port, R"({"cmd":"write_ram","id":28,"addr":"0x800F0038","val":"0x01"})");
        wait_until([&] {
            const auto w = results(port, 11);
            return w.size() == 11 && w[10] == 2;
        });
        // Two more frames pass after the guest's answer, so the rate is read from frames that
        // follow the switch.
        debugclient::wait_frame(port, int_field(ask(port, R"({"cmd":"frame","id":29})"), "frame") + 2, 30000);
        r.pal = ask(port, R"({"cmd":"vblank_rate","id":30})");
        // Every command of the family answers one well-formed object while the guest runs.
        for (const char* cmd : {"cdrom_state",
                                "cdrom_timing",
                                "cdrom_bursts",
                                "cdrom_instant_rate",
                                "cd_overwrite",
                                "warm_cd_route",
                                "turbo_loads",
                                "turbo_audio_sink",
                                "load_transitions",
                                "disc_tray_log",
                                "dma_state",
                                "cdrom_trace_dump",
                                "cdrom_command_history",
                                "cdrom_sector_history",
                                "cdrom_sector_dump",
                                "cdrom_timing_dump",
                                "cd_read_log",
                                "dma_trace_dump",
                                "dma_cdrom_history",
                                "sio_state",
                                "sio_trace",
                                "sio_irq_dump",
                                "sio_ctrl_reg_trace",
                                "sio_pc_trace",
                                "chain_trace",
                                "sio_arm_audit",
                                "sio_burst_stats",
                                "pace_state",
                                "spu_status",
                                "spu_voices",
                                "spu_ram",
                                "spu_events",
                                "audio_stats",
                                "audio_events",
                                "mdec_state",
                                "mdec_trace",
                                "fmv_state",
                                "fmv_chroma",
                                "irq_state",
                                "cycles_to_next_event",
                                "timers_state",
                                "vblank_rate",
                                "disp_ring",
                                "sp_ring",
                                "dma_hold_stats",
                                "dma_hold_ring",
                                "gpu_state",
                                "gpu_opcodes",
                                "gpu_ring_stats",
                                "gp1_dump",
                                "gpu_timeline",
                                "gte_state",
                                "gte_latch_dump",
                                "gte_frame_stats",
                                "gte_intpl_dump",
                                "gte_ring_dump",
                                "mc_status",
                                "card_buffer_dump",
                                "card_txn_dump",
                                "card_read_summary",
                                "card_data_writes",
                                "card_handoff",
                                "card_mgr_trace",
                                "card_trace_dump"}) {
            // The commands are sent with no arguments, so each must answer from its defaults. The
            // shared id 50 lets one prefix check serve the whole list.
            const std::string reply = ask(port, std::string("{\"cmd\":\"") + cmd + "\",\"id\":50}");
            r.all.emplace_back(cmd, reply);
        }
    }
    // The process is ended before the first ASSERT, so a failure that leaves the test early
    // already has the exit code and output to report.
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(run.listening()) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Fatal, because the lines below index the list directly and it is empty when the port never
    // opened or the reply had no words.
    ASSERT_EQ(r.mailbox.size(), 6u);
    EXPECT_EQ(r.mailbox[0], 0) << "CD-ROM protocol errors";
    EXPECT_EQ(r.mailbox[3], 0) << "card reads that did not end with 0x47";
    for (const auto& [cmd, reply] : r.all) {
        EXPECT_TRUE(one_object(reply)) << cmd << ": " << reply.substr(0, 2000);
        // The prefix also requires success: a refusal has "ok":false at this place, although it is
        // well-formed JSON.
        EXPECT_EQ(reply.rfind("{\"id\":50,\"ok\":true,", 0), 0u) << cmd << ": " << reply.substr(0, 300);
    }

    // The disc and the two sectors read from it; LBA 16 by any spelling.
    EXPECT_EQ(int_field(r.cdrom, "has_disc"), 1) << r.cdrom;
    // The guest reads sectors 16 and 17, so the later one is the last the drive reports.
    EXPECT_NE(r.cdrom.find("\"last_sector\":{\"lba\":17,"), std::string::npos) << r.cdrom;
    for (const std::string* h : {&r.history_hex, &r.history_bare, &r.history_num}) {
        EXPECT_EQ(int_field(*h, "emitted"), 1) << *h;
        EXPECT_NE(h->find("\"lba\":16,"), std::string::npos) << *h;
        // The primary volume descriptor: type 1, "CD001".
        EXPECT_NE(h->find("\"hex\":\"0143443030310"), std::string::npos) << *h;
    }

    // The pad word the guest polled is the one the SIO shows, and the override changed it.
    EXPECT_EQ(hex_field(r.pad_sio, "pad_buttons"), r.pad_word) << r.pad_sio;
    // Agreement alone would also hold if both sides saw an idle pad, so this line shows that the
    // held buttons got through.
    EXPECT_NE(r.pad_word, 0xFFFF);

    // Voice 0 keyed with pitch 0x1000 from 0x1000.
    EXPECT_NE(r.voices.find("{\"v\":0,\"active\":1,\"vol_l\":\"0x3FFF\",\"vol_r\":\"0x3FFF\",\"pitch\":\"0x1000\","
                            "\"start\":\"0x01000\""),
              std::string::npos)
        << r.voices;

    // Root counter 1 with the mode written (the reached and line bits aside) and target 100.
    const std::smatch m = [&] {
        // A match keeps iterators into the text searched, so the search runs on r.timers itself,
        // which outlives the lambda. Searching a temporary copy would leave m pointing at freed
        // text.
        std::smatch s;
        std::regex_search(r.timers, s,
                          std::regex("\\{\"ch\":1,\"counter\":\\d+,\"mode\":\"0x([0-9A-F]{4})\","
                                     "\"target\":(\\d+)"));
        return s;
    }();
    // A successful match has three parts, the whole and two groups. A failed one has none, and
    // m[1] would then be empty.
    ASSERT_EQ(m.size(), 3u) << r.timers;
    // The mask keeps bits 0 to 9 and drops the request and reached bits above them, which change
    // as the counter runs. A mode of 0x1D18, for example, becomes 0x118: reset at target,
    // interrupt at target and the horizontal blank as clock.
    EXPECT_EQ(std::strtol(m[1].str().c_str(), nullptr, 16) & 0x3FF, 0x118) << r.timers;
    EXPECT_EQ(m[2].str(), "100");

    // RTPS of (10, 20, 400): SXY2 = (165, 130) in data register 14, as the guest read it.
    EXPECT_EQ(r.mailbox[2], 0x008200A5);
    // Cutting here makes index 14 mean data register 14, whatever hex words come earlier in the
    // reply.
    const size_t at_data = r.gte.find("\"gte_data\":[");
    ASSERT_NE(at_data, std::string::npos) << r.gte;
    std::vector<std::string> regs;
    const std::string tail = r.gte.substr(at_data);
    const std::regex word("\"(0x[0-9A-F]{8})\"");
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), word); it != std::sregex_iterator(); ++it)
        regs.push_back((*it)[1].str());
    // The search runs to the end of the reply, so 32 also means that no other eight-digit word
    // follows the data registers.
    ASSERT_EQ(regs.size(), 32u) << r.gte;
    EXPECT_EQ(regs[14], "0x008200A5") << r.gte;

    // The display area the guest set: 320 wide from VRAM (0, 16).
    EXPECT_NE(r.gpu.find("\"display_x\":0,\"display_y\":16,\"width\":320,"), std::string::npos) << r.gpu;

    // pending is I_STAT AND I_MASK.
    EXPECT_EQ(hex_field(r.irq, "pending"), hex_field(r.irq, "i_stat") & hex_field(r.irq, "i_mask")) << r.irq;
    // Only bit 5 is set, the interrupt of root counter 1. It also guards the line above: were all
    // three fields missing, each would read -1 and the AND would still agree.
    EXPECT_EQ(hex_field(r.irq, "i_mask"), 0x20) << r.irq;

    // The card: sectors 0 and 1 read from slot 0, the first holding the "MC" header.
    EXPECT_EQ(int_field(r.summary, "count"), 2) << r.summary;
    // Reads are numbered from 0.
    EXPECT_NE(r.summary.find("\"seq\":0,"), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("\"slot\":0,\"cmd\":\"0x52\",\"sector\":0,"), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("\"slot\":0,\"cmd\":\"0x52\",\"sector\":1,"), std::string::npos) << r.summary;
    // 4D and 43 are the ASCII codes of "M" and "C".
    EXPECT_NE(r.summary.find("\"data_peek\":\"4D43"), std::string::npos) << r.summary;
    EXPECT_NE(r.mc.find("\"slot0\":{\"present\":true,"), std::string::npos) << r.mc;
    EXPECT_NE(r.mc.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << r.mc;

    // Windows over the SIO and card rings.
    const std::vector<long> byte_seqs = [&] {
        std::vector<long> out;
        // Requiring mc_state right after the number picks up ring entries only, not a byte_seq
        // that stands elsewhere in the reply.
        const std::regex re("\"byte_seq\":(\\d+),\"mc_state\"");
        for (auto it = std::sregex_iterator(r.irq_window.begin(), r.irq_window.end(), re); it != std::sregex_iterator();
             ++it)
            out.push_back(std::stol((*it)[1].str()));
        return out;
    }();
    // Fatal, since front() on an empty list is undefined.
    ASSERT_FALSE(byte_seqs.empty()) << r.irq_window;
    // The window [0, 21] holds the acknowledges from the first byte on (numbered from 1).
    EXPECT_EQ(byte_seqs.front(), 1) << r.irq_window;
    // Starting at 1, with 21 entries and none above 21, the list covers the window without the
    // unused number 0.
    EXPECT_EQ(byte_seqs.size(), 21u) << r.irq_window;
    for (long s : byte_seqs) EXPECT_LE(s, 21) << r.irq_window;
    EXPECT_EQ(int_field(r.irq_window, "emitted"), static_cast<long>(byte_seqs.size()));
    const long handoff_total = int_field(r.handoff, "total"), handoff_count = int_field(r.handoff, "count");
    // The request asked for 500, but a reply holds at most 256: a total of 300 gives 256, and a
    // total of 40 gives 40.
    EXPECT_EQ(handoff_count, handoff_total < 256 ? handoff_total : 256) << r.handoff;
    EXPECT_EQ(static_cast<long>(debugclient::count_of(r.handoff, "\"kind\"")), handoff_count) << r.handoff;
    EXPECT_EQ(int_field(r.card_tail, "len"), 72) << r.card_tail;
    EXPECT_EQ(text_field(r.card_tail, "hex").size(), 144u) << r.card_tail;
    // A count of 0 is raised to 1, so one entry comes back, not none and not the whole ring.
    EXPECT_EQ(int_field(r.sio_one, "count"), 1) << r.sio_one;
    EXPECT_EQ(debugclient::count_of(r.sio_one, "\"seq\""), 1u) << r.sio_one;
    // The two card reads, 140 bytes each, both ended by the status byte.
    EXPECT_EQ(int_field(r.txns, "count"), 2) << r.txns;
    // The sector text is cut before its last digit, so the same pattern fits both sector 0 and
    // sector 1.
    EXPECT_EQ(debugclient::count_of(r.txns, "\"cmd\":\"0x52\",\"sector\":\"0x000"), 2u) << r.txns;
    EXPECT_EQ(debugclient::count_of(r.txns, "\"end_reason\":\"success\""), 2u) << r.txns;

    // A single disc has no roster: disc_select refuses; a reinsert of the current disc is fine.
    EXPECT_NE(r.tray_select.find("\"ok\":false,\"error\":\"no multi-disc roster registered\""), std::string::npos)
        << r.tray_select;
    EXPECT_NE(r.reinsert.find("\"ok\":true,"), std::string::npos) << r.reinsert;
    // The reinsert names disc 0, the only one there is, and the log tells by its origin that it
    // came from the debug port.
    EXPECT_NE(r.tray_log.find("\"origin\":\"debug_reinsert\",\"requested\":0,"), std::string::npos) << r.tray_log;

    // Quads captured while armed; the second take returns the same ones.
    EXPECT_EQ(r.capture_first, "{\"id\":20,\"ok\":true}");
    EXPECT_GE(int_field(r.quads_1, "count"), 1) << r.quads_1;
    // The numbers are x,y pairs: (20,40), (120,40), (20,100), (120,100). That is a rectangle 100
    // wide and 60 high, with the corners in the order left to right, then top to bottom.
    EXPECT_NE(r.quads_1.find("{\"v\":[20,40,120,40,20,100,120,100],\"c\":[\"0xFF0000\""), std::string::npos)
        << r.quads_1;
    // Compared from "count" on, because the ids in front, 22 and 23, differ.
    EXPECT_EQ(r.quads_1.substr(r.quads_1.find("\"count\"")), r.quads_2.substr(r.quads_2.find("\"count\"")));

    // Two marks count once.
    EXPECT_EQ(int_field(r.mark_1, "count"), 1) << r.mark_1;
    // Still 1 after the second request: marking while already frozen does not count again.
    EXPECT_EQ(int_field(r.mark_2, "count"), 1) << r.mark_2;
    EXPECT_EQ(int_field(r.mark_2, "frozen"), 1) << r.mark_2;

    // NTSC, then PAL with its frame constants and one more standard change.
    EXPECT_EQ(text_field(r.ntsc, "video_standard"), "NTSC") << r.ntsc;
    EXPECT_EQ(text_field(r.pal, "video_standard"), "PAL") << r.pal;
    EXPECT_EQ(int_field(r.pal, "lines_per_frame"), 314) << r.pal;
    // Compared with the earlier reading, not a fixed number, so changes made before the NTSC
    // reading do not matter.
    EXPECT_GT(int_field(r.pal, "video_standard_changes"), int_field(r.ntsc, "video_standard_changes")) << r.pal;
}

}  // namespace
