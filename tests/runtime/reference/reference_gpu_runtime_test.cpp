// The reference GPU runtime on a fake clock: raster arithmetic, events, command costs, the FIFO and
// its overflow, the ready bit, frame returns and the state records.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/source_gpu_runtime.h"
#include "runtime/reference/reference_gpu_internal.h"

namespace {

// The fake environment is these globals. SetUp hands the runtime pointers to them or small
// functions that read them, so a test drives time, freezing and the end of the run by assigning a
// variable. Nothing advances by itself: a new g_now is seen when the runtime is next called.
uint64_t g_now;
PsxStepBoundaryCallback g_boundary;
uint32_t g_frozen, g_render_pass, g_terminal;
uint64_t g_gen;
std::vector<SourceGpuRelease> g_released;

int record_sink(const SourceGpuRelease* r) {
    g_released.push_back(*r);
    return 0;
}

// A cold runtime at cycle 0 with a recording sink.
struct Runtime : ::testing::Test {
    // The order matters: the links go in before init, which reads them, and init takes over
    // g_boundary. Clearing the enabled flag and the boundary pointer makes the state cold again.
    // Without that, a second start in the same process would exit with code 2. Derived fixtures
    // call this first and then patch single links.
    void SetUp() override {
        g_now = 0;
        g_boundary = nullptr;
        g_frozen = g_render_pass = g_terminal = 0;
        g_released.clear();
        SourceGpuRuntimeLinks l{};
        l.cycle = [] { return g_now; };
        l.step_boundary = &g_boundary;
        l.guest_time_frozen = &g_frozen;
        l.render_pass_active = &g_render_pass;
        l.device_gen = &g_gen;
        l.terminal_frame = [] { return g_terminal; };
        g_source_gpu_links = l;
        sgr::g_source_gpu_runtime_enabled = 0;
        source_gpu_runtime_init();
        source_gpu_runtime_set_dispatch_sink(record_sink);
    }
    static SourceGpuClock clock() {
        SourceGpuClock c;
        source_gpu_runtime_copy(&c, nullptr);
        return c;
    }
    static SourceGpuCommandState command() {
        SourceGpuCommandState c;
        source_gpu_runtime_copy(nullptr, &c);
        return c;
    }
    // Moves the clock and catches up in one call, so a large jump has to process the events in
    // between at their own cycles, not at the final one.
    static void at(uint64_t cycle) {
        g_now = cycle;
        source_gpu_runtime_advance();
    }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) source_gpu_runtime_gp0(w);
    }
    static bool bit28() { return (source_gpu_runtime_status_bits() >> 28) & 1; }
};

TEST_F(Runtime, StartsCleanAndOwnsTheBoundary) {
    EXPECT_EQ(source_gpu_runtime_active(), 1);
    EXPECT_EQ(g_boundary, &cpu_boundary);
    const SourceGpuClock c = clock();
    EXPECT_EQ(c.gpu_due, 128u);
    EXPECT_EQ(c.dma_due, 128u);
    EXPECT_EQ(c.raster.remaining, 3212u);
    EXPECT_EQ(c.raster.lines, 263u);
    EXPECT_EQ(c.raster.blank, 1u);
    EXPECT_EQ(command().interlace_polygons, 1u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 128u);
    // EXPECT_EXIT runs its statement in a child process, so the exit leaves this process and its
    // runtime state as they were. The same holds for the other exit checks here.
    EXPECT_EXIT(source_gpu_runtime_init(), ::testing::ExitedWithCode(2),
                "\\[source-gpu-service\\] cold initialization/CPU owner required at 0");
}

TEST_F(Runtime, FirstEventsAtCycle128) {
    // The size word holds height 1 in its upper half and width 16 in its lower half. The budget
    // starts at 0, which is enough for a command to start, and falls to -59. A negative budget is
    // what holds back the E1h word that follows.
    gp0({0x02000000, 0, 0x00010010});  // a fill runs at once and leaves the budget in debt
    gp0({0xE1000005});
    EXPECT_EQ(command().budget, -(48 + 11));
    at(127);
    EXPECT_EQ(command().queued, 1u) << "no command before the first event";
    at(128);
    EXPECT_EQ(command().queued, 0u);
    EXPECT_EQ(command().texpage, 5u);
}

TEST_F(Runtime, FractionFollowsTheCycle) {
    // One CPU cycle is 103896/65536, about 1.585 raster clocks, and the fraction is the remainder
    // after whole clocks. Cycle 1 leaves 103896 - 65536 = 38360 and cycle 2 leaves 11184. Cycle
    // 65537 leaves 38360 again, which shows that no remainder is lost over long jumps.
    for (uint64_t cycle : {1ull, 2ull, 127ull, 128ull, 1000ull, 65537ull, 551053ull, 1234567ull}) {
        at(cycle);
        const SourceGpuClock c = clock();
        EXPECT_EQ(c.raster.raster_cycle, cycle);
        EXPECT_EQ(c.raster.fraction, uint32_t((cycle * 103896) & 0xFFFF)) << cycle;
    }
}

TEST_F(Runtime, FirstVerticalBlank) {
    at(600000);
    const SourceGpuClock c = clock();
    EXPECT_EQ(c.raster.vblank_count, 1u);
    // The deadline is recorded, not the cycle of the call: the jump went on to 600000. It agrees
    // with 256 lines of 3412.5 clocks on average: 873600 clocks * 65536 / 103896 is about 551053
    // cycles.
    EXPECT_EQ(c.raster.vblank_cycle, 551053u) << "the NTSC raster clock's first deadline";
}

