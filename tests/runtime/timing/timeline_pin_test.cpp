// Guest timing, pinned: the fixed timeline program boots through psx-boot, the real machine, and its
// total cycle count and every record it logs (each interrupt with its lines, DMA channels, CD-ROM
// type, EPC and cycle; the marks where the program saw a transfer end; CPU timing probes; values
// decided by load delays) must match the recording below exactly. Speed and restructuring work
// must leave every one of them alone; a change that means to move guest timing re-records the
// table, which a failure prints ready to paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

struct Record {
    uint32_t w0, w1;
    bool operator==(const Record&) const = default;
};

constexpr uint64_t kCycles = 1693662;

// The recording. In interrupt, stage and mark rows the low half of w1 is timer 0: the system clock
// since the program started, modulo 65536.
constexpr Record kTimeline[] = {
    // Root counters 0 to 2 and VBlank, taken in a spin loop until the second VBlank. A counter reset
    // at its target shows the target for a tick first, as the console's do.
    {0x53000001, 0x00000046}, {0x49000010, 0x00B08008}, {0x49000010, 0x00B08009}, {0x49000010, 0x00B08008},
    {0x49000040, 0x00B000AB}, {0x49000010, 0x00B0800F}, {0x49000010, 0x00B0800E}, {0x49000020, 0x00B0EA0C},
    {0x49000010, 0x00B0800A}, {0x49000040, 0x00B000B8}, {0x49000010, 0x00B08006}, {0x49000010, 0x00B08005},
    {0x49000010, 0x00B0800F}, {0x49000001, 0x00B094D8}, {0x49000040, 0x00B000C2}, {0x49000010, 0x00B08005},
    {0x49000020, 0x00B0DBE0}, {0x49000010, 0x00B0800C}, {0x49000010, 0x00B0800B}, {0x49000040, 0x00B000C4},
    {0x49000010, 0x00B08007}, {0x49000010, 0x00B08006}, {0x49000010, 0x00B08005}, {0x49000020, 0x00B0CDA7},
    {0x49000040, 0x00B000D1}, {0x49000010, 0x00B08009}, {0x49000010, 0x00B08008}, {0x49000001, 0x00B031D3},
    // DMA: ordering-table clear, GPU linked list, GPU block to and from VRAM, SPU block with the SPU
    // interrupt address inside it.
    {0x53000002, 0x00003269}, {0x49020008, 0x016432E7}, {0x4D000001, 0x00003363}, {0x56000001, 0x00FFFFFF},
    {0x49002008, 0x02403446}, {0x4D000002, 0x000034C2}, {0x49002008, 0x02AC361B}, {0x4D000003, 0x00003690},
    {0x49002008, 0x030C37F0}, {0x4D000004, 0x00003875}, {0x56000002, 0x10C810C8}, {0x56000003, 0x10C810C8},
    {0x49000200, 0x03C43949}, {0x49008008, 0x03D86937}, {0x4D000005, 0x000069AC},
    // CD-ROM commands without a disc: GetStat, Test 20h, GetID (two responses).
    {0x53000003, 0x000069EB}, {0x4D000006, 0x00006A44}, {0x490C0004, 0x047C7DCB}, {0x4D000007, 0x00007EB6},
    {0x490C0004, 0x04C09245}, {0x4D000008, 0x00009344}, {0x490C0004, 0x04FCA6CB}, {0x49140004, 0x04FC2B16},
    {0x56000004, 0x00000018},
    // CPU timing probes (cold << 16 | warm) and values the load delay decides.
    {0x53000004, 0x00002C1E}, {0x50000001, 0x00660031}, {0x50000002, 0x00D7008F}, {0x50000003, 0x00F700A1},
    {0x50000004, 0x014B00A1}, {0x50000005, 0x010700D1}, {0x50000006, 0x009C0042}, {0x50000007, 0x00AE0091},
    {0x50000008, 0x0058002A}, {0x50000009, 0x00390033}, {0x5000000A, 0x00AC008C}, {0x5000000B, 0x00860050},
    {0x5000000C, 0x00BF00AC}, {0x5000000D, 0x0055003A}, {0x5000000E, 0x0064002F}, {0x5000000F, 0x009F0094},
    {0x50000010, 0x0184010E}, {0x50000011, 0x05140510}, {0x56000005, 0x00001111}, {0x56000006, 0x00002222},
    {0x56000007, 0x6789ABCD}, {0x56000008, 0x00003333},
    // Counter 2 pending while interrupts are off, then enabled for three instructions and by an SR
    // write in a branch delay slot.
    {0x53000005, 0x00004D78}, {0x4D000009, 0x00004E87}, {0x4D00000A, 0x00004F99}, {0x49000040, 0x0A504FCB},
    // One more VBlank.
    {0x53000006, 0x00005053}, {0x49000001, 0x0AC0CED3},
    {0x53000007, 0x0000CF60},
};

