// A guest program reads sectors from a fixture disc through the real bus, interrupt controller,
// DMA channel 3 and CPU interpreter; its checksums are compared with the image bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/guest_runner.h"
#include "psx/interrupts.h"
#include "psx/spu.h"
#include "tests/runtime/cdrom/cdrom_console_ranges.h"
#include "tests/runtime/cdrom/cdrom_discs.h"
#include "tests/runtime/cdrom/cdrom_xa.h"
#include "tests/support/switch_env.h"
#include "tools/mkdisc.h"

namespace {

using cdrom_discs::Bytes;

// Rolling hash over little-endian words, modulo 2^32. Word order counts: the words 1, 2 give 1 *
// 31 + 2 = 33, while 2, 1 give 63. The expected values hold only if the guest programs compute the
// same formula.
uint32_t checksum(const Bytes& bytes) {
    uint32_t sum = 0;
    // Bytes after the last full word are ignored: 10 bytes hash as two words. Adding on the left
    // side keeps the bound right for inputs shorter than four bytes, where size() - 4 would wrap.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        sum = sum * 31u + (uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                           uint32_t(bytes[i + 3]) << 24);
    return sum;
}

// `first` is the first of the eight user-data sectors the guest reads.
void run_on(const std::filesystem::path& disc, const Bytes& whole_sector, const char* guest = "cdrom_read",
            int first = 20) {
    // A failed ASSERT returns from this helper, not from the test that called it. Callers that set
    // switches before run_on therefore still reach the lines that unset them.
    ASSERT_TRUE(cdrom_discs::get().ok);
    // options keeps a bare pointer into this string, so the string has to live until psx_run_exe
    // returns.
    const std::string disc_text = disc.string();
    PsxRunOptions options;
    options.disc_path = disc_text.c_str();
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe(guest).string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    ASSERT_EQ(r.mailbox_count, 6u);

    // The guest's sum runs on across sector borders, so the eight sectors are joined into 16,384
    // bytes and hashed once. Eight separate sums added together would give another value.
    Bytes user;
    for (int lba = first; lba < first + 8; ++lba) {
        const Bytes s = cdrom_discs::user_data(lba);
        user.insert(user.end(), s.begin(), s.end());
    }
    EXPECT_EQ(r.results[0], checksum(user)) << "eight user-data sectors";
    EXPECT_EQ(r.results[1], 512u);
    EXPECT_EQ(r.results[2], 1u) << "the handler took the first INT1";
    EXPECT_EQ(r.results[3], 0u) << "unexpected interrupt types";
    EXPECT_EQ(r.results[4], checksum(whole_sector));
    // The expected length follows the image type: a raw slice of 2,340 bytes is 585 words, a
    // cooked whole sector of 2,060 bytes is 515.
    EXPECT_EQ(r.results[5], whole_sector.size() / 4);
}

// Offset 12 skips the sync pattern, leaving 2352 - 12 = 2,340 bytes from the header on. For LBA 40
// that is file bytes 94,092 up to, but not including, 96,432, where sector 41 begins.
TEST(CdromGuest, RawMode2Disc) { run_on(cdrom_discs::get().raw, cdrom_discs::raw_slice(40, 12, 2340)); }

// A DMA of 585 words from a 2,048-byte sector repeats the sector's byte 0x7F8 for the 73 words past
// its end instead of taking the next sector, which then comes with its own INT1.
TEST(CdromGuest, DmaPastTheSectorRepeatsItsLastBytes) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    const std::string disc = cdrom_discs::get().raw.string();
    PsxRunOptions options;
    options.disc_path = disc.c_str();
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("cdrom_dma_over").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 7u);
    // The sector holds 2048 / 4 = 512 words, so a transfer of 585 words runs 585 - 512 = 73 words
    // past it.
    const Bytes sector = cdrom_discs::user_data(20);
    EXPECT_EQ(r.results[0], 585u);
    EXPECT_EQ(r.results[1], checksum(sector));
    EXPECT_EQ(r.results[2], 73u) << "every word past the end";
    // Multiplying by 0x01010101 copies the byte into all four places of the word: 0x5A becomes
    // 0x5A5A5A5A.
    EXPECT_EQ(r.results[3], sector[0x7F8] * 0x01010101u);
    EXPECT_EQ(r.results[4], 1u) << "the next sector's INT1";
    // The full checksum of sector 21 shows that the overlong transfer took nothing from the
    // following sector.
    EXPECT_EQ(r.results[5], checksum(cdrom_discs::user_data(21)));
    EXPECT_EQ(r.results[6], 0u) << "protocol errors";
}

