// The reference drive model: its random tape, its draws and its seek times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/cdrom/cdrom_internal.h"
#include "tests/runtime/cdrom/cdrom_harness.h"
#include "tests/support/switch_env.h"
#include "tools/mkdisc.h"

namespace {

using namespace cdrom_harness;
namespace fs = std::filesystem;

// One folder per process, removed when the process that made it ends (death-test children make
// and remove their own).
pid_t s_tape_owner = 0;
fs::path s_tape_dir;

void remove_tape_dir() {
    std::error_code ec;
    if (::getpid() == s_tape_owner) fs::remove_all(s_tape_dir, ec);
}

const fs::path& tape_dir() {
    if (s_tape_owner != ::getpid()) {
        s_tape_owner = ::getpid();
        s_tape_dir = fs::temp_directory_path() / ("cdrom_reference_test_" + std::to_string(s_tape_owner));
        fs::create_directories(s_tape_dir);
        std::atexit(remove_tape_dir);
    }
    return s_tape_dir;
}

std::string write_tape(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = tape_dir() / name;
    FILE* f = std::fopen(p.string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
}

std::string tape_of(const std::string& name, const std::vector<uint32_t>& words) {
    const std::string p = (tape_dir() / name).string();
    std::string error;
    EXPECT_TRUE(mkdisc::write_cd_random_tape(words, p, error)) << error;
    return p;
}

TEST(CdromTape, LoadAcceptsOnlyAWholeTape) {
    std::vector<uint8_t> trailing = mkdisc::cd_random_tape({1, 2, 3});
    trailing.push_back(0);
    std::vector<uint8_t> short_words = mkdisc::cd_random_tape({1, 2, 3});
    short_words.pop_back();
    std::vector<uint8_t> magic = mkdisc::cd_random_tape({1});
    magic[11] = 'x';
    std::vector<uint8_t> too_many = mkdisc::cd_random_tape({1});
    too_many[16] = 0x01;
    too_many[18] = 0x10;  // 1,048,577 words
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int loads;
    } cases[] = {
        {"good", mkdisc::cd_random_tape({1, 2, 3}), 1},
        {"one word", mkdisc::cd_random_tape({7}), 1},
        {"trailing byte", trailing, 0},
        {"short", short_words, 0},
        {"no words", mkdisc::cd_random_tape({}), 0},
        {"too many words", too_many, 0},
        {"bad magic", magic, 0},
        {"header only", std::vector<uint8_t>(trailing.begin(), trailing.begin() + 10), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom::CdTape tape;
        tape.count = 99;
        EXPECT_EQ(cdrom::cd_tape_load(tape, write_tape("t.rng", c.bytes).c_str()), c.loads);
        EXPECT_EQ(tape.count, c.loads ? uint32_t(c.bytes.size() - 20) / 4 : 99u);
    }
    cdrom::CdTape tape;
    EXPECT_EQ(cdrom::cd_tape_load(tape, (tape_dir() / "missing.rng").c_str()), 0);
}

TEST(CdromTape, IdentityCoversThePrefix) {
    const std::vector<uint32_t> words = mkdisc::pattern_words(2000, 3);
    cdrom::CdTape small, big, other;
    ASSERT_EQ(cdrom::cd_tape_load(small, tape_of("small.rng", {words.begin(), words.begin() + 1000}).c_str()), 1);
    ASSERT_EQ(cdrom::cd_tape_load(big, tape_of("big.rng", words).c_str()), 1);
    std::vector<uint32_t> changed = words;
    changed[999] ^= 1;
    ASSERT_EQ(cdrom::cd_tape_load(other, tape_of("other.rng", changed).c_str()), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(big, small.identity, 1000, 600), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(small, small.identity, 1000, 0), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(other, small.identity, 1000, 0), 0);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(big, small.identity, 1000, 1001), 0);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(small, small.identity, 2000, 0), 0);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(big, small.identity, 0, 0), 0);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(cdrom::CdTape{}, small.identity, 1000, 0), 0);
}

