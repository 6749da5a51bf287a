// The device diagnostics through the command table, over the real devices and recorders: window
// limits, clears and the few switches, the fixed answers of what this program does not record, and
// the card recorders' rules.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "debug/card_recorders.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/function_trace.h"
#include "debug/host_services.h"
#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"

namespace {

// Collects, in reply order, the number after each occurrence of the key, whether the value is
// quoted or bare. The hex alternative stands first because the decimal one would match just the 0
// of 0x10; base 0 then lets strtol honour the prefix. The key is matched between its own quotes,
// so seq does not pick up total_seq.
std::vector<long> numbers(const std::string& reply, const std::string& key) {
    std::vector<long> out;
    const std::regex re("\"" + key + "\":\"?(0x[0-9A-Fa-f]+|-?[0-9]+)");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::strtol((*it)[1].str().c_str(), nullptr, 0));
    return out;
}

// Both ends are included: range(0, 2) gives 0, 1, 2. A last below first gives an empty list.
std::vector<long> range(long first, long last) {
    std::vector<long> out;
    for (long v = first; v <= last; v++) out.push_back(v);
    return out;
}

// A host whose load-transition ring saw `edges` edges; it keeps the newest 512.
uint64_t s_edges = 0;
uint64_t fake_total() { return s_edges; }
int fake_get(uint64_t seq, LoadTransition* out) {
    // A seq equal to the total is the next edge, not yet seen; its distance of 0 would pass the
    // second test, so the first one refuses it. With 600 edges, 88 is 512 back and still held,
    // while 87 is 513 back and refused.
    if (seq >= s_edges || s_edges - seq > 512) return 0;
    *out = LoadTransition{static_cast<uint32_t>(seq), seq * 16, static_cast<uint8_t>(seq & 1), 0, 0, 0};
    return 1;
}

// Devices, recorders and the host service table are process-wide, so the machine is booted before
// each test and the settings listed in TearDown are put back after it. A test that changes other
// global state restores it itself, as the dispatch tail test does with its sequence number.
class DebugDevices : public testing::Test {
protected:
    void SetUp() override { debug_boot_machine(); }
    void TearDown() override {
        // Otherwise the stubs of the window test would keep answering load_transitions in the
        // tests that follow.
        g_debug_host_services = debug_host_services_defaults();
        // The window test leaves the rate at its 4096 ceiling.
        cdrom_set_instant_rate(32);
        card_data_writes_reset();
        card_read_summary_reset();
        cdrom_disc_roster_set(nullptr, 0, 0);
    }
};

