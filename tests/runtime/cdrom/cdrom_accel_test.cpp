// Load acceleration: drive speed, warm routes, bursts, timing records, the post-load boost,
// resident reads and the turbo gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "switch_env.h"
#include "tests/runtime/cdrom/cdrom_harness.h"

namespace {

using namespace cdrom_harness;

// The host frame counter the drive stamps its bursts with.
uint64_t s_frames = 0;

// Gives the drive a frame counter that tests set by hand and puts the acceleration settings back
// afterwards.
class CdromAccel : public Cdrom {
protected:
    void SetUp() override {
        Cdrom::SetUp();
        g_debug_hooks.frame_count = &s_frames;
    }
    void TearDown() override {
        // The switch, divisor, instant rate and hooks outlive a test, so without this a fast
        // divisor or rate would shorten the sector periods that later tests expect.
        testsupport::set_switch("PSX_CD_DMA_MODEL", nullptr);
        cdrom_set_speed(1);
        cdrom_set_instant_rate(32);
        s_frames = 0;
        g_debug_hooks = psx_debug_hooks_defaults();
    }
    // Cycles between two data-ready interrupts of a stream at lba, acknowledged at once.
    static uint32_t sector_cycles(uint8_t mode) {
        read_first_sector(200, mode);
        response();
        ack();
        const uint64_t t = psx_cycle_count;
        // Jumps straight to the next due interrupt. Since the clock was read right after the
        // acknowledge, the difference is one whole sector period.
        advance(cdrom_cycles_to_irq(0xFF));
        EXPECT_EQ(flag(), 1);
        response();
        ack();
        return uint32_t(psx_cycle_count - t);
    }
};

// Divisor 0 selects the instant rate, where the period is 564,480 divided by the rate: 32 gives
// 17,640, rate 0 leaves it undivided, and 4096 would give 137 but stops at the floor of 500. Other
// divisors divide the real-time 451,584, so 2 gives 225,792, unless XA is on.
TEST_F(CdromAccel, SectorPeriodFollowsDivisorInstantRateAndXa) {
    struct Case {
        int32_t divisor, rate;
        uint8_t mode;
        uint32_t cycles;
    } cases[] = {
        {0, 32, 0x00, 17640},  {0, 4096, 0x00, 500},  {0, 0, 0x00, 564480},
        {2, 32, 0x00, 225792}, {2, 32, 0x40, 451584},  // XA-ADPCM on: real time
        {1, 32, 0x00, 451584},
    };
    for (const Case& c : cases) {
        // Every case begins with a new init because sector_cycles leaves its read running.
        cdrom_init(discs().raw.c_str());
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        EXPECT_EQ(sector_cycles(c.mode), c.cycles) << c.divisor << " " << c.rate << " " << int(c.mode);
    }
    EXPECT_EQ(cdrom_get_instant_rate(), 32);
    // Rates above 4096 are clamped, not refused.
    cdrom_set_instant_rate(5000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

// The game divisor is only stored at first; the speed stays 1 until the start of the game is
// notified.
TEST_F(CdromAccel, GameStartedSwitchesToTheGameDivisor) {
    cdrom_set_game_speed(4);
    EXPECT_EQ(cdrom_get_speed(), 1);
    cdrom_notify_game_started();
    EXPECT_EQ(cdrom_get_speed(), 4);
    // TearDown does not restore the game divisor, so the test does it here.
    cdrom_set_game_speed(1);
}

TEST_F(CdromAccel, WarmRouteMatcher) {
    const int32_t lbas[2] = {200, 300};
    cdrom_register_warm_route(100, lbas, 2, 64);
    cdrom_register_warm_route(-1, lbas, 2, 64);  // ignored
    cdrom_register_warm_route(5, lbas, 0, 64);   // ignored
    // Position 100 arms the route, 200 activates it and 300 completes its entries. A repeat of 300
    // is tolerated and keeps next_entry at 2, while 400 counts as a mismatch and drops the route.
    // The match count stays 1 throughout, so it counts activations and not entries.
    struct Step {
        int lba;
        const char* json;
    } steps[] = {
        {100,
         "\"configured\":1,\"enabled\":1,\"armed\":1,\"active\":0,\"routes\":1,\"active_route\":-1,"
         "\"arm_lba\":100,\"route_entries\":2,\"next_entry\":0,\"rate\":64,\"matches\":0,\"mismatches\":0,"
         "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0"},
        {200,
         "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,"
         "\"arm_lba\":100,\"route_entries\":2,\"next_entry\":1,\"rate\":64,\"matches\":1,\"mismatches\":0,"
         "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0"},
        {300, nullptr},
        {300, nullptr},
        {400,
         "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,"
         "\"arm_lba\":100,\"route_entries\":2,\"next_entry\":0,\"rate\":64,\"matches\":1,\"mismatches\":1,"
         "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0"},
    };
    char buf[512];
    for (const Step& s : steps) {
        // A seek target alone drives the matcher; no read is started in this loop, which is why
        // the sector count stays 0.
        run(0x02, msf(s.lba));
        ASSERT_GT(cdrom_warm_route_stats_json(buf, sizeof buf), 0);
        if (s.json) {
            EXPECT_STREQ(buf, s.json) << s.lba;
        } else {
            EXPECT_NE(std::strstr(buf, "\"next_entry\":2"), nullptr);
        }
    }
    // Without a buffer the call hands back the size it was given.
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 77), 77);

    // An active route paces reads at its own rate: 564,480 / 64.
    run(0x02, msf(100));
    // The mismatch at 400 ended the route but did not unregister it, so passing 100 and then 200
    // activates it again.
    run(0x02, msf(200));
    read_first_sector(200);
    response();
    ack();
    const uint64_t t = psx_cycle_count;
    advance(cdrom_cycles_to_irq(0xFF));
    EXPECT_EQ(psx_cycle_count - t, 8820u);
    cdrom_warm_route_stats_json(buf, sizeof buf);
    // The first sector and the one just timed; the earlier steps delivered none.
    EXPECT_NE(std::strstr(buf, "\"sectors\":2"), nullptr) << buf;

    cdrom_init(discs().raw.c_str());
    cdrom_warm_route_stats_json(buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "\"routes\":0"), nullptr) << "init drops the routes";
}