// The same program under the reference timing profile (PSX_REFERENCE_PROFILE=octoshock-2.2.2), whose
// models time VBlank, the GPU, DMA, the CD-ROM and the CPU's boundaries their own way; built to wait
// for GPUSTAT's ready bits before its VRAM transfers, as that profile's GPU needs.
constexpr uint64_t kReferenceCycles = 1683517;
constexpr Record kReferenceTimeline[] = {
    // counters and VBlank
    {0x53000001, 0x00000046}, {0x49000010, 0x00B48004}, {0x49000010, 0x00B48005}, {0x49000010, 0x00B48004},
    {0x49000040, 0x00B400A7}, {0x49000010, 0x00B4800B}, {0x49000010, 0x00B4800A}, {0x49000020, 0x00B4EA08},
    {0x49000010, 0x00B48006}, {0x49000040, 0x00B400B4}, {0x49800010, 0x00BC8005}, {0x49800010, 0x00BC8005},
    {0x49000001, 0x00B0605B}, {0x49000010, 0x00B48007}, {0x49800040, 0x00BC00B8}, {0x49000010, 0x00B48004},
    {0x49800020, 0x00BCDBD7}, {0x49000010, 0x00B08005}, {0x49000010, 0x00B4800B}, {0x49000040, 0x00B400C4},
    {0x49000010, 0x00B48007}, {0x49000010, 0x00B48006}, {0x49000010, 0x00B48005}, {0x49000020, 0x00B4CDA7},
    {0x49000040, 0x00B800C6}, {0x49000010, 0x00B48008}, {0x49000010, 0x00B48007}, {0x49800001, 0x00BC03C5},
    // DMA
    {0x53000002, 0x0000045D}, {0x49020008, 0x014C04C3}, {0x4D000001, 0x00000557}, {0x56000001, 0x00FFFFFF},
    {0x49002008, 0x022C084E}, {0x4D000002, 0x000008D3}, {0x49002008, 0x02B40FDF}, {0x4D000003, 0x00001058},
    {0x49802008, 0x0348124E}, {0x4D000004, 0x000012D5}, {0x56000002, 0x10C810C8}, {0x56000003, 0x10C810C8},
    {0x49000200, 0x03FC2BCC}, {0x49008008, 0x03F4434E}, {0x4D000005, 0x000043CC},
    // CD-ROM
    {0x53000003, 0x0000440B}, {0x4D000006, 0x00004464}, {0x490C0004, 0x04B057E7}, {0x4D000007, 0x000058D6},
    {0x490C0004, 0x04F46C61}, {0x4D000008, 0x00006D64}, {0x490C0004, 0x053080E7}, {0x49140004, 0x05300532},
    {0x56000004, 0x00000018},
    // CPU probes
    {0x53000004, 0x0000063E}, {0x50000001, 0x00660031}, {0x50000002, 0x00D7008F}, {0x50000003, 0x00F700A1},
    {0x50000004, 0x014B00A1}, {0x50000005, 0x010700D1}, {0x50000006, 0x009C0042}, {0x50000007, 0x00AE0091},
    {0x50000008, 0x0058002A}, {0x50000009, 0x00390033}, {0x5000000A, 0x00AC008C}, {0x5000000B, 0x00860050},
    {0x5000000C, 0x00BF00AC}, {0x5000000D, 0x0056003A}, {0x5000000E, 0x00660031}, {0x5000000F, 0x009F0094},
    {0x50000010, 0x0184010E}, {0x50000011, 0x05140510}, {0x56000005, 0x00001111}, {0x56000006, 0x00002222},
    {0x56000007, 0x6789ABCD}, {0x56000008, 0x00003333},
    // held interrupt
    {0x53000005, 0x0000279D}, {0x4D000009, 0x000028AC}, {0x49000040, 0x0A3028D7}, {0x4D00000A, 0x00002A29},
    {0x49000040, 0x0A802A5B},
    // last VBlank
    {0x53000006, 0x00002AE3}, {0x49000001, 0x0AF4A72E},
    // end
    {0x53000007, 0x0000A7BF},
};

struct BootRun {
    std::string output;
    bool parsed = false;
    int scheduler = -1;
    uint64_t cycles = 0;
    uint32_t status = 0, dropped = 0;
    std::vector<uint32_t> words;
    std::vector<Record> records;
};

