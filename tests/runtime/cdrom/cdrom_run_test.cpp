// The real program with the console's CD-ROM timing (PSX_CONSOLE_TIMING=1): our programs boot from
// a fixture disc and measure the drive with root counter 2 and the busy bit; their results are
// read over the debug port and held to the console's figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console_lines.h"
#include "guest_mailbox_run.h"
#include "tests/runtime/cdrom/cdrom_console_ranges.h"
#include "tests/runtime/cdrom/cdrom_xa.h"
#include "tests/support/route_bytes.h"
#include "tools/mkdisc.h"

namespace {

constexpr const char* kConsole = "PSX_CONSOLE_TIMING=1";
constexpr const char* kOwn = "PSX_CONSOLE_TIMING=0";

TEST(CdromRun, ConsoleLatenciesFallInTheConsolesRanges) {
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_latency_hold", {kConsole}});
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 12u) << r.output;
    const auto& table = cdrom_console::kLatencies;
    for (const cdrom_console::Range& row : table) {
        const uint32_t v = r.results[row.result];
        std::printf("cdrom console timing, real program: %s: %u cycles\n", row.what, v);
        EXPECT_GE(v, row.low) << row.what;
        EXPECT_LE(v, row.high) << row.what;
    }
    EXPECT_EQ(r.results[9], 1u) << "the busy bit shows right after a command write";
    EXPECT_EQ(r.results[10], 0u) << "protocol errors";
}

// Each timing rule as a spread of samples: the firmware's main loop makes the answers jitter as
// the console's do, and the averages, the fastest and the drive's own times are the console's.
TEST(CdromRun, DriveTimingFollowsTheConsolesRules) {
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_timing_hold", {kConsole}});
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 42u) << r.output;
    for (const cdrom_console::Range& row : cdrom_console::kDriveRules) {
        const uint32_t v = r.results[row.result];
        std::printf("cdrom console timing, real program: %s: %u cycles\n", row.what, v);
        EXPECT_GE(v, row.low) << row.what;
        EXPECT_LE(v, row.high) << row.what;
    }
    EXPECT_GE(r.results[2] - r.results[0], 20000u) << "GetStat's answers spread over the firmware's pass";
    EXPECT_GT(r.results[25], r.results[22]) << "Pause settles later from double speed";
    EXPECT_EQ(r.results[35], 0u) << "protocol errors";
    // While the drive reads, the firmware takes a command up only at the ticks of its pass: each
    // answer lies on a step of whole ticks above the console's fastest (28,584..28,656, then
    // 33,896, 38,536..38,728, 43,728..43,880), not anywhere between.
    for (int i = 36; i < 42; ++i) {
        const uint32_t v = r.results[i];
        std::printf("cdrom console timing, real program: Pause answer while reading %d: %u cycles\n", i - 36, v);
        ASSERT_GE(v, 28300u);
        const uint32_t off = (v - 28300u) % cdrom_console::kReadTick;
        EXPECT_LE(off, 600u) << "Pause answer " << v << " falls between the firmware's ticks";
        EXPECT_LE(v, 28900u + 3 * cdrom_console::kReadTick) << "more than four ticks";
    }
}

// Reads and seeks as the console's drive times them: sectors come on the disc's clock, each late
// by its own lag, so the intervals jitter around the period as the console's do; a read start
// costs the head's move, its landing and the first sector, more after a change of speed; a seek's
// time grows with its distance.
TEST(CdromRun, ReadsAndSeeksFollowTheConsolesRules) {
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_seek_hold", {kConsole}});
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 17u) << r.output;
    for (const cdrom_console::Range& row : cdrom_console::kReadRules) {
        const uint32_t v = r.results[row.result];
        std::printf("cdrom console timing, real program: %s: %u cycles\n", row.what, v);
        EXPECT_GE(v, row.low) << row.what;
        EXPECT_LE(v, row.high) << row.what;
    }
    for (int i : {12, 13, 14, 15}) std::printf("cdrom console timing, real program: seek %d: %u cycles\n", i, r.results[i]);
    EXPECT_GT(r.results[12], 8u * r.results[14]) << "a seek over 40 minutes carries the head by the sled";
    EXPECT_GT(r.results[12], 4000000u) << "the console still seeks a 40-minute ReadN after its delay loop";
    EXPECT_NEAR(double(r.results[12]), double(r.results[13]), 0.05 * r.results[12]) << "out and back alike";
    EXPECT_GT(r.results[14], r.results[15]) << "a seek of 100 sectors crosses turns of the spiral";
    EXPECT_EQ(r.results[16], 0u) << "protocol errors";
}