// A sector up to 30 frames after the previous one joins its burst, and one 31 frames later opens a
// new burst.
TEST_F(CdromAccel, BurstsSplitAfterThirtyQuietFrames) {
    for (int gap : {30, 31}) {
        const uint64_t before = cdrom_get_burst_total();
        // The bases 30,000 and 31,000 lie far apart, so the second pass always opens a burst of
        // its own and its total rises by 2.
        const uint64_t base = uint64_t(gap) * 1000;
        s_frames = base;
        read_first_sector(200);
        s_frames = base + uint64_t(gap);
        response();
        ack();
        advance(cdrom_cycles_to_irq(0xFF));
        ASSERT_EQ(flag(), 1);
        response();
        ack();
        EXPECT_EQ(cdrom_get_burst_total() - before, gap == 30 ? 1u : 2u) << gap;
        CdLoadBurst b[2];
        ASSERT_GE(cdrom_get_bursts(b, 2), 1);
        // Index 0 holds the newest burst, stamped with the frame of its latest sector.
        EXPECT_EQ(b[0].last_frame, uint32_t(base) + uint32_t(gap));
        EXPECT_EQ(b[0].divisor, 1u);
        // Pauses the stream so that the next pass starts a fresh read.
        run(0x09);
    }
}

TEST_F(CdromAccel, TimingRecordsExpireAfter4096NewerOnes) {
    // The fastest setting keeps the 4,096 sectors below at 500 cycles each.
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    cdrom_timing_reset();
    read_first_sector(200);
    // Record numbers run from 0, so the newest one is the total minus one.
    const uint64_t first = cdrom_timing_total() - 1;
    CdTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(first, &r), 1);
    EXPECT_EQ(r.lba, 200);
    EXPECT_EQ(r.flags & 0x11, 0x11) << "delivered and presented";
    for (int i = 0; i < 4096; ++i) {
        response();
        ack();
        advance(cdrom_cycles_to_irq(0xFF));
    }
    // With 4,097 records made and room for 4,096, the first has been overwritten, the newest is
    // readable and the number after it does not exist yet.
    EXPECT_EQ(cdrom_timing_record(first + 4096, &r), 1);
    EXPECT_EQ(cdrom_timing_record(first, &r), 0);
    EXPECT_EQ(cdrom_timing_record(first + 4097, &r), 0) << "not written yet";
    char buf[2048];
    cdrom_timing_stats_json(buf, sizeof buf);
    // The trailing comma stops a longer number, such as 40960, from passing the prefix check.
    const std::string head = "\"stream_starts\":1,\"records\":4097,\"dropped\":1,\"data_sectors\":4096,";
    EXPECT_EQ(std::string(buf).substr(0, head.size()), head);
}