TEST_F(Runtime, LinesAlternate3412And3413Clocks) {
    // This is a copy, so stepping it leaves the runtime's own raster alone.
    SourceGpuRaster r = clock().raster;
    std::vector<uint64_t> starts;
    uint32_t line = r.scanline;
    // Eight lines take about 27300 clocks or 17220 one-cycle steps, so the limit of 40000 only
    // ends the loop if the scanline stops changing.
    for (int step = 0; starts.size() < 8 && step < 40000; ++step) {
        sgr::raster_advance(r, 1);
        if (r.scanline == line) continue;
        line = r.scanline;
        const uint64_t clocks = (r.raster_cycle * 103896) >> 16;
        ASSERT_EQ(r.line_phase, 0u);
        // A step moves one or two clocks, so a new line may be noticed after it began. Its first
        // phase lasts 3213 - line_parity clocks; what is gone from that is subtracted to get the
        // exact start. With parity 1 and 3211 remaining, the line began one clock ago.
        starts.push_back(clocks - ((3213 - r.line_parity) - r.remaining));
    }
    ASSERT_EQ(starts.size(), 8u);
    for (size_t i = 2; i < starts.size(); ++i) {
        // The sum telescopes to the distance between line starts two apart: 3412 + 3413 = 6825.
        // The loop starts at 2 because a pair of lengths needs three starts.
        EXPECT_EQ(starts[i] - starts[i - 1] + starts[i - 1] - starts[i - 2], 6825u);
        const uint64_t len = starts[i] - starts[i - 1];
        EXPECT_TRUE(len == 3412 || len == 3413) << len;
        EXPECT_NE(len, starts[i - 1] - starts[i - 2]);
    }
}

TEST_F(Runtime, FieldsAndFrameReturns) {
    // Progressive: 263 lines a field, one frame request per field once line 0 was passed.
    at(1150000);
    SourceGpuClock c = clock();
    EXPECT_EQ(c.raster.lines, 263u);
    EXPECT_EQ(c.zero_line_seen, 1u);
    EXPECT_EQ(c.frame_request_pending, 1u);
    // A pending request counts as an event that is already due, so both distances are 0 and the
    // CPU has to come to a boundary before more guest time runs.
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0u);
    cpu_boundary(nullptr, 0x80010000, g_now);
    c = clock();
    EXPECT_EQ(c.frame_returns, 1u);
    EXPECT_EQ(c.frame_request_pending, 0u);
    EXPECT_EQ(c.zero_line_seen, 0u);
    SourceGpuClock r;
    source_gpu_runtime_copy_return(&r, nullptr);
    EXPECT_EQ(std::memcmp(&r, &c, sizeof r), 0) << "the return copy is the clock at that boundary";
    // A frozen guest clock leaves the boundary alone.
    at(g_now + 1120000);
    ASSERT_EQ(clock().frame_request_pending, 1u);
    g_frozen = 1;
    cpu_boundary(nullptr, 0x80010000, g_now);
    EXPECT_EQ(clock().frame_returns, 1u);
    g_frozen = 0;
    cpu_boundary(nullptr, 0x80010000, g_now);
    EXPECT_EQ(clock().frame_returns, 2u);
}

TEST_F(Runtime, TerminalReturnEndsTheRun) {
    at(1150000);
    // The terminal value is compared with the count of frame returns, and 0 means no end is set.
    // This boundary makes return 1, so 1 ends the run with success while 3 disagrees and exits
    // with 2. The first check ran in a child, so the request is still pending here for the second.
    g_terminal = 1;
    EXPECT_EXIT(cpu_boundary(nullptr, 0, g_now), ::testing::ExitedWithCode(0), "");
    g_terminal = 3;
    EXPECT_EXIT(cpu_boundary(nullptr, 0, g_now), ::testing::ExitedWithCode(2),
                "terminal observer return does not match declared input endpoint");
}

TEST_F(Runtime, InterlacedFieldsHave263Then262Lines) {
    g_now = 1;
    // GP1(08h) sets the display mode; 0x24 is bit 5 for interlace plus bit 2 for 480 lines.
    source_gpu_runtime_gp1(0x08000024);
    std::vector<uint32_t> lines;
    SourceGpuRaster r = clock().raster;
    uint32_t field = r.field;
    while (lines.size() < 4) {
        // 2000 cycles are about 3171 clocks, less than one line, so no step can jump over a whole
        // scanline or a field change.
        sgr::raster_advance(r, 2000);
        if (r.field != field) {
            field = r.field;
            lines.push_back(r.scanline == 0 ? r.lines : 263 - r.field);
        }
    }
    // The first entry is not looked at because the mode was switched on in the middle of a field.
    // Either order of the next two is accepted, since only the alternation matters.
    EXPECT_TRUE((lines[1] == 262 && lines[2] == 263) || (lines[1] == 263 && lines[2] == 262));
}