TEST(CdromTape, DrawsMaskAndSkip) {
    ASSERT_TRUE(cdrom::source_clock_load(tape_of("draws.rng", {0xFFFF7000u, 0x00006000u, 0x12340000u, 5, 0xFFFFFFFFu, 77}).c_str()));
    // 0x7000 = 28,672 > 25,000 is skipped; 0x6000 = 24,576 is taken.
    EXPECT_EQ(cdrom::source_clock_random(25000), 0x6000u);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 2u);
    EXPECT_EQ(cdrom::source_clock_random(0), 0u);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 3u);
    EXPECT_EQ(cdrom::source_clock_random(7), 5u);
    EXPECT_EQ(cdrom::source_clock_random(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(cdrom::source_clock_calls(), 4u);
    EXPECT_EQ(cdrom::source_clock_random(100), 77u);
    EXPECT_EXIT(cdrom::source_clock_random(1), ::testing::ExitedWithCode(2),
                "^\\[CDROM\\] Source clock random tape exhausted at word 6\n$");
}

TEST(CdromTape, ExtensionMustKeepThePrefix) {
    const std::vector<uint32_t> words = mkdisc::pattern_words(2000, 9);
    const std::string small = tape_of("x1000.rng", {words.begin(), words.begin() + 1000});
    ASSERT_TRUE(cdrom::source_clock_load(small.c_str()));
    for (int i = 0; i < 10; ++i) cdrom::source_clock_random(0xFFFFFFFFu);
    EXPECT_TRUE(cdrom::source_clock_extend(tape_of("x2000.rng", words).c_str()));
    EXPECT_EQ(cdrom::source_clock_tape().count, 2000u);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 10u);
    ASSERT_TRUE(cdrom::source_clock_load(small.c_str()));
    std::vector<uint32_t> changed = words;
    changed[5] ^= 0x100;
    EXPECT_FALSE(cdrom::source_clock_extend(tape_of("xbad.rng", changed).c_str()));
    EXPECT_FALSE(cdrom::source_clock_extend(small.c_str()));  // not longer
    EXPECT_EQ(cdrom::source_clock_tape().count, 1000u);
}

struct SeekCase {
    const char* name;
    cdrom::SourceSeek seek;
    uint32_t cycles;
};

TEST(CdromReferenceSeek, Formula) {
    const SeekCase cases[] = {
        {"motor off near", {0, 191, false, false, false, false}, 33888800},
        {"motor off 192", {0, 192, false, false, false, false}, 33868800 + 20070},
        {"motor on floor", {100, 290, true, false, false, false}, 20000},
        {"motor on 191", {0, 191, true, false, false, false}, 20000},
        {"motor on 192", {0, 192, true, false, false, false}, 20070},
        {"backwards", {2000, 1000, true, false, false, false}, 1000 * 1568 / 15},
        {"2249 paused single", {0, 2249, true, true, false, false}, 2249 * 1568 / 15 + 2475904},
        {"2249 paused double", {0, 2249, true, true, true, false}, 2249 * 1568 / 15 + 1237952},
        {"2250 far", {0, 2250, true, true, false, true}, 2250 * 1568 / 15 + 10160640},
        {"drive 2", {100, 102, true, false, false, true}, 20000},
        {"drive 3", {100, 103, true, false, false, true}, 20000 + 4 * 451584},
        {"drive 11 double", {100, 111, true, false, true, true}, 20000 + 4 * 225792},
        {"drive 12", {100, 112, true, false, false, true}, 20000},
        {"no drive 5", {100, 105, true, false, false, false}, 20000},
        {"paused beats drive", {100, 105, true, true, false, true}, 20000 + 2475904},
        {"clamped", {0, 30000000, false, false, false, false}, 2147483647},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cdrom::source_seek_base_cycles(c.seek), c.cycles);
    }
}