TEST_F(CdromAccel, SilentReadsCountStreamsWithoutSectors) {
    run(0x02, msf(200));
    run(0x06);
    run(0x09);  // paused before any sector
    run(0x02, msf(200));
    run(0x06);
    run(0x09);
    uint32_t starts = 0, silent = 0, longest = 0;
    cdrom_silent_read_stats(&starts, &silent, &longest);
    // Lower bounds hold whatever reads were counted before this test; the two silent streams in a
    // row also make the longest run at least 2.
    EXPECT_GE(starts, 2u);
    EXPECT_GE(silent, 2u);
    EXPECT_GE(longest, 2u);
}

TEST_F(CdromAccel, TurboGate) {
    TurboLoadsGate g;
    turbo_loads_gate_reset(&g);
    for (int i = 0; i < 39; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 3), 0) << i;
    EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 3), 1) << "the 40th read frame engages";
    EXPECT_EQ(turbo_loads_gate_window_reads(&g), 40);
    // The last argument is the hold: three frames without reads stay engaged, and the fourth
    // releases the gate and clears its history, so engaging again needs a new run of reads.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 3), 1) << i;
    EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 3), 0);
    EXPECT_EQ(g.history, 0u);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 0), 1);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 1, 0), 0);
}

// The first response is taken and acknowledged so that only the distant second one is pending. The
// boost brings it to exactly 4,096 cycles: nothing at 4,095, then interrupt 2 one cycle later.
TEST_F(CdromAccel, BoostAfterStateLoadPullsFarDeadlinesIn) {
    command(0x1E);  // ReadTOC: second response 30,000,000 cycles away
    response();
    ack();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    advance(4095);
    EXPECT_EQ(flag(), 0);
    advance(1);
    EXPECT_EQ(flag(), 2);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
}

TEST_F(CdromAccel, ConsumerWaitHoldsTheAcceleratedPumpForOnePeriod) {
    cdrom_set_speed(8);
    read_first_sector(200);  // left unacknowledged
    const CdromDeliveryCounters c0 = counters();
    advance(kSingle / 8);
    EXPECT_EQ(counters().int1_pended, c0.int1_pended) << "the pump waits";
    // Together with the steps before and after, this makes ten eighths of a period. The hold lasts
    // one full period, so just one more sector has pended even though the pump runs at eight times
    // the speed.
    for (int i = 0; i < 8; ++i) advance(kSingle / 8);
    advance(kSingle / 8);
    EXPECT_EQ(counters().int1_pended, c0.int1_pended + 1) << "after one period the sector pends";
}

// ---- resident completion ----

int s_callback_calls = 0;
// The counter shows whether the callback was reached at all; the return value accepts the
// completion, and the 0 of callback_fail makes it refuse.
int callback_ok(void*) { return ++s_callback_calls, 1; }
int callback_fail(void*) { return ++s_callback_calls, 0; }

