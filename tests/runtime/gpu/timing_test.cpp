/*
 * Pins the GPU's timing model: what each drawing command costs, and when the command queue has
 * room or will next have it. The cost tests place a command's words in the GPU's command buffer
 * and ask for its price without executing it, so the price depends only on those words, the
 * drawing area and offset, the interlace state and the console timing switch. Later tests run real
 * commands, turn the charged half-cycles into a point on the cycle clock, and check that room is
 * refused until that point. GPU state is global, so settings changed by a test must be put back.
 */
#include <cstring>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu.h"

namespace {

// Cost tests need the widest drawing area to start from, so that a triangle is clipped only when
// its test asks for it.
struct Timing : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        full_draw_area();
    }
    // A queue left enabled, or with a count or credit in it, would change the answers in the tests
    // that expect no model at all.
    void TearDown() override {
        gpu_state().source_gpu_queue_enabled = 0;
        std::memset(&gpu_state().gpu_queue, 0, sizeof(gpu_state().gpu_queue));
        GpuFixture::TearDown();
    }
    // The buffer is cleared first because commands differ in length, and words of a longer one
    // must not linger behind a shorter one. The call also has a side effect, updating the stored
    // cost of a quad's second half, which the quad test reads.
    static int cost_of(const std::vector<uint32_t>& words) {
        std::memset(gpu_state().gp0_cmd_buf, 0, sizeof(gpu_state().gp0_cmd_buf));
        for (size_t i = 0; i < words.size(); i++) gpu_state().gp0_cmd_buf[i] = words[i];
        return gpu_queue_command_cost();
    }
};

// Packs a vertex as the command expects it, y in the upper half and x in the lower, each cut to 11
// bits. Negative values keep their two's complement form: -100 becomes 0x79C.
constexpr uint32_t xy(int x, int y) {
    return static_cast<uint32_t>(y & 0x7FF) << 16 | static_cast<uint32_t>(x & 0x7FF);
}

TEST_F(Timing, CommandCosts) {
    // Costs are in half-cycles. A flat triangle is 84 plus one per pixel, and rows of 64 down to 1
    // pixels make 2080, giving 2164. The fill is 48 plus 17 for each of 64 rows, the copy 2 plus
    // two per pixel, and the rectangle 18 plus its 512 pixels. The line is 18 plus two for each of
    // the 112 columns along its longer axis.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int cost;
    } cases[] = {
        {"flat triangle", {0x20000000, xy(0, 0), xy(64, 0), xy(0, 64)}, 2164},
        {"collinear flat triangle", {0x20000000, xy(0, 0), xy(8, 8), xy(16, 16)}, 84},
        {"64x64 fill", {0x02000000, 0, 0x00400040}, 1136},
        {"fill of height 0", {0x02000000, 0, 0x00000200}, 48},
        {"32x16 copy", {0x80000000, 0, 0, 0x00100020}, 1026},
        {"opaque 32x16 rectangle", {0x60000000, xy(10, 10), 0x00100020}, 530},
        {"rectangle outside the draw area", {0x60000000, xy(-100, -100), 0x00100020}, 18},
        {"line", {0x40000000, xy(16, 16), xy(128, 32)}, 242},
        {"shaded line takes its end from w3", {0x50000000, xy(16, 16), 0, xy(128, 32)}, 242},
        {"E1", {0xE1000000}, 2},
        {"E2", {0xE2000000}, 2},
        {"E6", {0xE6000000}, 2},
        {"01", {0x01000000}, 2},
        {"A0", {0xA0000000, 0, 0x00010001}, 2},
        {"C0", {0xC0000000, 0, 0x00010001}, 2},
        {"00", {0x00000000}, 0},
        {"E3", {0xE3000000}, 0},
        {"E4", {0xE4000000}, 0},
        {"E5", {0xE5000000}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cost_of(c.words), c.cost) << c.what;
}