// One guest program of tests/guest through psx-boot, interpreted, on the runtime's own timing (the
// recordings are of it) with the switches in env; its cycle count, mailbox and records.
BootRun boot_guest(const char* program, const std::vector<std::string>& env) {
    testsupport::TempDir dir;
    platform::ProcessOptions opt;
    opt.working_dir = dir.path().string();
    opt.env = {"PSX_FORCE_INTERP=1", "PSX_CONSOLE_TIMING=0"};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    opt.timeout_ms = testsupport::scaled_ms(120000);
    const platform::ProcessResult p = platform::run_process(
        {testsupport::build_path("tools/psx-boot").string(), testsupport::guest_exe(program).string()}, opt);
    BootRun r;
    r.output = p.started ? p.output : p.error;
    unsigned long long cycles = 0;
    unsigned magic = 0, status = 0, count = 0;
    int retval = 0;
    const size_t run_line = r.output.find("scheduler=");
    const size_t mailbox_line = r.output.find("mailbox ");
    if (run_line == std::string::npos || mailbox_line == std::string::npos) return r;
    if (std::sscanf(r.output.c_str() + run_line, "scheduler=%d cycles=%llu", &r.scheduler, &cycles) != 2) return r;
    if (std::sscanf(r.output.c_str() + mailbox_line, "mailbox magic=0x%X status=%u retval=%d count=%u", &magic,
                    &status, &retval, &count) != 4)
        return r;
    r.cycles = cycles;
    r.status = status;
    r.dropped = uint32_t(retval);
    for (size_t at = r.output.find("result["); at != std::string::npos; at = r.output.find("result[", at + 1)) {
        unsigned index = 0, value = 0;
        if (std::sscanf(r.output.c_str() + at, "result[%u]=0x%X", &index, &value) != 2 || index != r.words.size())
            return r;
        r.words.push_back(value);
    }
    if (r.words.size() != count) return r;
    r.parsed = true;
    return r;
}

// The timeline program; sample_period: the guest cycle profiler's sampler, which the game program
// always runs, when not 0.
BootRun boot_timeline(uint32_t sample_period = 0, std::vector<std::string> env = {},
                      const char* program = "timeline") {
    if (sample_period) env.push_back("PSX_GCP_PERIOD=" + std::to_string(sample_period));
    BootRun r = boot_guest(program, env);
    if (!r.parsed || r.words.size() % 2) {
        r.parsed = false;
        return r;
    }
    // A stage's or mark's stamp is a word load of timer 0, whose upper half is whatever the bus
    // carried last: only the count is timing.
    for (size_t i = 0; i < r.words.size(); i += 2) {
        const uint32_t kind = r.words[i] >> 24;
        const bool stamp = kind == 'S' || kind == 'M';
        r.records.push_back({r.words[i], stamp ? r.words[i + 1] & 0xFFFFu : r.words[i + 1]});
    }
    return r;
}

// Names of the program's stages, marks, probes and values, by id.
const char* name(const std::vector<const char*>& names, uint32_t id) {
    return id && id <= names.size() ? names[id - 1] : "?";
}
const std::vector<const char*> kStages = {"counters and VBlank", "DMA", "CD-ROM", "CPU probes",
                                          "held interrupt", "last VBlank", "end"};
const std::vector<const char*> kMarks = {"OT cleared", "list sent", "VRAM written", "VRAM read", "SPU written",
                                         "GetStat sent", "Test sent", "GetID sent", "3-op enable next",
                                         "delay-slot enable next"};
const std::vector<const char*> kProbes = {
    "32 ALU ops",   "load, use in slot", "load, use after", "load, 3 ops, use", "4 loads in a row", "scratchpad",
    "I/O loads",    "stores",            "mult small",      "mult large",       "mult, 8 ops, mflo", "div",
    "GTE, read now", "GTE, 12 ops, read", "branches",       "cached loop",      "uncached loop"};
const std::vector<const char*> kValues = {"OT end marker", "fill pixels", "fill pixels", "CD-ROM response",
                                          "load-delay old value", "slot write wins", "LWR+LWL", "MFC0 old value"};

// One line a person can read: what the record is, then its fields.
std::string describe(const Record& r) {
    static const char* const lines[] = {"vblank", "gpu", "cdrom", "dma",  "timer0",  "timer1",
                                        "timer2", "sio", "sio1",  "spu", "lightpen"};
    char buf[160];
    const uint32_t id = r.w0 & 0xFFFFFF;
    switch (r.w0 >> 24) {
        case 'I': {
            std::string what;
            for (uint32_t i = 0; i < 11; ++i)
                if (r.w0 & (1u << i)) what += std::string(what.empty() ? "" : "+") + lines[i];
            const uint32_t dma = (r.w0 >> 11) & 0x7F, cd = (r.w0 >> 18) & 7;
            for (uint32_t ch = 0; ch < 7; ++ch)
                if (dma & (1u << ch)) what += " ch" + std::to_string(ch);
            if (cd) what += " INT" + std::to_string(cd);
            if (r.w0 & 0x800000) what += " (delay slot)";
            std::snprintf(buf, sizeof buf, "irq %-24s epc=....%04X t0=%04X", what.c_str(), r.w1 >> 16, r.w1 & 0xFFFF);
            break;
        }
        case 'S': std::snprintf(buf, sizeof buf, "stage %-36s t0=%04X", name(kStages, id), r.w1 & 0xFFFF); break;
        case 'M': std::snprintf(buf, sizeof buf, "mark %-37s t0=%04X", name(kMarks, id), r.w1 & 0xFFFF); break;
        case 'P':
            std::snprintf(buf, sizeof buf, "probe %-20s cold %4u warm %4u", name(kProbes, id), r.w1 >> 16,
                          r.w1 & 0xFFFF);
            break;
        case 'V': std::snprintf(buf, sizeof buf, "value %-20s 0x%08X", name(kValues, id), r.w1); break;
        default: std::snprintf(buf, sizeof buf, "unknown record %08X %08X", r.w0, r.w1); break;
    }
    return buf;
}