// A DMA of 585 words from a 2,048-byte sector, in the real program: the 73 words past the sector
// repeat one byte, and the next sector still comes with its own INT1 and data.
TEST(CdromRun, DmaPastTheSectorRepeatsOneByte) {
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_dma_over_hold", {}});
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 7u) << r.output;
    EXPECT_EQ(r.results[0], 585u) << "words moved";
    EXPECT_EQ(r.results[2], 73u) << "every word past the sector's end";
    EXPECT_EQ(r.results[3], (r.results[3] & 0xFFu) * 0x01010101u) << "one byte repeated";
    EXPECT_EQ(r.results[4], 1u) << "the next sector's INT1";
    EXPECT_NE(r.results[5], r.results[1]) << "the next sector's own data";
    EXPECT_EQ(r.results[6], 0u) << "protocol errors";
}

// On the runtime's own timing the drive keeps its own figures: the flag register shows a first
// response at once (only the interrupt line waits 5,000 cycles), Init completes 131,072 cycles
// after its first response, Pause after 1,124,584 plus the head's distance.
TEST(CdromRun, OwnLatenciesOnTheRuntimesOwnTiming) {
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_latency_hold", {kOwn}});
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 12u) << r.output;
    const char* names[] = {"GetStat", "Setloc", "Setmode", "Mute", "Init", "Init complete", "ReadN", "Pause", "Pause complete"};
    for (size_t i = 0; i < std::size(names); ++i)
        std::printf("cdrom own timing, real program: %s: %u cycles\n", names[i], r.results[i]);
    std::printf("cdrom own timing, real program: Pause complete at single speed: %u cycles\n", r.results[11]);
    for (int i : {0, 1, 2, 3, 4, 6, 7}) EXPECT_LE(r.results[i], 200u) << names[i];
    EXPECT_GE(r.results[5], 131072u);
    EXPECT_LE(r.results[5], 131072u + 400u);
    EXPECT_GE(r.results[8], 1124584u);
    EXPECT_LE(r.results[8], 1130000u);
    EXPECT_GE(r.results[11], 2 * 1124584u) << "Pause complete at single speed";
    EXPECT_LE(r.results[11], 2 * 1130000u) << "Pause complete at single speed";
    EXPECT_EQ(r.results[10], 0u) << "protocol errors";
}

// The reference drive replays its jitter from a random tape: two runs on one tape measure the same
// latencies, a tape of other words other ones, and no model is reported missing.
TEST(CdromRun, ReferenceDriveReplaysItsTape) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cdrom_run_tapes_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    for (uint32_t seed : {1u, 2u})
        ASSERT_TRUE(mkdisc::write_cd_random_tape(mkdisc::pattern_words(65536, seed),
                                                 (dir / (std::to_string(seed) + ".rng")).string(), error))
            << error;
    auto measure = [&](uint32_t seed) {
        const auto r = testsupport::run_mailbox_guest(
            KESTRIVEL_PROGRAM, {"cdrom_latency_hold",
                                {"PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2", "PSX_CD_EXPLICIT_SEEK_MODEL=octoshock-2.2.2",
                                 "PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline",
                                 "PSX_CD_SOURCE_CLOCK_TAPE=" + (dir / (std::to_string(seed) + ".rng")).string()}});
        EXPECT_TRUE(r.done) << r.output;
        EXPECT_EQ(r.output.find("not available"), std::string::npos) << r.output;
        EXPECT_EQ(r.results.size(), 12u) << r.output;
        return r.results;
    };
    const std::vector<uint32_t> one = measure(1), again = measure(1), other = measure(2);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(one.size(), 12u);
    for (size_t i = 0; i < one.size(); ++i) std::printf("cdrom reference timing, real program: result %zu: %u\n", i, one[i]);
    EXPECT_EQ(one, again);
    EXPECT_NE(one, other);
    // A command waits 12,315 cycles plus its draw (at most 3,000), then 8,500 more before it runs.
    EXPECT_GE(one[0], 12315u + 8500u) << "GetStat";
    EXPECT_LE(one[0], 12315u + 3000u + 8500u + 400u) << "GetStat";
    EXPECT_EQ(one[10], 0u) << "protocol errors";
}

