/*
 * Drives the GPU's GP0 and GP1 ports word by word and checks what comes back through GPUSTAT,
 * GPUREAD, VRAM and the internal state. Each case starts from the fixture's fresh GPU, and time
 * moves only when a case sets the fake clock variables, so cycle-exact answers can be written down
 * as plain numbers. Several tables are run in order against one GPU, and there a row may depend on
 * what the rows before it left. Settings that outlive a GPU init, such as the power-on video mode,
 * are put back by the case that changed them. The fatal paths run in death-test children because
 * they end the process.
 */
#include <cstdlib>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/video_timing.h"
#include "tests/support/switch_env.h"

namespace {

using Ports = GpuFixture;

// Bits 28, 26, 23 and 13 are set: ready for DMA, ready for a command, display off, and the field
// bit that reads 1 without interlace.
TEST_F(Ports, StatusRightAfterInit) { EXPECT_EQ(gpu_read_gpustat(), 0x14802000u); }

// The power-on mode is applied by gpu_init, while GP1(00h) goes to NTSC whatever that mode is. The
// last call puts the mode back, since the next case's gpu_init would otherwise start in PAL.
TEST_F(Ports, PowerOnPalSurvivesTheNtscReset) {
    gpu_set_power_on_video_mode(5);
    gpu_init();
    EXPECT_EQ(gpu_video_standard_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_video_standard_is_pal(), 0);
    gpu_set_power_on_video_mode(0);
}

// The dirty rows are cleared after the direct VRAM write, so a count of 0 shows that GP1(00h)
// itself marks nothing. gpu_init does wipe VRAM and so has to mark all 512 rows.
TEST_F(Ports, Gp1ResetKeepsVramAndDirtyState) {
    gpu_get_vram()[5] = 0x1234;
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(px(5, 0), 0x1234);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    gpu_init();
    EXPECT_EQ(px(5, 0), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(0);
}

// (1023, 511) is the last pixel, index 524287. A peek does not wrap at the edges as an upload
// does.
TEST_F(Ports, VramPeekOutsideAnswersZero) {
    gpu_get_vram()[511 * 1024 + 1023] = 0x4321;
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x4321);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}

TEST_F(Ports, InformationRequests) {
    // Loads the four registers that can be asked for: draw area corners (E3h, E4h), texture window
    // (E2h) and draw offset (E5h).
    gp0({0xE3000000u | 7u << 10 | 5u, 0xE4000000u | 200u << 10 | 300u, 0xE2000000u | 0xABCDE, 0xE53FFFFFu});
    struct Case {
        uint32_t gp1;
        uint32_t expected;
    } cases[] = {
        {0x10000007, 2},        {0x10000000, 2},  // 0, 1, 6 and 15 leave the latch alone
        {0x1000000F, 2},        {0x10000002, 0xABCDE}, {0x10000003, 7u << 10 | 5u}, {0x10000004, 200u << 10 | 300u},
        {0x10000005, 0x3FFFFF}, {0x10000008, 0},
    };
    // The order matters: request 7 loads 2 first, so the requests that leave the latch alone still
    // read 2 after it.
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.expected) << std::hex << c.gp1;
        EXPECT_EQ(gpu_read_gpuread(), c.expected) << "the latch answers every read";
    }
    // The draw offset is 22 bits wide and replaces only bits 0-21: 0xFFF00000 keeps 0xFFC00000,
    // and 0x3FFFFF fills the rest.
    gpu_state().gpuread_data_last = 0xFFF00000u;
    gpu_write_gp1(0x10000005);
    EXPECT_EQ(gpu_read_gpuread(), 0xFFFFFFFFu) << "bits 22-31 are kept";
}

TEST_F(Ports, DisplayOriginsKeepFourDistinctEntries) {
    // The same origin five times over counts as one entry.
    for (int i = 0; i < 5; i++) gpu_write_gp1(0x05000000u | 320u);
    EXPECT_EQ(gpu_state().ws_fb_n, 1);
    // The list is full at 320, 0, 64, 128. Then 192 pushes out 320 and 256 pushes out 0, which
    // leaves 64, 128, 192, 256 with the oldest first.
    for (uint32_t x : {0u, 64u, 128u, 192u, 256u}) gpu_write_gp1(0x05000000u | x);
    EXPECT_EQ(gpu_state().ws_fb_n, 4);
    EXPECT_EQ(gpu_state().ws_fb_base[0], 64);
    EXPECT_EQ(gpu_state().ws_fb_base[3], 256);
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_state().ws_fb_n, 4) << "GP1 reset leaves the origin list alone";
}