TEST_F(Timing, QuadCostsBothHalves) {
    // The first half is the 2164 of the flat triangle above. The second has rows of 0 to 63
    // pixels, 2016 in all, on a smaller base of 46, which gives 2062.
    EXPECT_EQ(cost_of({0x28000000, xy(0, 0), xy(64, 0), xy(0, 64), xy(64, 64)}), 4226);
    EXPECT_EQ(gpu_state().gpu_queue_quad_second, 2062);
    // A plain triangle has no second half, so the stored value must drop to zero and not survive
    // from the quad.
    cost_of({0x20000000, xy(0, 0), xy(64, 0), xy(0, 64)});
    EXPECT_EQ(gpu_state().gpu_queue_quad_second, 0);
}

TEST_F(Timing, SkippedInterlaceRowsCostNothing) {
    gpu_write_gp1(0x08000024);
    gpu_state().interlace_field = 0;
    // The rectangle is 32 wide and 10 tall. The interlaced field keeps only every other row, so
    // five rows are charged on top of the base of 18.
    EXPECT_EQ(cost_of({0x60000000, xy(10, 10), 0x000A0020}), 5 * 32 + 18);
}

TEST_F(Timing, TriangleOutsideChargesVisitedLines) {
    // Sets the drawing area to rows 100 to 200 at full width, which puts both triangles below
    // wholly above it.
    gp0({0xE3000000u | 100u << 10, 0xE4000000u | 200u << 10 | 1023u});
    // The walk starts at the top vertex: rows 0..9 lie above the area and cost 2 each.
    EXPECT_EQ(cost_of({0x20000000, xy(0, 0), xy(10, 0), xy(0, 10)}), 84 + 10 * 2);
    // Starting at the bottom vertex, walking up stops at the first row above the area.
    EXPECT_EQ(cost_of({0x20000000, xy(0, 0), xy(0, 10), xy(10, 0)}), 84);
}

// Each row's cost comes from where the triangle's edges cross it: slopes of both signs, shallower
// and steeper than one, whole and level ones, vertices out of order, walks up and down from the
// start row, rows an interlaced field skips, and pixels left of the drawing area that the console
// still walks.
TEST_F(Timing, TriangleCostsFollowEveryEdgeSlope) {
    // For the small triangle with a remainder, 119 is the base of 84 plus 35 pixels, just under
    // its geometric area of 35.5. The same kind of estimate is a quick check for any flat case
    // that is not clipped, before suspecting the row walk.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        bool console, interlaced;
        int cost;
    } cases[] = {
        {"shallow edges", {0x20000000, xy(3, 5), xy(250, 17), xy(-40, 29)}, false, false, 2904},
        {"steep edges", {0x20000000, xy(7, 2), xy(19, 201), xy(-3, 150)}, false, false, 1916},
        {"start row between top and bottom", {0x20000000, xy(100, 90), xy(37, 3), xy(61, 170)}, false, false, 4299},
        {"every slope sign", {0x20000000, xy(50, 10), xy(10, 77), xy(91, 140)}, false, false, 4062},
        {"one-row steps with a remainder", {0x20000000, xy(0, 0), xy(7, 3), xy(2, 11)}, false, false, 119},
        {"textured, shaded", {0x34000000, xy(300, 4), 0, 0, xy(12, 99), 0, 0, xy(170, 230), 0}, false, false, 53272},
        {"console, left of the area", {0x20000000, xy(-300, 40), xy(90, 20), xy(40, 190)}, true, false, 11405},
        {"interlaced field", {0x20000000, xy(5, 1), xy(133, 61), xy(-20, 210)}, false, true, 6442},
        {"interlaced field inside the area", {0x20000000, xy(5, 1), xy(133, 61), xy(20, 210)}, false, true, 6551},
        {"semi-transparent, inside the area", {0x22000000, xy(30, 4), xy(12, 99), xy(170, 230)}, true, false, 13165},
        {"whole slope walked up", {0x20000000, xy(60, 100), xy(20, 40), xy(80, 10)}, false, false, 2504},
        {"level bottom edge", {0x20000000, xy(10, 70), xy(100, 70), xy(40, 5)}, false, false, 2964},
        {"level top edge", {0x20000000, xy(0, 20), xy(120, 20), xy(70, 150)}, false, false, 7944},
        {"across the left edge", {0x20000000, xy(-60, 30), xy(40, 250), xy(-90, 180)}, false, false, 1444},
        {"walked up from the bottom vertex", {0x20000000, xy(200, 9), xy(140, 121), xy(260, 64)}, false, false, 5092},
    };
    const int32_t timing = gpu_state().console_timing;
    for (const Case& c : cases) {
        gpu_state().console_timing = c.console;
        gpu_write_gp1(c.interlaced ? 0x08000024 : 0x08000000);
        // Set after the display mode write, so this is the value the cost sees. Field 1 goes with
        // the interlaced mode and -1 with the mode that skips no rows.
        gpu_state().interlace_field = c.interlaced ? 1 : -1;
        // A failed expectation does not leave the loop, so the timing switch is still restored
        // below.
        EXPECT_EQ(cost_of(c.words), c.cost) << c.what;
    }
    gpu_state().console_timing = timing;
}