// The reference drive model with its random tape reads the same bytes, only later, and says
// nothing about models it lacks.
TEST(CdromGuest, ReferenceClockReadsTheSameBytes) {
    // The process id in the name keeps test binaries that run at the same time from writing to
    // each other's tape.
    const std::filesystem::path tape = std::filesystem::temp_directory_path() / ("cdrom_guest_" + std::to_string(::getpid()) + ".rng");
    std::string error;
    ASSERT_TRUE(mkdisc::write_cd_random_tape(mkdisc::pattern_words(4096, 5), tape.string(), error)) << error;
    // The last entry borrows its text from `tape`, so that path must stay alive and unchanged
    // while the table is in use.
    const char* const vars[][2] = {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
                                   {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
                                   {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
                                   {"PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str()}};
    for (const auto& v : vars) testsupport::set_switch(v[0], v[1]);
    ::testing::internal::CaptureStderr();
    run_on(cdrom_discs::get().raw, cdrom_discs::raw_slice(40, 12, 2340));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The switches are unset before the final check and whatever run_on found, so that later tests
    // in this process do not run under the reference models.
    for (const auto& v : vars) testsupport::set_switch(v[0], nullptr);
    std::filesystem::remove(tape);
    EXPECT_EQ(said.find("not available"), std::string::npos) << said;
}

// Under a route, the reference DMA model with the reference data FIFO moves the same bytes.
TEST(CdromGuest, ReferenceDataFifoReadsTheSameBytes) {
    const char* const vars[][2] = {{"PSX_INPUT_ROUTE_FILE", "route.psxrt"}, {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}};
    for (const auto& v : vars) testsupport::set_switch(v[0], v[1]);
    ::testing::internal::CaptureStderr();
    // This guest starts at LBA 16: the user data of sectors 16 to 23 is compared, and sector 16 is
    // also the one expected as a whole sector.
    run_on(cdrom_discs::get().raw, cdrom_discs::raw_slice(16, 12, 2340), "cdrom_read_blocks", 16);
    const std::string said = ::testing::internal::GetCapturedStderr();
    for (const auto& v : vars) testsupport::set_switch(v[0], nullptr);
    EXPECT_EQ(said.find("not available"), std::string::npos) << said;
}

// The reference CD-DA model under auto-pause: crossing from track 2 into track 3 reaches the guest as
// data end with the playing bit still set; the lead-out after track 3 without it.
TEST(CdromGuest, ReferenceCddaTrackEndAndLeadOut) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cdrom_guest_cdda_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    mkdisc::DiscSpec spec;
    // The data file takes up track 1, which makes the two audio entries below it tracks 2 and 3,
    // the ones whose ends the guest reports.
    spec.files.push_back({"A.BIN", Bytes(2048, 1)});
    spec.audio.push_back({mkdisc::pattern_pcm(40, 1), 0, 0, 0});
    spec.audio.push_back({mkdisc::pattern_pcm(30, 2), 0, 0, 0});
    std::string error;
    // Both strings are named variables because the switch table and options.disc_path hold
    // pointers into them until the run is over.
    const std::string cue = (dir / "cdda.cue").string(), tape = (dir / "t.rng").string();
    ASSERT_TRUE(mkdisc::write_disc(spec, cue, error)) << error;
    ASSERT_TRUE(mkdisc::write_cd_random_tape(mkdisc::pattern_words(4096, 3), tape, error)) << error;
    const char* const vars[][2] = {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
                                   {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
                                   {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
                                   {"PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str()},
                                   {"PSX_CD_CDDA_MODEL", "octoshock-2.3"}};
    for (const auto& v : vars) testsupport::set_switch(v[0], v[1]);
    PsxRunOptions options;
    options.disc_path = cue.c_str();
    PsxRunResult r;
    // The outcome is stored instead of asserted here. An ASSERT on this line would leave the test
    // before the switches are unset and the folder is removed.
    const bool ran = psx_run_exe(testsupport::guest_exe("cdrom_cdda_end").string(), &r, error, options);
    for (const auto& v : vars) testsupport::set_switch(v[0], nullptr);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(ran) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 4u);
    // The mask leaves just the playing bit, so a stat of 0x82 and one of 0x80 both pass, whatever
    // the motor bit says.
    EXPECT_EQ(r.results[0] & 0x80, 0x80u) << "track 2 into track 3";
    EXPECT_EQ(r.results[1] & 0x80, 0x00u) << "the lead-out";
    EXPECT_GE(r.results[2], 3u) << "reports during the first play";
    EXPECT_EQ(r.results[3], 0u) << "protocol errors";
}

// The expected sector is a 12-byte head and 2,048 bytes of user data. For LBA 40 the head is
// worked out from 40 + 150 = 190 = 2 * 75 + 40, giving 00 02 40 in BCD, then mode 2 and eight zero
// bytes.
TEST(CdromGuest, CookedDiscWholeSectorIs2060Bytes) {
    run_on(cdrom_discs::get().cooked, cdrom_discs::cooked_whole_sector(40));
}

// The movie disc: LBAs 300..315 repeat [channel 0 audio, channel 1 audio, data, data]; channel 0
// is silence, channel 1 is not.
struct Movie {
    // Owns the folder that holds `path`; the file goes when this object is destroyed, so the
    // object must outlast every run that mounts it.
    testsupport::TempDir dir;
    std::string path;
    std::vector<Bytes> ch1;  // channel 1 sectors in stream order
};

const Movie& movie() {
    static Movie* m = [] {
        static Movie built;  // removed with its folder when the test binary ends
        auto* x = &built;
        // A copy, so the shared raw image keeps its own sectors at 300 to 315.
        Bytes bytes = cdrom_discs::get().raw_bytes;
        for (int i = 0; i < 16; ++i) {
            const int lba = 300 + i;
            // Positions 2 and 3 of each group of four keep the fixture's data, so user_data still
            // gives the right bytes for them. The sectors replaced are 300, 301, 304, 305, 308,
            // 309, 312 and 313.
            if (i % 4 > 1) continue;
            const uint8_t ch = uint8_t(i % 4);
            const Bytes z = ch == 0 ? cdrom_xa::xa_sector(lba, 1, 0, 0x64, 0x01, {0x00}, 0, true)
                                    : cdrom_xa::xa_sector(lba, 1, 1, 0x64, 0x01, {0x03, 0x12, 0x21}, uint32_t(i));
            std::copy(z.begin(), z.end(), bytes.begin() + lba * 2352);
            // Kept in rising LBA order (301, 305, 309, 313), the order in which the drive streams
            // them and the decoder below has to take them.
            if (ch == 1) x->ch1.push_back(z);
        }
        x->path = (x->dir / "movie.bin").string();
        testsupport::write_file(x->path, bytes);
        return x;
    }();
    return *m;
}

uint32_t sector_sum(int lba) { return checksum(cdrom_discs::user_data(lba)); }

TEST(CdromGuest, XaMovieStreamThenRosterDiscSwap) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    // The roster holds the movie disc and the raw disc; the second program starts with the drive
    // swapping over to the raw one.
    static std::string movie_path, raw;
    // The prepare lambdas capture nothing, so the paths they use have to be static.
    movie_path = movie().path;
    raw = cdrom_discs::get().raw.string();
    PsxRunOptions options;
    options.disc_path = movie_path.c_str();
    options.prepare = [] {
        const char* roster[2] = {movie_path.c_str(), raw.c_str()};
        cdrom_disc_roster_set(roster, 2, 1);
    };

    AudioTraceStats before{};
    // The audio counters may already hold counts from earlier runs in this process, so the test
    // compares the growth between two readings, not the totals.
    audio_trace_get_stats(&before);
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("cdrom_xa").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 5u);
    Bytes data;  // the guest's checksum chains across the data sectors
    // Visits the data positions alone: from 2 it steps by 1, from 3 by 3, giving 2, 3, 6, 7, 10,
    // 11, 14, 15 and ending at 18. These are the eight sectors that each pass has to count.
    for (int i = 2; i < 16; i += (i % 4 == 2) ? 1 : 3) {
        const Bytes s = cdrom_discs::user_data(300 + i);
        data.insert(data.end(), s.begin(), s.end());
    }
    const uint32_t chained = checksum(data);
    EXPECT_EQ(r.results[0], chained) << "channel 0 pass: data sectors only";
    EXPECT_EQ(r.results[1], 8u);
    EXPECT_EQ(r.results[2], chained) << "channel 1 pass";
    EXPECT_EQ(r.results[3], 8u);
    EXPECT_EQ(r.results[4], 0u) << "protocol errors";

    AudioTraceStats after{};
    audio_trace_get_stats(&after);
    // A 4-bit stereo sector at 37,800 Hz decodes to 2,016 frames, and 2,016 * 44,100 / 37,800 =
    // 2,352 at the output rate. Two passes of four sectors make 18,816 frames; letting both
    // channels through would double that.
    EXPECT_EQ(after.frames[1] - before.frames[1], 2u * 4 * 2352) << "four sectors of the selected channel per pass";
    // One decoder takes all four sectors, because ADPCM prediction carries the last samples over
    // from sector to sector. A fresh decoder for each sector would start from different history.
    cdrom_xa::Decoder golden;
    uint64_t nonzero = 0;
    for (const Bytes& s : movie().ch1) {
        const auto out = cdrom_xa::resample(golden.decode(s, true), 37800);
        // Samples alternate left and right, so k steps by frame, and a frame counts once if either
        // side is not zero: (0, 5) adds 1, (0, 0) adds nothing.
        for (size_t k = 0; k < out.size(); k += 2) nonzero += (out[k] || out[k + 1]) ? 1 : 0;
    }
    // Without this check a silent reference would let the next comparison pass as 0 equals 0.
    ASSERT_GT(nonzero, 0u);
    EXPECT_EQ(after.nonzero[1] - before.nonzero[1], nonzero) << "only channel 1 carries sound";

    options.prepare = [] {
        const char* roster[2] = {movie_path.c_str(), raw.c_str()};
        cdrom_disc_roster_set(roster, 2, 1);
        // Selecting slot 2 before the guest starts means the program begins with the lid cycle
        // under way. A failed ASSERT leaves just this lambda, and the guest still runs.
        ASSERT_EQ(cdrom_disc_select(2), 1);
    };
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("cdrom_swap").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 8u);
    EXPECT_EQ(r.results[0], 5u) << "lid interrupt";
    EXPECT_EQ(r.results[1], 0x01u) << "the console's opening stat";
    EXPECT_EQ(r.results[2], 0x08u);
    EXPECT_GT(r.results[3], 0u) << "GetStat while the lid is open";
    EXPECT_EQ(r.results[4], 0x00u) << "closed, the motor not yet on";
    EXPECT_EQ(r.results[5], 0x02u) << "spun up";
    EXPECT_EQ(r.results[6], sector_sum(300)) << "the swapped-in disc has data at 300";
    EXPECT_EQ(r.results[7], 0u);
}

}  // namespace

namespace console_timing {

// Runs a program with PSX_CONSOLE_TIMING on (or off); the switch is unset again afterwards.
PsxRunResult run_console(const char* program, const std::filesystem::path& disc, bool swap_first, bool console = true) {
    // The switch is written in both cases, so a run with console timing off does not depend on
    // what the environment holds.
    testsupport::set_switch("PSX_CONSOLE_TIMING", console ? "1" : "0");
    static std::string disc_text, other;
    // Assigned on every call, not in the static declaration, whose initialiser would run once and
    // leave later calls with the first disc.
    disc_text = disc.string();
    other = cdrom_discs::get().cooked.string();
    PsxRunOptions options;
    options.disc_path = disc_text.c_str();
    if (swap_first)
        options.prepare = [] {
            const char* roster[2] = {disc_text.c_str(), other.c_str()};
            cdrom_disc_roster_set(roster, 2, 1);
            cdrom_disc_select(2);
        };
    PsxRunResult r;
    std::string error;
    // Held back until the switch is unset. The check after it is an EXPECT because ASSERT cannot
    // be used in a function that returns a value; callers test r.failed themselves.
    const bool ran = psx_run_exe(testsupport::guest_exe(program).string(), &r, error, options);
    testsupport::set_switch("PSX_CONSOLE_TIMING", nullptr);
    EXPECT_TRUE(ran) << error;
    return r;
}

// The console's figures, measured by public test programs on the hardware.
TEST(CdromConsoleTiming, CommandLatenciesFallInTheConsolesRanges) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    const PsxRunResult r = run_console("cdrom_latency", cdrom_discs::get().raw, false);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 12u);
    const auto& table = cdrom_console::kLatencies;
    // Each table row names the result slot it covers, so rows and slots need not be in the same
    // order. Both bounds are inclusive, and the measured value is printed even when it passes.
    for (const cdrom_console::Range& row : table) {
        const uint32_t v = r.results[row.result];
        std::printf("cdrom console timing: %s: %u cycles\n", row.what, v);
        EXPECT_GE(v, row.low) << row.what;
        EXPECT_LE(v, row.high) << row.what;
    }
    EXPECT_EQ(r.results[9], 1u) << "the busy bit shows right after a command write";
    EXPECT_EQ(r.results[10], 0u) << "protocol errors";
}