TEST_F(Runtime, QuadFirstTriangleBase38AboveTheSecond) {
    const struct {
        uint32_t op;
        int first, second;
    } cases[] = {{0x28, 84, 46}, {0x2C, 264, 226}, {0x38, 372, 334}, {0x3C, 534, 496}};
    for (const auto& k : cases) {
        // Starts every opcode from a cold runtime, with cycle 0, budget 0 and no releases, because
        // the expected budgets below are absolute values.
        SetUp();
        // Words per vertex: the position, one more for a texture coordinate (opcode bit 2) and one
        // more for a colour (bit 4). That gives 1, 2, 2 and 3 for the four opcodes.
        const uint32_t vs = 1 + ((k.op >> 2) & 1) + ((k.op >> 4) & 1);
        // A shaded quad carries its first colour in the command word, so that word is already
        // counted among the vertex words; the others add one for it. The totals are 5 for 28h, 9
        // for 2Ch, 8 for 38h and 12 for 3Ch.
        const uint32_t total = 4 * vs + ((k.op & 0x10) ? 0 : 1);
        std::vector<uint32_t> words(total, 0x00100010);  // every vertex on one point: no lines
        words[0] = k.op << 24;
        for (uint32_t w : words) source_gpu_runtime_gp0(w);
        // The first triangle ran at once; the second waits for credit.
        EXPECT_EQ(command().quad_count, 0u) << std::hex << k.op;
        EXPECT_EQ(command().budget, -k.first);
        // Each event credits 256 until the budget is no longer negative.
        const int events = (k.first + 255) / 256;
        at(128 * events - 1);
        EXPECT_EQ(command().quad_count, 0u);
        at(128 * events);
        EXPECT_EQ(command().quad_count, 1u);
        // For 2Ch two events are needed: -264 + 512 = 248, and the second triangle takes 226,
        // leaving 22. After one event the budget would still be -8 and the triangle would keep
        // waiting.
        EXPECT_EQ(command().budget, -k.first + 256 * events - k.second);
        EXPECT_EQ(k.first - k.second, 38);
        ASSERT_EQ(g_released.size(), 2u);
        EXPECT_EQ(g_released[0].kind, 2u);
        // The first release holds the words up to the third vertex, so it is one vertex shorter
        // than the whole quad: 12 - 3 = 9 words for 3Ch. The second release carries the complete
        // packet again.
        EXPECT_EQ(g_released[0].count, total - vs);
        EXPECT_EQ(g_released[1].kind, 3u);
        EXPECT_EQ(g_released[1].count, total);
        EXPECT_EQ(std::memcmp(g_released[1].words, words.data(), total * 4), 0);
    }
}

TEST_F(Runtime, TriangleCosts) {
    gp0({0xE3000000, 0xE4000000 | (100 << 10) | 1023});  // drawing area 0..1023 x 0..100
    // A vertex word has y in the upper half and x in the lower. In the two rows below the area the
    // core vertex is the one with x = 0, at y 210 and then at y 200, so ten lines are charged in
    // the first row and none in the second.
    const struct {
        uint32_t v[3];
        int cost;
        const char* what;
    } cases[] = {
        // Below the area: 2 for each line above the core vertex's line, none from it down.
        {{(200u << 16) | 10, (210u << 16) | 0, (220u << 16) | 20}, 84 + 10 * 2, "below, core vertex 1"},
        {{(200u << 16) | 0, (210u << 16) | 10, (220u << 16) | 20}, 84, "below, core vertex 0 on top"},
        // Inside: a right triangle 4 wide and 4 high covers 4+3+2+1 pixels.
        {{0, 4, 4u << 16}, 84 + 4 + 3 + 2 + 1, "inside"},
        {{0, 1024, 4u << 16}, 84, "too wide"},
    };
    for (const auto& k : cases) {
        const int before = command().budget;
        gp0({0x20FFFFFF, k.v[0], k.v[1], k.v[2]});
        EXPECT_EQ(before - command().budget, k.cost) << k.what;
        // 1024 cycles hold eight events of 256 credits, more than any cost in the table, and the
        // budget stops at 256. Each case therefore starts with credit in hand and its triangle
        // runs inside the gp0 call.
        at(g_now + 1024);  // credit back to the cap
        ASSERT_EQ(command().budget, 256);
    }
}

TEST_F(Runtime, ReadyEqualsBit28InEveryState) {
    // The two answers come from separate calls, and a transfer that polls one must not disagree
    // with code that reads the other, so they are compared after each change of state.
    auto agree = [&](const char* what) { EXPECT_EQ(source_gpu_runtime_ready(), bit28() ? 1 : 0) << what; };
    agree("idle");
    EXPECT_TRUE(bit28());
    gp0({0x02000000, 0, 0x01000100});  // debt
    agree("idle in debt");
    EXPECT_FALSE((source_gpu_runtime_status_bits() >> 26) & 1) << "not idle in debt";
    // The debt keeps this second fill in the queue, so its head can be observed word by word. Bit
    // 28 stays set while the packet is incomplete and drops once all three words are there.
    gp0({0x02000000});
    agree("fill head, 1 word");
    EXPECT_TRUE(bit28());
    gp0({0});
    agree("fill head, 2 words");
    EXPECT_TRUE(bit28());
    gp0({0x00100010});
    agree("fill head, 3 words");
    EXPECT_FALSE(bit28());
    at(g_now + 4096);
    gp0({0x20000000});
    agree("polygon head");
    EXPECT_FALSE(bit28());
    gp0({0, 1, 2});
    at(g_now + 4096);
    // A 2 by 2 block is four 16-bit pixels, or two data words. Phase 4 lasts until both have
    // arrived, then the command state is back at 0.
    gp0({0xA0000000, 0, 0x00020002});
    agree("CPU-to-VRAM");
    EXPECT_EQ(command().phase, 4u);
    gp0({0, 0});
    EXPECT_EQ(command().phase, 0u);
    // Two pixels fit in one word, so status bit 27 announces data and a single read finishes the
    // transfer.
    gp0({0xC0000000, 0, 0x00010002});
    agree("VRAM-to-CPU");
    EXPECT_TRUE((source_gpu_runtime_status_bits() >> 27) & 1);
    source_gpu_runtime_read();
    EXPECT_EQ(command().phase, 0u);
    gp0({0x48000000, 0, 0x00100010});
    agree("polyline");
    EXPECT_FALSE(bit28());
    gp0({0x55555555});
    agree("polyline ended");
    EXPECT_TRUE(bit28());
    // DMA direction 2 is CPU to GP0, for which status bit 25 repeats the ready state of bit 28.
    source_gpu_runtime_gp1(0x04000002);
    EXPECT_TRUE((source_gpu_runtime_status_bits() >> 25) & 1);
}