// A triangle's cost where its shape meets the edges of what is walked: beside the drawing area (right
// of it, left of it with and without the console's walk of hidden pixels, an area with no columns),
// on its first and last columns, clipped on each side or on both by edges of either slope, one row
// tall with that row drawn or skipped, the largest size drawn and one past it, across the 11-bit
// column wrap, and the row costs of each kind of pixel. The costs are those of walking every row's
// span.
TEST_F(Timing, TriangleCostsAtTheEdgesOfTheirShapes) {
    // Edges are inclusive: with right at 319, column 319 is still drawn.
    struct Area {
        uint32_t left, top, right, bottom;
    };
    // kNone has its left edge at 300 and its right edge at 100, so no column belongs to it.
    constexpr Area kScreen{0, 0, 319, 239}, kRight{100, 0, 319, 239}, kMiddle{100, 0, 219, 239}, kBand{0, 50, 319, 149},
        kVram{0, 0, 1023, 511}, kNone{300, 0, 100, 239};
    // Separate bits, so one case can combine them, as the interlaced console cases do.
    enum : int { kConsole = 1, kInterlaced = 2, kOffsetLeft = 4 };
    // A triangle's right edge is exclusive. With the area starting at column 100, a vertex at 100
    // costs just the base of 84, while one at 101 adds two pixels. The triangle from column 319
    // touches that column on rows 11 to 89, hence 84 + 79 = 163. The one-row triangle spans 10 to
    // 200 and costs 84 + 190 = 274, or 84 when its row is skipped. The textured base is 264, which
    // is also all that a 1024-wide triangle costs. In the semi-transparent pair over the left
    // edge, walking hidden pixels adds 9.
    struct Case {
        const char* what;
        Area area;
        int mode;
        std::vector<uint32_t> words;
        int cost;
    } cases[] = {
        {"right of the area",
         kScreen,
         kConsole,
         {0x24000000, xy(400, 10), 0, xy(470, 90), 0x01000000, xy(330, 60), 0},
         264},
        {"first column right of the area", kScreen, kConsole, {0x20000000, xy(320, 10), xy(390, 90), xy(360, 60)}, 84},
        {"last column of the area", kScreen, kConsole, {0x20000000, xy(319, 10), xy(390, 90), xy(319, 90)}, 163},
        {"left of the area, console", kRight, kConsole, {0x20000000, xy(-200, 10), xy(99, 90), xy(30, 200)}, 780},
        {"left of the area", kRight, 0, {0x20000000, xy(-200, 10), xy(99, 90), xy(30, 200)}, 84},
        {"ending on the area's first column", kRight, 0, {0x20000000, xy(-200, 10), xy(100, 90), xy(30, 200)}, 84},
        {"one column into the area", kRight, 0, {0x20000000, xy(-200, 10), xy(101, 90), xy(30, 200)}, 86},
        {"clipped by the area's left and right",
         kMiddle,
         kConsole,
         {0x34000000, xy(20, 4), 0, 0, xy(300, 99), 0, 0, xy(170, 230), 0},
         33597},
        {"edges leaving the area on both sides, the long one falling",
         kMiddle,
         0,
         {0x20000000, xy(250, 10), xy(60, 200), xy(10, 30)},
         9984},
        {"edges leaving the area on both sides, the long one rising",
         kMiddle,
         0,
         {0x20000000, xy(10, 10), xy(250, 200), xy(240, 30)},
         12726},
        {"textured, leaving the area on both sides",
         kMiddle,
         0,
         {0x24000000, xy(40, 5), 0, xy(300, 60), 0, xy(90, 220), 0},
         33082},
        {"console, inside the area's left column and past its right",
         kMiddle,
         kConsole,
         {0x24000000, xy(120, 10), 0, xy(300, 120), 0, xy(150, 200), 0},
         23746},
        {"clipped by the area's top and bottom",
         kBand,
         kConsole,
         {0x24000000, xy(20, 4), 0, xy(300, 99), 0, xy(170, 230), 0},
         33958},
        {"ending one past the area's last column",
         kScreen,
         0,
         {0x20000000, xy(200, 10), xy(320, 90), xy(230, 200)},
         10264},
        {"ending two past the area's last column",
         kScreen,
         0,
         {0x20000000, xy(200, 10), xy(321, 90), xy(230, 200)},
         10381},
        {"one pixel tall", kScreen, kConsole, {0x20000000, xy(10, 50), xy(200, 50), xy(90, 51)}, 274},
        {"one pixel tall, its row skipped",
         kScreen,
         kConsole | kInterlaced,
         {0x20000000, xy(10, 51), xy(200, 51), xy(90, 52)},
         84},
        {"one pixel tall, its row kept",
         kScreen,
         kConsole | kInterlaced,
         {0x20000000, xy(10, 50), xy(200, 50), xy(90, 51)},
         274},
        {"1023 wide and 511 tall",
         kVram,
         kConsole,
         {0x24000000, xy(0, 0), 0, xy(1023, 200), 0, xy(300, 511), 0},
         463016},
        {"1024 wide", kVram, kConsole, {0x24000000, xy(0, 0), 0, xy(1024, 200), 0, xy(300, 511), 0}, 264},
        {"across column -1024",
         kScreen,
         kConsole | kOffsetLeft,
         {0x20000000, xy(-400, 10), xy(100, 90), xy(-200, 200)},
         960},
        {"right of an empty area, console", kNone, kConsole, {0x20000000, xy(150, 10), xy(250, 90), xy(200, 200)}, 419},
        {"semi-transparent inside the area", kScreen, 0, {0x22000000, xy(30, 4), xy(12, 99), xy(170, 230)}, 13165},
        {"15-bit page inside the area",
         kScreen,
         kConsole,
         {0x24000000, xy(30, 4), 0, xy(12, 99), 0x01000000, xy(170, 230), 0},
         45333},
        {"quad half right of the area",
         kScreen,
         kConsole,
         {0x28000000, xy(250, 10), xy(330, 10), xy(250, 90), xy(330, 90)},
         5730},
        // Rows in fours with the last four part-filled, each kind of pixel across the left edge.
        {"left of the area, console, rows not in fours",
         kRight,
         kConsole,
         {0x20000000, xy(-150, 20), xy(99, 25), xy(10, 26)},
         97},
        {"across the left edge, console, textured",
         kMiddle,
         kConsole,
         {0x24000000, xy(-150, 20), 0, xy(180, 33), 0, xy(40, 27), 0},
         297},
        {"across the left edge, console, semi-transparent",
         kRight,
         kConsole,
         {0x22000000, xy(-150, 20), xy(180, 33), xy(40, 27)},
         111},
        {"across the left edge, console, flat",
         kRight,
         kConsole,
         {0x20000000, xy(-150, 20), xy(180, 33), xy(40, 27)},
         105},
        {"across the left edge, semi-transparent, no hidden walk",
         kRight,
         0,
         {0x22000000, xy(-150, 20), xy(180, 33), xy(40, 27)},
         102},
        {"across both edges, console, semi-transparent",
         kMiddle,
         kConsole,
         {0x22000000, xy(-150, 20), xy(400, 90), xy(40, 160)},
         14629},
    };
    const int32_t timing = gpu_state().console_timing;
    for (const Case& c : cases) {
        // The area goes in through the real commands, top and bottom from bit 10 upward and left
        // and right below, and has to be in place before the cost is asked for.
        gp0({0xE3000000u | c.area.top << 10 | c.area.left, 0xE4000000u | c.area.bottom << 10 | c.area.right});
        gpu_state().console_timing = (c.mode & kConsole) != 0;
        gpu_write_gp1(c.mode & kInterlaced ? 0x08000024 : 0x08000000);
        // In this field odd rows are skipped and even ones kept, which is why the one-row triangle
        // at row 51 is free beyond its base while the one at row 50 is not.
        gpu_state().interlace_field = c.mode & kInterlaced ? 1 : -1;
        // An offset of -700 moves the case's vertices from -400, 100 and -200 to -1100, -600 and
        // -900, so its columns straddle -1024.
        gpu_state().draw_offset_x = c.mode & kOffsetLeft ? -700 : 0;
        EXPECT_EQ(cost_of(c.words), c.cost) << c.what;
    }
    gpu_state().console_timing = timing;
    gpu_state().draw_offset_x = 0;
    full_draw_area();
}