// Under a route, the reference data FIFO (PSX_CD_DMA_MODEL) under the reference DMA model moves the
// same bytes to the program as the controller's own FIFO, and no model is reported missing.
TEST(CdromRun, ReferenceDataFifoMovesTheSameBytes) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cdrom_run_fifo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string route = (dir / "route.psxrt").string();
    testsupport::write_text(route, testsupport::route_v1(200000));
    auto run = [&](bool model) {
        std::vector<std::string> env = {"PSX_INPUT_ROUTE_FILE=" + route};
        if (model) env.push_back("PSX_CD_DMA_MODEL=octoshock-2.2.2");
        const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_read_blocks_hold", env});
        EXPECT_TRUE(r.done) << r.output;
        EXPECT_EQ(r.output.find("not available"), std::string::npos) << r.output;
        EXPECT_EQ(r.results.size(), 6u) << r.output;
        return r.results;
    };
    const std::vector<uint32_t> own = run(false), reference = run(true);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(own.size(), 6u);
    ASSERT_EQ(reference.size(), 6u);
    for (size_t i = 0; i < own.size(); ++i)
        std::printf("cdrom reference data FIFO, real program: result %zu: %u (own FIFO %u)\n", i, reference[i], own[i]);
    EXPECT_EQ(reference[0], own[0]) << "user-data sectors";
    EXPECT_EQ(reference[4], own[4]) << "whole sector";
    EXPECT_EQ(reference[1], 512u);
    EXPECT_EQ(reference[5], 585u) << "a raw sector's 2,340 bytes";
    EXPECT_EQ(reference[3], 0u) << "protocol errors";
    EXPECT_EQ(own[3], 0u) << "protocol errors";
}

// Where the head is reported and what a lid cycle shows are no timing: the console's answers are
// the console's whichever the timing.
const std::vector<std::string> kPositionLines = {
    "getlocp after init: index, second, frame: 172",
    "getlocl after init: interrupt, status: 503",
    "getlocl after init: error: 80",
    "getlocl after seekl to 00:02:16: minute, second, frame, mode: 21602",
    "getlocp in the pregap: index, second, frame: 74",
    "seekl into the lead-out: interrupt: 2",
    "getlocp in the lead-out: track: aa",
    "seekl past the end of the disc: interrupt: 5",
    "seekl past the end of the disc: status: 4",
    "seekl past the end of the disc: error: 4",
    "getlocl after it: interrupt, status: 504",
    "getlocp after it: interrupt, status: 504",
    "getstat after it: 4",
    "protocol errors: 0",
};

TEST(CdromRun, HeadPositionsAsTheConsoleReportsThem) {
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console timing" : "own timing");
        testsupport::MailboxGuest g{"cdrom_positions_hold", {}};
        g.env.push_back(console ? kConsole : kOwn);
        const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
        ASSERT_TRUE(r.done) << r.output;
        ASSERT_EQ(r.results.size(), 14u) << r.output;
        testsupport::expect_console_lines(r.output, kPositionLines);
        EXPECT_EQ(r.results[0], 0x000172u) << "after Init: index 00, absolute 00:01:72";
        EXPECT_EQ(r.results[1], 0x00021602u) << "after SeekL GetlocL gives the target's header: 00:02:16, mode 2";
        EXPECT_EQ(r.results[2], 0x000074u) << "in the pregap: index 00, 00:00:74 left (00:00:00 on its last sector)";
        EXPECT_EQ(r.results[3], 5u) << "a seek past the end of the disc fails";
        EXPECT_EQ(r.results[4], 0u) << "protocol errors";
    }
}