// The lid's statuses are no timing: the console's are the default.
TEST(CdromGuest, LidCycleReportsTheMotorStoppingAndSpinningUp) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    const PsxRunResult r = run_console("cdrom_lid", cdrom_discs::get().raw, true, false);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 13u);
    EXPECT_EQ(r.results[0], 5u) << "the opening is an error interrupt";
    EXPECT_EQ(r.results[1], 0x01u) << "with stat 0x01";
    // 0x12 is the shell bit 0x10 with the motor bit 0x02; the next GetStat has lost the motor bit
    // and leaves 0x10.
    EXPECT_EQ(r.results[3], 0x12u) << "first GetStat while open: shell open, motor still on";
    EXPECT_EQ(r.results[4], 0x10u) << "then the motor is off";
    EXPECT_GT(r.results[5], 2u) << "the lid stays open a while";
    EXPECT_EQ(r.results[6], 0x00u) << "closed: neither the shell bit nor the error bit nor the motor";
    EXPECT_GT(r.results[7], 0u) << "GetStats before the motor is on again";
    EXPECT_EQ(r.results[8], 0x02u);
    EXPECT_EQ(r.results[9], 0u) << "protocol errors";
    // Three bytes packed into one word: interrupt type, stat, error code. 0x051180 reads as INT5,
    // stat 0x11 (shell bit 0x10 and error bit 0x01) and 0x80; in 0x031000 further down the last
    // byte is zero.
    EXPECT_EQ(r.results[10], 0x051180u) << "Setloc with the lid open: INT5, stat 0x11, no disc (0x80)";
    EXPECT_EQ(r.results[11], 0x051180u) << "GetlocP too";
    EXPECT_EQ(r.results[12], 0x031000u) << "Setmode needs no disc: INT3 with the shell bit";
}

}  // namespace console_timing