TEST_F(Runtime, WordsBehindAPolylineTerminatorRunNext) {
    gp0({0x02000000, 0, 0x01000100});  // debt: everything behind waits
    gp0({0x48000000, 0, 0x00100010, 0x00200020, 0x55555555, 0xE1000007});
    EXPECT_EQ(command().queued, 6u);
    // The first step lands on cycle 16512 and pays off the fill's debt; each later one adds a
    // single 128-cycle event, so the queued words get further chances to run.
    for (int i = 1; i <= 6; ++i) at(128 * i + 4096 * 4);
    const SourceGpuCommandState c = command();
    EXPECT_EQ(c.queued, 0u);
    EXPECT_EQ(c.polyline_active, 0u);
    EXPECT_EQ(c.texpage, 7u);
    // The fill, the first segment, the second segment, the E1h word.
    ASSERT_EQ(g_released.size(), 4u);
    // The second segment starts where the first ended: its word 1 repeats the previous vertex and
    // word 2 is the new one. The terminator produces no release of its own.
    EXPECT_EQ(g_released[2].words[1], 0x00100010u);
    EXPECT_EQ(g_released[2].words[2], 0x00200020u);
}

// The clock stays at cycle 0 in these cases, so the debt of the 256 by 256 fill is never paid and
// each later word stays queued. The limit depends on the head: 16 words fit behind a polygon head,
// 17 behind an E1h head.
TEST_F(Runtime, FifoOverflow) {
    // Behind a polygon head the 17th queued word overflows.
    EXPECT_EXIT(
        {
            gp0({0x02000000, 0, 0x01000100});
            gp0({0x20000000});
            for (int i = 0; i < 15; ++i) source_gpu_runtime_gp0(0xE1000000);
            source_gpu_runtime_gp0(0xE1000001);
        },
        ::testing::ExitedWithCode(2),
        "\\[source-gpu-service\\] rejected incoming GP0=E1000001 error=2\n"
        "\\[source-gpu-service\\] unsupported GP0 word at 0");
    // Behind an E1h head in debt the 18th does.
    EXPECT_EXIT(
        {
            gp0({0x02000000, 0, 0x01000100});
            for (int i = 0; i < 17; ++i) source_gpu_runtime_gp0(0xE1000000);
            source_gpu_runtime_gp0(0xE1000002);
        },
        ::testing::ExitedWithCode(2), "rejected incoming GP0=E1000002 error=2");
    // An unknown opcode is refused with error 1, which keeps it apart from the overflow's error 2.
    EXPECT_EXIT(source_gpu_runtime_gp0(0xFF000000), ::testing::ExitedWithCode(2),
                "rejected incoming GP0=FF000000 error=1");
    EXPECT_EXIT(source_gpu_runtime_gp1(0x08000008), ::testing::ExitedWithCode(2), "unsupported GP1 control");
}

TEST_F(Runtime, CpuToVramDataWordsAreReleasedOneByOne) {
    // The size word asks for 4 by 1 pixels, which is two data words. The three header words are
    // released at once and cost 2, and that small debt is enough to hold the data back until the
    // first event.
    gp0({0xA0000000, 0x00000010, 0x00010004, 0x11112222, 0x33334444});
    EXPECT_EQ(command().budget, -2);
    EXPECT_EQ(g_released.size(), 1u) << "data words wait while the budget is in debt";
    at(128);
    EXPECT_EQ(command().budget, 254) << "a data word costs nothing";
    at(1000);
    ASSERT_EQ(g_released.size(), 3u);
    EXPECT_EQ(g_released[0].count, 3u);
    EXPECT_EQ(g_released[1].kind, 4u);
    EXPECT_EQ(g_released[2].words[0], 0x33334444u);
    EXPECT_EQ(command().phase, 0u);
}

TEST_F(Runtime, PerturbsAndGp1Reset) {
    // The return value tells whether the name was recognised. The budget goes from 0 to 1 here and
    // then to -999999, a drop of 1000000, so the second change builds on the first.
    EXPECT_EQ(source_gpu_service_perturb("service_budget"), 1);
    EXPECT_EQ(command().budget, 1);
    EXPECT_EQ(source_gpu_service_perturb("service_budget_debt"), 1);
    EXPECT_EQ(command().budget, -999999);
    EXPECT_EQ(source_gpu_service_perturb("nothing"), 0);
    EXPECT_EQ(source_gpu_service_perturb(""), 0);
    EXPECT_EQ(source_gpu_service_perturb("service_frame_returns"), 1);
    EXPECT_EQ(clock().frame_returns, 1u);
    g_now = 10;
    // GP1(07h) packs the display range: start line in the low ten bits, end line in the next ten.
    // The reset further down brings back 16 and 256.
    source_gpu_runtime_gp1(0x07000000 | (200 << 10) | 20);
    EXPECT_EQ(clock().raster.start, 20u);
    EXPECT_EQ(clock().raster.end, 200u);
    source_gpu_runtime_gp1(0x00000000);
    EXPECT_EQ(command().budget, 0);
    EXPECT_EQ(clock().raster.start, 16u);
    EXPECT_EQ(clock().raster.end, 256u);
}

