// CD-ROM controller through its register face, with a fake clock and fixture discs.
#include "psx/cdrom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/iso_handle.h"
#include "tests/runtime/cdrom/cdrom_harness.h"
#include "tests/support/switch_env.h"

namespace {

using namespace cdrom_harness;

// ---- queue and two-stage interrupt ----

// Two commands written while a response is up both run, in order, one per acknowledge: a
// handler that sends Setloc and ReadS while a sector's INT1 is up loses neither.
TEST_F(Cdrom, CommandsWrittenWhileFlagIsUpRunInOrderInsideTheAcknowledges) {
    // GetStat answers with INT3, value 3 in the flag register. The test leaves it up on purpose,
    // so the two commands written next must go to the queue instead of running.
    command(0x01);
    response();
    command(0x19, {0x20});
    command(0x0F);
    EXPECT_TRUE(status() & 0x80) << "a command waits in the queue";
    // The flag bits clear one by one: 3 with bit 0 acknowledged leaves 2, so the response still
    // counts as up. The queue moves on when the last bit goes, and the next command runs inside
    // that same register write, with no clock advance in between.
    ack(0x01);
    EXPECT_EQ(flag(), 2) << "a partial acknowledge leaves the response up";
    EXPECT_TRUE(status() & 0x80) << "and releases nothing";
    ack(0x02);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0})) << "the Test written first ran first";
    EXPECT_TRUE(status() & 0x80) << "Getparam still waits";
    ack();
    EXPECT_FALSE(status() & 0x80);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00})) << "then Getparam";

    const CdromCommandRecord* h = nullptr;
    const uint64_t n = cdrom_debug_get_command_history(&h);
    ASSERT_EQ(n, 5u);
    // 'C' marks a command that ran and 'Q' one that was put in the queue. A queued command
    // therefore has two records, which makes five for three commands: GetStat runs, Test and
    // Getparam queue, then both run in the order they were written.
    const char kinds[] = {'C', 'Q', 'Q', 'C', 'C'};
    const uint8_t cmds[] = {0x01, 0x19, 0x0F, 0x19, 0x0F};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h[i].kind, uint8_t(kinds[i])) << i;
        EXPECT_EQ(h[i].cmd, cmds[i]) << i;
    }
    EXPECT_EQ(h[1].param_count, 1);
    EXPECT_EQ(h[1].params[0], 0x20);
    EXPECT_EQ(h[3].param_count, 1) << "the Test kept its parameter in the queue";
    EXPECT_EQ(h[4].response_count, 5);
}

// The flag register and the interrupt line are timed apart. A response written at cycle 1000 is
// visible to polling code at once, but the line rises 5000 cycles later, at 6000.
TEST_F(Cdrom, FlagShowsAtOnceWhileTheInterruptLineWaits) {
    psx_cycle_count = 1000;
    command(0x01);
    // The top three bits of the flag register read as ones, so INT3 shows as 0xE0 | 3 = 0xE3.
    EXPECT_EQ(rd(3, 1), 0xE3);
    EXPECT_TRUE(cd_fake().raises.empty());
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu) << "bit 2 of the mask clear";
    advance_to(5999);
    EXPECT_TRUE(cd_fake().raises.empty());
    advance_to(6000);
    ASSERT_EQ(cd_fake().raises.size(), 1u);
    EXPECT_EQ(cd_fake().raises[0].line, 2u);
    EXPECT_EQ(cd_fake().raises[0].tag, 3u);
    advance(100000);
    EXPECT_EQ(cd_fake().raises.size(), 1u) << "a response is raised once";
}

// A sector's INT1 has no 5000-cycle lag as a command response has: flag and line go up at the
// cycle the sector is due. The raise count is taken beforehand because the Setloc and ReadN
// responses may already have added entries.
TEST_F(Cdrom, DataReadyRaisesInTheSameCall) {
    run(0x02, msf(16));
    run(0x06);
    const size_t before = cd_fake().raises.size();
    const uint64_t due = psx_cycle_count + cdrom_cycles_to_irq(0xFF);
    advance_to(due - 1);
    EXPECT_EQ(cd_fake().raises.size(), before);
    advance_to(due);
    ASSERT_EQ(cd_fake().raises.size(), before + 1);
    EXPECT_EQ(cd_fake().raises.back().cycle, due);
    EXPECT_EQ(cd_fake().raises.back().tag, 1u);
}

TEST_F(Cdrom, MaskedFlagBlocksTheQueueWithoutRaisingUntilEnabled) {
    // An enable mask of 0 keeps the line quiet while the flag still goes up, so the response must
    // be acknowledged as usual before a queued command can run.
    reg(2, 1, 0x00);
    command(0x01);
    advance(20000);
    EXPECT_TRUE(cd_fake().raises.empty());
    command(0x0F);
    EXPECT_TRUE(status() & 0x80);
    reg(2, 1, 0x1F);
    EXPECT_EQ(rd(3, 0), 0x1F);
    // The 5000-cycle delay ran out long ago, at cycle 20000, so one more cycle after enabling is
    // enough for the raise. Enabling acknowledges nothing: the queued Getparam still waits.
    advance(1);
    ASSERT_EQ(cd_fake().raises.size(), 1u);
    EXPECT_TRUE(status() & 0x80);
}

// The probe is a plain function without a context argument, so the test steers its answer through
// this global. While the answer is nonzero, a raise that is due is held back.
uint32_t s_probe_answer = 0;
uint32_t probe() { return s_probe_answer; }