// How far a row moved, when it is the same event at another time.
std::string drift(const Record& want, const Record& got) {
    const uint32_t kind = want.w0 >> 24;
    char buf[48] = "";
    if (want.w0 != got.w0) return buf;
    if (kind == 'P') {
        std::snprintf(buf, sizeof buf, "  (%+d, %+d)", int(got.w1 >> 16) - int(want.w1 >> 16),
                      int(got.w1 & 0xFFFF) - int(want.w1 & 0xFFFF));
    } else if ((kind == 'I' || kind == 'S' || kind == 'M') && (want.w1 >> 16) == (got.w1 >> 16)) {
        std::snprintf(buf, sizeof buf, "  (%+d cycles)", int(int16_t(uint16_t(got.w1 - want.w1))));
    }
    return buf;
}

// Every row side by side, the differing ones marked, then this run as a table to paste, a line
// per stage.
std::string diff(const std::vector<Record>& want, const std::vector<Record>& got) {
    std::string out = "row  expected                                              | this run\n";
    const size_t n = std::max(want.size(), got.size());
    for (size_t i = 0; i < n; ++i) {
        const bool both = i < want.size() && i < got.size();
        const bool same = both && want[i] == got[i];
        const std::string a = i < want.size() ? describe(want[i]) : "-";
        const std::string b = same ? "" : (i < got.size() ? describe(got[i]) : "-") + (both ? drift(want[i], got[i]) : "");
        char row[320];
        std::snprintf(row, sizeof row, "%c%3zu %-53s | %s\n", same ? ' ' : '!', i, a.c_str(), b.c_str());
        out += row;
    }
    out += "\nthis run as a table:";
    for (size_t i = 0, on_line = 0; i < got.size(); ++i, ++on_line) {
        if (got[i].w0 >> 24 == 'S') {
            out += std::string("\n    // ") + name(kStages, got[i].w0 & 0xFFFFFF) + "\n   ";
            on_line = 0;
        } else if (on_line % 4 == 0) {
            out += "\n   ";
        }
        char cell[40];
        std::snprintf(cell, sizeof cell, " {0x%08X, 0x%08X},", got[i].w0, got[i].w1);
        out += cell;
    }
    return out + "\n";
}

TEST(TimelinePin, CycleCountAndInterruptTimelineAreUnchanged) {
    const BootRun first = boot_timeline();
    ASSERT_TRUE(first.parsed) << "psx-boot output not understood:\n" << first.output;
    ASSERT_EQ(first.scheduler, 0) << first.output;
    ASSERT_EQ(first.status, 1u) << "the program did not finish";
    ASSERT_EQ(first.dropped, 0u) << "records did not fit in the mailbox";

    // Nothing of the host may leak into guest time: a second run is the same to the cycle.
    const BootRun second = boot_timeline();
    ASSERT_TRUE(second.parsed) << second.output;
    EXPECT_EQ(second.cycles, first.cycles) << "two runs of the same program differ";
    EXPECT_TRUE(second.records == first.records) << "two runs of the same program differ:\n"
                                                 << diff(first.records, second.records);

    // Nor the profiler's sampling, whose service points come between the devices' own.
    for (uint32_t period : {4096u, 300u}) {
        const BootRun sampled = boot_timeline(period);
        ASSERT_TRUE(sampled.parsed) << sampled.output;
        EXPECT_EQ(sampled.cycles, first.cycles) << "sampled every " << period << " cycles";
        EXPECT_TRUE(sampled.records == first.records) << "sampled every " << period << " cycles:\n"
                                                      << diff(first.records, sampled.records);
    }

    EXPECT_EQ(first.cycles, kCycles) << "guest cycles to the program's end";
    const std::vector<Record> recorded(std::begin(kTimeline), std::end(kTimeline));
    EXPECT_TRUE(first.records == recorded) << "the timeline moved:\n" << diff(recorded, first.records);
}

TEST(TimelinePin, UnderTheReferenceProfileCycleCountAndInterruptTimelineAreUnchanged) {
    const std::vector<std::string> reference = {"PSX_REFERENCE_PROFILE=octoshock-2.2.2"};
    const BootRun first = boot_timeline(0, reference, "timeline_reference");
    ASSERT_TRUE(first.parsed) << "psx-boot output not understood:\n" << first.output;
    ASSERT_EQ(first.scheduler, 0) << first.output;
    ASSERT_EQ(first.status, 1u) << "the program did not finish";
    ASSERT_EQ(first.dropped, 0u) << "records did not fit in the mailbox";

    const BootRun sampled = boot_timeline(300, reference, "timeline_reference");
    ASSERT_TRUE(sampled.parsed) << sampled.output;
    EXPECT_EQ(sampled.cycles, first.cycles) << "sampled every 300 cycles";
    EXPECT_TRUE(sampled.records == first.records) << "sampled every 300 cycles:\n"
                                                  << diff(first.records, sampled.records);

    EXPECT_EQ(first.cycles, kReferenceCycles) << "guest cycles to the program's end";
    const std::vector<Record> recorded(std::begin(kReferenceTimeline), std::end(kReferenceTimeline));
    EXPECT_TRUE(first.records == recorded) << "the timeline moved:\n" << diff(recorded, first.records);
}

