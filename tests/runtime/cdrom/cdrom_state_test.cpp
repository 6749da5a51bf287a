// The CD-ROM state section: layout size, round trips on another clock, older layouts, refusals.
#include <gtest/gtest.h>

#include <vector>

#include "psx/cycle_clock.h"
#include "psx/switches.h"
#include "tests/runtime/cdrom/cdrom_harness.h"
#include "tests/runtime/cdrom/cdrom_xa.h"
#include "tests/support/test_support.h"

namespace {

using namespace cdrom_harness;

constexpr uint32_t kFull = 23832;
constexpr uint32_t kCdf6End = 23770;  // the layout before the second queued command
constexpr uint32_t kCdf7End = 23799;  // the layout before the console-timing deadlines
constexpr uint32_t kCdf8End = 23815;  // the layout before the idle head's hold
constexpr uint32_t kCdf9End = 23824;  // the layout before the spindle's change of speed
constexpr uint32_t kCdf2 = 4935;       // offset of the first extension block
constexpr uint32_t kCdf5 = 23749 + 4;  // the volume bytes
constexpr uint32_t kSlot0Size = kCdf2 + 20 + 2344;

// The console's timing for one case: the drive starts again with it, and without it afterwards.
struct ConsoleTiming {
    ConsoleTiming() { set(true); }
    ~ConsoleTiming() { set(false); }
    static void set(bool on) {
        PsxSwitches sw = psx_switches();
        sw.core.console_timing = on;
        psx_switches_set(sw);
        cdrom_init(discs().raw.c_str());
    }
};
// A GetStat's answer jitters over the firmware's pass: this is longer than the slowest.
constexpr uint64_t kLidOpen = 67737600, kSpinUp = 50803200, kGetStat = 160000;

class CdromState : public Cdrom {
protected:
    static Bytes save() {
        Bytes b(cdrom_snapshot_bytes());
        EXPECT_EQ(cdrom_snapshot_write(b.data()), 1);
        return b;
    }
    static void put32(Bytes& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
    }
    static size_t raises() { return cd_fake().raises.size(); }
    // A controller with every part of the section away from its reset value: speed settings, both
    // volume sets, filter, mute, XA history, a running double-speed whole-sector read with a
    // waiting Setloc, a filled ring, a pended data-ready about to be presented, a response read
    // while its second response waits, a queued command and loose parameters.
    static void busy_controller() {
        cdrom_set_speed(3);
        cdrom_set_game_speed(5);
        cdrom_set_instant_rate(77);
        reg(2, 2, 0x40);
        reg(3, 2, 0x21);
        reg(2, 3, 0x12);
        reg(1, 3, 0x70);
        reg(3, 3, 0x20);
        reg(2, 2, 0x33);  // latched, not applied
        run(0x11);        // eight response bytes, so none is left from before
        for (int i = 0; i < 16; ++i) reg(2, 0, uint8_t(0xA0 + i));
        ack(0x40);  // a full parameter FIFO, emptied
        run(0x0D, {1, 2});
        run(0x0E, {0xE0});
        run(0x02, msf(20));
        run(0x06);
        for (int i = 0; i < 9; ++i) {  // every ring slot filled once
            advance(cdrom_cycles_to_irq(0xFF));
            ASSERT_EQ(flag(), 1);
            response();
            ack();
        }
        reg(3, 0, 0x80);  // data wanted
        read_data(100);
        const cdrom_xa::Bytes xa = cdrom_xa::xa_sector(30, 1, 2, 0x64, 0x01, {0x13, 0x25, 0x31, 0x0C}, 5);
        CdromSectorInfo info{2, 1, 2, 0x64, 0x01, 0, 0, 0};
        ASSERT_EQ(maybe_deliver_xa_audio(xa.data(), 30, &info), 1);
        run(0x0B);
        run(0x02, msf(300));
        advance(cdrom_cycles_to_irq(0xFF));
        ASSERT_EQ(flag(), 1);
        advance(2 * 225792);  // two more sectors while the first waits: one pended, then overwritten
        ack();
        advance(500);
        command(0x1A);
        rd(1, 0);
        reg(2, 0, 0x11);
        reg(2, 0, 0x22);
        reg(1, 0, 0x19);  // queued behind the GetID response
        reg(2, 0, 0x5A);
        reg(2, 0, 0x6B);
        reg(2, 1, 0x1B);  // interrupt enable
        cdrom_write(kPort, 2);
        advance(700);
    }
};

TEST_F(CdromState, RoundTripOnAnotherClockGivesTheSameBytesAndRebasedDeadlines) {
    EXPECT_EQ(cdrom_snapshot_bytes(), kFull);
    EXPECT_EQ(cdrom_snapshot_write(nullptr), 1);
    read_first_sector(200);
    response();
    ack();
    advance(1000);
    run(0x0E, {0x80});
    command(0x01);  // its response waits 5,000 cycles for presentation
    const uint64_t issued = psx_cycle_count;
    advance(2000);
    cd_fake().raises.clear();
    psx_cycle_count = issued + 2000;
    const Bytes first = save();

    psx_cycle_count = 90000000;
    const size_t base = raises();
    ASSERT_EQ(cdrom_snapshot_read(first.data(), kFull), 1);
    EXPECT_EQ(save(), first);
    advance(2999);
    EXPECT_EQ(raises(), base);
    advance(1);
    EXPECT_EQ(raises(), base + 1) << "presented 3,000 cycles after the load";
}

TEST_F(CdromState, SectionKeepsItsRecordedBytesAndReadsThemBack) {
    busy_controller();
    const Bytes golden =
        testsupport::read_file(testsupport::source_path("tests/runtime/cdrom/golden/busy_section.bin"));
    ASSERT_EQ(golden.size(), kFull);
    auto first_difference = [&](const Bytes& b) {
        size_t i = 0;
        while (i < b.size() && i < golden.size() && b[i] == golden[i]) ++i;
        return i;
    };
    const Bytes written = save();
    EXPECT_EQ(first_difference(written), kFull) << "first differing byte";

    cdrom_init(discs().raw.c_str());
    psx_cycle_count = 123456789;
    ASSERT_EQ(cdrom_snapshot_read(golden.data(), kFull), 1);
    EXPECT_EQ(first_difference(save()), kFull) << "first differing byte after reading the recorded section";
}

TEST_F(CdromState, OlderLayoutsAreFilledWithDefaults) {
    read_first_sector(200);
    reg(2, 2, 0x40);
    reg(3, 3, 0x20);  // a non-default volume
    const Bytes full = save();
    for (uint32_t size : {4935u, 23739u, 23744u, 23749u, 23761u, kCdf6End, kCdf7End, kCdf8End, kCdf9End}) {
        SCOPED_TRACE(size);
        cdrom_init(discs().raw.c_str());
        ASSERT_EQ(cdrom_snapshot_validate(full.data(), size), 1);
        ASSERT_EQ(cdrom_snapshot_read(full.data(), size), 1);
        const Bytes again = save();
        EXPECT_EQ(Bytes(again.begin(), again.begin() + 4935), Bytes(full.begin(), full.begin() + 4935));
        if (size < 23761) {
            EXPECT_EQ(Bytes(again.begin() + kCdf5, again.begin() + kCdf5 + 8),
                      (Bytes{0x80, 0, 0, 0x80, 0x80, 0, 0, 0x80}));
        }
        if (size < 23749) {
            EXPECT_EQ(again[23744 + 4], 0) << "read_has_sector";
        }
        if (size == 4935) {
            // The ring holds only the data FIFO's sector, in slot 0.
            EXPECT_EQ(Bytes(again.begin() + kCdf2 + 20, again.begin() + kCdf2 + 20 + 2340),
                      Bytes(full.begin() + 65, full.begin() + 65 + 2340));
        }
        if (size < kCdf6End) {
            EXPECT_EQ(again[kCdf6End - 1], 0) << "a read runs: the drive holds no position";
        }
        EXPECT_EQ(again[kCdf9End - 1], 1) << "the drive has read a header, as before the hold was kept";
    }
}

TEST_F(CdromState, RefusedSectionsChangeNothing) {
    read_first_sector(200);
    const Bytes good = save();
    struct Row {
        const char* what;
        size_t off;
        uint32_t value;
        uint32_t size;
    } rows[] = {
        {"slot size 2,341", kSlot0Size, 2341, kFull},
        {"slot pos beyond size", kSlot0Size - 4, 3000, kFull},
        {"ring index 8", kCdf2 + 4, 8, kFull},
        {"presentation 2,002", kCdf2 + 16, 2002, kFull},
        {"parameter count 17", 37, 17, kFull},
        {"response read beyond count", 57, 17, kFull},
        {"instant rate 0", 4891, 0, kFull},
        {"negative divisor", 4883, 0xFFFFFFFF, kFull},
        {"read sector 75", 4815, 75, kFull},
        {"read position past the sector range", 4807, 477218, kFull},
        {"last sector past the sector range", 4757, 0x7FFFFFFF, kFull},
        {"Setloc target before the disc", 4795, 0xFFFFFF00, kFull},
        {"CD-DA sector past the sector range", 4836, 0x7FFFFFFF, kFull},
        {"CD-DA track 100", 4832, 100, kFull},
        {"XA history beyond 16 bits", 4860, 32768, kFull},
        {"unknown size", 0, 0, kFull - 1},
        {"CDF3 tag", 23739, 0x33464443 ^ 1, kFull},
        {"hold phase past a whole turn", kCdf8End + 4, 0x7FFFFFFF, kFull},
    };
    for (const Row& r : rows) {
        Bytes bad = good;
        if (r.size == kFull) put32(bad, r.off, r.value);
        cdrom_init(discs().cooked.c_str());
        const Bytes before = save();
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), r.size), 0) << r.what;
        EXPECT_EQ(save(), before) << r.what;
    }
}