TEST_F(Cdrom, ExceptionProbeDelaysTheRaiseByAtMostOneFrame) {
    cdrom_set_exception_probe(probe);
    // 20000 is the cycle at which the probe starts to answer 0. The value 0 stands for a probe
    // that never lets go, where only the time limit brings the raise.
    for (uint64_t leave_at : {20000ull, 0ull}) {
        SCOPED_TRACE(leave_at);
        // The reset puts the clock back to 0, which the absolute cycle numbers below rely on. The
        // probe is set once before the loop and has to survive cdrom_init for the second round to
        // see a delay.
        cd_fake_reset();
        cdrom_init(nullptr);
        s_probe_answer = 1;
        command(0x01);
        advance_to(5000);
        EXPECT_TRUE(cd_fake().raises.empty());
        if (leave_at) {
            s_probe_answer = 0;
            advance_to(leave_at);
            ASSERT_EQ(cd_fake().raises.size(), 1u);
            continue;
        }
        // The response is due at 5000 and may be held for 564480 cycles, one frame at 60 Hz of the
        // 33868800 Hz clock. The raise comes at 569480 and not a cycle earlier, even though the
        // probe still answers 1.
        advance_to(5000 + 564479);
        EXPECT_TRUE(cd_fake().raises.empty());
        advance_to(5000 + 564480);
        ASSERT_EQ(cd_fake().raises.size(), 1u);
    }
    // The global outlives this test, so it goes back to 0: a probe that is still registered then
    // holds back no raise.
    s_probe_answer = 0;
}

TEST_F(Cdrom, RegisterReadsAndVolumes) {
    command(0x19, {0x20});
    EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(rd(1, 0), 0) << "an empty response FIFO reads 0";
    EXPECT_EQ(status() & 0x18, 0x18) << "parameter FIFO empty and not full";
    // The parameter FIFO holds 16 bytes. After 16 writes it is neither empty (bit 3) nor able to
    // take more (bit 4), so both status bits read 0.
    for (int i = 0; i < 16; ++i) reg(2, 0, uint8_t(i));
    EXPECT_EQ(status() & 0x18, 0x00);

    reg(1, 3, 0x11);  // right to right
    reg(2, 2, 0x22);  // left to left
    reg(3, 2, 0x33);  // left to right
    reg(2, 3, 0x44);  // right to left
    // The volumes read back at other port and index pairs than they are written to. Right to
    // right, for example, goes in at port 1 index 3 and comes out at port 2 index 3. Four
    // different values make a swapped pair show up.
    EXPECT_EQ((Bytes{rd(1, 2), rd(1, 3), rd(2, 2), rd(2, 3)}), (Bytes{0x22, 0x33, 0x44, 0x11}));
}

// ---- commands ----

struct CommandCase {
    const char* name;
    // False starts the controller with a path that does not exist, which stands for an empty
    // drive.
    bool disc;
    std::vector<std::pair<uint8_t, Bytes>> before;  // run and acknowledged first
    uint8_t cmd;
    Bytes params;
    // The first byte is the drive status: 0x02 for a running motor, 0x10 without a disc, and bit 0
    // added on an error. An error code may follow it, so 0x11, 0x80 is a refusal for lack of a
    // disc.
    Bytes response;
    // Interrupt type in the flag register: 3 for an accepted command, 5 for an error.
    uint8_t type;
};

TEST_F(Cdrom, CommandTable) {
    // The two bad Setloc rows fail for different reasons. Sector 0x75 is proper BCD but past 74,
    // the last of the 75 sectors in a second, while 0x0A is no BCD digit at all. A Setloc with too
    // few parameters is still accepted with a plain INT3.
    const CommandCase cases[] = {
        {"GetTD lead-out", true, {}, 0x14, {}, {0x02, 0x00, 0x15}, 3},
        {"GetTD 0xAA", true, {}, 0x14, {0xAA}, {0x02, 0x00, 0x15}, 3},
        {"GetTD track 1", true, {}, 0x14, {0x01}, {0x02, 0x00, 0x02}, 3},
        // Without a disc the commands that need one fail with error 0x80, as the console's do.
        {"GetTD no disc", false, {}, 0x14, {}, {0x11, 0x80}, 5},
        // At power-on the head rests in the first track's pregap: index 00, one sector left.
        {"GetlocP after init", true, {}, 0x11, {}, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x74}, 3},
        {"GetlocL without a header", true, {}, 0x10, {}, {0x03, 0x80}, 5},
        {"Setloc bad sector", true, {}, 0x02, {0x00, 0x02, 0x75}, {0x03, 0x10}, 5},
        {"Setloc bad nibble", true, {}, 0x02, {0x0A, 0x02, 0x00}, {0x03, 0x10}, 5},
        {"Setloc short", true, {}, 0x02, {0x00}, {0x02}, 3},
        {"MotorOn while on", true, {}, 0x07, {}, {0x03, 0x20}, 5},
        {"0x1F", true, {}, 0x1F, {}, {0x03}, 5},
        {"0x00", true, {}, 0x00, {}, {0x03}, 5},
        {"0x12", true, {}, 0x12, {}, {0x03}, 5},
        {"Test 0x20", true, {}, 0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}, 3},
        {"Test other", true, {}, 0x19, {0x04}, {0x02}, 3},
        {"Getparam", true, {{0x0E, {0xA0}}, {0x0D, {0x01, 0x05}}}, 0x0F, {}, {0x02, 0xA0, 0x00, 0x01, 0x05}, 3},
        {"GetTN", true, {}, 0x13, {}, {0x02, 0x01, 0x01}, 3},
        {"GetTN no disc", false, {}, 0x13, {}, {0x11, 0x80}, 5},
        {"GetStat no disc", false, {}, 0x01, {}, {0x10}, 3},
        {"ReadN no disc", false, {}, 0x06, {}, {0x11, 0x80}, 5},
        {"SeekL no disc", false, {}, 0x15, {}, {0x11, 0x80}, 5},
        {"Play no disc", false, {}, 0x03, {}, {0x11, 0x80}, 5},
        {"Play data track", true, {}, 0x03, {0x01}, {0x03, 0x10}, 5},
        {"Stop", true, {}, 0x08, {}, {0x02}, 3},
        {"ReadN", true, {{0x02, {0x00, 0x02, 0x10}}}, 0x06, {}, {0x02}, 3},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(c.disc ? discs().raw.c_str() : "/nonexistent/none.bin");
        // These commands are acknowledged as they go. With one of their responses still up, the
        // command under test would only be queued and the flag would show the wrong answer.
        for (const auto& [cmd, params] : c.before) run(cmd, params);
        command(c.cmd, c.params);
        EXPECT_EQ(flag(), c.type);
        EXPECT_EQ(response(), c.response);
    }
}