// ---- records ----

TEST_F(Runtime, RecordsRoundTrip) {
    gp0({0xE1000123, 0x02000000, 0, 0x00400040, 0xE2000001});
    at(5000);
    uint8_t raster[160], service[384], section[552];
    // The writers return the position just past what they wrote, so the pointer comparison also
    // checks the record size.
    ASSERT_EQ(source_gpu_raster_wire_write(raster), raster + 160);
    ASSERT_EQ(source_gpu_service_wire_write(service), service + 384);
    ASSERT_EQ(source_gpu_runtime_snapshot_bytes(), 552u);
    ASSERT_EQ(source_gpu_runtime_snapshot_write(section), 1);
    // The section is an 8-byte header (four characters and a little-endian version 3), the
    // 384-byte service record at 8 and the 160-byte raster record at 392: 8 + 384 + 160 = 552.
    EXPECT_EQ(std::memcmp(section, "SGR1\x03\0\0\0", 8), 0);
    EXPECT_EQ(std::memcmp(section + 8, service, 384), 0);
    EXPECT_EQ(std::memcmp(section + 392, raster, 160), 0);

    const SourceGpuClock clock_before = clock();
    const SourceGpuCommandState command_before = command();
    // Moves the live state away from the saved one; otherwise a read that restored nothing would
    // pass.
    at(9000);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(section, 552, 0), 1);
    EXPECT_EQ(clock().service_cycle, 9000u) << "apply 0 changes nothing";
    ASSERT_EQ(source_gpu_runtime_snapshot_read(section, 552, 1), 1);
    const SourceGpuClock after = clock();
    EXPECT_EQ(after.service_cycle, clock_before.service_cycle);
    EXPECT_EQ(std::memcmp(&after.raster, &clock_before.raster, 80), 0);
    const SourceGpuCommandState command_after = command();
    EXPECT_EQ(std::memcmp(&command_after, &command_before, sizeof command_before), 0);
    uint8_t again[552];
    source_gpu_runtime_snapshot_write(again);
    EXPECT_EQ(std::memcmp(again, section, 552), 0);
}

// Copies bytes because the offsets in a byte buffer need not be aligned for a uint32_t. The value
// goes in host order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- the interrupt hand-off at native boundaries ----

uint32_t g_handoff_on, g_slot_take, g_precise;
// The fakes raise this count and the runtime reads the same variable through irq_deliver_count, so
// a delivery made inside a callback is visible to the boundary that called it.
uint64_t g_deliveries;
uint32_t g_words[2];  // the instruction before pc, and at pc
int g_slot_calls;
uint32_t g_slot_target;
int g_slot_taken;

struct Handoff : Runtime {
    void SetUp() override {
        // The base set-up replaces the whole link table, so it has to run before the additions
        // below. The g_sd_ counters belong to the runtime and are cleared here by hand.
        Runtime::SetUp();
        g_handoff_on = 1;
        g_slot_take = 0;
        g_precise = 0;
        g_deliveries = 0;
        g_slot_calls = 0;
        g_sd_handoff_taken = g_sd_handoff_slot_taken = g_sd_handoff_slot_skipped = 0;
        g_sd_handoff_first_pc = 0;
        SourceGpuRuntimeLinks& l = g_source_gpu_links;
        l.slice_irq_handoff = &g_handoff_on;
        l.slice_slot_take = &g_slot_take;
        l.precise_mode = &g_precise;
        // Reports an interrupt on every question, so the points before and after the boundary's
        // work both act. That is why counts go up by 2 per boundary in these tests.
        l.irq_before_public = [](CPUState*, uint32_t) { return 1; };
        l.check_interrupts = [](CPUState*) { ++g_deliveries; };
        l.check_interrupts_delay_slot = [](CPUState*, uint32_t, uint32_t target, int taken, uint32_t) {
            ++g_slot_calls;
            g_slot_target = target;
            g_slot_taken = taken;
            ++g_deliveries;
            return 1;
        };
        // Bit 2 of the address picks the word, which works because the tests use a pc ending in 4:
        // pc - 4 gives g_words[0] and pc gives g_words[1].
        l.peek_instruction = [](uint32_t addr, uint32_t* out) {
            *out = g_words[(addr & 4) ? 1 : 0];
            return 1;
        };
        l.irq_deliver_count = &g_deliveries;
    }
    void TearDown() override {
        SourceGpuRuntimeLinks& l = g_source_gpu_links;
        l.slice_irq_handoff = l.slice_slot_take = l.precise_mode = nullptr;
        l.irq_before_public = nullptr;
    }
};

TEST_F(Handoff, OutsideADelaySlotInterruptsAreTakenBeforeAndAfter) {
    CPUState cpu{};
    g_words[0] = 0x00000000;  // no branch before pc
    cpu_boundary(&cpu, 0x80010004, 0);
    EXPECT_EQ(g_deliveries, 2u);
    EXPECT_EQ(g_sd_handoff_taken, 2u);
    EXPECT_EQ(g_sd_handoff_first_pc, 0x80010004u);
    EXPECT_EQ(cpu.pc, 0x80010004u);
    g_precise = 1;
    cpu_boundary(&cpu, 0x80010004, 0);
    EXPECT_EQ(g_deliveries, 2u) << "not while the precise runner runs";
}