// The drawing offset moves a triangle past row 1023 or -1024, where the rasterizer's rows wrap round.
TEST_F(Timing, TriangleRowsWrapPastTheEleventhBit) {
    // Rows are taken as signed 11-bit values, so 900 + 300 = 1200 becomes 1200 - 2048 = -848,
    // above the area. What exceeds the base of 84 is 2 for each row visited outside the area: 100
    // rows give 284, 50 rows give 184 and 25 rows give 134.
    struct Case {
        const char* what;
        int offset_y;
        std::vector<uint32_t> words;
        int cost;
    } cases[] = {
        {"past row 1023, walked down", 300, {0x20000000, xy(10, 900), xy(200, 950), xy(60, 1000)}, 284},
        {"below row -1024, walked up", -300, {0x20000000, xy(200, -800), xy(100, -900), xy(10, -850)}, 184},
        {"across row -1024", -100, {0x20000000, xy(200, -900), xy(100, -950), xy(10, -925)}, 134},
        {"across row 1023", 100, {0x20000000, xy(300, 900), xy(20, 950), xy(60, 1000)}, 184},
    };
    for (const Case& c : cases) {
        gpu_state().draw_offset_y = c.offset_y;
        EXPECT_EQ(cost_of(c.words), c.cost) << c.what;
    }
    gpu_state().draw_offset_y = 0;
}