TEST_F(Cdrom, SetlocKeepsTheOldTargetOnABadParameter) {
    run(0x02, {0x00, 0x02, 0x00});
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    // The generation has to stay the same along with the target, so a refused Setloc does not
    // count as a change of stream.
    const uint64_t gen = cdrom_get_stream_generation();
    run(0x02, {0x00, 0x02, 0x75});
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    EXPECT_EQ(cdrom_get_stream_generation(), gen);
}

TEST_F(Cdrom, AnotherCommandDropsGetIdsSecondResponse) {
    // GetID answers twice: INT3 at once and INT2 33868 cycles later. The GetStat sent in between
    // cancels the second answer, which the trace notes as 'X' with the cancelled command. No INT2
    // shows up however long the clock then runs.
    run(0x1A);
    run(0x01);
    EXPECT_EQ(trace_count('X', 0x1A), 1);
    advance(1000000);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(trace_count('I', 2), 0);

    // The same command left alone does deliver its INT2, so the silence above comes from the
    // GetStat and not from GetID itself.
    run(0x1A);
    advance(33868);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

TEST_F(Cdrom, ReadNDuringARunningReadNContinuesTheStream) {
    run(0x02, msf(16));
    run(0x06);
    // Due times are kept as absolute cycles. The value of cdrom_cycles_to_irq shrinks as the clock
    // advances, so only the sum with the clock can be compared before and after the second ReadN.
    const uint64_t first = psx_cycle_count + cdrom_cycles_to_irq(0xFF);
    advance(1000);
    command(0x06);
    EXPECT_EQ(flag(), 3);
    // 0x42 is motor on plus the seek bit 0x40: the drive is still on its way to the first sector
    // when the second ReadN arrives.
    EXPECT_EQ(response(), (Bytes{0x42}));
    ack();
    EXPECT_EQ(psx_cycle_count + cdrom_cycles_to_irq(0xFF), first) << "the first sector keeps its time";
    advance_to(first);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 16);
}

// ---- drive timing ----

struct TimingCase {
    const char* name;
    // Divides the delays that scale, so 30000 cycles for Stop become 7500 at divisor 4. Zero turns
    // on instant mode, where the rate below sets the delay.
    int32_t divisor;
    // Matters when the divisor is 0. Rate 32 gives 17640 cycles, which is a 564480-cycle frame
    // divided by 32.
    int32_t instant;
    std::vector<std::pair<uint8_t, Bytes>> before;
    uint8_t cmd;
    // Cycles from the command write to its INT2.
    uint64_t delay;
};

TEST_F(Cdrom, SecondResponseTiming) {
    // The unscaled rows run at divisor 4 on purpose: Init, GetID and ReadTOC must still take their
    // full time. The far seek goes to 00:04:00, LBA 150, and takes four single-speed sector
    // periods, 4 * 451584 = 1806336.
    const TimingCase cases[] = {
        {"Stop at divisor 4", 4, 32, {}, 0x08, 7500},
        {"Stop instant at rate 32", 0, 32, {}, 0x08, 17640},
        {"Stop at divisor 1", 1, 32, {}, 0x08, 30000},
        {"near seek floor", 8, 32, {{0x02, {0x00, 0x02, 0x05}}}, 0x15, 500},
        {"far seek", 1, 32, {{0x02, {0x00, 0x04, 0x00}}}, 0x16, 1806336},
        {"Pause reading at LBA 0", 4, 32, {{0x02, {0x00, 0x02, 0x00}}, {0x06, {}}}, 0x09, 2249168},
        {"Pause idle", 1, 32, {}, 0x09, 5000},
        {"Init unscaled", 4, 32, {}, 0x0A, 131072},
        {"GetID unscaled", 4, 32, {}, 0x1A, 33868},
        {"ReadTOC unscaled", 4, 32, {}, 0x1E, 30000000},
        {"MotorOn after Stop", 2, 32, {{0x08, {}}}, 0x07, 15000},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(nullptr);
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.instant);
        for (const auto& [cmd, params] : c.before) {
            run(cmd, params);
            if (cmd == 0x08) {  // wait for the motor to stop
                // Stop has a second response of its own. It has to arrive and be acknowledged
                // first, because MotorOn would otherwise cancel it or wait in the queue behind it.
                advance(40000000);
                ack();
            }
        }
        // Taken before the command because run does not move the clock, so the delay counts from
        // the command write and not from the acknowledge.
        const uint64_t t0 = psx_cycle_count;
        run(c.cmd);
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.delay);
        advance_to(t0 + c.delay - 1);
        EXPECT_EQ(flag(), 0);
        advance_to(t0 + c.delay);
        EXPECT_EQ(flag(), 2);
    }
}