namespace console_timing {

// Nor are the head's positions.
TEST(CdromGuest, HeadPositionsAsTheConsoleReportsThem) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    const PsxRunResult r = run_console("cdrom_positions", cdrom_discs::get().raw, false, false);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 14u);
    // 00:01:72 is 1 * 75 + 72 = 147 sectors from the start of the disc's time count. LBA 0 lies at
    // 150, so the head rests at LBA -3, inside the pregap.
    EXPECT_EQ(r.results[0], 0x000172u) << "after Init: index 00, absolute 00:01:72";
    // The target is LBA 16: 16 + 150 = 166 = 2 * 75 + 16, hence 00:02:16, with the mode in the
    // lowest byte.
    EXPECT_EQ(r.results[1], 0x00021602u) << "after SeekL GetlocL gives the target's header: 00:02:16, mode 2";
    EXPECT_EQ(r.results[2], 0x000074u) << "in the pregap: index 00, 00:00:74 left (00:00:00 on its last sector)";
    EXPECT_EQ(r.results[3], 5u) << "a seek past the end of the disc fails";
    EXPECT_EQ(r.results[4], 0u) << "protocol errors";
    // Interrupt type and stat in one value: 5, then 0x03, which is the error bit 0x01 with the
    // motor bit 0x02. In the 0x504 results below the motor bit is gone and the seek error bit 0x04
    // is set.
    EXPECT_EQ(r.results[5], 0x503u) << "GetlocL after the first Init fails: no header read since the disc spun up";
    EXPECT_EQ(r.results[6], 0x80u) << "its error code";
    EXPECT_EQ(r.results[7], 0x04u) << "the failed seek's error code";
    EXPECT_EQ(r.results[8], 0xAAu) << "in the lead-out GetlocP names track AA";
    EXPECT_EQ(r.results[9], 2u) << "a seek a few seconds into the lead-out succeeds";
    EXPECT_EQ(r.results[10], 0x04u) << "the failed seek stops the motor and keeps the seek error";
    EXPECT_EQ(r.results[11], 0x504u) << "GetlocL then fails";
    EXPECT_EQ(r.results[12], 0x504u) << "GetlocP then fails";
    EXPECT_EQ(r.results[13], 0x04u) << "and the motor stays off";
}

}  // namespace console_timing