TEST_F(Ports, FieldBitStaysLowOutsideTheDisplayedLines) {
    gpu_write_gp1(0x08000024);  // NTSC, 480 lines, interlaced
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_state().lcf = 1;
    struct Case {
        uint32_t since_vblank;
        uint32_t bit31;
    } cases[] = {{0, 0}, {49365, 0}, {49366, 1}, {300000, 1}};  // 564480 * 23 / 263 = 49365.7
    for (const Case& c : cases) {
        gpu_test_cycles_since_vblank = c.since_vblank;
        EXPECT_EQ(gpu_read_gpustat() >> 31, c.bit31) << c.since_vblank;
    }
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 1u << 13) << "without interlace the field bit reads 1";
}

// NTSC lines of 564480 / 263 cycles; the range 16..256 leaves 23 undisplayed lines after the VBlank
// edge, so the displayed lines start at 49366, 51512, 53658 cycles.
TEST_F(Ports, LineBitFollowsTheLineDrawnAndWhenItChanges) {
    struct Case {
        uint32_t display_mode, range;
        int32_t lcf;
        uint32_t since_vblank, behind;
        uint32_t bit31, cycles_to_change;
    } cases[] = {
        {0x01, 256u << 10 | 16u, 0, 0, 0, 0, 49366},           // undisplayed lines read 0
        {0x01, 256u << 10 | 16u, 0, 49365, 0, 0, 1},
        {0x01, 256u << 10 | 16u, 0, 49366, 0, 0, 2146},        // the first displayed line is even
        {0x01, 256u << 10 | 16u, 1, 51511, 0, 0, 1},           // the frame's parity plays no part
        {0x01, 256u << 10 | 16u, 0, 51512, 0, 1, 2146},
        {0x01, 256u << 10 | 16u, 0, 53658, 0, 0, 2147},
        {0x01, 256u << 10 | 16u, 0, 49366, 2146, 1, 2146},     // devices behind: the line drawn now
        {0x01, 257u << 10 | 17u, 0, 49366, 0, 1, 2146},        // the line's own parity
        {0x21, 256u << 10 | 16u, 0, 51512, 0, 1, 2146},        // 240 lines, interlaced: per line too
        {0x01, 16u << 10 | 16u, 0, 60000, 0, 0, 0xFFFFFFFFu},  // no displayed line
        {0x25, 256u << 10 | 16u, 1, 20000, 0, 0, 29366},       // 480 lines: the odd field from its display
        {0x25, 256u << 10 | 16u, 1, 51512, 0, 1, 0xFFFFFFFFu},
        {0x25, 256u << 10 | 16u, 0, 51512, 0, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x08000000u | c.display_mode);
        gpu_write_gp1(0x07000000u | c.range);
        gpu_state().lcf = c.lcf;
        gpu_test_cycles_since_vblank = c.since_vblank;
        // The lag is added to the time since the VBlank: 49366 + 2146 = 51512, which is already
        // the second displayed line.
        gpu_test_devices_behind = c.behind;
        EXPECT_EQ(gpu_read_gpustat() >> 31, c.bit31) << std::hex << c.display_mode << std::dec << " " << c.since_vblank;
        EXPECT_EQ(gpu_status_cycles_to_change(), c.cycles_to_change)
            << std::hex << c.display_mode << std::dec << " " << c.since_vblank;
    }
    // A new field shows at once, even where a read of the old one stood at the same cycle.
    gpu_write_gp1(0x08000025u);
    gpu_state().lcf = 1;
    gpu_test_cycles_since_vblank = 51512;
    gpu_test_devices_behind = 0;
    ASSERT_EQ(gpu_read_gpustat() >> 31, 1u);
    // The tick changes the field but leaves the fake time at 51512, so a status value kept per
    // cycle would still answer 1 here.
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
}