struct FirstSectorCase {
    const char* name;
    int target;  // Setloc LBA, -1 for none
    uint8_t mode;
    int32_t divisor;
    uint64_t delay;
    // 0x42 is motor plus seeking, 0x22 motor plus reading. Without a Setloc there is nothing to
    // seek to, so the drive reports reading from the start.
    uint8_t stat;  // status right after the read starts
};

TEST_F(Cdrom, FirstSectorComesTwoScaledPeriodsPlusTheImplicitSeek) {
    // The delay is two sector periods, 2 * 451584 = 903168 at single speed, plus a seek over d
    // sectors. The seek's distance part is d * 1568 / 15 but at least 20000. That formula passes
    // the minimum at d = 192, where it gives 20070, so d = 16 pays 20000 and d = 200 pays 20906.
    // From d = 2250 the fixed part grows from 2475904 to 10160640.
    const FirstSectorCase cases[] = {
        {"short seek from a held position", 16, 0x00, 1, 903168 + 20000 + 2475904, 0x42},
        {"double speed", 16, 0x80, 1, 451584 + 20000 + 1237952, 0x42},
        {"d >= 192 uses d*1568/15", 200, 0x00, 1, 903168 + 200 * 1568 / 15 + 2475904, 0x42},
        {"d >= 2250 adds the long seek", 2250, 0x00, 1, 903168 + 2250 * 1568 / 15 + 10160640, 0x42},
        {"divisor 4 scales both", 16, 0x00, 4, 903168 / 4 + (20000 + 2475904) / 4, 0x42},
        {"real-time mode keeps the periods", 16, 0x08, 4, 903168 + (20000 + 2475904) / 4, 0x42},
        {"no Setloc: no seek", -1, 0x00, 1, 903168, 0x22},
    };
    for (const FirstSectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(nullptr);
        // At divisor 4 the row for LBA 16 comes to 225792 + 623976 = 849768 cycles. With mode bit
        // 0x08 the two periods stay at full length and only the seek is divided, which makes
        // 903168 + 623976 = 1527144.
        cdrom_set_speed(c.divisor);
        if (c.mode) run(0x0E, {c.mode});
        if (c.target >= 0) run(0x02, msf(c.target));
        const uint64_t t0 = psx_cycle_count;
        run(0x06);
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.delay);
        command(0x01);  // GetStat shows the seeking or reading bit
        EXPECT_EQ(response(), (Bytes{c.stat}));
        // GetStat leaves a running read alone, so the sector keeps its time. Its response must be
        // cleared before that time, or the sector would be pended instead of raising INT1 on the
        // exact cycle.
        ack();
        advance_to(t0 + c.delay - 1);
        EXPECT_EQ(flag(), 0);
        advance_to(t0 + c.delay);
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(response(), (Bytes{0x22}));
    }
}

TEST_F(Cdrom, PumpStepsAndCarriesLatenessOver) {
    struct Case {
        const char* name;
        uint8_t mode;
        int32_t divisor;
        uint64_t step;
    };
    // Double speed halves the period and the divisor shortens it further. The XA bit 0x40 and the
    // filter bit 0x08 each override the divisor, since streamed audio has to arrive at the
    // console's own rate.
    const Case cases[] = {
        {"single", 0x00, 1, kSingle},
        {"double", 0x80, 1, kSingle / 2},
        {"divisor 8", 0x00, 8, kSingle / 8},
        {"instant", 0x00, 0, 17640},
        {"XA on is real time", 0x40, 8, kSingle},
        {"filter on is real time", 0x08, 8, kSingle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(nullptr);
        cdrom_set_speed(c.divisor);
        read_first_sector(16, c.mode);
        ack();
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.step);
        // Three steps late: one sector, the next one a full step after it.
        advance(3 * c.step);
        // Sectors that fell due during the long jump are not delivered in a burst: LBA 17 follows
        // 16, and nothing is skipped.
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(cdrom_get_delivered_lba(), 17);
        ack();
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.step);
    }
}

// ---- slow consumer ----

TEST_F(Cdrom, SectorDuringAnUnacknowledgedResponseIsPendedAndPresentedAfterTheAcknowledge) {
    read_first_sector(16);
    advance(kSingle);
    // INT1 of sector 16 is still up when sector 17 arrives, so 17 is set aside. Pended is not
    // lost: the loss counter moves when a newer sector overwrites the one waiting.
    EXPECT_EQ(counters().int1_pended, 1u);
    EXPECT_EQ(counters().int1_lost, 0u);
    ack();
    EXPECT_EQ(flag(), 0);
    // The acknowledge does not present the waiting sector at once. It comes exactly 2000 cycles
    // later, which leaves a gap with the flag at 0.
    advance(1999);
    EXPECT_EQ(flag(), 0);
    advance(1);
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), (Bytes{0x22}));
    ack();
    reg(3, 0, 0x80);
    // User data of a raw Mode 2 sector starts at byte 24, after 12 bytes of sync, 4 of header and
    // 8 of subheader.
    EXPECT_EQ(read_data(2048), raw_slice(17, 24, 2048));
}