// Whole frames under the reference profile: the scenes the frame benchmark runs, a few frames each
// (GTE, GPU linked-list DMA, the SPU, VBlank waits on I_STAT), and the pad-reading VBlank wait, to
// their last guest cycle and result, with the poll pass off and on.
TEST(TimelinePin, ProgramsUnderTheReferenceProfileKeepTheirCyclesAndResults) {
    struct Program {
        const char* name;
        uint64_t cycles;
        std::vector<uint32_t> results;
    } const programs[] = {
        {"timing_scene_mesh", 6778538, {6}},
        {"timing_scene_sprites", 3947906, {6}},
        {"timing_scene_sound", 3381819, {6}},
        {"vsync_wait", 67955208, {0x78, 0x199E7C69}},
    };
    for (const Program& program : programs) {
        for (const char* pass : {"PSX_POLL_PASS=0", "PSX_POLL_PASS=1"}) {
            const BootRun r = boot_guest(program.name, {"PSX_REFERENCE_PROFILE=octoshock-2.2.2", pass});
            ASSERT_TRUE(r.parsed) << program.name << " " << pass << "\n" << r.output;
            EXPECT_EQ(r.scheduler, 0) << program.name << " " << pass;
            EXPECT_EQ(r.cycles, program.cycles) << program.name << " " << pass;
            EXPECT_EQ(r.words, program.results) << program.name << " " << pass;
        }
    }
}

// A VBlank wait that polls I_STAT is passed, by the default poll pass and by idle skip, with every
// guest cycle and result where running it puts them, with and without the guest cycle profiler's
// sampler.
TEST(TimelinePin, APassedVBlankPollKeepsTheSameCyclesAndResults) {
    struct Way {
        const char* env;
        bool skips;
    } const ways[] = {{"PSX_POLL_PASS=0", false}, {"PSX_POLL_PASS=1", true}, {"PSX_IDLE_SKIP=1", true}};
    for (const char* sampler : {"", "PSX_GCP_PERIOD=1000"}) {
        std::string ran;
        for (const Way& way : ways) {
            testsupport::TempDir dir;
            platform::ProcessOptions opt;
            opt.working_dir = dir.path().string();
            opt.env = {"PSX_FORCE_INTERP=1", way.env};
            if (*sampler) opt.env.push_back(sampler);
            opt.timeout_ms = testsupport::scaled_ms(60000);
            const platform::ProcessResult p = platform::run_process(
                {testsupport::build_path("tools/psx-boot").string(), testsupport::guest_exe("vsync_wait").string()},
                opt);
            const std::string out = p.started ? p.output : p.error;
            const size_t run = out.find("scheduler=0 cycles=");
            ASSERT_NE(run, std::string::npos) << way.env << "\n" << out;
            const size_t skips = out.find("idle_skip count=");
            if (!way.skips) {
                ASSERT_NE(out.find("result[0]=0x00000078\n"), std::string::npos) << out;
                EXPECT_EQ(skips, std::string::npos) << out;
                ran = out.substr(run);
                continue;
            }
            ASSERT_NE(skips, std::string::npos) << way.env << sampler << "\n" << out;
            unsigned long long count = 0, cycles = 0;
            ASSERT_EQ(std::sscanf(out.c_str() + skips, "idle_skip count=%llu cycles=%llu", &count, &cycles), 2);
            // Most of each of the 120 frames is passed, not run.
            EXPECT_GE(count, 120u) << way.env << sampler;
            EXPECT_GE(cycles, 120ull * 400000) << way.env << sampler;
            EXPECT_EQ(out.substr(run, skips - run), ran) << way.env << sampler;
        }
    }
}