TEST_F(CdromState, InterruptGenerationWrapsAtTheEndOfItsRange) {
    Bytes s = save();
    put32(s, 9, 0x7FFFFFFF);
    ASSERT_EQ(cdrom_snapshot_read(s.data(), kFull), 1);
    run(0x01);
    const Bytes after = save();
    EXPECT_EQ(Bytes(after.begin() + 9, after.begin() + 13), (Bytes{0, 0, 0, 0x80}));
}

TEST_F(CdromState, LidOpenStatusReopensTheLid) {
    debug_force_cd_reinsert();
    const Bytes open = save();
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(open.data(), kFull), 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    EXPECT_EQ(response(), (Bytes{0x01, 0x08})) << "the saved lid response";
    ack();
    advance(67737600 - 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    advance(1);
    EXPECT_EQ(cdrom_lid_open(), 0);
    EXPECT_EQ(run(0x01), (Bytes{0x00}));
    advance(50803200);
    EXPECT_EQ(run(0x01), (Bytes{0x02}));
}

// Under console timing an open lid reads 0x10 once GetStat saw it open; a section saved then reopens
// the lid, which closes and spins up as the console's does.
TEST_F(CdromState, ConsoleLidOpenStatusReopensTheLid) {
    ConsoleTiming console;
    auto getstat = [] {
        command(0x01);
        advance(kGetStat);
        EXPECT_EQ(flag(), 3);
        Bytes r = response();
        ack();
        return r;
    };
    debug_force_cd_reinsert();
    advance(10);
    ASSERT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x01, 0x08}));
    ack();
    EXPECT_EQ(getstat(), (Bytes{0x12}));
    const Bytes open = save();
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(open.data(), kFull), 1);
    EXPECT_EQ(cdrom_lid_open(), 1);
    EXPECT_EQ(getstat(), (Bytes{0x10})) << "open, the motor stopped";
    advance(kLidOpen);
    EXPECT_EQ(cdrom_lid_open(), 0);
    EXPECT_EQ(getstat(), (Bytes{0x00})) << "closed, spinning up";
    advance(kSpinUp);
    EXPECT_EQ(getstat(), (Bytes{0x02}));
}