// Each refused row differs from "takes effect" in a single field, so a wrong result points at one
// precondition.
TEST_F(CdromAccel, ResidentCompletionPreconditions) {
    struct Row {
        const char* what;
        int32_t lba, count;
        uint8_t mode;
        bool ack_read, wrong_data, null_data, fail_cb, null_cb, param, dma;
    } rows[] = {
        {"takes effect", 200, 4, 0x80, true, false, false, false, false, false, false},
        {"whole sectors", 200, 4, 0xA0, true, false, false, false, false, false, false},
        {"no data", 200, 4, 0x80, true, false, true, false, false, false, false},
        {"no count", 200, 0, 0x80, true, false, false, false, false, false, false},
        {"no callback", 200, 4, 0x80, true, false, false, false, true, false, false},
        {"beyond the image", 200, 900, 0x80, true, false, false, false, false, false, false},
        {"single speed", 200, 4, 0x00, true, false, false, false, false, false, false},
        {"other position", 201, 4, 0x80, true, false, false, false, false, false, false},
        {"response up", 200, 4, 0x80, false, false, false, false, false, false, false},
        {"data differs", 200, 4, 0x80, true, true, false, false, false, false, false},
        {"callback fails", 200, 4, 0x80, true, false, false, true, false, false, false},
        {"parameter waiting", 200, 4, 0x80, true, false, false, false, false, true, false},
        {"DMA running", 200, 4, 0x80, true, false, false, false, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        cdrom_init(discs().raw.c_str());
        run(0x0E, {r.mode});
        run(0x02, msf(200));
        // The response is taken by hand so that the row can leave the interrupt unacknowledged.
        command(0x06);
        response();
        if (r.ack_read) ack();
        // Writes a parameter byte with no command to use it, so it stays in the parameter FIFO.
        if (r.param) reg(2, 0, 0x55);
        cd_fake().dma_active = r.dma;
        // The data handed over is that of the read's last sector only: 200 with a count of 4 gives
        // 203. A count of 0 is treated as 1 just to build a valid buffer.
        const int last = 200 + (r.count > 0 ? r.count : 1) - 1;
        // The row beyond the image would ask for sector 1099, so it borrows sector 0 instead.
        Bytes data = cdrom_discs::user_data(last < 1000 ? last : 0);
        if (r.wrong_data) data[7] ^= 1;
        s_callback_calls = 0;
        const bool ok = !std::strcmp(r.what, "takes effect") || !std::strcmp(r.what, "whole sectors");
        const int got =
            cdrom_resident_complete_read(r.lba, r.count, r.null_data ? nullptr : data.data(),
                                         r.null_cb ? nullptr : (r.fail_cb ? callback_fail : callback_ok), nullptr);
        // Cleared before the checks, since a refused row leaves the loop body early and would pass
        // a running DMA on to the next row.
        cd_fake().dma_active = 0;
        EXPECT_EQ(got, ok ? 1 : 0);
        if (!ok) continue;
        EXPECT_EQ(s_callback_calls, 1);
        EXPECT_EQ(flag(), 0) << "no interrupt";
        EXPECT_EQ(status() & 0x40, 0) << "the data FIFO is consumed";
        const Bytes loc = run(0x10);
        // The drive reports the last sector of the completed read as its position, as if it had
        // read up to there.
        EXPECT_EQ(Bytes(loc.begin(), loc.begin() + 3), msf(203));
        // Ten single-speed periods are ample for another sector to arrive if the read were still
        // running.
        advance(10 * kSingle);
        EXPECT_EQ(flag(), 0) << "the read ended";
    }
}

TEST_F(CdromAccel, ResidentFeedDeliversOneSectorWithItsInterrupt) {
    run(0x0E, {0x80});
    run(0x02, msf(200));
    run(0x06);
    // Neither this refusal nor the one for altered data moves the stream, so the correct sector
    // 200 is still accepted afterwards.
    EXPECT_EQ(cdrom_resident_feed_sector(201, cdrom_discs::user_data(201).data()), 0) << "not the next position";
    Bytes wrong = cdrom_discs::user_data(200);
    wrong[0] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(200, wrong.data()), 0);
    const uint64_t before = cdrom_timing_total();
    ASSERT_EQ(cdrom_resident_feed_sector(200, cdrom_discs::user_data(200).data()), 1);
    // A fed sector leaves a timing record as well.
    EXPECT_EQ(cdrom_timing_total(), before + 1);
    // The interrupt is due at once, so no time needs to pass.
    advance(0);
    EXPECT_EQ(flag(), 1);
    response();
    reg(0, 0, 0x80);
    EXPECT_EQ(read_data(2048), cdrom_discs::user_data(200));
    ack();
    EXPECT_EQ(cdrom_resident_feed_sector(201, cdrom_discs::user_data(201).data()), 1);
}