TEST_F(Handoff, DelaySlots) {
    CPUState cpu{};
    const uint32_t pc = 0x80010004;  // the slot; the branch is at 0x80010000
    g_words[0] = 0x10220003;         // BEQ r1, r2, +3
    cpu_boundary(&cpu, pc, 0);
    EXPECT_EQ(g_sd_handoff_slot_skipped, 2u) << "slot take off";
    EXPECT_EQ(g_deliveries, 0u);

    g_slot_take = 1;
    // The link has already overwritten r1 when the slot is reached, so the jump target can no
    // longer be read from the register. The boundary skips the delivery instead of passing on a
    // wrong target.
    g_words[0] = (1u << 21) | (1u << 11) | 9;  // JALR rd = rs = r1
    cpu_boundary(&cpu, pc, 0);
    EXPECT_EQ(g_sd_handoff_slot_skipped, 4u) << "a JALR linking into its own jump register";
    EXPECT_EQ(g_slot_calls, 0);

    // A branch target is the slot's address plus the signed offset times 4: +3 gives pc + 12,
    // FFFFh gives pc - 4. JAL keeps the top four address bits and adds 10h * 4, giving 80000040h.
    // Branches that are not taken still report their target, with taken = 0.
    const struct {
        uint32_t branch, r1, r2, target;
        int taken;
    } cases[] = {
        {0x10220003, 5, 5, pc + 12, 1},              // BEQ equal
        {0x14220003, 5, 5, pc + 12, 0},              // BNE equal
        {0x1820FFFF, 0xFFFFFFFF, 0, pc - 4, 1},      // BLEZ negative
        {0x1C200002, 0, 0, pc + 8, 0},               // BGTZ zero
        {0x04210001, 0, 0, pc + 4, 1},               // BGEZ zero
        {0x0C000010, 0, 0, 0x80000040, 1},           // JAL
        {0x00200008, 0x80020000, 0, 0x80020000, 1},  // JR r1
    };
    for (const auto& k : cases) {
        g_words[0] = k.branch;
        cpu.gpr[1] = k.r1;
        cpu.gpr[2] = k.r2;
        g_slot_calls = 0;
        cpu_boundary(&cpu, pc, 0);
        EXPECT_EQ(g_slot_calls, 2) << std::hex << k.branch;
        EXPECT_EQ(g_slot_target, k.target) << std::hex << k.branch;
        EXPECT_EQ(g_slot_taken, k.taken) << std::hex << k.branch;
    }
    EXPECT_EQ(g_sd_handoff_slot_taken, 2u * (sizeof cases / sizeof cases[0]));
    // A latched BLTZ outcome of native code decides a plain BLTZ.
    g_words[0] = 0x04200003;  // BLTZ r1
    cpu.gpr[1] = 0;
    // The latch is keyed by the branch address, pc - 4. The boundary asks twice and g_slot_taken
    // keeps only the last answer, so the 0 below is the second decision, made from r1 = 0, which
    // is not negative.
    EXPECT_EQ(source_gpu_runtime_latch_bltz(pc - 4, 1), 1);
    g_slot_calls = 0;
    cpu_boundary(&cpu, pc, 0);
    EXPECT_EQ(g_slot_taken, 0) << "the latch is used once, then the register decides";
    EXPECT_EQ(g_slot_calls, 2);
}

// An interrupt taken at a delay slot retires the branch before it as an interpreter step would.
TEST_F(Handoff, ADelaySlotDeliveryRetiresTheBranch) {
    // Static because the links are plain function pointers: a lambda that captured locals could
    // not be converted to one.
    static int before_left;
    static uint64_t charged;
    // Says yes once and then no, so each boundary makes exactly one delivery and retires the
    // branch once.
    g_source_gpu_links.irq_before_public = [](CPUState*, uint32_t) { return before_left-- > 0 ? 1 : 0; };
    g_source_gpu_links.advance_cycles = [](uint32_t n) { charged += n; };
    g_slot_take = 1;
    const uint32_t pc = 0x80010004;
    // dropped lists the registers the branch reads or links, whose load credit must go to 0; kept
    // lists those that must stay untouched. The JAL word has 1 in both register fields, which are
    // target bits there, so r1 must survive. BLTZAL links r31 even though r1 = 0 means it is not
    // taken.
    const struct {
        uint32_t branch;
        uint8_t credit_of_reg;  // the credit the retiring step may take
        uint64_t charged;
        std::vector<uint32_t> dropped, kept;
    } cases[] = {
        {0x10220003, 2, 0, {1, 2}, {31}},                   // BEQ r1, r2: the credit absorbs the cycle
        {0x10220003, 0, 1, {1, 2}, {31}},                   // no credit: one cycle charged
        {0x0C210010, 0, 1, {31}, {1, 2}},                   // JAL links r31; its target bits are no registers
        {0x04300003, 0, 1, {1, 31}, {2}},                   // BLTZAL r1 links r31
        {(1u << 21) | (2u << 11) | 9, 0, 1, {1, 2}, {31}},  // JALR r2, r1
        {0x1C200002, 0, 1, {1}, {2, 31}},                   // BGTZ r1
    };
    for (const auto& k : cases) {
        CPUState cpu{};
        // r3 holds the credit a step may use in place of a cycle: with 2 it falls to 1 and nothing
        // is charged, with 0 one cycle is charged.
        cpu.load_credit_reg = 3;
        cpu.load_credit[3] = k.credit_of_reg;
        for (uint32_t r : {1u, 2u, 31u}) cpu.load_credit[r] = 9;
        cpu.load_last_reg = 7;  // a load into r7 is pending with 4 cycles of latency
        cpu.load_last_credit = 4;
        g_words[0] = k.branch;
        before_left = 1;
        charged = 0;
        cpu_boundary(&cpu, pc, 0);
        EXPECT_EQ(charged, k.charged) << std::hex << k.branch;
        EXPECT_EQ(cpu.load_credit[3], k.credit_of_reg ? k.credit_of_reg - 1 : 0) << std::hex << k.branch;
        for (uint32_t r : k.dropped) EXPECT_EQ(cpu.load_credit[r], 0u) << std::hex << k.branch << " r" << r;
        for (uint32_t r : k.kept) EXPECT_EQ(cpu.load_credit[r], 9u) << std::hex << k.branch << " r" << r;
        EXPECT_EQ(cpu.load_credit[7], 4u) << "the pending load's latency reaches r7";
        EXPECT_EQ(cpu.load_prev_reg, 7u);
        // The pending load's register number is merged in by OR, and 3 | 7 is 7, the register that
        // now holds the credit.
        EXPECT_EQ(cpu.load_credit_reg, 3u | 7u);
        // Register numbers end at 31, so 32 can stand for none.
        EXPECT_EQ(cpu.load_last_reg, 32u) << "no load pending";
        // On a slot delivery the boundary does not write pc itself, and the fake handler does not
        // either. Outside a slot it stores the boundary's address there.
        EXPECT_EQ(cpu.pc, 0u);
    }
}