TEST(CdromTapeDeathTest, RefusedTapesEndTheRun) {
    const std::string good = tape_of("ok.rng", {1, 2, 3});
    std::vector<uint8_t> trailing = mkdisc::cd_random_tape({1, 2, 3});
    trailing.push_back(0);
    const std::string bad[] = {tape_of("zero.rng", {}), write_tape("trail.rng", trailing),
                               (tape_dir() / "none.rng").string()};
    auto models = [] {
        testsupport::set_switch("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2");
        testsupport::set_switch("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2");
        testsupport::set_switch("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline");
    };
    for (const std::string& t : bad) {
        SCOPED_TRACE(t);
        EXPECT_EXIT(
            {
                models();
                testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE", t.c_str());
                cdrom_init(nullptr);
            },
            ::testing::ExitedWithCode(2),
            "\\[CDROM\\] Source clock needs a valid tape, source seek models and source pipeline");
    }
    EXPECT_EXIT(
        {
            models();
            testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE", good.c_str());
            testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", good.c_str());
            cdrom_init(nullptr);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix");
}

}  // namespace

namespace {

// A controller under the reference clock on the raw fixture disc, its tape given by the test.
class ReferenceCdrom : public Cdrom {
protected:
    void SetUp() override {
        testsupport::set_switch("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2");
        testsupport::set_switch("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2");
        testsupport::set_switch("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline");
        Cdrom::SetUp();
    }
    void TearDown() override {
        for (const char* v : {"PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
                              "PSX_CD_SOURCE_CLOCK_TAPE", "PSX_CD_DRIVE_MODEL", "PSX_CD_INIT_DRAW_ORDER",
                              "PSX_CD_TRAY_MODEL", "PSX_CD_DMA_MODEL"})
            testsupport::set_switch(v, nullptr);
        cdrom_init(discs().raw.c_str());
    }
    // Starts the clock with a tape of these words (and the drive model when named).
    static void start_clock(const std::vector<uint32_t>& words, const char* drive = nullptr,
                            const char* order = nullptr) {
        testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE", tape_of("clock.rng", words).c_str());
        if (drive) testsupport::set_switch("PSX_CD_DRIVE_MODEL", drive);
        if (order) testsupport::set_switch("PSX_CD_INIT_DRAW_ORDER", order);
        cdrom_init(discs().raw.c_str());
    }
    // Runs the controller's service steps until a flag shows; the cycles that took.
    static uint64_t until_flag() {
        const uint64_t start = psx_cycle_count;
        for (int i = 0; i < 1000 && !flag(); ++i) {
            const uint32_t c = cdrom_cycles_to_irq(0xFF);
            if (c == 0xFFFFFFFFu) break;
            advance(c ? c : 1);
        }
        return psx_cycle_count - start;
    }
};

TEST_F(ReferenceCdrom, SeekModelsRunWithoutTheClock) {
    // Motor on at LBA 0, paused: SeekL to 1,000 sectors.
    run(0x02, msf(1000));
    command(0x15);
    EXPECT_EQ(response(), Bytes{0x02});
    ack();
    EXPECT_EQ(until_flag(), uint64_t(1000 * 1568 / 15 + 2475904 + 451584));
    EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(ReferenceCdrom, CommandWriteDrawsFirstAndTakesParametersOneByOne) {
    const std::vector<uint32_t> words = {100, 0xFFFF0200u, 7, 8, 9};
    start_clock(words);
    command(0x01);
    EXPECT_EQ(cdrom::source_clock_calls(), 1u);
    EXPECT_EQ(status() & 0x80, 0x80);
    EXPECT_EQ(until_flag(), uint64_t(12315 + 100 + 8500));
    EXPECT_EQ(response(), Bytes{0x02});
    ack();
    // 0xFFFF0200 & 0xFFF = 0x200 = 512 <= 3000.
    command(0x02, msf(300));
    EXPECT_EQ(until_flag(), uint64_t(12315 + 512 + 3 * 1815 + 8500));
    EXPECT_EQ(cdrom::source_clock_calls(), 2u);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 2u);
}

TEST_F(ReferenceCdrom, ReadyGateHoldsTheSecondResponse) {
    start_clock({0, 0, 0, 0});
    command(0x09);  // Pause of an idle drive: its second response 5,000 cycles after the first
    until_flag();
    response();
    // The second response falls due while the first is still up; clearing the flag closes the
    // gate for 2,000 cycles.
    advance(6000);
    ack();
    EXPECT_EQ(until_flag(), 2000u);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(ReferenceCdrom, InitDrawOrderSwapsTheTwoWords) {
    // Word 0 is the command's draw; words 1 and 2 become jitter and floor in one order or the other.
    const std::vector<uint32_t> words = {0, 20000, 3000000, 0, 0, 0};
    uint64_t due[2];
    const char* orders[2] = {"jitter-first", "floor-first"};
    for (int i = 0; i < 2; ++i) {
        start_clock(words, "nymashock-1.29.0", orders[i]);
        command(0x0A);
        until_flag();
        due[i] = cdrom::cdrom_ctl().src.reset_due - psx_cycle_count;
        EXPECT_EQ(cdrom::source_clock_calls(), 3u);
    }
    // Motor on and paused at LBA 0: the reset seek is 20,000 + 2,475,904.
    EXPECT_EQ(due[0], uint64_t(std::max<uint64_t>(20000 + 2475904 + 20000, 3000000)));
    // Floor first: the floor is 20,000 & 0x3FFFFF and the jitter 3,000,000 & 0x7FFF = 0x4DC0 (19,904).
    EXPECT_EQ(due[1], uint64_t(std::max<uint64_t>(20000 + 2475904 + (3000000 & 0x7FFF), 20000)));
}

TEST_F(ReferenceCdrom, DriveModelNearSeekAddsFourPeriods) {
    const std::vector<uint32_t> zeros(64, 0);
    uint64_t cycles[3];
    const int distance[3] = {2, 5, 12};
    for (int i = 0; i < 3; ++i) {
        start_clock(zeros, "nymashock-1.29.0");
        run(0x02, msf(500));
        until_flag();
        ack();
        command(0x16);  // SeekP to 500: far, so the drive is no longer paused afterwards
        until_flag();
        ack();
        until_flag();
        ack();
        run(0x02, msf(500 + distance[i]));
        until_flag();
        ack();
        cdrom::cdrom_ctl().src.head_valid = 0;  // seek from the read position, not the walked head
        command(0x16);
        until_flag();
        ack();
        cycles[i] = until_flag();
    }
    EXPECT_EQ(cycles[1] - cycles[0], uint64_t(4 * 451584));
    EXPECT_EQ(cycles[2], cycles[0]);
}

using ReferenceCdromDeathTest = ReferenceCdrom;

TEST_F(ReferenceCdromDeathTest, QualificationRefusals) {
    const std::vector<uint32_t> zeros(16, 0);
    EXPECT_EXIT(
        {
            start_clock(zeros);
            command(0x01);
            reg(2, 0, 0x00);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source argument after command write is unqualified");
    EXPECT_EXIT(
        {
            start_clock(zeros);
            for (int i = 0; i < 17; ++i) reg(2, 0, 0x00);
            reg(1, 0, 0x01);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Invalid source clock argument count");
    EXPECT_EXIT(
        {
            start_clock(zeros);
            command(0x03);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source clock CDDA Play seek is not qualified");
    EXPECT_EXIT(
        {
            start_clock({0});
            command(0x01);
            until_flag();
            ack();
            command(0x01);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source clock random tape exhausted at word 1");
    EXPECT_EXIT(
        {
            start_clock(zeros);
            command(0x0A);
            until_flag();
            ack();
            command(0x06);
            until_flag();
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source command during drive reset is unqualified");
}

}  // namespace

namespace {

Bytes save_section() {
    Bytes section(cdrom_snapshot_bytes());
    EXPECT_EQ(cdrom_snapshot_write(section.data()), 1);
    return section;
}

TEST_F(ReferenceCdrom, StateTailCarriesTheCursorAcrossATapeExtension) {
    const std::vector<uint32_t> words = mkdisc::pattern_words(2000, 11);
    const std::string first = tape_of("s1000.rng", {words.begin(), words.begin() + 1000});
    const std::string longer = tape_of("s2000.rng", words);
    testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE", first.c_str());
    cdrom_init(discs().raw.c_str());
    for (int i = 0; i < 600; ++i) cdrom::source_clock_random(0xFFFFFFFFu);
    const uint64_t saved_at = psx_cycle_count;
    const Bytes section = save_section();
    EXPECT_GT(section.size(), 23832u);
    command(0x01);
    const uint64_t straight = until_flag();

    testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", longer.c_str());
    cdrom_init(discs().raw.c_str());
    testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", nullptr);
    EXPECT_EQ(cdrom::source_clock_tape().count, 2000u);
    psx_cycle_count = saved_at;
    ASSERT_EQ(cdrom_snapshot_read(section.data(), uint32_t(section.size())), 1);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 600u);
    EXPECT_EQ(cdrom::source_clock_calls(), 600u);
    command(0x01);
    EXPECT_EQ(until_flag(), straight);
    EXPECT_EQ(cdrom::source_clock_tape().cursor, 601u);

    // Another drive model, or a tape with other words, refuses the state.
    testsupport::set_switch("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0");
    cdrom_init(discs().raw.c_str());
    testsupport::set_switch("PSX_CD_DRIVE_MODEL", nullptr);
    EXPECT_EQ(cdrom_snapshot_validate(section.data(), uint32_t(section.size())), 0);
    std::vector<uint32_t> other(words.begin(), words.begin() + 1000);
    other[10] ^= 1;
    testsupport::set_switch("PSX_CD_SOURCE_CLOCK_TAPE", tape_of("sother.rng", other).c_str());
    cdrom_init(discs().raw.c_str());
    EXPECT_EQ(cdrom_snapshot_validate(section.data(), uint32_t(section.size())), 0);
    // The main part alone is refused while the switches ask for a tail.
    EXPECT_EQ(cdrom_snapshot_validate(section.data(), 23832), 0);
}

TEST_F(ReferenceCdrom, OnlyTheExplicitSeekModelWritesNoTail) {
    for (const char* v : {"PSX_CD_TOC_SEEK_MODEL", "PSX_CD_READ_START_MODEL"}) testsupport::set_switch(v, nullptr);
    cdrom_init(discs().raw.c_str());
    EXPECT_EQ(cdrom_snapshot_bytes(), 23832u);
    testsupport::set_switch("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2");
    cdrom_init(discs().raw.c_str());
    const Bytes section = save_section();
    ASSERT_EQ(section.size(), 23832u + 61u);  // the common part and the two lid-notice bytes
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(section.data()) + 23832, 4), "SCD2");
    EXPECT_EQ(cdrom_snapshot_validate(section.data(), uint32_t(section.size())), 1);
    Bytes bad = section;
    bad[23832 + 8] = 2;  // the paused mark is 0 or 1
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
    bad = section;
    bad.push_back(0);
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
}

TEST_F(ReferenceCdrom, CddaReportTensIsADigitOrNone) {
    testsupport::set_switch("PSX_CD_CDDA_MODEL", "octoshock-2.3");
    start_clock(std::vector<uint32_t>(8, 0));
    testsupport::set_switch("PSX_CD_CDDA_MODEL", nullptr);
    const Bytes section = save_section();
    // The tens sit after the common part (59 bytes), the clock block (76) and six CD-DA words.
    const size_t at = 23832 + 59 + 76 + 24;
    for (const auto& [tens, ok] : {std::pair<uint8_t, int>{15, 1}, {16, 0}, {255, 1}, {254, 0}}) {
        Bytes b = section;
        b[at] = tens;
        EXPECT_EQ(cdrom_snapshot_validate(b.data(), uint32_t(b.size())), ok) << int(tens);
    }
}

}  // namespace

namespace {

// The command records name the clock, the tape's cursor and the draws so far.
TEST_F(ReferenceCdrom, CommandRecordsCountTheDraws) {
    start_clock({0xFFFFFFFFu, 5, 6, 7, 8});
    cdrom_debug_clear_command_history();
    command(0x01);  // the first word is skipped: two words, one draw
    until_flag();
    ack();
    const CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 2u);
    EXPECT_EQ(ring[0].kind, 'Q');
    EXPECT_EQ(ring[1].kind, 'C');
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ring[i].source_clock, 1);
        EXPECT_EQ(ring[i].random_cursor, 2u);
        EXPECT_EQ(ring[i].random_calls, 1u);
        EXPECT_EQ(ring[i].source_cdda_play.recorded, 0);
    }
}

// The read-start line prints once the switch is on; the switch is read at the first read start,
// so the case runs in a fresh process.
TEST_F(ReferenceCdromDeathTest, ReadStartLine) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_RB_CD_BISECT", "1");
            start_clock(std::vector<uint32_t>(16, 0));
            psx_cycle_count = 1000;
            run(0x02, msf(100));
            until_flag();
            ack();
            command(0x06);
            until_flag();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3),
        // First sector: the pipeline's 1,354,752 plus the seek from a paused LBA 0, 20,000 + 2,475,904;
        // the read's first response is already up.
        "kestrivel: rb cd-bisect ReadN-arm cyc=[0-9]+ csv=0 rd0=3850656 mode=00 div=1 cmd=06 lba=100 "
        "seek=00:03:25 irq_f=03 present_d=0\n");
}

}  // namespace

namespace {

// The reference tray: the drive takes the opening up at its next register access and raises the lid
// interrupt only when it was busy (0x16) or owed a second response (0x14).
TEST_F(ReferenceCdrom, TrayNoticeAnswersByWhatTheDriveWasDoing) {
    struct Case {
        const char* name;
        int stop_steps;  // 0: paused as after start-up; 1: Stop's second response owed; 2: Stop done
        Bytes want;
    } cases[] = {
        {"paused", 0, {0x16, 0x08}},
        {"second response owed", 1, {0x14, 0x08}},
        {"idle", 2, {}},
    };
    testsupport::set_switch("PSX_CD_TRAY_MODEL", "octoshock-2.10");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_clock(std::vector<uint32_t>(64, 0), "octoshock-2.7");
        if (c.stop_steps) {
            command(0x08);
            until_flag();
            response();
            ack();
        }
        if (c.stop_steps == 2) {
            until_flag();
            response();
            ack();
        }
        advance(4000);
        debug_force_cd_reinsert();
        until_flag();
        EXPECT_EQ(response(), c.want);
        EXPECT_EQ(flag(), c.want.empty() ? 0 : 5);
        ack();
        EXPECT_EQ(cdrom::cdrom_ctl().stat_reg, 0x10);
    }
    testsupport::set_switch("PSX_CD_TRAY_MODEL", nullptr);
}

}  // namespace

namespace {

// Getstat under the cold-status model: the drive starts at 0x12 after mounting and the shell-open
// bit goes once it was reported.
TEST_F(ReferenceCdrom, ColdStatusGetstat) {
    testsupport::set_switch("PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2");
    cdrom_init(discs().raw.c_str());
    testsupport::set_switch("PSX_CD_COLD_STATUS_MODEL", nullptr);
    EXPECT_EQ(cdrom::cdrom_ctl().stat_reg, 0x12);
    EXPECT_EQ(run(0x01), Bytes{0x12});
    EXPECT_EQ(run(0x01), Bytes{0x02});
}

}  // namespace

namespace {

// Under a reference lid model Stop is refused while a closed lid's spin-up runs.
TEST_F(ReferenceCdrom, StopDuringTheSpinUpIsAnError) {
    start_clock(std::vector<uint32_t>(16, 0), "octoshock-2.7");
    cdrom::cdrom_ctl().s_lid.due = psx_cycle_count + 33868800;  // as a lid close under the model leaves it
    command(0x08);
    until_flag();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x03, 0x80}));
    ack();
    cdrom::cdrom_ctl().s_lid.due = 0;
    command(0x08);
    until_flag();
    EXPECT_EQ(flag(), 3);
}

}  // namespace