TEST_F(Cdrom, NewerSectorReplacesThePendedOne) {
    read_first_sector(16);
    advance(kSingle);
    advance(kSingle);
    // Sectors 17 and 18 were both pended, but there is room for one. Sector 18 takes the place of
    // 17, so the counters read two pended and one lost.
    EXPECT_EQ(counters().int1_pended, 2u);
    EXPECT_EQ(counters().int1_lost, 1u);
    EXPECT_EQ(trace_count('P', 18), 1);
    ack();
    advance(2000);
    ASSERT_EQ(flag(), 1);
    ack();
    reg(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), raw_slice(18, 24, 2048)) << "the guest gets the newest sector";
}

TEST_F(Cdrom, SectorDuringDmaGoesStraightToTheFifo) {
    read_first_sector(16);
    reg(3, 0, 0x80);
    read_data(2048);
    // INT1 of sector 16 is still up, which would normally pend sector 17. With a DMA transfer
    // active the sector is loaded into the data FIFO directly, so status bit 0x40 comes up without
    // a new request write.
    cd_fake().dma_active = 1;
    advance(kSingle);
    EXPECT_EQ(counters().int1_pended, 0u);
    EXPECT_TRUE(status() & 0x40);
    EXPECT_EQ(read_data(4), raw_slice(17, 24, 4));
}

TEST_F(Cdrom, RequestAfterTheDataWasConsumedReloadsTheSameSector) {
    read_first_sector(16);
    ack();
    EXPECT_FALSE(status() & 0x40);
    EXPECT_EQ(read_data(1), (Bytes{0})) << "no data before the request";
    reg(3, 0, 0x80);
    EXPECT_TRUE(status() & 0x40);
    const Bytes want = raw_slice(16, 24, 2048);
    EXPECT_EQ(read_data(2048), want);
    EXPECT_FALSE(status() & 0x40);
    EXPECT_EQ(read_data(1), (Bytes{0}));
    // Writing the request bit again loads the sector buffer into the FIFO from its start. The
    // buffer outlives the read, so the same 2048 bytes come out a second time.
    reg(3, 0, 0x80);
    EXPECT_EQ(read_data(2048), want);
    // Clearing the request bit empties the data FIFO. The check on bit 0x40 shows the state,
    // though the preceding read had already used up the data.
    reg(3, 0, 0x00);
    EXPECT_FALSE(status() & 0x40);
}

TEST_F(Cdrom, PauseKeepsTheLastDeliveredSectorForTheNextRead) {
    read_first_sector(16);
    ack();
    advance(kSingle);
    ASSERT_EQ(cdrom_get_delivered_lba(), 17);
    ack();
    run(0x09);
    advance(5000000);
    ASSERT_EQ(flag(), 2);
    ack();
    command(0x10);
    const Bytes getlocl = response();
    ASSERT_EQ(getlocl.size(), 8u);
    // The paused head holds within one turn (10 sectors here) up to 3 past the sector read.
    const int held = (getlocl[2] >> 4) * 10 + (getlocl[2] & 15) - 17;
    EXPECT_EQ(Bytes(getlocl.begin(), getlocl.begin() + 2), (Bytes{0x00, 0x02}));
    EXPECT_GE(held, -6);
    EXPECT_LE(held, 3);
    EXPECT_EQ(getlocl[3], 0x02);
    ack();
    // No Setloc comes before this ReadN. It starts from the last delivered sector, 17, and not
    // from wherever the paused head happens to be.
    run(0x06);
    advance(cdrom_cycles_to_irq(0xFF));
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 17);
}

// The console's seek ends having read the target's header, which GetlocL reports.
TEST_F(Cdrom, SeekPositionsTheHeadAndReadsItsHeader) {
    run(0x02, msf(100));
    EXPECT_EQ(run(0x15), (Bytes{0x02}));
    command(0x01);
    EXPECT_EQ(response(), (Bytes{0x42})) << "seeking";
    ack();
    run(0x02, msf(100));  // GetStat dropped the completion; seek again
    run(0x15);
    advance(cdrom_cycles_to_irq(0xFF));
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), (Bytes{0x02}));
    ack();
    command(0x11);
    // LBA 100 is 00:03:25 on the disc, as 100 + 150 = 250 = 3 * 75 + 25. The position within the
    // track has no 150-sector offset and reads 00:01:25. The bytes are track, index, track time
    // and disc time.
    EXPECT_EQ(response(), (Bytes{0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x03, 0x25}));
    ack();
    command(0x10);
    // The first four bytes are the sector header, time and mode 2, and the other four its
    // subheader.
    EXPECT_EQ(response(), (Bytes{0x00, 0x03, 0x25, 0x02, 0x00, 0x00, 0x08, 0x00}));
}