// A loop that reads no GPUSTAT asks for a draw's end alone; one that does, for the nearer of that and
// the next line (2146 cycles on from the first displayed line).
TEST_F(Ports, ADrawsEndIsAskedApartFromTheNextLine) {
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_test_cycles_since_vblank = 49366;
    gpu_test_devices_behind = 0;
    // The credit is a debt worked off at two units a cycle: -200 from now ends in 100 cycles,
    // -10000 in 5000. A draw that starts 300 cycles ahead has its start as the nearest change, and
    // one that began 500 ago with 100 cycles of work is over. The status column is the smaller of
    // the draw's answer and 2146.
    struct Case {
        const char* what;
        int timing;
        int64_t start;  // the draw's first cycle against now
        int32_t credit;
        uint32_t draw, status;
    } cases[] = {
        {"no drawing-time model", 0, 0, -200, 0xFFFFFFFFu, 2146},
        {"a draw ending before the line", 1, 0, -200, 100, 100},
        {"a draw ending after it", 1, 0, -10000, 5000, 2146},
        {"one charged behind starts later", 1, 300, -10000, 300, 300},
        {"a draw already over", 1, -500, -200, 0xFFFFFFFFu, 2146},
    };
    for (const Case& c : cases) {
        gpu_set_draw_timing(c.timing);
        // The sum is signed because start may be negative. The fixture's clock stands at 1000, so
        // -500 still gives a valid cycle, 500.
        gpu_state().gpu_draw_cycle = uint64_t(int64_t(gpu_test_cycle) + c.start);
        gpu_state().gpu_draw_credit = c.credit;
        EXPECT_EQ(gpu_draw_cycles_to_change(), c.draw) << c.what;
        EXPECT_EQ(gpu_status_cycles_to_change(), c.status) << c.what;
    }
    gpu_set_draw_timing(0);
}

TEST_F(Ports, TextureDisableNeedsTheAllowanceOfGp1Command09) {
    // The steps build on each other, and within one step the GP1 word goes first. As 0 means
    // "none", GP1(00h) cannot be a step here.
    struct Step {
        uint32_t gp1;  // 0: none
        uint32_t e1;   // 0: none
        uint32_t bit15;
    } steps[] = {
        {0, 0xE1000800u, 0},           // not allowed: E1 bit 11 is ignored
        {0x09000001u, 0, 0},           // allowing changes nothing by itself
        {0, 0xE1000800u, 1},           // now E1 sets it
        {0x09000000u, 0, 1},           // taking the allowance back keeps it ...
        {0, 0xE1000800u, 0},           // ... until the next E1
        {0x09000001u, 0xE1000000u, 0}, // allowed, bit 11 clear
        {0x0A123456u, 0, 0},           // unknown commands are ignored
        {0x3F000000u, 0, 0},
    };
    for (const Step& st : steps) {
        if (st.gp1) gpu_write_gp1(st.gp1);
        if (st.e1) gp0({st.e1});
        EXPECT_EQ(gpu_read_gpustat() >> 15 & 1, st.bit15) << std::hex << st.gp1 << " " << st.e1;
    }
}

TEST_F(Ports, StatusFollowsEnvironmentAndTransferState) {
    // E1h bits 0-10 land in the same status bits, and the two mask bits of E6h in bits 11 and 12.
    // GP1(04h) below puts the DMA direction in bits 29-30, and with direction 2 the request bit 25
    // is up while the GPU can take data.
    gp0({0xE1000000u | 0x7FF, 0xE6000003u});
    gpu_write_gp1(0x04000002);
    const uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s & 0x7FF, 0x7FFu);
    EXPECT_EQ(s >> 11 & 3, 3u);
    EXPECT_EQ(s >> 15 & 1, 0u) << "E1 bit 11 needs GP1(09h)";
    EXPECT_EQ(s >> 25 & 1, 1u);
    EXPECT_EQ(s >> 29 & 3, 2u);
    // A 4x1 upload with only its header sent: four pixels, so two data words are still owed.
    gp0({0xA0000000u, 0, 0x00010004u});
    EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 0u) << "busy with CPU-to-VRAM data";
    EXPECT_EQ(gpu_dma_vram_upload_words(), 2u);
    // GP1(01h) drops the unfinished upload; without it the next two GP0 words would be taken as
    // pixels.
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(gpu_read_gpustat() >> 26 & 1, 1u);
}