// An XA stream loops at its end: Setloc and ReadS written back to back both run, on the runtime's
// own timing and on the console's.
TEST(CdromGuest, XaStreamLoopsWhenSetlocAndReadSComeBackToBack) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    static std::string movie_path;
    movie_path = movie().path;
    for (const char* console : {"0", "1"}) {
        SCOPED_TRACE(console[0] == '1' ? "console timing" : "own timing");
        testsupport::set_switch("PSX_CONSOLE_TIMING", console);
        PsxRunOptions options;
        options.disc_path = movie_path.c_str();
        PsxRunResult r;
        std::string error;
        const bool ran = psx_run_exe(testsupport::guest_exe("cdrom_xa_loop").string(), &r, error, options);
        // Unset straight after the run, before any ASSERT can leave the loop with the switch still
        // on.
        testsupport::set_switch("PSX_CONSOLE_TIMING", nullptr);
        ASSERT_TRUE(ran) << error;
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.mailbox_count, 4u);
        // The pass count is needed beside the equal sums: two passes that read nothing would also
        // agree with each other.
        EXPECT_EQ(r.results[2], 2u) << "both passes read all eight data sectors";
        EXPECT_EQ(r.results[1], r.results[0]) << "the second pass read the same sectors: the Setloc ran";
        EXPECT_EQ(r.results[3], 0u) << "protocol errors";
    }
}