TEST_F(CdromState, PassedSecondResponseIsDueAtOnce) {
    command(0x1A);  // GetID: second response 33,868 cycles later
    response();
    ack();
    advance(40000);
    ASSERT_EQ(flag(), 2);
    Bytes s = save();
    // The same state with the second response still scheduled and its time passed.
    s[4] = 0;           // irq_flag
    put32(s, 4896, 1);  // pending.active
    put32(s, 4900, 0);
    s[4895] = 0x1A;
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(s.data(), kFull), 1);
    advance(0);
    EXPECT_EQ(flag(), 2);
}

// Under console timing a waiting command is taken up after its latency and a closed lid's motor
// reports on after its spin-up; a section carries both as cycles remaining.
TEST_F(CdromState, ConsoleTimingKeepsTheCommandLatencyAndTheSpinUp) {
    ConsoleTiming console;
    debug_force_cd_reinsert();
    advance(10);
    ASSERT_EQ(flag(), 5);
    response();
    ack();
    advance(kLidOpen);  // closed: the motor spins up
    command(0x01);
    advance(1000);
    const uint64_t left = cdrom_cycles_to_irq(0xFF);
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, kGetStat);
    const Bytes saved = save();

    psx_cycle_count = 900000000;
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), kFull), 1);
    cdrom_resync_deadlines_after_restore();  // as a rollback does after its load
    EXPECT_EQ(save(), saved);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), left) << "the section carries the latency left";
    advance(left - 1);
    EXPECT_EQ(flag(), 0) << "the GetStat still waits for the controller";
    advance(1);
    ASSERT_EQ(flag(), 3);
    EXPECT_EQ(response(), (Bytes{0x00})) << "closed, the motor not yet on";
    ack();
    advance(kSpinUp);
    command(0x01);
    advance(kGetStat);
    ASSERT_EQ(flag(), 3);
    EXPECT_EQ(response(), (Bytes{0x02})) << "the motor reports on after the restored spin-up";
    ack();
}

// Under console timing a Setmode that changes the spinning disc's speed starts the spindle's change;
// a section carries what is left of it as cycles remaining, and a layout without it has none.
TEST_F(CdromState, ConsoleTimingKeepsTheSpindlesChangeOfSpeed) {
    ConsoleTiming console;
    command(0x0E, {0x80});
    advance(kGetStat);
    ASSERT_EQ(flag(), 3);
    ack();
    const Bytes saved = save();
    uint32_t left = 0;
    for (int i = 0; i < 4; ++i) left |= uint32_t(saved[kFull - 4 + size_t(i)]) << (8 * i);
    EXPECT_GT(left, 1u) << "the change is under way";

    psx_cycle_count = 900000000;
    cdrom_init(discs().raw.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), kFull), 1);
    EXPECT_EQ(save(), saved) << "the same change left on another clock";
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), kCdf9End), 1);
    const Bytes older = save();
    EXPECT_EQ(Bytes(older.end() - 4, older.end()), (Bytes{0, 0, 0, 0})) << "an older layout has no change under way";
}

}  // namespace