// Where an idle drive's head is: after a seek or a paused read it reads on to 3 sectors past where
// it stopped and jumps back one turn of the spiral (10 sectors near the start, 18 at 40 minutes),
// so GetlocL and GetlocP answer within that turn. Each row gives the console's answer in a place
// of that kind.
TEST(CdromRun, IdleHeadHoldsWithinOneTurnAsTheConsoles) {
    struct Row {
        size_t result;
        const char* what;
        int32_t low, high;
    };
    static const Row rows[] = {
        {2, "GetlocP after the first Init, from 00:01:72 (console -4)", -6, 3},
        {4, "GetlocL after SeekL to 00:02:16 (console 0)", -6, 3},
        {6, "GetlocP after it (console -5)", -6, 3},
        {8, "GetlocL after a read and Pause, from the sector read (console -3)", -6, 3},
        {9, "GetlocP after it (console 0)", -6, 3},
        {11, "GetlocL after a second Init (console 0)", -6, 3},
        {12, "GetlocP after it (console -5)", -6, 3},
        {13, "GetlocL after SeekL to 00:00:30 (console -1)", -6, 3},
        {14, "GetlocP after it (console 3)", -6, 3},
        {17, "lowest GetlocP once a sector after SeekL to 00:02:16", -6, -5},
        {18, "highest of them", 2, 3},
        {19, "their jumps back, 40 sectors over a 10-sector turn", 3, 5},
        {20, "lowest GetlocP once a sector after SeekL to 40:00:16", -14, -13},
        {21, "highest of them", 2, 3},
        {22, "their jumps back, 40 sectors over an 18-sector turn", 2, 3},
    };
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console timing" : "own timing");
        const auto r =
            testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, {"cdrom_getloc_hold", {console ? kConsole : kOwn}});
        ASSERT_TRUE(r.done) << r.output;
        ASSERT_EQ(r.results.size(), 23u) << r.output;
        EXPECT_EQ(r.results[0], 0u) << "protocol errors";
        EXPECT_EQ(r.results[1], 0x503u) << "GetlocL after the first Init fails: no header read since the disc spun up";
        EXPECT_EQ(r.results[3], 0u) << "the first Init leaves the head in the pregap, index 00";
        EXPECT_EQ(r.results[5], 2u) << "mode 2";
        EXPECT_EQ(r.results[7], 1u) << "index 01";
        EXPECT_EQ(r.results[10], 3u) << "GetlocL after the second Init answers";
        EXPECT_EQ(r.results[15], 0u) << "00:00:30 lies in the pregap, index 00";
        EXPECT_EQ(r.results[16], 0u) << "GetlocP times that disagree with the absolute time";
        for (const Row& row : rows) {
            const int32_t v = int32_t(r.results[row.result]);
            EXPECT_GE(v, row.low) << row.what;
            EXPECT_LE(v, row.high) << row.what;
        }
    }
}

// The lid cycle comes from outside, as a player's reinsert would: the debug port's cd_reinsert once
// the program runs.
TEST(CdromRun, LidCycleAsTheConsoleReportsIt) {
    std::string reply;
    testsupport::MailboxGuest g{"cdrom_lid_hold", {}};
    g.started = [&](int port) { reply = debugclient::request_first(port, R"({"cmd":"cd_reinsert","id":7})"); };
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 13u) << r.output;
    testsupport::expect_console_lines(r.output, {
                                                    "lid opening interrupt: 5",
                                                    "lid opening stat: 1",
                                                    "lid opening code: 8",
                                                    "getstat while open: 12",
                                                    "getstat while open: 10",
                                                    "getstat once closed: 0",
                                                    "the motor spins up after some getstats: yes",
                                                    "getstat once spun up: 2",
                                                    "setloc while open: 51180",
                                                    "getlocp while open: 51180",
                                                    "setmode while open: 31000",
                                                    "protocol errors: 0",
                                                });
}