// ---- the CPU held while the reference DMA model holds the bus ----

uint64_t g_halt_until;  // the fake DMA model holds the CPU below this cycle
uint32_t g_word_at_pc;
uint64_t g_charged, g_probes, g_fetch_misses, g_folds;
std::vector<std::pair<uint32_t, uint64_t>> g_returns;  // (pc, cycle) of each frame return

struct DmaHold : Runtime {
    void SetUp() override {
        Runtime::SetUp();
        g_halt_until = 0;
        g_word_at_pc = 0;
        g_charged = g_probes = g_fetch_misses = g_folds = 0;
        g_returns.clear();
        SourceGpuRuntimeLinks& l = g_source_gpu_links;
        l.dma_cpu_source_halted = [] { return g_now < g_halt_until ? 1 : 0; };
        l.peek_instruction = [](uint32_t, uint32_t* out) {
            *out = g_word_at_pc;
            return 1;
        };
        l.icache_fetch_miss = [](CPUState*, uint32_t) { ++g_fetch_misses; };
        // Charging time moves the fake clock, and that is what ends a hold: the halt link compares
        // g_now with g_halt_until at every step.
        l.advance_cycles = [](uint32_t n) {
            g_charged += n;
            g_now += n;
        };
        l.fold_pending_cycles = [] { ++g_folds; };
        // Lets the raster run on during a hold, so frame requests can come up between two held
        // steps.
        l.devices_service_to_now = [] { source_gpu_runtime_advance(); };
        l.boundary_probe = [](const CPUState*, uint32_t, uint64_t) { ++g_probes; };
        l.return_probe = [](const CPUState*, uint32_t pc, uint64_t cycle, uint32_t) {
            g_returns.emplace_back(pc, cycle);
        };
    }
};

TEST_F(DmaHold, TheCpuWaitsOneCycleAStepUntilReleased) {
    CPUState cpu{};
    at(500);
    g_halt_until = 1000;
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_now, 1000u);
    EXPECT_EQ(g_charged, 500u);
    EXPECT_EQ(g_fetch_misses, 500u);
    EXPECT_EQ(g_folds, 500u);
    // One pass on entry plus one after each of the 500 steps.
    EXPECT_EQ(g_probes, 501u) << "the boundary's work runs again after every step";
    EXPECT_EQ(clock().service_cycle, 1000u) << "devices are brought to each step";

    g_charged = 0;
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_charged, 0u) << "released";
}

TEST_F(DmaHold, AnEarlierLoadsLatencyAbsorbsTheFirstSteps) {
    CPUState cpu{};
    cpu.load_credit_reg = 5;
    cpu.load_credit[5] = 3;
    at(100);
    g_halt_until = 110;
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_now, 110u);
    EXPECT_EQ(g_charged, 10u);
    // An absorbed step still fetches but does not move the clock, so 3 + 10 fetches cover only the
    // 10 cycles from 100 to 110.
    EXPECT_EQ(g_fetch_misses, 13u) << "3 absorbed steps, then 10 charged";
    EXPECT_EQ(cpu.load_credit[5], 0u);
}

TEST_F(DmaHold, GteInstructionsAndAFrozenClockDoNotWait) {
    CPUState cpu{};
    at(100);
    g_halt_until = 200;
    // The exemption goes by the top six bits: 4A180001h >> 26 is 12h, and so is 48026000h >> 26
    // below. A register move is therefore let through just like a command.
    g_word_at_pc = 0x4A180001;  // a COP2 command (RTPS)
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_charged, 0u);
    g_word_at_pc = 0x48026000;  // MFC2 is opcode 12h as well
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_charged, 0u);
    g_word_at_pc = 0;
    g_frozen = 1;
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_charged, 0u);
    g_frozen = 0;
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_now, 200u);
    // A clock that does not move cannot end a wait: the boundary gives up instead of hanging.
    g_halt_until = 300;
    g_fetch_misses = 0;
    g_source_gpu_links.advance_cycles = [](uint32_t) {};
    cpu_boundary(&cpu, 0x80010000, g_now);
    EXPECT_EQ(g_fetch_misses, 1u);
}