namespace {

// The lid models of the reference drives: the status the opening shows, the lid interrupt (none
// under "octoshock-2.7"), a scheduled second response kept only by "octoshock-2.6.2", the second of
// spin-up after the lid closes and the commands refused during it.
TEST_F(ReferenceCdrom, LidModelsOfTheReferenceDrives) {
    struct Case {
        const char* drive;
        Bytes tray_irq;          // the lid interrupt of a route tray-open with the motor on
        uint8_t after_irq;       // the status once it was presented
        uint8_t lid_cycle_byte;  // first byte of the lid interrupt of a disc change
        bool keeps_second;       // a scheduled second response outlives the tray-open
        bool refuses_read;       // ReadN during the spin-up is an error
    } cases[] = {
        {"octoshock-2.6.2", {0x16, 0x08}, 0x16, 0x14, true, false},
        {"octoshock-2.4.2", {0x16, 0x08}, 0x10, 0x14, false, true},
        {"octoshock-2.7", {}, 0x10, 0x10, false, true},
    };
    const std::vector<uint32_t> zeros(256, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        start_clock(zeros, c.drive);
        advance(4000);
        ASSERT_EQ(cdrom_route_apply_event(2, nullptr, nullptr, 0), 1);
        until_flag();
        EXPECT_EQ(response(), c.tray_irq);
        EXPECT_EQ(flag(), c.tray_irq.empty() ? 0 : 5);
        ack();
        EXPECT_EQ(cdrom::cdrom_ctl().stat_reg, c.after_irq);
        EXPECT_EQ(cdrom::cdrom_ctl().s_lid.due, cdrom::kLidNever);

        // Closing starts the spin-up: motor off until it ends.
        advance(4000);
        ASSERT_EQ(cdrom_route_apply_event(3, nullptr, nullptr, 0), 1);
        EXPECT_EQ(cdrom::cdrom_ctl().stat_reg, 0x10);
        EXPECT_EQ(cdrom::cdrom_ctl().s_lid.due, psx_cycle_count + cdrom::kReferenceSpinUp);
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), uint32_t(cdrom::kReferenceSpinUp)) << "the spin-up's end is served";
        command(0x06);
        until_flag();
        EXPECT_EQ(flag(), c.refuses_read ? 5 : 3);
        EXPECT_EQ(response(), c.refuses_read ? (Bytes{0x11, 0x80}) : (Bytes{0x10}));
        ack();
        advance(cdrom::kReferenceSpinUp);
        EXPECT_EQ(cdrom::cdrom_ctl().s_lid.due, 0u);
        EXPECT_EQ(cdrom::cdrom_ctl().stat_reg & 0x02, 0x02) << "the motor turns again";
        EXPECT_EQ(cdrom::cdrom_ctl().src.head_valid, 0);