// Waits on a GPU linked-list DMA's busy bit while the list is walked at the drawing pace, and on
// GPUSTAT's ready bit while the last draw runs (the console's timing): the poll pass passes them
// with every guest cycle and result where running them puts them. In the sound scene the walk stops
// behind each of its 200 small sprites a frame and moves on when the draw ends, so the busy-bit
// wait is passed again after every sprite, as soon as it runs quietly once more. Over a list of
// empty nodes the wait is passed across the walk's headers, each met as an iteration meets it; over
// a list of drawing packets, across the iteration in which the GPU's queue takes words again after
// each shape is drawn; the same with the list's completion interrupt enabled, its handler run where
// running the wait runs it (and idle skip's passes too). With and without the guest cycle profiler's
// sampler, whose points fall inside those passes.
TEST(TimelinePin, PassedDmaAndDrawPollsKeepTheSameCyclesAndResults) {
    const struct {
        const char* program;
        const char* result;
        unsigned long long passes, passed_cycles;  // at least
        const char* also = nullptr;               // another way of passing the waits
    } cases[] = {
        // Both waits of each of the 24 rounds, most of their cycles with them.
        {"dma_poll", "result[0]=0x00000018\n", 48, 100000},
        // Twelve walks of some 1,500 empty nodes each: most of each wait passed in step with the
        // headers, each list's end at another point of the iteration, fills among the last eight,
        // a root counter's target every few hundred cycles of the last four.
        {"dma_empty_nodes", "result[0]=0x0000000C\n", 8, 8ull * 8000},
        // Eight lists of some 40 shapes each, half of them ending on a shape still being drawn: the
        // wait on each shape's draw passed together with the iteration its room comes in (passing
        // only up to that iteration comes to 89,365 cycles).
        {"dma_draw_packets", "result[0]=0x00000008\n", 250, 90500},
        // Twelve such lists with the interrupt deliverable (but in every fourth round, masked until
        // the wait ends): every round's interrupt taken, the waits passed up to the room's coming.
        {"dma_room_irq", "result[42]=0x0000000C\n", 300, 100000, "PSX_IDLE_SKIP=1"},
        // Six frames: nearly every sprite's wait, and most of each frame.
        {"timing_scene_sound", "result[0]=0x00000006\n", 1000, 6ull * 400000},
    };
    for (const auto& c : cases)
        for (const char* sampler : {"", "PSX_GCP_PERIOD=1000"}) {
            SCOPED_TRACE(sampler);
            std::string ran;
            for (const char* pass : {"PSX_POLL_PASS=0", "PSX_POLL_PASS=1", c.also}) {
                if (!pass) continue;
                testsupport::TempDir dir;
                platform::ProcessOptions opt;
                opt.working_dir = dir.path().string();
                opt.env = {"PSX_FORCE_INTERP=1", "PSX_CONSOLE_TIMING=1", pass};
                if (*sampler) opt.env.push_back(sampler);
                opt.timeout_ms = testsupport::scaled_ms(60000);
                const platform::ProcessResult p = platform::run_process(
                    {testsupport::build_path("tools/psx-boot").string(), testsupport::guest_exe(c.program).string()},
                    opt);
                const std::string out = p.started ? p.output : p.error;
                const size_t run = out.find("scheduler=0 cycles=");
                ASSERT_NE(run, std::string::npos) << c.program << " " << pass << "\n" << out;
                ASSERT_NE(out.find(c.result), std::string::npos) << c.program << "\n" << out;
                const size_t skips = out.find("idle_skip count=");
                if (ran.empty()) {
                    EXPECT_EQ(skips, std::string::npos) << c.program << "\n" << out;
                    ran = out.substr(run);
                    continue;
                }
                ASSERT_NE(skips, std::string::npos) << c.program << " " << pass << "\n" << out;
                unsigned long long count = 0, cycles = 0;
                ASSERT_EQ(std::sscanf(out.c_str() + skips, "idle_skip count=%llu cycles=%llu", &count, &cycles), 2);
                EXPECT_GE(count, c.passes) << c.program << "\n" << out;
                EXPECT_GE(cycles, c.passed_cycles) << c.program << "\n" << out;
                EXPECT_EQ(out.substr(run, skips - run), ran) << c.program;
            }
        }
}