// Raw image whose sectors 30..35 carry XA subheaders (file, channel, submode).
const std::filesystem::path& xa_disc() {
    // Built once on first use and shared by later callers. The bytes are a copy, so the fixture's
    // own image keeps its plain subheaders.
    static const std::filesystem::path path = [] {
        Bytes img = discs().raw_bytes;
        const uint8_t sub[6][3] = {{1, 2, 0x08}, {1, 2, 0x64}, {1, 1, 0x08}, {1, 1, 0xE4}, {1, 1, 0x08}, {1, 1, 0x08}};
        for (int i = 0; i < 6; ++i) {
            uint8_t* s = img.data() + (30 + i) * 2352;
            // A Mode 2 sector stores its four subheader bytes twice in a row, at 16 and at 20, and
            // both copies get the same values.
            for (int copy = 0; copy < 2; ++copy) {
                s[16 + copy * 4] = sub[i][0];
                s[17 + copy * 4] = sub[i][1];
                s[18 + copy * 4] = sub[i][2];
                s[19 + copy * 4] = 0;
            }
        }
        const std::filesystem::path out = discs().dir / "xa.bin";
        testsupport::write_file(out, img);
        return out;
    }();
    return path;
}

TEST_F(Cdrom, XaFilterEndOfFileAndAutoPause) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<uint8_t> flags;  // interrupt type after each sector period from LBA 30
    };
    // The filter is set to file 1, channel 1. Sectors 30 and 31 are both on channel 2, yet only
    // 31, the one with submode 0x64, is held back. Sector 33 ends the file and gives INT4 in every
    // mode, even the plain one. Auto pause, bit 0x02, then stops the stream, hence the two zeros.
    const Case cases[] = {
        {"filter", 0x08, {1, 0, 1, 4, 1, 1}},
        {"filter and auto pause", 0x0A, {1, 0, 1, 4, 0, 0}},
        {"auto pause without filter", 0x02, {1, 1, 1, 4, 0, 0}},
        {"plain", 0x00, {1, 1, 1, 4, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(xa_disc().c_str());
        run(0x0D, {1, 1});
        read_first_sector(30, c.mode);
        // The first entry is the INT1 that read_first_sector leaves up, so the loop starts at 1.
        // Acknowledging each step keeps the next sector from being pended, which would shift the
        // list.
        std::vector<uint8_t> got{flag()};
        ack();
        for (size_t i = 1; i < c.flags.size(); ++i) {
            advance(kSingle);
            got.push_back(flag());
            ack();
        }
        EXPECT_EQ(got, c.flags);
    }
}

TEST_F(Cdrom, PlayStartsOnAnAudioTrack) {
    mkdisc::DiscSpec spec;
    spec.iso.min_sectors = 300;
    spec.audio.push_back({mkdisc::pattern_pcm(100, 1), 0, 150, 0});
    const std::filesystem::path cue = discs().dir / "audio.cue";
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, cue.string(), error)) << error;
    IsoHandle h = iso_open(cue.c_str());
    ASSERT_NE(h, nullptr);
    // The expected start is taken from the image itself, so the test does not depend on how the
    // writer lays out the gap before track 2.
    const int start = iso_cdda_track_start_lba(h, 2);
    iso_close(h);

    cdrom_init(cue.c_str());
    command(0x13);
    EXPECT_EQ(response(), (Bytes{0x02, 0x01, 0x02}));
    ack();
    command(0x03, {0x02});
    // 0x82 is motor on plus the playing bit 0x80.
    EXPECT_EQ(response(), (Bytes{0x82}));
    ack();
    command(0x11);
    Bytes want{0x02, 0x01, 0x00, 0x00, 0x00};
    const Bytes abs = msf(start);
    want.insert(want.end(), abs.begin(), abs.end());
    EXPECT_EQ(response(), want);
    ack();
    command(0x03, {0x03});
    // The refused Play does not end the running one: the playing bit stays set next to the error
    // bit, 0x80 | 0x02 | 0x01 = 0x83.
    EXPECT_EQ(response(), (Bytes{0x83, 0x10})) << "no track 3";
}

// ---- DMA ----

struct DmaCase {
    const char* name;
    bool cooked;
    uint8_t mode;
    uint32_t words;
};

TEST_F(Cdrom, DmaMovesTheSectorInItsSlotLayout) {
    // Mode bit 0x20 asks for the whole sector without its 12 sync bytes: 2352 - 12 = 2340 bytes or
    // 585 words. A cooked image has only 2048 bytes of user data behind 12 bytes of headers, 2060
    // bytes or 515 words.
    const DmaCase cases[] = {
        {"raw, whole sector", false, 0x20, 585},
        {"raw, user data", false, 0x00, 512},
        {"cooked, whole sector", true, 0x20, 515},
        {"cooked, user data", true, 0x00, 512},
    };
    const int lba = 17;
    for (const DmaCase& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(c.cooked ? discs().cooked.c_str() : discs().raw.c_str());
        read_first_sector(lba, c.mode);
        ack();
        // Before a load the count can only follow the mode, so a cooked disc also reports 585.
        // Once the request has loaded the sector, the count is that of the real data.
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.mode ? 585u : 512u) << "nothing loaded yet";
        reg(3, 0, 0x80);
        cd_fake().dma_active = 1;
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.words);
        Bytes got;
        for (uint32_t i = 0; i < c.words; ++i) {
            ASSERT_EQ(cdrom_dma_ready(), 1) << i;
            const uint32_t w = cdrom_dma_read();
            // A DMA word holds its four bytes lowest first.
            for (int b = 0; b < 4; ++b) got.push_back(uint8_t(w >> (8 * b)));
        }
        const Bytes want = !c.mode     ? cdrom_discs::user_data(lba)
                           : !c.cooked ? raw_slice(lba, 12, 2340)
                                       : cdrom_discs::cooked_whole_sector(lba);
        EXPECT_EQ(got, want);
        // Past the end the DMA goes on with one byte near the sector's end, repeated.
        const uint8_t pad = want[want.size() == 0x800 ? 0x7F8 : want.size() - 4];
        EXPECT_EQ(cdrom_dma_ready(), 1);
        // Multiplying by 0x01010101 copies the byte into all four places of the word: 0xAB gives
        // 0xABABABAB.
        EXPECT_EQ(cdrom_dma_read(), pad * 0x01010101u);
        EXPECT_EQ(cdrom_dma_read(), pad * 0x01010101u);

        const CdromSectorRecord* h = nullptr;
        const uint64_t n = cdrom_debug_get_sector_history(&h);
        ASSERT_GE(n, 1u);
        // The count keeps growing past the size of the ring, so the newest record is at (n - 1)
        // modulo the number of entries.
        const CdromSectorRecord& r = h[(n - 1) % kCdromSectorHistoryEntries];
        EXPECT_EQ(r.lba, lba);
        EXPECT_EQ(uint32_t(r.size), c.words * 4);
        EXPECT_EQ(r.have_raw, c.cooked ? 0 : 1);
        EXPECT_EQ(r.info.data_delivered, 1);
        EXPECT_EQ(r.bytes_len, 128);
        // A record keeps the first 128 bytes of the sector, while its size field gives the full
        // length.
        EXPECT_EQ(Bytes(r.bytes, r.bytes + 128), Bytes(want.begin(), want.begin() + 128));
    }
}