// After a lid cycle whose interrupt nobody acknowledges, the scheduler keeps its long slices: the
// device service runs about as often per frame as without the lid cycle (it ran every cycle once,
// and the frame rate fell from 91 to 12 frames a second).
TEST(CdromGuest, UnacknowledgedLidInterruptKeepsTheSchedulersSlices) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    static std::string raw, cooked;
    raw = cdrom_discs::get().raw.string();
    cooked = cdrom_discs::get().cooked.string();
    uint64_t passes[2] = {0, 0};
    for (int lid = 0; lid < 2; ++lid) {
        PsxRunOptions options;
        options.disc_path = raw.c_str();
        // The unary plus turns the lambda into a plain function pointer, which gives both arms of
        // the conditional a common type with nullptr.
        options.prepare = lid ? +[] {
            const char* roster[2] = {raw.c_str(), cooked.c_str()};
            cdrom_disc_roster_set(roster, 2, 1);
            cdrom_disc_select(2);
        } : nullptr;
        PsxRunResult r;
        std::string error;
        const uint64_t before = g_psx_device_gen;
        ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("cdrom_lid_idle").string(), &r, error, options)) << error;
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.mailbox_count, 1u);
        // The generation counter runs on from run to run, so each run is measured by its growth.
        // Run 0, without the lid cycle, is the baseline for run 1.
        passes[lid] = g_psx_device_gen - before;
    }
    std::printf("device service passes over 120 frames: %llu without, %llu with a lid cycle\n",
                static_cast<unsigned long long>(passes[0]), static_cast<unsigned long long>(passes[1]));
    // Allows a tenth more passes plus 1,000: a baseline of 50,000 must stay below 56,000. The
    // fixed part leaves room for the lid cycle's own events when the baseline is small.
    EXPECT_LT(passes[1], passes[0] * 11 / 10 + 1000);
}