TEST_F(DebugDevices, WindowsClampToTheirRings) {
    // 600 edges against a ring of 512: the oldest one held is 600 - 512 = 88, so a request for
    // 1000 gets 88 to 599, while total still reports all 600.
    s_edges = 600;
    g_debug_host_services.load_transition_total = fake_total;
    g_debug_host_services.load_transition_get = fake_get;
    const std::string edges = debug_run(R"({"cmd":"load_transitions","id":1,"count":1000})");
    EXPECT_EQ(numbers(edges, "seq"), range(88, 599)) << edges.substr(0, 200);
    EXPECT_EQ(numbers(edges, "total"), std::vector<long>{600});

    // 20,000 CD-ROM DMA transfers, each started and stopped before any data; the oldest ten of the
    // 2,048 held.
    dma_debug_clear_cdrom_history();
    // Bit 15 of the DMA control register enables channel 3, the CD-ROM channel. The value read is
    // written back with it, so the other channels keep their settings.
    dma_write(0x1F8010F0, dma_get_dpcr() | 0x8000u);
    for (int i = 0; i < 20000; i++) {
        // Bits 24 and 28 of the channel control word start the transfer and the zero written next
        // stops it, so each pass leaves one history record and the last one is 19999.
        dma_write(0x1F8010B8, 0x11000000u);
        dma_write(0x1F8010B8, 0);
    }
    const std::string dma = debug_run(R"({"cmd":"dma_cdrom_history","id":2,"count":10})");
    // 20000 - 2048 = 17952 is the oldest record held. Without newest the window grows from that
    // end, so ten records are 17952 to 17961.
    EXPECT_EQ(numbers(dma, "seq"), range(17952, 17961)) << dma.substr(0, 300);
    EXPECT_EQ(numbers(dma, "oldest"), std::vector<long>{17952});
    // With newest set the window is counted back from the last record: 20000 - 2 = 19998.
    const std::string newest = debug_run(R"({"cmd":"dma_cdrom_history","id":3,"count":2,"newest":1})");
    EXPECT_EQ(numbers(newest, "seq"), range(19998, 19999));

    struct Case {
        const char* request;
        const char* key;
        std::vector<long> want;
    };
    // The order matters for the first two rows: 5000 is cut to 4096, and the request without n
    // reads that setting back. SPU RAM ends at 0x80000, so 64 bytes from 0x7FFF0 shrink to 16, and
    // a start at 524288, which is 0x80000 itself, leaves 0. The remaining rows ask for empty,
    // reversed or negative windows and expect a zero count rather than an error.
    const Case cases[] = {
        {R"({"cmd":"cdrom_instant_rate","id":4,"n":5000})", "instant_max_per_frame", {4096}},
        {R"({"cmd":"cdrom_instant_rate","id":5})", "instant_max_per_frame", {4096}},
        {R"({"cmd":"spu_ram","id":6,"addr":"0x7FFF0","len":64})", "len", {16}},
        {R"({"cmd":"spu_ram","id":7,"addr":524288,"len":64})", "len", {0}},
        {R"({"cmd":"cdrom_sector_dump","id":8,"offset":4000})", "len", {0}},
        {R"({"cmd":"cdrom_bursts","id":9,"count":-4})", "total", {0}},
        {R"({"cmd":"spu_events","id":10})", "count", {0}},
        {R"({"cmd":"mdec_trace","id":11,"seq_lo":"5","seq_hi":"5"})", "emitted", {0}},
        {R"({"cmd":"dma_hold_ring","id":12,"frame_lo":10,"frame_hi":5})", "emitted", {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(numbers(debug_run(c.request), c.key), c.want) << c.request;
    // Only the length is cut at the end of SPU RAM; the start address comes back as asked.
    EXPECT_NE(debug_run(R"({"cmd":"spu_ram","id":6,"addr":"0x7FFF0","len":64})").find("\"addr\":\"0x7FFF0\""),
              std::string::npos);
}

// The sequence number is set by hand and no records are written, so these checks cover the window
// arithmetic and say nothing about the records' contents.
TEST_F(DebugDevices, DispatchTailWindowEndsAtTheNewestRecord) {
    const uint64_t saved = g_disp_tail_seq;
    // Fewer records than asked for: the window starts at 0 and must not run below it.
    g_disp_tail_seq = 3;
    EXPECT_EQ(numbers(debug_run(R"({"cmd":"disp_ring","id":1,"count":500})"), "seq"), range(0, 2));
    // The ring holds 128 records, so a count of 500 is cut to 128 and the window starts at 1000 -
    // 128 = 872.
    g_disp_tail_seq = 1000;
    EXPECT_EQ(numbers(debug_run(R"({"cmd":"disp_ring","id":2,"count":500})"), "seq"), range(872, 999));
    // A count of 0 is raised to 1, which gives just the newest record, 999.
    EXPECT_EQ(numbers(debug_run(R"({"cmd":"disp_ring","id":3,"count":0})"), "seq"), range(999, 999));
    g_disp_tail_seq = saved;
}

// Two attempts fail for different reasons, a number beyond the roster and an image that will not
// open. Both must leave disc 1 selected and both must appear in the tray log.
TEST_F(DebugDevices, DiscTrayRefusesAndLogsEveryAttempt) {
    const char* const discs[] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(discs, 2, 1);
    // With two discs in the roster, 5 is out of range. The refusal still carries the whole roster
    // and the current selection, so a client can correct itself from the one reply.
    const std::string select = debug_run(R"({"cmd":"disc_select","id":1,"n":5})");
    EXPECT_EQ(select.rfind("{\"id\":1,\"ok\":false,\"count\":2,\"selected\":1,\"discs\":[\"/nonexistent/disc1.cue\","
                           "\"/nonexistent/disc2.cue\"],",
                           0),
              0u)
        << select;
    // Without n the command only reports, so it succeeds where the attempt before it was refused.
    const std::string query = debug_run(R"({"cmd":"disc_select","id":2})");
    EXPECT_NE(query.find("\"ok\":true,\"count\":2,\"selected\":1,"), std::string::npos) << query;
    // An image that cannot be opened: refused with the roster and the disc that plays still there.
    EXPECT_NE(debug_run(R"({"cmd":"disc_select","id":3,"n":2})").find("\"ok\":false,"), std::string::npos);
    const std::string log = debug_run(R"({"cmd":"disc_tray_log","id":4})");
    // The fixture does not clear the tray log, so entries of earlier tests may come first. The
    // attempts are therefore looked up from the end: the failed open is the last entry, and the
    // out-of-range one is somewhere before it.
    const size_t last = log.rfind("{\"seq\"");
    // This has to be an assertion that stops the test, since substr throws when it is given npos
    // as its start.
    ASSERT_NE(last, std::string::npos) << log;
    const std::string before_last = log.substr(0, last);
    EXPECT_NE(before_last.find("\"origin\":\"debug_select\",\"requested\":5,\"from\":1,\"to\":1,"
                               "\"result\":\"out_of_range\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.substr(last).find("\"origin\":\"debug_select\",\"requested\":2,\"from\":1,\"to\":1,"
                                    "\"result\":\"open_failed\""),
              std::string::npos)
        << log;
}

TEST_F(DebugDevices, DiscTrayLogKeepsTheLast32Events) {
    // The log's running total survives from test to test, so the expected numbers are taken
    // relative to the value read here.
    const long before = numbers(debug_run(R"({"cmd":"disc_tray_log","id":1})"), "total").at(0);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(debug_run(R"({"cmd":"cd_reinsert","id":2})"), "{\"id\":2,\"ok\":true,\"has_disc\":false}\n");
    const std::string log = debug_run(R"({"cmd":"disc_tray_log","id":3})");
    EXPECT_EQ(numbers(log, "total"), std::vector<long>{before + 40});
    // Of 40 new events the newest 32 remain: the first is before + 40 - 32 = before + 8, and the
    // last is before + 39.
    EXPECT_EQ(numbers(log, "seq"), range(before + 8, before + 39));
    // A count of 32 shows that the reinserts fill the whole log, and that a reinsert with no disc
    // present is still logged as ok.
    EXPECT_EQ(debugclient::count_of(
                  log, "\"origin\":\"debug_reinsert\",\"requested\":0,\"from\":0,\"to\":0,\"result\":\"ok\""),
              32u);
}

TEST_F(DebugDevices, SwitchesAndFixedEmptyAnswers) {
    // These three requests build on each other: any nonzero value is stored as 1, a request
    // without on reports the stored value, and the last one leaves the switch off.
    EXPECT_EQ(debug_run(R"({"cmd":"fmv_chroma","id":1,"on":5})"), "{\"id\":1,\"ok\":true,\"on\":1,\"frames\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"fmv_chroma","id":2})"), "{\"id\":2,\"ok\":true,\"on\":1,\"frames\":0}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"fmv_chroma","id":3,"on":0})"), "{\"id\":3,\"ok\":true,\"on\":0,\"frames\":0}\n");

    // Texture correction alone switches only texture correction.
    debug_run(R"({"cmd":"pgxp","id":4,"geometry":1,"texture":1})");
    debug_run(R"({"cmd":"pgxp","id":5,"texture":0})");
    const std::string g = debug_run(R"({"cmd":"geom_correction","id":6})");
    EXPECT_NE(g.find("\"geometry_correction\":1,\"texture_correction\":0,"), std::string::npos) << g;
    // The fixture does not reset the corrections, so both are switched off here.
    debug_run(R"({"cmd":"pgxp","id":7,"geometry":0,"texture":0})");

    struct Case {
        const char* request;
        const char* reply;
    };
    // Whole replies are compared, so field order and the closing newline count too. Some rows also
    // show how arguments are adjusted: a count of 90000 comes back as 65536, an offset of -3 as 0,
    // and giving addr_lo alone sets filtered to 1. The card offset 131073 is one past the 131072
    // bytes of a memory card.
    const Case cases[] = {
        {R"({"cmd":"audio_wav","id":1,"tap":0,"start":"0x10","count":5})",
         "{\"id\":1,\"ok\":false,\"err\":\"missing path\"}\n"},
        {R"({"cmd":"audio_wav","id":2,"path":"out.wav"})",
         "{\"id\":2,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        {R"({"cmd":"gpu_ring_stats","id":3})",
         "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n"},
        {R"({"cmd":"gpu_frame_dump","id":4,"frame":7})",
         "{\"id\":4,\"ok\":true,\"frame\":7,\"count\":0,\"max_words\":12,\"entries\":[]}\n"},
        {R"({"cmd":"gpu_frame_dump","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"({"cmd":"gte_latch_dump","id":6})",
         "{\"id\":6,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {R"({"cmd":"gte_frame_stats","id":7})", "{\"id\":7,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {R"({"cmd":"gte_intpl_dump","id":8,"offset":-3})",
         "{\"id\":8,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {R"({"cmd":"gte_ring_dump","id":9})", "{\"id\":9,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {R"({"cmd":"card_trace_dump","id":10,"count":90000,"addr_lo":"0x100"})",
         "{\"id\":10,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n"},
        {R"({"cmd":"card_mgr_trace","id":11})", "{\"id\":11,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {R"({"cmd":"sio_pc_window","id":12})", "{\"id\":12,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_trace_window","id":13})", "{\"id\":13,\"ok\":false,\"error\":\"missing seq\"}\n"},
        {R"({"cmd":"sio_ctrl_reg_window","id":14,"byte_seq":3})",
         "{\"id\":14,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":3,\"entries\":[\n],\"emitted\":0}\n"},
        {R"({"cmd":"chain_trace","id":15})", "{\"id\":15,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {R"({"cmd":"capture_mark","id":16,"op":"hold"})",
         "{\"id\":16,\"ok\":false,\"error\":\"op must be status|mark|release\"}\n"},
        {R"({"cmd":"card_buffer_dump","id":17,"slot":2})", "{\"id\":17,\"ok\":false,\"error\":\"bad slot\"}\n"},
        {R"({"cmd":"card_buffer_dump","id":18,"offset":131073})",
         "{\"id\":18,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {R"({"cmd":"card_buffer_dump","id":19,"len":0})", "{\"id\":19,\"ok\":false,\"error\":\"bad len\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), c.reply) << c.request;
}

// Here the stores go through psx_write_byte, so the installed hook has to carry them to the watch;
// the next test calls the check directly. Of the four stores one is recorded: the first comes
// before arming, the second has another value, and the fourth finds the arm used up.
TEST_F(DebugDevices, GuestStoresReachTheCardDataWatchWhileItIsArmed) {
    debug_hooks_install();
    psx_write_byte(0x80020000, 0x5A);  // not armed yet
    card_data_writes_arm(0x5A, 11, 3, 0);
    psx_write_byte(0x80020001, 0x12);
    psx_write_byte(0x80020002, 0x5A);
    psx_write_byte(0x80020003, 0x5A);
    const std::string one = debug_run(R"({"cmd":"card_data_writes","id":1})");
    EXPECT_NE(one.find("\"total_seq\":1,"), std::string::npos) << one;
    // The store went to 0x80020002, but the record holds the physical address without the segment
    // bits.
    EXPECT_NE(one.find("\"addr\":\"0x00020002\",\"value\":\"0x0000005A\",\"width\":1,"), std::string::npos) << one;
}

TEST_F(DebugDevices, CardDataWritesMarkTheFirstMatchingWrite) {
    // The 11 and 3 given here are not compared with anything; they come back in the record as
    // mc_state and mc_idx.
    card_data_writes_arm(0x5A, 11, 3, 0);
    EXPECT_EQ(card_data_writes_check(0x1000, 0x00000012, 4), 0);
    EXPECT_EQ(card_data_writes_check(0x1004, 0x0000005A, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x1008, 0x0000005A, 4), 0) << "the arm is used up";
    const std::string one = debug_run(R"({"cmd":"card_data_writes","id":1})");
    EXPECT_NE(one.find("\"total_seq\":1,\"avail\":1,\"count\":1,\"entries\":[{\"seq\":0,"), std::string::npos) << one;
    EXPECT_NE(one.find("\"addr\":\"0x00001004\",\"value\":\"0x0000005A\",\"width\":4,\"mc_state\":11,\"mc_idx\":3,"),
              std::string::npos)
        << one;

    EXPECT_EQ(debug_run(R"({"cmd":"card_data_writes_reset","id":2})"), "{\"id\":2,\"ok\":true}\n");
    for (uint32_t i = 0; i < 5000; i++) {
        // One match uses up the arm, so it has to be renewed for each write. The armed value is
        // the low byte of i: for i = 300 it is 44, and the one-byte write of 300 still matches.
        // That is why total_seq reaches 5000.
        card_data_writes_arm(static_cast<uint8_t>(i), 10, 0, 0);
        card_data_writes_check(i * 4, i, 1);
    }
    const std::string all = debug_run(R"({"cmd":"card_data_writes","id":3,"count":4096})");
    // avail and count state what the ring holds, 4096 records, and not how many entries fit into
    // this reply. The oldest held is 5000 - 4096 = 904.
    EXPECT_NE(all.find("\"total_seq\":5000,\"avail\":4096,\"count\":4096,"), std::string::npos) << all.substr(0, 200);
    const std::vector<long> seqs = numbers(all, "seq");
    ASSERT_FALSE(seqs.empty());
    // The reply stops before its 64 KiB buffer fills: the oldest shown is 904, in order.
    EXPECT_EQ(seqs.front(), 904);
    // How many entries fit depends on the length of their text, so the expected end is derived
    // from the number received; what is checked is that none is missing or out of order.
    EXPECT_EQ(seqs, range(904, 904 + static_cast<long>(seqs.size()) - 1));
}

TEST_F(DebugDevices, CardReadSummaryFillsOnceUntilReset) {
    const uint8_t sector[128] = {'M', 'C'};
    // Unlike the rings above, this recorder keeps the first records and drops later ones: of
    // sectors 0 to 39 it holds 0 to 31.
    for (int i = 0; i < 40; i++) card_read_summary_record(0, 0x52, i, 0x0E, 128, sector);
    const std::string full = debug_run(R"({"cmd":"card_read_summary","id":1})");
    EXPECT_NE(full.find("{\"id\":1,\"ok\":true,\"count\":32,\"cap\":32,"), std::string::npos) << full.substr(0, 100);
    EXPECT_EQ(numbers(full, "sector"), range(0, 31));
    // The peek shows the first 16 bytes of the sector as hex: M and C are 4D and 43, and the rest
    // of the array is zero.
    EXPECT_NE(full.find("\"data_peek\":\"4D430000000000000000000000000000\""), std::string::npos);
    card_read_summary_set_dest(0x80100000);
    EXPECT_NE(debug_run(R"({"cmd":"card_read_summary","id":2})")
                  .find("\"sector\":31,\"checksum\":\"0x0E\",\"data_idx\":128,"),
              std::string::npos);

    EXPECT_EQ(debug_run(R"({"cmd":"card_read_summary_reset","id":3})"), "{\"id\":3,\"ok\":true}\n");
    // Recording works again after the reset, and a null data pointer is accepted. The destination
    // of 0x80100000 set before the reset must not show up in the new record, whose dest_ram is 0.
    card_read_summary_record(1, 0x52, 1024, 0xFF, 128, nullptr);
    const std::string again = debug_run(R"({"cmd":"card_read_summary","id":4})");
    EXPECT_NE(again.find("\"count\":1,\"cap\":32,\"entries\":[{\"seq\":0,"), std::string::npos) << again;
    EXPECT_NE(again.find("\"slot\":1,\"cmd\":\"0x52\",\"sector\":1024,"), std::string::npos) << again;
    EXPECT_NE(again.find("\"dest_ram\":\"0x00000000\""), std::string::npos) << again;
}

}  // namespace