        // A disc change: the lid interrupt, then the lid closes into the spin-up.
        start_clock(zeros, c.drive);
        advance(4000);
        debug_force_cd_reinsert();
        until_flag();
        const Bytes lid = response();
        ASSERT_EQ(lid.size(), 2u);
        EXPECT_EQ(lid[0], c.lid_cycle_byte);
        ack();
        advance(cdrom::kLidOpenCycles);
        EXPECT_EQ(cdrom::cdrom_ctl().s_lid.open, 0);
        EXPECT_EQ(cdrom::cdrom_ctl().stat_reg, 0x10);
        EXPECT_EQ(cdrom::cdrom_ctl().s_lid.due, psx_cycle_count + cdrom::kReferenceSpinUp);

        // A tray-open while Pause owes its second response.
        start_clock(zeros, c.drive);
        command(0x09);
        until_flag();
        response();
        ack();
        ASSERT_EQ(cdrom::cdrom_ctl().pending.active, 1);
        ASSERT_EQ(cdrom_route_apply_event(2, nullptr, nullptr, 0), 1);
        EXPECT_EQ(cdrom::cdrom_ctl().pending.active, c.keeps_second ? 1 : 0);
    }
}

// The switch word of the state tail names the lid model, so a state of one drive does not load
// under another.
TEST_F(ReferenceCdrom, SwitchWordNamesTheLidModel) {
    const std::vector<uint32_t> zeros(16, 0);
    const struct {
        const char* drive;
        uint32_t bits;
    } cases[] = {{"nymashock-1.29.0", 0},
                 {"octoshock-2.6.2", 1u << 11},
                 {"octoshock-2.4.2", 1u << 12},
                 {"octoshock-2.7", 1u << 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        start_clock(zeros, c.drive);
        EXPECT_EQ(cdrom::source_snapshot_flags() & (7u << 11), c.bits);
    }
}

// The reference data FIFO: a request loads the delivered sector in its slot layout, the bytes leave
// little-endian with a short tail filled with zeros, and status bit 6 follows the FIFO.
TEST_F(ReferenceCdrom, DataFifoLoadsTheDeliveredSector) {
    struct Case {
        const char* name;
        bool cooked;
        uint8_t mode;
        size_t size;
    } cases[] = {
        {"raw, whole sector", false, 0x20, 2340},
        {"raw, user data", false, 0x00, 2048},
        {"cooked, whole sector", true, 0x20, 2060},
    };
    testsupport::set_switch("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    const int lba = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_fake_reset();
        cdrom_init(c.cooked ? discs().cooked.c_str() : discs().raw.c_str());
        read_first_sector(lba, c.mode);
        ack();
        EXPECT_FALSE(status() & 0x40) << "nothing before the request";
        EXPECT_EQ(cdrom_dma_ready(), 0);
        reg(3, 0, 0x80);
        EXPECT_TRUE(status() & 0x40);
        Bytes got;
        while (cdrom_dma_ready()) {
            const uint32_t w = cdrom_dma_read_padded();
            for (int b = 0; b < 4; ++b) got.push_back(uint8_t(w >> (8 * b)));
        }
        const Bytes want = !c.mode     ? cdrom_discs::user_data(lba)
                           : !c.cooked ? raw_slice(lba, 12, 2340)
                                       : cdrom_discs::cooked_whole_sector(lba);
        EXPECT_EQ(got, want);
        EXPECT_FALSE(status() & 0x40);
        EXPECT_EQ(cdrom_dma_read_padded(), 0u) << "an empty FIFO reads zeros";

        // Without a waiting sector a request loads the last sector and zeros up to 4,096 bytes.
        reg(3, 0, 0x00);
        reg(3, 0, 0x80);
        const Bytes again = read_data(4096);
        EXPECT_EQ(Bytes(again.begin(), again.begin() + long(want.size())), want);
        EXPECT_EQ(again[4095], 0);
        EXPECT_FALSE(status() & 0x40);
    }
    // Bit 6 without bit 7 skips a word; a request while the FIFO holds bytes changes nothing.
    cdrom_init(discs().raw.c_str());
    read_first_sector(lba, 0);
    ack();
    reg(3, 0, 0x80);
    reg(3, 0, 0x40);
    reg(3, 0, 0x80);
    const Bytes want = cdrom_discs::user_data(lba);
    EXPECT_EQ(read_data(4), Bytes(want.begin() + 4, want.begin() + 8));
    reg(3, 0, 0x00);
    EXPECT_FALSE(status() & 0x40) << "bits 7 and 6 clear empty it";
    testsupport::set_switch("PSX_CD_DMA_MODEL", nullptr);
}

}  // namespace