// The lid model of the reference drive "octoshock-2.7", from outside as a player's reinsert: the
// opening shows only the shell bit, and once the lid closed the motor stays off for the second of
// spin-up.
TEST(CdromRun, ReferenceDriveLidCycle) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cdrom_run_lid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string tape = (dir / "t.rng").string();
    std::string error;
    ASSERT_TRUE(mkdisc::write_cd_random_tape(mkdisc::pattern_words(65536, 4), tape, error)) << error;
    std::string reply;
    testsupport::MailboxGuest g{"cdrom_lid_hold",
                                {"PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2", "PSX_CD_EXPLICIT_SEEK_MODEL=octoshock-2.2.2",
                                 "PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline", "PSX_CD_SOURCE_CLOCK_TAPE=" + tape,
                                 "PSX_CD_DRIVE_MODEL=octoshock-2.7"}};
    g.started = [&](int port) { reply = debugclient::request_first(port, R"({"cmd":"cd_reinsert","id":7})"); };
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    std::filesystem::remove_all(dir);
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 13u) << r.output;
    for (size_t i = 0; i < r.results.size(); ++i)
        std::printf("cdrom reference lid, real program: result %zu: %u\n", i, r.results[i]);
    EXPECT_EQ(r.results[0], 5u) << "the opening is an error interrupt";
    EXPECT_EQ(r.results[1], 0x10u) << "with only the shell bit";
    EXPECT_EQ(r.results[2], 0x08u);
    EXPECT_EQ(r.results[3], 0x10u) << "GetStat while open";
    EXPECT_EQ(r.results[6], 0x00u) << "closed, the motor still off";
    // GetStat takes about 21,000 cycles under the reference clock: the spin-up's 33,868,800 cycles
    // are more than a thousand of them.
    EXPECT_GT(r.results[7], 1000u) << "GetStats before the motor is on again";
    EXPECT_EQ(r.results[8], 0x02u);
    EXPECT_EQ(r.results[9], 0u) << "protocol errors";
}

// The boot disc grows a movie at 300..315 as a player's stream has it: channel 1 audio, channel 0
// silence and two data sectors in every four.
constexpr int kMovieFirst = 300;

cdrom_xa::Bytes movie_data_sector(int lba) {
    cdrom_xa::Bytes s(2352, 0);
    for (int i = 1; i < 11; ++i) s[i] = 0xFF;
    const int a = lba + 150;
    s[12] = cdrom_xa::bcd(a / 4500);
    s[13] = cdrom_xa::bcd(a / 75 % 60);
    s[14] = cdrom_xa::bcd(a % 75);
    s[15] = 2;
    s[18] = s[22] = 0x08;  // data, form 1
    for (int i = 0; i < 2048; ++i) s[24 + i] = uint8_t(lba * 7 + i * 13);
    return s;
}

void add_movie(const std::filesystem::path& bin) {
    cdrom_xa::Bytes bytes = testsupport::read_file(bin);
    ASSERT_LE(bytes.size(), size_t(kMovieFirst) * 2352) << "the boot files reach into the movie";
    bytes.resize(size_t(kMovieFirst + 20) * 2352);
    for (int i = 0; i < 16; ++i) {
        const int lba = kMovieFirst + i;
        const cdrom_xa::Bytes z =
            i % 4 == 0   ? cdrom_xa::xa_sector(lba, 1, 0, 0x64, 0x01, {0x00}, 0, true)
            : i % 4 == 1 ? cdrom_xa::xa_sector(lba, 1, 1, 0x64, 0x01, {0x03, 0x12, 0x21}, uint32_t(i))
                         : movie_data_sector(lba);
        std::copy(z.begin(), z.end(), bytes.begin() + std::ptrdiff_t(lba) * 2352);
    }
    testsupport::write_file(bin, bytes);
}