TEST_F(Ports, FillUploadCopyAndReadBack) {
    // The transfer histories outlive a reset: count from what earlier tests left.
    const int a0_before = gpu_get_a0_count();
    // Fill 16..31 x 16..31 with red.
    gp0({0x020000FFu, 0x0010001Fu, 0x00100001u});
    // The fill works in 16-pixel columns: x 31 is rounded down to 16 and width 1 up to 16. The
    // 24-bit red 0xFF becomes 31 in five bits.
    EXPECT_EQ(px(16, 16), 0x001F);
    EXPECT_EQ(px(31, 31), 0x001F);
    EXPECT_EQ(px(15, 16), 0);
    EXPECT_EQ(px(32, 16), 0);
    EXPECT_EQ(px(16, 32), 0);

    // A 3x1 upload takes 2 words; the upper half of the second is ignored.
    gp0({0xA0000000u, 0x00000040u, 0x00010003u, 0x00220011u});
    // State 2 is waiting for upload data: the header and one of the two data words are in.
    EXPECT_EQ(gpu_state().gp0_state, 2);
    gp0({0x77770033u});
    EXPECT_EQ(gpu_state().gp0_state, 0);
    EXPECT_EQ(px(64, 0), 0x11);
    EXPECT_EQ(px(66, 0), 0x33);
    EXPECT_EQ(px(67, 0), 0);

    // 8x4 at (1020, 510) wraps to columns 0-3 and rows 0-1.
    std::vector<uint32_t> words = {0xA0000000u, 510u << 16 | 1020u, 0x00040008u};
    // The 32 pixels are numbered 1 to 32, two per word with the lower number in the low half. The
    // eighth falls on column 1027 - 1024 = 3, and the third row, which starts with 17, on row 512
    // - 512 = 0.
    for (uint32_t i = 0; i < 16; i++) words.push_back((2 * i + 2) << 16 | (2 * i + 1));
    for (uint32_t w : words) gp0({w});
    EXPECT_EQ(px(1020, 510), 1);
    EXPECT_EQ(px(3, 510), 8);
    EXPECT_EQ(px(1020, 0), 17);
    EXPECT_EQ(px(3, 1), 32);

    // Copy 32x16 from the fill to (100, 100).
    gp0({0x80000000u, 0x00100010u, 100u << 16 | 100u, 0x00100020u});
    // The source is twice as wide as the red square, so columns 100-115 are red and 116 onwards
    // black.
    EXPECT_EQ(px(100, 100), 0x001F);
    EXPECT_EQ(px(115, 115), 0x001F);
    EXPECT_EQ(px(116, 100), 0);

    // 3x1 read-back from (64, 0): pixel 2 comes with its right neighbour.
    gpu_get_vram()[67] = 0x0044;
    // The odd pixel count is rounded up to two words. The second read takes the last one and ends
    // the transfer.
    gp0({0xC0000000u, 0x00000040u, 0x00010003u});
    EXPECT_EQ(gpu_state().gp0_state, 0) << "VRAM-to-CPU leaves the word state machine idle";
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00220011u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00440033u);
    EXPECT_EQ(gpu_state().vram_read_active, 0);
    EXPECT_EQ(gpu_get_c0_count(), 1);
    uint32_t x, y, w, h, f, sp, s1, a, b, n;
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &f, &sp, &s1, &a, &b, &n), 1);
    EXPECT_EQ(a, 0x00220011u);
    EXPECT_EQ(n, 2u);
    // Two uploads ran in this case, and the count stops at 128.
    EXPECT_EQ(gpu_get_a0_count(), std::min(a0_before + 2, 128));
}

// Bit 1 of E6h protects pixels whose bit 15 is set, and bit 0 sets that bit on what is written.
// The second upload has only bit 0 on.
TEST_F(Ports, CheckMaskKeepsMarkedPixels) {
    gpu_get_vram()[10] = 0x8123;
    gp0({0xE6000002u, 0xA0000000u, 0x00000009u, 0x00010002u, 0x00550066u});
    EXPECT_EQ(px(9, 0), 0x0066);
    EXPECT_EQ(px(10, 0), 0x8123);
    gp0({0xE6000001u, 0xA0000000u, 0x00000009u, 0x00010001u, 0x00000077u});
    EXPECT_EQ(px(9, 0), 0x8077) << "set-mask forces bit 15";
}