// A wait on a RAM word that a handler in the kernel's interrupt chain bumps (with a time-out count
// as the console's libraries keep) is passed by default, with every guest cycle, the root counter
// the handler reads at each VBlank, and the final results where running it puts them; so is the
// room scene paced that way. A wait on a word a DMA transfer fills ends as it would run. Time-outs
// counted down to a bound other than zero (through a register or an immediate, signed or unsigned)
// run out where they would, inside a frame or not, and those counted to zero or below it are passed.
// Under both timings, with and without the cycle sampler.
TEST(TimelinePin, APassedRamCounterWaitKeepsTheSameCyclesAndResults) {
    const struct {
        const char* program;
        unsigned frames;
        unsigned long long passed_a_frame;  // at least: nearly all of ram_wait's frames are its wait
    } programs[] = {{"ram_wait", 60, 400000}, {"timing_scene_room", 30, 20000}, {"ram_wait_bounds", 15, 400000}};
    for (const auto& program : programs)
        for (const char* timing : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"})
            for (const char* sampler : {"", "PSX_GCP_PERIOD=1000"}) {
                SCOPED_TRACE(std::string(program.program) + " " + timing + " " + sampler);
                std::string ran;
                for (const bool pass : {false, true}) {
                    testsupport::TempDir dir;
                    platform::ProcessOptions opt;
                    opt.working_dir = dir.path().string();
                    opt.env = {"PSX_FORCE_INTERP=1", timing, pass ? "PSX_POLL_PASS=1" : "PSX_POLL_PASS=0"};
                    if (*sampler) opt.env.push_back(sampler);
                    opt.timeout_ms = testsupport::scaled_ms(120000);
                    const platform::ProcessResult p = platform::run_process(
                        {testsupport::build_path("tools/psx-boot").string(),
                         testsupport::guest_exe(program.program).string()},
                        opt);
                    const std::string out = p.started ? p.output : p.error;
                    const size_t run = out.find("scheduler=0 cycles=");
                    ASSERT_NE(run, std::string::npos) << out;
                    const size_t skips = out.find("idle_skip count=");
                    if (!pass) {
                        EXPECT_EQ(skips, std::string::npos) << out;
                        ran = out.substr(run);
                        continue;
                    }
                    ASSERT_NE(skips, std::string::npos) << out;
                    const size_t waits = out.find("ram_wait count=");
                    ASSERT_NE(waits, std::string::npos) << out;
                    unsigned long long count = 0, cycles = 0;
                    ASSERT_EQ(std::sscanf(out.c_str() + waits, "ram_wait count=%llu cycles=%llu", &count, &cycles), 2);
                    EXPECT_GE(count, program.frames) << out;
                    EXPECT_GE(cycles, program.frames * program.passed_a_frame) << out;
                    EXPECT_EQ(out.substr(run, skips - run), ran) << out;
                }
            }
}

// The CPU's waits for the GTE (tests/guest/gte_stalls.c): a command after a command, moves and reads
// while one runs, LWC2 after an ALU step, a load and a store, and a projection loop; each sequence's
// cycles and a sum of the GTE's outputs on the runtime's own timing and the console's, as recorded.
TEST(TimelinePin, GteWaitsKeepTheirCycles) {
    struct Timing {
        const char* env;
        uint64_t cycles;
        std::vector<uint32_t> results;
    } const timings[] = {
        {"PSX_CONSOLE_TIMING=0", 4762, {0x9B, 0x45, 0x50, 0x5E, 0x615, 0x03B3051B}},
        {"PSX_CONSOLE_TIMING=1", 42448, {0x98, 0x44, 0x54, 0x64, 0x6BC, 0x03B3051B}},
    };
    for (const Timing& timing : timings) {
        SCOPED_TRACE(timing.env);
        const BootRun r = boot_guest("gte_stalls", {timing.env});
        ASSERT_TRUE(r.parsed) << r.output;
        EXPECT_EQ(r.cycles, timing.cycles);
        EXPECT_EQ(r.words, timing.results);
    }
}

// Jumps and calls with their delay slots (tests/guest/jump_slots.S): calls through JAL and JALR, a
// loop closed by J, the link against a pending load for its register, JR in its register's load
// delay, branches and jumps in each other's slots, a call across a page's end; each one's result
// and cycles on both timings, as recorded.
TEST(TimelinePin, JumpsKeepTheirCyclesAndResults) {
    struct Timing {
        const char* env;
        uint64_t cycles;
        // Each part's result and cycles: four rounds of the calls, the JALR calls and the J loop, each
        // once more in short, then twice the link against a pending load (JAL, JALR), JR in its
        // load's delay (the landing less jumps_wrong), the nested jumps and the call over a page's end.
        std::vector<uint32_t> words;
    } const timings[] = {
        {"PSX_CONSOLE_TIMING=0",
         394507,
         {0xFC616247, 0x8CF8, 0x9E3E7A0, 0x8913, 0xBEECF1, 0x61D2, 0xFC6186B0, 0x8CD7, 0x9E1A829, 0x88E3,
          0xBF007C,   0x61BB, 0xFC5F86B3, 0x8CE9, 0x9E3505B, 0x88F2, 0xBF1408, 0x61C0, 0xFC5F86BA, 0x8CFB,
          0x9E50006,  0x8906, 0xBF2795,   0x61C5, 0x11F,     0x5D,   0x2800B,  0x5B,   0x401D,     0x4E,
          0x10E,      0x40,   0x5,        0x41,   0xAAA,     0x56,   0xF,      0xB3B,  0x401D,     0x5B,
          0x10E,      0x47,   0x5,        0x41,   0xAAA,     0x56,   0x11,     0x610}},
        {"PSX_CONSOLE_TIMING=1",
         428575,
         {0xFC616247, 0x8523, 0x9E3E7A0, 0x8CF7, 0xBEECF1, 0x61CE, 0xFC6186B0, 0x8506, 0x9E1A829, 0x8CC9,
          0xBF007C,   0x61B7, 0xFC5F86B3, 0x8517, 0x9E3505B, 0x8CDA, 0xBF1408, 0x61BC, 0xFC5F86BA, 0x8528,
          0x9E50006,  0x8CED, 0xBF2795,   0x61C1, 0x11F,     0x59,   0x2800B,  0x59,   0x401D,     0x4A,
          0x10E,      0x3A,   0x5,        0x3C,   0xAAA,     0x51,   0xF,      0xB37,  0x401D,     0x57,
          0x10E,      0x41,   0x5,        0x3C,   0xAAA,     0x51,   0x11,     0x60C}},
    };
    for (const Timing& timing : timings) {
        SCOPED_TRACE(timing.env);
        const BootRun r = boot_guest("jump_slots", {timing.env});
        ASSERT_TRUE(r.parsed) << r.output;
        EXPECT_EQ(r.cycles, timing.cycles);
        EXPECT_EQ(r.words, timing.words);
    }
}

// Loads of the devices a GPU linked list does not feed while it streams (tests/guest/dma_list_readers.c):
// GPUSTAT's line and draw bits, the root counters (dot clock, HBlanks, system clock / 8) and I_STAT
// for the timer's and VBlank's interrupts raised mid-list; the cycles and every value read, folded
// into the sums, as recorded. On the runtime's own timing the walk holds the CPU and no load runs
// while it streams.
TEST(TimelinePin, ReadsWhileAListStreamsKeepTheirCyclesAndValues) {
    struct Timing {
        const char* env;
        uint64_t cycles;
        // The rounds, the sums of GPUSTAT's changes, of the counters and of the interrupts, the interrupts.
        std::vector<uint32_t> words;
    } const timings[] = {
        {"PSX_CONSOLE_TIMING=0", 88198, {12, 0, 0, 0, 0}},
        {"PSX_CONSOLE_TIMING=1", 1217374, {12, 0xFF0F5F1B, 0x659E491C, 0x20B97B93, 56}},
    };
    for (const Timing& timing : timings) {
        SCOPED_TRACE(timing.env);
        const BootRun r = boot_guest("dma_list_readers", {timing.env});
        ASSERT_TRUE(r.parsed) << r.output;
        EXPECT_EQ(r.cycles, timing.cycles);
        EXPECT_EQ(r.words, timing.words);
    }
}

// Whole frames on the runtime's own timing and the console's: the frame benchmark's scenes, a few
// frames each (the GTE, GPU linked lists walked word by word, the SPU, VBlank waits on I_STAT and on
// a RAM counter), to their last guest cycle, their results and the waits the passes took, as
// recorded. The devices' next event feeds every one of them.
TEST(TimelinePin, WholeFramesKeepTheirCyclesResultsAndPassedWaits) {
    struct Program {
        const char* name;
        int console_timing;
        uint64_t cycles;
        std::vector<uint32_t> results;
        unsigned long long passed[4];  // idle_skip count and cycles, ram_wait count and cycles
    } const programs[] = {
        {"timing_scene_mesh", 0, 3387030, {6}, {25, 988299, 0, 0}},
        {"timing_scene_mesh", 1, 6855002, {6}, {3678, 3782050, 0, 0}},
        {"timing_scene_sprites", 0, 3387006, {6}, {28, 1289025, 0, 0}},
        {"timing_scene_sprites", 1, 6854982, {6}, {8640, 4558100, 0, 0}},
        {"timing_scene_sound", 0, 3387034, {6}, {54, 3016449, 0, 0}},
        {"timing_scene_sound", 1, 3427592, {6}, {1204, 2984715, 0, 0}},
        {"timing_scene_room", 0, 16934900, {0x1E, 0, 0xFF, 0xFF}, {0, 0, 266, 14267736}},
        // On the console's timing the kernel's interrupt dispatch takes its 4,176 cycles: the room's 30
        // interrupts come out of its VBlank waits but the last, and the dense scene's 16 out of its idle
        // skips and the drawing under way, 50,524 cycles on. The room's wait on its list passes most of
        // the ordering table's empty nodes too (32 passes of 48,144 cycles), and the iteration in which
        // the GPU's queue takes words again after each triangle, on the same cycles.
        {"timing_scene_room", 1, 17141985, {0x1E, 0, 0xFF, 0xFF}, {5330, 3692094, 189, 9749780}},
        {"timing_scene_dense", 0, 5786779, {4, 0, 0xFF, 0xFF}, {0, 0, 0, 0}},
        {"timing_scene_dense", 1, 9797253, {4, 0, 0xFF, 0xFF}, {9783, 1882978, 0, 0}},
    };
    for (const Program& program : programs) {
        const std::string timing = "PSX_CONSOLE_TIMING=" + std::to_string(program.console_timing);
        SCOPED_TRACE(std::string(program.name) + " " + timing);
        const BootRun r = boot_guest(program.name, {timing});
        ASSERT_TRUE(r.parsed) << r.output;
        EXPECT_EQ(r.cycles, program.cycles);
        EXPECT_EQ(r.words, program.results);
        char passed[128];
        std::snprintf(passed, sizeof passed, "idle_skip count=%llu cycles=%llu\nram_wait count=%llu cycles=%llu",
                      program.passed[0], program.passed[1], program.passed[2], program.passed[3]);
        EXPECT_NE(r.output.find(passed), std::string::npos) << r.output;
    }
}

}  // namespace