TEST_F(Timing, CreditModelHoldsDmaBack) {
    gpu_set_draw_timing(1);
    EXPECT_EQ(gpu_queue_has_space(), 1);
    gp0({0x02000000u, 0, 0x00400040u});  // 1136 half-cycles of work
    // The cost goes into credit as a debt in half-cycles, and nothing is converted to clock time
    // yet.
    EXPECT_EQ(gpu_state().gpu_draw_credit, -1136);
    EXPECT_EQ(gpu_queue_has_space(), 1) << "the busy time is paid when the next command arrives";
    gp0({0xE1000000u});
    // The next command settles the earlier debt: 1136 half-cycles are 568 cycles after the clock's
    // 1000. Only its own cost of 2 remains owed.
    EXPECT_EQ(gpu_state().gpu_dma_resume_at, 1000u + 568u);
    EXPECT_EQ(gpu_state().gpu_draw_credit, -2);
    EXPECT_EQ(gpu_queue_has_space(), 0);
    EXPECT_EQ(gpu_queue_cycles_to_event(), 568u);
    gpu_test_cycle = 1000u + 568u;
    EXPECT_EQ(gpu_queue_has_space(), 1);
    // All bits set means that no event is pending, which is not a distance to wait.
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);

    // A wait of 2^32 cycles does not fit the 32-bit result. It is capped at 0xFFFFFFF0, so it
    // neither wraps to zero nor reads as the value for no event.
    gpu_state().gpu_dma_resume_at = gpu_test_cycle + 0x1'0000'0000ull;
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFF0u);
}