// Under the reference data FIFO (PSX_CD_DMA_MODEL) resident packs go through that FIFO: a feed or a
// completion waits while it holds unread bytes (a fed whole sector may leave its error-correction
// tail), a fed sector is what the next request loads, and a completed read leaves it consumed.
TEST_F(CdromAccel, ResidentPacksGoThroughTheReferenceDataFifo) {
    // Set before the init, so the drive starts under the reference FIFO; TearDown clears the
    // switch.
    testsupport::set_switch("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    cdrom_init(discs().raw.c_str());
    run(0x0E, {0x80});
    run(0x02, msf(200));
    run(0x06);
    ASSERT_EQ(cdrom_resident_feed_sector(200, cdrom_discs::user_data(200).data()), 1);
    advance(0);
    ASSERT_EQ(flag(), 1);
    response();
    reg(3, 0, 0x80);
    // Taking 1,000 of 2,048 bytes leaves 1,048 unread, which makes the next feed wait.
    const Bytes first = read_data(1000);
    ack();
    EXPECT_EQ(cdrom_resident_feed_sector(201, cdrom_discs::user_data(201).data()), 0) << "unread bytes remain";
    Bytes got = first;
    const Bytes rest = read_data(1048);
    got.insert(got.end(), rest.begin(), rest.end());
    // The joined halves show that the refused feed did not disturb the bytes still in the FIFO.
    EXPECT_EQ(got, cdrom_discs::user_data(200));
    ASSERT_EQ(cdrom_resident_feed_sector(201, cdrom_discs::user_data(201).data()), 1);
    advance(0);
    response();
    reg(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), cdrom_discs::user_data(201));
    ack();

    // Whole sectors: the guest takes the header and the data, the tail stays behind.
    cdrom_init(discs().raw.c_str());
    run(0x0E, {0xA0});
    run(0x02, msf(300));
    run(0x06);
    ASSERT_EQ(cdrom_resident_feed_sector(300, cdrom_discs::user_data(300).data()), 1);
    advance(0);
    response();
    reg(3, 0, 0x80);
    // Skips the 12 sync bytes and takes 12 of header and subheader plus 2,048 of data. Of the
    // 2,340 bytes in the FIFO, 280 remain.
    EXPECT_EQ(read_data(2060), raw_slice(300, 12, 2060));
    ack();
    EXPECT_TRUE(status() & 0x40) << "the tail";
    ASSERT_EQ(cdrom_resident_feed_sector(301, cdrom_discs::user_data(301).data()), 1);
    advance(0);
    response();
    reg(3, 0, 0x80);
    // Reading all 2,340 bytes proves that the new sector replaced the old tail and was not
    // appended to it.
    EXPECT_EQ(read_data(2340), raw_slice(301, 12, 2340));
    ack();

    // A completion waits for the FIFO a request filled with the last sector; then it leaves it
    // consumed, and a request loads the read's last sector.
    cdrom_init(discs().raw.c_str());
    run(0x0E, {0x80});
    run(0x02, msf(200));
    run(0x06);
    reg(3, 0, 0x80);
    ASSERT_TRUE(status() & 0x40);
    const Bytes last = cdrom_discs::user_data(203);
    s_callback_calls = 0;
    EXPECT_EQ(cdrom_resident_complete_read(200, 4, last.data(), callback_ok, nullptr), 0);
    // Dropping the request empties the FIFO, which is all that kept the same call from succeeding.
    reg(3, 0, 0x00);
    ASSERT_EQ(cdrom_resident_complete_read(200, 4, last.data(), callback_ok, nullptr), 1);
    // The count was zeroed before both attempts, so the refused one never reached the callback.
    EXPECT_EQ(s_callback_calls, 1);
    EXPECT_FALSE(status() & 0x40);
    // The request is lowered and raised again to load the FIFO anew, now with sector 203.
    reg(3, 0, 0x00);
    reg(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), last);
}

}  // namespace