namespace {

// The reference data FIFO travels in the state tail: a state saved halfway through a sector gives
// the rest of it after loading; a read index past the end is refused.
TEST_F(ReferenceCdrom, StateTailCarriesTheDataFifo) {
    testsupport::set_switch("PSX_CD_DMA_MODEL", "octoshock-2.2.2");
    cdrom_init(discs().raw.c_str());
    read_first_sector(17, 0);
    ack();
    reg(3, 0, 0x80);
    const Bytes want = cdrom_discs::user_data(17);
    EXPECT_EQ(read_data(1000), Bytes(want.begin(), want.begin() + 1000));
    const Bytes section = save_section();
    // The common part (59 bytes), the two lid-notice bytes, then the FIFO block.
    ASSERT_EQ(section.size(), 23832u + 61u + 4096u + 8u + 2340u + 4u);
    cdrom_init(discs().raw.c_str());
    EXPECT_FALSE(status() & 0x40);
    ASSERT_EQ(cdrom_snapshot_read(section.data(), uint32_t(section.size())), 1);
    EXPECT_TRUE(status() & 0x40);
    EXPECT_EQ(read_data(1048), Bytes(want.begin() + 1000, want.end()));
    EXPECT_FALSE(status() & 0x40);

    Bytes bad = section;
    const size_t rd = 23832 + 61 + 4096;
    bad[rd] = 0xFF;
    bad[rd + 1] = 0x0F;  // 4,095, past the end of 2,048
    EXPECT_EQ(cdrom_snapshot_validate(bad.data(), uint32_t(bad.size())), 0);
    // Without the model the tail has another switch word.
    testsupport::set_switch("PSX_CD_DMA_MODEL", nullptr);
    cdrom_init(discs().raw.c_str());
    EXPECT_EQ(cdrom_snapshot_validate(section.data(), uint32_t(section.size())), 0);
}

}  // namespace