TEST_F(Ports, CommandWordCountsAndExecutionPoints) {
    // -1 marks polylines, whose length is open, and 0 the commands that are not known. A0h counts
    // its three header words without the pixel data. Only the low eight bits are used, so 0x1A5
    // answers as A5h.
    struct Case {
        uint32_t op;
        int words;
    } cases[] = {{0x00, 1},  {0x02, 3}, {0x1F, 1}, {0x20, 4},  {0x24, 7}, {0x28, 5},  {0x2C, 9},
                 {0x30, 6},  {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
                 {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2},  {0x6C, 3}, {0x7C, 3},  {0x80, 4},
                 {0xA0, 3},  {0xC0, 3}, {0xE1, 1}, {0xF0, 0},  {0xFE, 0}, {0xFF, 1},  {0x1A5, 3}};
    for (const Case& c : cases) EXPECT_EQ(gpu_gp0_command_word_count(c.op), c.words) << std::hex << c.op;

    const uint32_t before = gpu_get_opcode_count(0x3C);
    // 3Ch is four vertices of colour, position and texture word, 12 in all. Eleven leave it
    // collecting, and the twelfth runs it.
    for (int i = 0; i < 11; i++) gp0({i == 0 ? 0x3C000000u : 0u});
    EXPECT_EQ(gpu_state().gp0_state, 1);
    gp0({0});
    EXPECT_EQ(gpu_state().gp0_state, 0);
    // The counter too looks only at the low byte, so 0x13C reads the 3Ch count.
    EXPECT_EQ(gpu_get_opcode_count(0x13C), before + 1);
}

// A word taken as a packet's opening or middle one leaves the port as the two plain calls would;
// any word that runs a command, or is not framed the plain way, is left for them.
TEST_F(Ports, PacketWordsTakeOnlyWhatRunsNothing) {
    struct Case {
        const char* what;
        std::vector<uint32_t> before;
        uint32_t word;
        bool queued;
        int taken;
    } cases[] = {
        {"a packet's first word", {}, 0x20000000u, false, 1},
        {"a packet's middle word", {0x20000000u, 0x00100010u}, 0x00200020u, false, 1},
        {"a packet's last word", {0x20000000u, 0x00100010u, 0x00200020u}, 0x00300030u, false, 0},
        {"a one-word command", {}, 0xE1000000u, false, 0},
        {"a polyline's first word", {}, 0x48000000u, false, 0},
        {"a word while the source queue takes them", {}, 0x20000000u, true, 0},
    };
    for (const Case& c : cases) {
        // Drops whatever the case before left half collected; the middle-word case, for one, ends
        // with three of 20h's four words in the buffer.
        gpu_write_gp1(0x01000000u);
        for (uint32_t w : c.before) gp0({w});
        const uint64_t words = gpu_get_gp0_count();
        gpu_state().source_gpu_queue_enabled = c.queued;
        // The source queue is on for this one call only, so the preceding words went in the plain
        // way.
        EXPECT_EQ(gpu_write_gp0_packet_word(0x80012340u, c.word), c.taken) << c.what;
        gpu_state().source_gpu_queue_enabled = 0;
        // A refused word must not be counted, or the plain call that follows would count it a
        // second time.
        EXPECT_EQ(gpu_get_gp0_count() - words, uint64_t(c.taken)) << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(gpu_state().gp0_next_source_addr, 0x80012340u) << c.what;
        EXPECT_EQ(gpu_state().gp0_cmd_buf[c.before.size()], c.word) << c.what;
        EXPECT_EQ(gpu_state().gp0_words_collected, int(c.before.size()) + 1) << c.what;
    }
    gpu_write_gp1(0x01000000u);
    EXPECT_EQ(gpu_write_gp0_packet_word(0x80012340u, 0x20000000u), 1);
    // Middle words move only gp0_next_source_addr along; the command's own address is set by its
    // first word.
    EXPECT_EQ(gpu_state().gp0_cmd_source_addr, 0x80012340u) << "the packet is the opening word's";
    gpu_write_gp1(0x01000000u);
}

// A terminator counts only once the line has a segment, and for shaded lines only where a colour
// is due. The flat line takes 3 + 1 words and the shaded one 3 + 2, hence the 9 at the end.
TEST_F(Ports, PolylineTerminators) {
    const uint64_t words_before = gpu_get_gp0_count();
    gp0({0x48000000u, 0x00000000u, 0x55555555u});
    EXPECT_EQ(gpu_state().gp0_state, 3) << "a terminator-shaped second vertex is a vertex";
    gp0({0x55555555u});
    EXPECT_EQ(gpu_state().gp0_state, 0);
    gp0({0x58000000u, 0x00000000u, 0x55555555u});
    EXPECT_EQ(gpu_state().gp0_state, 4) << "a colour position before any segment";
    gp0({0x00100010u, 0x55555555u});
    EXPECT_EQ(gpu_state().gp0_state, 0);
    EXPECT_EQ(gpu_get_gp0_count() - words_before, 9u);
}

TEST_F(Ports, EnvironmentOffsetsAndLinkedListRank) {
    // The offsets are signed 11-bit fields, x in bits 0-10 and y in bits 11-21: 0x400 is -1024 and
    // 0x7FF is -1.
    gp0({0xE5000400u});
    EXPECT_EQ(gpu_state().draw_offset_x, -1024);
    gp0({0xE53FFFFFu});
    EXPECT_EQ(gpu_state().draw_offset_x, -1);
    EXPECT_EQ(gpu_state().draw_offset_y, -1);
    // The rank holds at 0xFFFF instead of wrapping to 0. A node given with second argument 0 puts
    // it back to 0.
    gpu_state().gp0_ot_rank = 0xFFFF;
    gpu_set_gp0_linked_list_node(0x80010000u, 1);
    EXPECT_EQ(gpu_state().gp0_ot_rank, 0xFFFF);
    gpu_set_gp0_linked_list_node(0x80010000u, 0);
    EXPECT_EQ(gpu_state().gp0_ot_rank, 0);
}

// In 480-line interlace with drawing to the display off, the answer is the parity of the rows left
// undrawn, here 1 with display_area_y 1 and lcf 0. -1 means that no row is skipped.
TEST_F(Ports, RasterSkippedRow) {
    gpu_state().vertical_interlace = gpu_state().vres = 1;
    gpu_state().draw_to_display = 0;
    gpu_state().display_area_y = 1;
    gpu_state().lcf = 0;
    EXPECT_EQ(gpu_raster_skipped_row(), 1);
    gpu_state().draw_to_display = 1;
    EXPECT_EQ(gpu_raster_skipped_row(), -1);
}

using PortsDeathTest = GpuFixture;

// The message is a regular expression matched against the child's stderr, so its parentheses are
// escaped.
TEST_F(PortsDeathTest, FatalCommandsNameTheCommandAndWord) {
    struct Case {
        void (*feed)();
        const char* message;
    } cases[] = {
        {[] { gp0({0xF0000000u}); }, "GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)"},
        {[] { gp0({0x1F000000u}); }, "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)"},
    };
    for (const Case& c : cases) EXPECT_EXIT(c.feed(), ::testing::ExitedWithCode(1), c.message);
}

// The switches are set inside the child and never reach the other cases. exit(0) is reached only
// if gpu_init accepts the setting, which then fails the expected code 1.
TEST_F(PortsDeathTest, ReferenceModelNeedsAnInputRoute) {
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload");
            testsupport::set_switch("PSX_INPUT_ROUTE_FILE", nullptr);
            gpu_init();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "invalid source GPU configuration");
    // An input route is given this time, so only the model's name can be what is refused.
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_GPU_DMA_MODEL", "something-else");
            testsupport::set_switch("PSX_INPUT_ROUTE_FILE", "route.txt");
            gpu_init();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "invalid source GPU configuration");
    // Code 3 tells a queue that was left on from the code 1 of a refused configuration.
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_GPU_DMA_MODEL", "");
            gpu_init();
            std::exit(gpu_state().source_gpu_queue_enabled == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