TEST_F(Cdrom, FmvStreamPendingFollowsTheReadMode) {
    // A whole-sector read, mode 0x20, counts as a pending video stream. Double speed alone, 0x80,
    // does not.
    read_first_sector(16, 0x20);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
    cdrom_init(nullptr);
    read_first_sector(16, 0x80);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
}

// ---- environment ----

struct EnvCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> vars;
    // The square brackets are escaped because they would otherwise form a character class.
    const char* message;  // regular expression
};

TEST(CdromInitDeathTest, RefusedEnvironmentEndsWithStatus2) {
    const EnvCase cases[] = {
        {"firmware", {{"PSX_CD_FIRMWARE_MODEL", "foo"}}, "\\[CDROM\\] Unsupported PSX_CD_FIRMWARE_MODEL=foo"},
        {"xa eof", {{"PSX_CD_XA_EOF_MODEL", "x"}}, "\\[CDROM\\] Unsupported PSX_CD_XA_EOF_MODEL=x"},
        {"drive without tape",
         {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}},
         "\\[CDROM\\] PSX_CD_DRIVE_MODEL needs the source clock tape"},
        {"unknown drive", {{"PSX_CD_DRIVE_MODEL", "other"}}, "\\[CDROM\\] Unsupported PSX_CD_DRIVE_MODEL=other"},
        {"draw order without drive",
         {{"PSX_CD_INIT_DRAW_ORDER", "jitter-first"}},
         "\\[CDROM\\] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL"},
        {"tape without models",
         {{"PSX_CD_SOURCE_CLOCK_TAPE", "/tmp/tape"}},
         "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline"},
        {"cdda without clock",
         {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}},
         "\\[CDROM\\] Invalid source CDDA model or missing clock"},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the switches it sets and the exit itself do
        // not reach the other cases.
        EXPECT_EXIT(
            {
                for (const auto& [k, v] : c.vars) testsupport::set_switch(k, v);
                cdrom_init(nullptr);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
}

TEST_F(Cdrom, AcceptedReferenceValuesRunTheDefaultModel) {
    testsupport::set_switch("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2");
    testsupport::set_switch("PSX_CD_DMA_MODEL", "anything");
    cdrom_init(nullptr);
    // The switches are read in cdrom_init. Clearing them here does not undo the chosen model, as
    // the different version bytes below show, and keeps them from later tests.
    testsupport::set_switch("PSX_CD_FIRMWARE_MODEL", nullptr);
    testsupport::set_switch("PSX_CD_DMA_MODEL", nullptr);
    command(0x19, {0x20});
    EXPECT_EQ(response(), (Bytes{0x97, 0x01, 0x10, 0xC2}));
}

// The section's switch word names the reference models that run, and none is reported missing.
TEST_F(Cdrom, ReferenceSwitchWordNamesTheModelsThatRun) {
    struct Case {
        const char* variable;
        const char* value;
        // One bit for each model that is running. An unknown DMA value is accepted but sets no
        // bit, unlike the firmware switch, where an unknown value ends the program.
        uint32_t word;
        bool notice;
    } cases[] = {
        {"PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1u << 0, false},
        {"PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2", 1u << 1, false},
        {"PSX_CD_XA_EOF_MODEL", "octoshock-2.2.2", 1u << 9, false},
        {"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1u << 2, false},
        {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1u << 3, false},
        {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1u << 4, false},
        {"PSX_CD_DMA_MODEL", "octoshock-2.2.2", 1u << 10, false},
        {"PSX_CD_DMA_MODEL", "other", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        testsupport::set_switch(c.variable, c.value);
        ::testing::internal::CaptureStderr();
        cdrom_init(nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        testsupport::set_switch(c.variable, nullptr);
        EXPECT_EQ(said.find(std::string("kestrivel: ") + c.variable + "=" + c.value + " asks for ") == 0, c.notice)
            << said;
        // The section is sized first and then filled, as the write takes a bare pointer with no
        // length.
        Bytes section(cdrom_snapshot_bytes());
        ASSERT_EQ(cdrom_snapshot_write(section.data()), 1);
        ASSERT_GE(section.size(), 9u);
        const uint8_t* tag = section.data() + 23824 - 63;  // the reference model's tail follows
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(tag), 4), "CDF6");
        // The switch word follows the four tag letters, lowest byte first.
        EXPECT_EQ(uint32_t(tag[4] | tag[5] << 8 | tag[6] << 16 | tag[7] << 24), c.word);
    }
    // The last case ran under a switch, so one more init with the variable cleared returns the
    // controller to its default models.
    cdrom_init(nullptr);
}

TEST_F(Cdrom, BisectLinesWhileTheWindowIsOpen) {
    struct Case {
        const char* name;
        uint8_t cmd;
        Bytes params;
        bool queue;  // written while a response is up
        const char* want;
    };
    // The GetTD rows show why both forms are logged. The lead-out is at LBA 1000, and 1000 + 150 =
    // 1150 is 15 seconds and 25 sectors, but the response holds only 00:15. Track 0 means the
    // lead-out too. Other commands log td_lba=-1, and a seek target never set is 00:00:00, LBA
    // -150.
    const Case cases[] = {
        {"GetTD lead-out",
         0x14,
         {0xAA},
         false,
         "kestrivel: rb cd-cmd ISSUE sim=0 cyc=7 csv=0 cmd=14 n=1 params=aa stat=02 rn=3 resp=02,00,15 irq_f=03 "
         "mode=00 reading=0 pend=0/0 pend_cmd=00 seek=00:00:00 lba=-150 rMSF=00:00:00 tracks=0 td_lba=1000 resim=0\n"},
        {"GetTD track 0", 0x14, {0x00}, false, "tracks=0 td_lba=1000 resim=0\n"},
        {"Setloc",
         0x02,
         {0x00, 0x02, 0x10},
         false,
         "cmd=02 n=3 params=00,02,10 stat=02 rn=1 resp=02 irq_f=03 mode=00 reading=0 pend=0/0 pend_cmd=00 "
         "seek=00:02:10 lba=10 rMSF=00:00:00 tracks=0 td_lba=-1 resim=0\n"},
        {"GetTN", 0x13, {}, false, "cmd=13 n=0 params=- stat=02 rn=3 resp=02,01,01 irq_f=03"},
        {"queued", 0x0F, {0x01}, true, "kestrivel: rb cd-cmd QUEUE sim=0 cyc=7 csv=0 cmd=0f n=1 params=01 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(nullptr);
        // GetStat is sent before logging goes on, so the captured text holds only the command
        // under test. Its response stays up and forces that command into the queue.
        if (c.queue) command(0x01);
        psx_cycle_count = 7;
        cd_fake().bisect = 1;
        ::testing::internal::CaptureStderr();
        command(c.cmd, c.params);
        const std::string err = ::testing::internal::GetCapturedStderr();
        cd_fake().bisect = 0;
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
    }

    // The clock must start at 0 again, since the expected line gives the absolute cycle 33868.
    cd_fake_reset();
    cdrom_init(nullptr);
    run(0x1A);
    cd_fake().bisect = 1;
    ::testing::internal::CaptureStderr();
    advance(33868);
    const std::string done = ::testing::internal::GetCapturedStderr();
    cd_fake().bisect = 0;
    EXPECT_NE(done.find("kestrivel: rb cd-cmd DONE sim=0 cyc=33868 csv=0 cmd=1a n=0 params=- stat=02 rn=8 "),
              std::string::npos)
        << done;
}

// ---- diagnostic rings ----

TEST_F(Cdrom, TraceRingKeepsTheNewest65536Records) {
    cdrom_debug_clear_trace();
    // One record more than the ring holds. The last one, number 65536, wraps to slot 0, while slot
    // 1 still has record 1, now the oldest. The returned count is the total written, not the
    // number kept.
    for (uint32_t i = 0; i < 65537; ++i) trace_cdrom('W', 0, i, 1);
    const CdromTraceEntry* t = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&t), 65537u);
    EXPECT_EQ(t[0].seq, 65536u);
    EXPECT_EQ(t[0].val, 65536u);
    EXPECT_EQ(t[1].seq, 1u);
    // Clearing also wipes the slots and restarts the numbering, so a reader that looks past the
    // count finds zeros and no old records.
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(&t), 0u);
    EXPECT_EQ(t[0].seq, 0u);
    EXPECT_EQ(t[0].kind, 0);
}

TEST_F(Cdrom, CommandRecordClampsItsParameters) {
    Bytes many(20);
    // Each byte has its own value, so the checks can tell that the first 16 are kept and not the
    // last: index 15 holds 0x40 + 15 = 0x4F.
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(0x40 + i);
    cdrom_debug_clear_command_history();
    record_command_history('C', 0x02, many.data(), 20);
    // A negative count is taken as 0, so nothing is copied and the parameter bytes stay zero.
    record_command_history('C', 0x02, many.data(), -1);
    command(0x0F, many);  // the parameter FIFO itself keeps 16
    const CdromCommandRecord* h = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&h), 3u);
    EXPECT_EQ(h[0].param_count, 16);
    EXPECT_EQ(Bytes(h[0].params, h[0].params + 16), Bytes(many.begin(), many.begin() + 16));
    EXPECT_EQ(h[1].param_count, 0);
    EXPECT_EQ(h[1].params[0], 0);
    EXPECT_EQ(h[2].param_count, 16);
    EXPECT_EQ(h[2].params[15], 0x4F);
}

}  // namespace