// The queue's room is asked of the whole clock: the folded count, the batch charged on it and a
// native shard's own count while it runs.
TEST_F(Timing, TheQueuesRoomCountsEveryPartOfTheClock) {
    gpu_set_draw_timing(1);
    gpu_state().gpu_dma_resume_at = 2000;
    // Room opens once the three parts add up to 2000. With 1990 + 4 + 3 = 1997 there is none and
    // the wait is 3, while 1990 + 4 + 6 reaches the point exactly and counts as room.
    struct Case {
        const char* what;
        uint64_t folded;
        uint32_t batch, local;
        int space;
        uint32_t wait;
    } cases[] = {
        {"folded, short of the point", 1990, 0, 0, 0, 10},
        {"folded at the point", 2000, 0, 0, 1, 0xFFFFFFFFu},
        {"the batch reaching it", 1990, 10, 0, 1, 0xFFFFFFFFu},
        {"the batch short of it", 1990, 9, 0, 0, 1},
        {"a shard's count reaching it", 1990, 4, 6, 1, 0xFFFFFFFFu},
        {"a shard's count short of it", 1990, 4, 3, 0, 3},
    };
    for (const Case& c : cases) {
        uint32_t acc = c.local;
        psx_cycle_count = c.folded;
        gpu_test_cycle = c.batch;
        // The pointer is null unless a shard is running. It refers to a local of this iteration,
        // so it must be cleared again before the iteration ends.
        g_psx_cyc_local_acc = c.local ? &acc : nullptr;
        EXPECT_EQ(gpu_queue_has_space(), c.space) << c.what;
        EXPECT_EQ(gpu_queue_cycles_to_event(), c.wait) << c.what;
        g_psx_cyc_local_acc = nullptr;
    }
    // The folded count is part of every later clock reading, so a leftover value would shift the
    // resume points other tests compute.
    psx_cycle_count = 0;
}

// With neither draw timing nor the queue enabled there is nothing to wait for, so callers must get
// room at once and no event.
TEST_F(Timing, NoModelMeansAlwaysSpace) {
    EXPECT_EQ(gpu_queue_has_space(), 1);
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
}

TEST_F(Timing, QueueCreditGivesCyclesToEvent) {
    gpu_state().source_gpu_queue_enabled = 1;
    gpu_state().gpu_queue.count = 1;
    // Negative credit is a debt in half-cycles, rounded up to whole cycles: -5 needs 3 and -4
    // needs 2. With a command still queued the answer is at least 1, even when the credit is zero
    // or positive, so a caller always moves the clock forward.
    struct Case {
        int credit;
        uint32_t cycles;
    } cases[] = {{-5, 3}, {-4, 2}, {0, 1}, {100, 1}};
    for (const Case& c : cases) {
        gpu_state().gpu_queue.credit = c.credit;
        EXPECT_EQ(gpu_queue_cycles_to_event(), c.cycles) << c.credit;
    }
    // Sixteen entries fill the queue, and room is then refused even though the credit is still
    // positive.
    gpu_state().gpu_queue.count = 16;
    EXPECT_EQ(gpu_queue_has_space(), 0);
}

}  // namespace