// A frame boundary reached while the CPU is held is returned at once, at the held instruction.
TEST_F(DmaHold, FrameReturnsAreTakenInsideTheHold) {
    CPUState cpu{};
    at(1000000);
    ASSERT_EQ(clock().frame_request_pending, 0u);
    g_halt_until = 1150000;
    cpu_boundary(&cpu, 0x80010040, g_now);
    EXPECT_EQ(g_now, 1150000u);
    ASSERT_EQ(g_returns.size(), 1u);
    EXPECT_EQ(g_returns[0].first, 0x80010040u);
    SourceGpuClock r;
    source_gpu_runtime_copy_return(&r, nullptr);
    EXPECT_EQ(r.frame_returns, 1u);
    // The request is served on the cycle it came up, not at the end of the hold at 1150000,
    // because the boundary's work is repeated after every held step.
    EXPECT_EQ(g_returns[0].second, r.frame_request) << "on the cycle the boundary was detected";
    EXPECT_EQ(clock().frame_request_pending, 0u);

    // The route's end, reached at the next return inside a hold, ends the run there.
    g_halt_until = g_now + 1200000;
    // Gives 0, no end, until the second return has been counted and then 2, which matches the
    // count and ends the run with code 0.
    g_source_gpu_links.terminal_frame = [] { return clock().frame_returns >= 2 ? 2u : 0u; };
    EXPECT_EXIT(cpu_boundary(&cpu, 0x80010040, g_now), ::testing::ExitedWithCode(0), "");
}

TEST_F(Runtime, BadRecordsAreRefused) {
    at(5000);
    uint8_t raster[160], service[384], section[552];
    source_gpu_raster_wire_write(raster);
    source_gpu_service_wire_write(service);
    source_gpu_runtime_snapshot_write(section);
    const SourceGpuClock before = clock();

    uint8_t bad[160];
    std::memcpy(bad, raster, 160);
    // At cycle 5000 the fraction must be 41664; flipping the lowest bit makes it 41665, which no
    // longer follows from the cycle.
    put32(bad + 16, (uint32_t((5000ull * 103896) & 0xFFFF)) ^ 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(source_gpu_raster_wire_read(bad, 160), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[raster-wire] refusing raster state: fraction"), std::string::npos) << said;
    EXPECT_NE(said.find("inconsistent with cycle 5000"), std::string::npos) << said;

    std::memcpy(bad, raster, 160);
    put32(bad + 80 + 36, 264);  // lines
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(source_gpu_raster_wire_read(bad, 160), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "other rules refuse silently";
    EXPECT_EQ(source_gpu_raster_wire_read(raster, 159), 0);
    EXPECT_EQ(source_gpu_raster_wire_read(raster, 160), 1);

    // Each row overwrites one 32-bit field in a fresh copy of a valid record, so a refusal can
    // only come from that field. The last row shows the range of an event: it may lie at most 128
    // cycles after the service cycle.
    const struct {
        uint32_t offset, value;
        const char* what;
    } service_cases[] = {
        {52, 4, "phase 4 without transfer words"},
        {196, 4, "release kind 4 with count 0"},
        {252, 1, "error set"},
        {52, 3, "phase 3"},
        {48, 33, "33 queued"},
        {8, 5000 + 129, "GPU event too far"},
    };
    for (const auto& k : service_cases) {
        uint8_t s[384];
        std::memcpy(s, service, 384);
        put32(s + k.offset, k.value);
        EXPECT_EQ(source_gpu_service_wire_read(s, 384), 0) << k.what;
    }
    {
        uint8_t s[384];
        std::memcpy(s, service, 384);
        // Kind 4 is a single data word, so a count of 2 is refused just as 0 is above.
        put32(s + 196, 4);
        put32(s + 200, 2);
        EXPECT_EQ(source_gpu_service_wire_read(s, 384), 0) << "release kind 4 with count 2";
    }
    EXPECT_EQ(source_gpu_service_wire_read(service, 384), 1);

    uint8_t s[552];
    std::memcpy(s, section, 552);
    s[4] = 2;
    EXPECT_EQ(source_gpu_runtime_snapshot_read(s, 552, 1), 0) << "version 2";
    std::memcpy(s, section, 552);
    uint64_t other = 4999;
    std::memcpy(s + 392, &other, 8);
    // The fraction is recomputed for cycle 4999 (3304), so the raster record is consistent in
    // itself and only the comparison with the service cycle can refuse it.
    put32(s + 392 + 16, uint32_t((other * 103896) & 0xFFFF));
    EXPECT_EQ(source_gpu_runtime_snapshot_read(s, 552, 1), 0) << "clock raster cycle differs from the service cycle";
    EXPECT_EQ(source_gpu_runtime_snapshot_read(section, 551, 1), 0);
    const SourceGpuClock after = clock();
    // The valid records accepted in between were written from this same state, so reading them
    // back leaves the clock equal too.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "refusals change nothing";

    // When disabled the section is empty: zero bytes are written and reading zero bytes succeeds,
    // while a full record is refused. Ready gives -2, distinct from 0 and 1, and the event
    // distance is the largest 32-bit value, so no event limits the CPU.
    sgr::g_source_gpu_runtime_enabled = 0;
    EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(nullptr, 0, 1), 1);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(section, 552, 1), 0);
    EXPECT_EQ(source_gpu_runtime_ready(), -2);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
}

}  // namespace