// The guest's checksum of the movie's eight data sectors, chained over their words.
uint32_t movie_data_sum() {
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i % 4 < 2) continue;
        const cdrom_xa::Bytes s = movie_data_sector(kMovieFirst + i);
        for (int w = 0; w < 512; ++w) {
            const uint8_t* b = &s[24 + size_t(w) * 4];
            sum = sum * 31u + (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        }
    }
    return sum;
}

// At the end of the stream the program writes Setloc and ReadS back to back, as a movie player's
// handler does; both run and the stream plays again, on either timing.
TEST(CdromRun, XaStreamLoopsAtItsEnd) {
    for (const char* env : {kOwn, kConsole}) {
        SCOPED_TRACE(env);
        testsupport::MailboxGuest g{"cdrom_xa_loop_hold", {env}};
        g.disc = "movie.bin";
        g.edit_disc = add_movie;
        const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
        ASSERT_TRUE(r.done) << r.output;
        ASSERT_EQ(r.results.size(), 4u) << r.output;
        EXPECT_EQ(r.results[0], movie_data_sum()) << "the first pass read the eight data sectors";
        EXPECT_EQ(r.results[1], r.results[0]) << "the second pass read them again: the Setloc ran";
        EXPECT_EQ(r.results[2], 2u) << "both passes complete";
        EXPECT_EQ(r.results[3], 0u) << "protocol errors";
    }
}

// The program this test started: the child of this process whose command is the program's.
int program_child() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        int ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == getpid() && comm == "(kestrivel)") return std::stoi(pid);
    }
    return 0;
}

// Seconds the program's main thread, which runs the console, has spent on a processor.
double main_thread_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return double(ns) / 1e9;
}

// A lid cycle whose interrupt nobody acknowledges leaves the program's pace alone: the CD-ROM
// names no event while its raised line waits (it once asked for a service every cycle, and the
// frame rate fell from 91 to 12 a second). The rates count frames per second the console's thread
// spent on a processor, so that a loaded machine (or the sanitizer build) does not move them apart;
// they are printed and their bound is loose, the device's answer exact.
TEST(CdromRun, UnacknowledgedLidInterruptKeepsThePace) {
    double before = 0, after = 0;
    std::string reinsert, next_event;
    testsupport::MailboxGuest g{"cdrom_lid_frames"};
    g.started = [&](int port) {
        constexpr uint32_t kFrames = 0x800F0010u;
        auto frames = [&] {
            const auto w = testsupport::mailbox_read(port, kFrames, 1);
            return w.empty() ? 0u : w[0];
        };
        testsupport::wait_until([&] { return frames() >= 10; }, 60);
        const int pid = program_child();
        ASSERT_GT(pid, 0) << "the program is not a child of this test";
        auto rate = [&] {
            const double t0 = main_thread_cpu_seconds(pid);
            const uint32_t f0 = frames();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const uint32_t f1 = frames();
            const double dt = main_thread_cpu_seconds(pid) - t0;
            return dt > 0 ? (f1 - f0) / dt : 0.0;
        };
        before = rate();
        reinsert = debugclient::request_first(port, R"({"cmd":"cd_reinsert","id":7})");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = rate();
        next_event = debugclient::request_first(port, R"({"cmd":"cycles_to_next_event","id":8})");
    };
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    ASSERT_TRUE(r.done) << r.output;
    std::printf("frames per processor second: %.1f before, %.1f after a lid cycle\n", before, after);
    EXPECT_NE(reinsert.find("\"ok\":true"), std::string::npos) << reinsert;
    const std::string stat_key = "\"i_stat\":\"0x";
    const size_t at = next_event.find(stat_key);
    ASSERT_NE(at, std::string::npos) << next_event;
    EXPECT_TRUE(std::stoul(next_event.substr(at + stat_key.size(), 8), nullptr, 16) & 4)
        << "the lid interrupt is still raised: " << next_event;
    EXPECT_EQ(debugclient::int_field(next_event, "cdrom"), 4294967295L) << next_event;
    EXPECT_GT(before, 0.0);
    EXPECT_GT(after, before / 2) << "the frame rate fell after the lid cycle";
}

}  // namespace
