// What the player sees: display information, placed and 24-bit read-out, screen colour tables,
// the VBlank tick with deferred presentation, the state section and the cosimulation dump.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "netplay/netplay_session.h"
#include "psx/checksum.h"
#include "psx/color_lut.h"
#include "tests/support/switch_env.h"
#include "tests/support/test_support.h"

// Netplay and the interrupt poll point as these tests set them.
int g_test_netplay = 0;
// The GPU code calls these functions, and the definitions here answer from plain variables, so a
// test chooses the answer by assigning one. Zero means no netplay and no known address, the state
// that Display::TearDown puts back.
uint32_t g_test_resume_pc = 0, g_test_check_pc = 0, g_test_sticky_pc = 0;
int psx_netplay_active() { return g_test_netplay; }
uint32_t psx_compiled_irq_resume_pc() { return g_test_resume_pc; }
uint32_t psx_last_irq_check_pc() { return g_test_check_pc; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return g_test_sticky_pc; }

namespace {

// Undoes what the tests set through setters and globals. GoogleTest runs the tests of a binary in
// one process by default, so a callback or a pending presentation left behind would reach the next
// test.
struct Display : GpuFixture {
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        g_test_netplay = 0;
        g_test_resume_pc = g_test_check_pc = g_test_sticky_pc = 0;
        gpu_set_depth24_crop_to_picture(0);
        gpu_set_screen_kind(0);
        GpuFixture::TearDown();
    }
};

// Writes the display registers straight into gpu_state and checks the returned offset and the
// filled structure. With hres1 = 1 a column takes 8 clocks, so 608 to 3168 is 2560 / 8 = 320
// columns. The narrow range of 1000 clocks is 125 columns, which is reported as 124, and its left
// edge lies (1008 - 608) / 8 = 50 columns into the canvas.
TEST_F(Display, InformationFromTheDisplayRegisters) {
    struct Case {
        const char* what;
        int pal, vres, depth24, crop, x1, x2, y1, y2;
        uint32_t width, height, screen_height, origin;
        // Distance from the middle of the standard picture to the middle of the vertical range,
        // doubled with 480 lines. The NTSC middle is 136 (16 to 256), so 100 to 200, with its
        // middle at 150, gives 14, or 28 with vres set. The range 35 to 243 gives 139 - 136 = 3 on
        // NTSC and 139 - 163 = -24 on PAL. The empty range and the one from 5 to 300 give 0.
        int offset;
        uint32_t placed, cw, ch, px, py, top_cut;
    } cases[] = {
        {"full NTSC", 0, 0, 0, 0, 608, 3168, 16, 256, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 0},
        {"480 lines", 0, 1, 0, 0, 608, 3168, 16, 256, 320, 480, 480, 0, 0, 0, 0, 0, 0, 0, 0},
        {"NTSC 35-243", 0, 0, 0, 0, 608, 3168, 35, 243, 320, 208, 208, 0, 3, 0, 0, 0, 0, 0, 0},
        {"PAL 35-243", 1, 0, 0, 0, 608, 3168, 35, 243, 320, 208, 208, 0, -24, 0, 0, 0, 0, 0, 0},
        {"placed", 0, 0, 0, 0, 608, 3168, 100, 200, 320, 100, 100, 0, 14, 1, 320, 240, 0, 84, 0},
        {"placed 480", 0, 1, 0, 0, 608, 3168, 100, 200, 320, 200, 200, 0, 28, 1, 320, 480, 0, 168, 0},
        {"24-bit", 0, 0, 1, 0, 608, 3168, 100, 200, 320, 100, 240, 84, 14, 0, 0, 0, 0, 0, 0},
        {"24-bit cropped", 0, 0, 1, 1, 608, 3168, 100, 200, 320, 100, 100, 0, 14, 0, 0, 0, 0, 0, 0},
        {"24-bit top cut", 0, 0, 1, 1, 608, 3168, 5, 300, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 11},
        {"narrow", 0, 0, 0, 0, 1008, 2008, 16, 256, 124, 240, 240, 0, 0, 1, 320, 240, 50, 0, 0},
        {"empty PAL", 1, 0, 0, 0, 608, 3168, 300, 200, 320, 240, 240, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        gpu_state().video_mode = c.pal;
        gpu_state().hres1 = 1;
        gpu_state().hres2 = 0;
        gpu_state().vres = c.vres;
        gpu_state().display_depth = c.depth24;
        gpu_set_depth24_crop_to_picture(c.crop);
        gpu_state().h_display_x1 = c.x1;
        gpu_state().h_display_x2 = c.x2;
        gpu_state().v_display_y1 = c.y1;
        gpu_state().v_display_y2 = c.y2;
        GpuDisplayInfo d;
        EXPECT_EQ(gpu_get_display_info(&d), c.offset) << c.what;
        // Putting the fields into one signed 64-bit list lets a single comparison cover them and
        // print both lists on failure. The order must stay the same as in want.
        const std::vector<int64_t> got = {d.width,   d.height,       d.screen_height, d.screen_origin_y,
                                          d.placed,  d.canvas_width, d.canvas_height, d.place_x,
                                          d.place_y, d.top_cut};
        const std::vector<int64_t> want = {c.width, c.height, c.screen_height, c.origin, c.placed, c.cw, c.ch,
                                           c.px,    c.py,     c.top_cut};
        EXPECT_EQ(got, want) << c.what;
    }
}

// Runs the replay tool as a separate process on a scene script and compares the PNG it writes with
// the stored one byte for byte, so a change in how the PNG is encoded fails here even if the
// pixels are equal.
TEST(DisplayPicture, PlacedPictureMatchesTheGolden) {
    testsupport::TempDir dir;
    const std::string script = testsupport::source_path("tests/runtime/gpu/scenes/display.gpu").string();
    const std::string prefix = (dir / "display").string();
    const int rc = std::system((std::string(GPU_REPLAY_PATH) + " " + script + " " + prefix + " >/dev/null").c_str());
    // std::system returns a wait status and not the exit code, so it has to be taken apart before
    // the code can be compared with 0.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    EXPECT_EQ(testsupport::read_file(prefix + ".display.png"),
              testsupport::read_file(testsupport::source_path("tests/runtime/gpu/scenes/display.png")));
}

TEST_F(Display, TwentyFourBitFrames) {
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    gpu_write_gp1(0x06000000u | 3168u << 12 | 608u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    // The width counts 16-bit halfwords, not pixels: each carries two picture bytes, and each GP0
    // word carries two halfwords, low one first. The loop steps x by two, so w has to be even for
    // the word count to match the size sent.
    auto upload = [](int w, int h, auto byte_at) {
        gp0({0xA0000000u, 0u, static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)});
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x += 2) {
                const uint32_t lo = byte_at(y, 2 * x) | byte_at(y, 2 * x + 1) << 8;
                const uint32_t hi = byte_at(y, 2 * x + 2) | byte_at(y, 2 * x + 3) << 8;
                gp0({lo | hi << 16});
            }
    };
    // Pixel i of row y: R = i, G = 255 - i, B = y.
    auto rgb = [](int y, int b) -> uint32_t {
        // Three bytes make a pixel, so the byte offset gives the column by division and the
        // channel by remainder. Byte 301 is column 100, remainder 1, hence green: 255 - 100 = 155.
        const int i = b / 3;
        switch (b % 3) {
            case 0: return static_cast<uint32_t>(i & 255);
            case 1: return static_cast<uint32_t>(255 - (i & 255));
            default: return static_cast<uint32_t>(y);
        }
    };
    // 240 halfwords are 480 bytes, or 160 pixels, so just half of the 320 columns has data. The
    // second upload, 480 halfwords, reaches all 320.
    upload(240, 2, rgb);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 160u);
    upload(480, 2, rgb);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);

    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    std::vector<uint32_t> out(320 * d.screen_height);
    EXPECT_EQ(gpu_depth24_stage_scanout(&d, out.data(), 320, 0), 240);
    // Two rows were uploaded, so the third has to come out as opaque black. Columns 255 and 256
    // lie on either side of the point where red wraps from 255 to 0 and green from 0 to 255.
    for (int y = 0; y < 3; y++)
        for (int i : {0, 1, 100, 255, 256, 319}) {
            const uint32_t want = y < 2 ? 0xFF000000u | static_cast<uint32_t>(i & 255) << 16 |
                                              static_cast<uint32_t>(255 - (i & 255)) << 8 | static_cast<uint32_t>(y)
                                        : 0xFF000000u;
            EXPECT_EQ(out[static_cast<size_t>(y) * 320 + i], want) << i << "," << y;
        }

    // Right-edge blanking: 8 columns, or from the end of the uploaded span when that comes first.
    EXPECT_EQ(gpu_depth24_stage_scanout(&d, out.data(), 320, 8), 240);
    // The blanked strip starts at 320 - 8 = 312. Column 311 has red 55 and green 200, so it cannot
    // be mistaken for black.
    EXPECT_NE(out[311], 0xFF000000u);
    EXPECT_EQ(out[312], 0xFF000000u);
    // A picture starting at column 1023 has no room for a pixel.
    GpuDisplayInfo edge = d;
    edge.display_x = 1023;
    // Column 1023 is the last halfword of a VRAM row and holds two bytes, one short of a pixel.
    // Filling the buffer with 1 first shows that the call writes black to all eight entries and
    // does not just skip them.
    std::vector<uint32_t> row(8, 1);
    gpu_depth24_present_row(&edge, 0, row.data(), 8);
    EXPECT_EQ(row, std::vector<uint32_t>(8, 0xFF000000u));

    // A change of height holds presentation back for three VBlanks; uploads meanwhile do not count.
    gpu_write_gp1(0x07000000u | 200u << 10 | 16u);
    // The new range, 16 to 200, is 184 lines high where the old one was 240. Each upload follows
    // the hold query, so the first three fall within the hold and the fourth is the one that
    // counts: 64 halfwords are 128 bytes, enough for 42 whole pixels. A limit of 42 also shows
    // that the earlier span of 320 was dropped.
    int holds[4];
    for (int& h : holds) {
        gpu_vblank_tick();
        h = gpu_depth24_present_hold_tick();
        upload(64, 1, rgb);
    }
    EXPECT_EQ(std::vector<int>(holds, holds + 4), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 42u) << "only the upload after the hold widens the span";
}

TEST(ColourTables, PassThroughAndScreens) {
    ColorLut* raw = color_lut_create(nullptr);
    ASSERT_NE(raw, nullptr);
    uint8_t r, g, b;
    // Five bits widen to eight as (v << 3) | (v >> 2), so red 16 becomes 128 + 4 = 132 and 31
    // becomes 255. The second colour also has bit 15 set, which does not alter the result.
    color_lut_map555(raw, 0x0010, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{132, 0, 0}));
    color_lut_map555(raw, 0xFFFF, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(color_lut_is_passthrough(raw), 1);
    color_lut_destroy(raw);

    struct Case {
        int kind;
        int black;
    } cases[] = {{1, 13}, {2, 29}, {3, 7}};
    for (const Case& c : cases) {
        const ColorLutParams p = {c.kind, -1.0, 0};
        ColorLut* lut = color_lut_create(&p);
        // 0x8000 is black with just the mask bit set. Each kind lifts it to a grey level of its
        // own, which is why none of these tables can count as pass-through.
        color_lut_map555(lut, 0x8000, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.black, c.black, c.black})) << c.kind;
        EXPECT_EQ(color_lut_is_passthrough(lut), 0);
        color_lut_destroy(lut);
    }
    // A bias of -1 is the kind's default; above 1 counts as 1.
    struct Same {
        int kind;
        double a, b;
    } same[] = {{1, -1.0, 0.0}, {2, -1.0, 0.25}, {1, 5.0, 1.0}};
    for (const Same& s : same) {
        const ColorLutParams pa = {s.kind, s.a, 0}, pb = {s.kind, s.b, 0};
        ColorLut *a = color_lut_create(&pa), *bb = color_lut_create(&pb);
        // Comparing raw bytes reaches much further than a few sampled colours would. The last pair
        // passes only if 5.0 is clamped to 1.0 before the table is built.
        EXPECT_EQ(std::memcmp(a, bb, 98305), 0) << s.kind << " " << s.a;
        color_lut_destroy(a);
        color_lut_destroy(bb);
    }
    // Starts at 9, a value outside the kinds 0 to 3, so that a failed lookup can be seen to leave
    // the output alone.
    int kind = 9;
    EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
    EXPECT_EQ(kind, 9);
    EXPECT_TRUE(screen_kind_from_name("trinitron", &kind));
    EXPECT_EQ(kind, 3);
}

TEST_F(Display, ScreenKindAndItsEnvironmentOverride) {
    gpu_state().hres1 = 1;
    gpu_state().display_depth = 0;
    gpu_state().vram[0] = 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // The tables turn black into a neutral grey, so the lowest byte, blue, is enough to tell the
    // kinds apart.
    auto black = [&] { return gpu_display_pixel_argb(&d, 0, 0) & 0xFF; };
    gpu_set_screen_kind(2);
    EXPECT_EQ(black(), 29u);
    gpu_set_screen_kind(7);
    EXPECT_EQ(black(), 0u) << "values above 3 select raw";
    // Kind 1 would give a black of 13. Reading 7, the level of kind 3, proves that the name in the
    // variable won over the argument.
    testsupport::set_switch("PSX_SCREEN", "trinitron");
    gpu_set_screen_kind(1);
    EXPECT_EQ(black(), 7u) << "the environment overrides the setting";
    testsupport::set_switch("PSX_SCREEN", nullptr);
    gpu_set_screen_kind(0);
    EXPECT_EQ(black(), 0u);
}

// A row read out in one call is the row read pixel by pixel: 15-bit through each screen kind's
// colour table, 24-bit, and display areas that wrap at the VRAM's right and bottom edges.
TEST_F(Display, RowReadOutMatchesThePixelReadOut) {
    std::mt19937 rng(5);
    for (int i = 0; i < 1024 * 512; i++) gpu_state().vram[i] = uint16_t(rng());
    struct Case {
        uint32_t x, y, depth24, kind, width;
    } cases[] = {
        {0, 0, 0, 0, 320},    {900, 509, 0, 0, 320}, {16, 8, 0, 2, 640},
        {1000, 0, 0, 3, 368}, {0, 0, 1, 0, 320},     {600, 510, 1, 0, 640},
    };
    for (const Case& c : cases) {
        gpu_set_screen_kind(c.kind);
        // Filling the structure by hand, with the remaining fields zero, tests the read-out apart
        // from gpu_get_display_info and the registers behind it.
        GpuDisplayInfo info{};
        info.display_x = c.x;
        info.display_y = c.y;
        info.depth24 = c.depth24;
        info.width = c.width;
        info.height = 4;
        std::vector<uint32_t> row(c.width);
        for (unsigned y = 0; y < 4; y++) {
            gpu_display_row_argb(&info, y, c.width, row.data());
            for (unsigned x = 0; x < c.width; x++)
                ASSERT_EQ(row[x], gpu_display_pixel_argb(&info, x, y))
                    << "x " << x << " y " << y << " at " << c.x << "," << c.y << " 24-bit " << c.depth24 << " kind "
                    << c.kind;
        }
    }
}

// Lives at namespace scope because the callback below is a lambda without captures and could not
// reach a local vector.
std::vector<std::string> g_events;

TEST_F(Display, VBlankTickAndDeferredPresentation) {
    // The text records the IRQ 0 count at the moment of the call. A 1 on the first tick shows that
    // the interrupt is raised before the callback runs.
    gpu_set_vblank_callback([] { g_events.push_back("callback irq0=" + std::to_string(gpu_test_irq_raised[0])); });
    g_events.clear();
    gpu_test_irq_raised[0] = 0;
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(g_events, (std::vector<std::string>{"callback irq0=1", "callback irq0=2"}));

    // Under netplay a tick does not call back but marks a presentation as pending. Two ticks leave
    // one mark, so the flushes further down yield one event and not two.
    g_test_netplay = 1;
    g_events.clear();
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    // With this resume address the flush holds back and keeps the pending mark, which is why a
    // later flush can still deliver the event.
    g_test_resume_pc = 0x800768C8u;
    gpu_vblank_flush_present();
    EXPECT_TRUE(g_events.empty()) << "unsafe resume address";
    g_test_resume_pc = 0;
    g_test_check_pc = 0x80001000u;
    g_test_sticky_pc = 0x8006CD54u;
    gpu_vblank_flush_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_events.size(), 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // Arming returns whether a presentation was already pending, hence 0 and then 1. The mark that
    // stays set here is cleared by TearDown.
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);
}

TEST_F(Display, FirstTickAfterResetSetsTheField) {
    gpu_state().vertical_interlace = 1;
    gpu_vblank_tick();
    EXPECT_EQ(gpu_state().lcf, 1);
    EXPECT_EQ(gpu_state().interlace_field, 0);
    // Reading the status raises the poll count, so the zero after the next tick shows that a
    // VBlank clears it.
    gpu_read_gpustat();
    gpu_vblank_tick();
    EXPECT_EQ(gpu_state().gpustat_poll_count, 0u);
}

// The size is asked for on every call because it depends on the queue model: 296 bytes without it
// and 236 more with it.
std::vector<uint8_t> section() {
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    gpu_snapshot_write(s.data());
    return s;
}

TEST_F(Display, StateSectionRoundTrip) {
    ASSERT_EQ(gpu_snapshot_bytes(), 296u);
    std::mt19937 rng(7);
    // The standard does not fix what uniform_int_distribution draws from a given seed, so the
    // values may differ between libraries. The test therefore compares the state with itself and
    // with no stored numbers.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 20; iter++) {
        gpu_state().texpage_x = pick(0, 15);
        gpu_state().texpage_y = pick(0, 1);
        gpu_state().semi_transparency = pick(0, 3);
        gpu_state().texpage_colors = pick(0, 3);
        gpu_state().draw_to_display = pick(0, 1);
        gpu_state().texture_window_value = static_cast<uint32_t>(pick(0, 0xFFFFF));
        gpu_state().set_mask_bit = pick(0, 1);
        gpu_state().check_mask_bit = pick(0, 1);
        gpu_state().draw_area_left = pick(0, 1023);
        gpu_state().draw_area_bottom = pick(0, 1023);
        gpu_state().draw_offset_x = pick(-1024, 1023);
        gpu_state().draw_offset_y = pick(-1024, 1023);
        gpu_state().hres1 = pick(0, 3);
        gpu_state().hres2 = pick(0, 1);
        gpu_state().vres = pick(0, 1);
        gpu_state().video_mode = pick(0, 1);
        gpu_state().display_depth = pick(0, 1);
        gpu_state().vertical_interlace = pick(0, 1);
        gpu_state().display_disabled = pick(0, 1);
        gpu_state().dma_direction = pick(0, 3);
        gpu_state().lcf = pick(0, 1);
        gpu_state().display_area_x = pick(0, 1023);
        gpu_state().display_area_y = pick(0, 511);
        gpu_state().h_display_x1 = pick(0, 4095);
        gpu_state().v_display_y2 = pick(0, 1023);
        gpu_state().gpuread_latch = static_cast<uint32_t>(rng());
        gpu_state().gpuread_data_last = static_cast<uint32_t>(rng());
        gpu_state().polyline_prev_x = pick(-2048, 2047);
        gpu_state().polyline_color = static_cast<uint16_t>(pick(0, 0xFFFF));
        gpu_state().vram_read_x = static_cast<uint16_t>(pick(0, 1023));
        gpu_state().d24_upload_x1 = pick(0, 1024);
        gpu_state().d24_present_hold = pick(0, 3);
        gpu_state().d24_present_skip = pick(0, 1);
        gpu_state().d24_prev_disp_h = pick(0, 1023);
        gpu_state().texture_disable = pick(0, 1);
        gpu_state().texture_disable_allowed = pick(0, 1);
        const int32_t allowed = gpu_state().texture_disable_allowed;
        // Taken before the status read, because that read changes the GPU's poll count.
        const std::vector<uint8_t> saved = section();
        const uint32_t stat = gpu_read_gpustat();
        // The reset in between makes sure that matching values come from the section and not from
        // registers that were simply left alone.
        gpu_reset_state(0);
        ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
        EXPECT_EQ(section(), saved);
        EXPECT_EQ(gpu_read_gpustat(), stat);
        EXPECT_EQ(gpu_state().texture_disable_allowed, allowed) << "the GP1(09h) allowance is kept";
    }
    const std::vector<uint8_t> s = section();
    // The section ends in eight bytes with a meaning of their own: a four-character tag at 288
    // and, at 292, the word last returned by GPUREAD.
    EXPECT_EQ(std::string(s.begin() + 288, s.begin() + 292), "GPR1");
    uint32_t last;
    std::memcpy(&last, s.data() + 292, 4);
    EXPECT_EQ(last, gpu_state().gpuread_data_last);
}

// Sections from a state driven through the ports (drawing environment, display registers, a
// finished polyline, a VRAM read being read out and a VRAM write half sent), with and without the
// reference queue model, keep their bytes and read back into a fresh GPU the same.
TEST_F(Display, StateSectionBytesAreUnchangedAndReadBack) {
    auto display = [] {
        gpu_write_gp1(0x08000000u | 0x4Bu);
        gpu_write_gp1(0x05000000u | 100u << 10 | 320u);
        gpu_write_gp1(0x06000000u | 0xA00u << 12 | 0x260u);
        gpu_write_gp1(0x07000000u | 0x102u << 10 | 0x012u);
        gpu_write_gp1(0x04000002u);
        gpu_write_gp1(0x03000000u);
    };
    auto drive = [&] {
        display();
        gp0({0xE1000000u | 0x2A5u, 0xE2000000u | 0x4C213u, 0xE3000000u | 12u << 10 | 34u,
             0xE4000000u | 400u << 10 | 600u, 0xE5000000u | (0x7F0u << 11) | 0x012u, 0xE6000003u});
        gp0({0x48112233u, 0x00100010u, 0x00200030u, 0x00400020u, 0x55555555u});
        // 3 by 2 halfwords fill three words, so this upload is complete. The read of the same
        // rectangle then has three words as well, of which two are taken, leaving it active with
        // one to go.
        gp0({0xA0000000u, 0x00080004u, 0x00020003u, 0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu});
        gp0({0xC0000000u, 0x00080004u, 0x00020003u});
        gpu_read_gpuread();
        gpu_read_gpuread();
        // 5 by 4 halfwords need ten words and three are sent, so the section is taken with seven
        // still to come.
        gp0({0xA0000000u, 0x00300040u, 0x00040005u, 0x11112222u, 0x33334444u, 0x55556666u});
        // Counts as one status poll, which is part of the hash checked below.
        gpu_read_gpustat();
    };
    // The queue model executes what its credit pays for: 74 units between words here.
    auto drive_queued = [&] {
        display();
        // Command 0x28 is a quad of five words, one for the command and four for the vertices.
        // Three of them are sent, so the section catches a command in the middle of collection
        // with nothing waiting in the queue.
        for (uint32_t w : {0xE1000000u | 0x2A5u, 0xE2000000u | 0x4C213u, 0xE3000000u | 12u << 10 | 34u, 0x28112233u,
                           0x00100010u, 0x00200030u}) {
            gpu_test_cycle += 37;
            gp0({w});
        }
    };
    const struct {
        const char* model;
        size_t size;
        // A stored checksum catches a moved or resized field, which the round trip alone would
        // miss as long as writer and reader changed together.
        uint32_t crc;
        uint64_t hash;  // of the register block and the status poll count; 0 for a section too long to checkpoint
    } cases[] = {{"", 296, 0x7B141ECEu, 0xA86CA2ACAEC591AFull},
                 {"octoshock-2.2.2-bounded-quad", 296 + 236, 0xCA34CF4Du, 0}};
    for (const auto& c : cases) {
        if (*c.model) {
            testsupport::set_switch("PSX_GPU_DMA_MODEL", c.model);
            testsupport::set_switch("PSX_INPUT_ROUTE_FILE", "route.txt");
        } else {
            testsupport::set_switch("PSX_GPU_DMA_MODEL", nullptr);
        }
        gpu_init();
        gpu_state().gp0_ot_rank = 0xFFFF;  // words from the CPU, outside any ordering table; gpu_init keeps the rank
        if (*c.model) {
            drive_queued();
            EXPECT_EQ(gpu_state().gpu_queue.count, 0u) << "every word was paid for";
            EXPECT_EQ(gpu_state().gp0_state, 1) << "the quad is still being collected";
        } else
            drive();
        const std::vector<uint8_t> saved = section();
        EXPECT_EQ(saved.size(), c.size) << c.model;
        EXPECT_EQ(crc32_compute(saved.data(), saved.size()), c.crc) << c.model;
        EXPECT_EQ(gpu_pass_state_hash(), c.hash) << c.model;
        // The model switch is still set here, so the fresh GPU has the same section length as the
        // one that was saved.
        gpu_init();
        ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1) << c.model;
        EXPECT_EQ(section(), saved) << c.model;
    }
    // Clearing the switches is not enough by itself: the last gpu_init makes the GPU start again
    // without the queue model for the tests that follow.
    testsupport::set_switch("PSX_GPU_DMA_MODEL", nullptr);
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", nullptr);
    gpu_init();
}

TEST_F(Display, StateSectionRejectsAndPresentWord) {
    std::vector<uint8_t> s = section();
    std::vector<uint8_t> longer = s;
    longer.push_back(0);
    // The length has to match exactly: one byte short fails and so does one byte over. The changed
    // byte at 291 is the last character of the tag, which becomes GPR2 and is refused.
    EXPECT_EQ(gpu_snapshot_validate(s.data(), 295), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 297), 0);
    std::vector<uint8_t> bad = s;
    bad[291] = '2';
    EXPECT_EQ(gpu_snapshot_read(bad.data(), 296), 0);
    struct Case {
        // The low byte is the hold count. The byte above it decides the skip flag: 3 gives 1, 2
        // gives 0, and 0 also gives 1.
        uint32_t word;
        int hold, skip;
    } cases[] = {{0x0002, 2, 1}, {0x0302, 2, 1}, {0x0202, 2, 0}};
    for (const Case& c : cases) {
        std::memcpy(s.data() + 280, &c.word, 4);
        s[136] = 0x11;  // gpuread_latch
        s[292] = 0x22;  // gpuread_data_last
        ASSERT_EQ(gpu_snapshot_read(s.data(), 296), 1);
        EXPECT_EQ(gpu_state().d24_present_hold, c.hold);
        EXPECT_EQ(gpu_state().d24_present_skip, c.skip);
        EXPECT_EQ(gpu_state().gpuread_latch & 0xFF, 0x11u);
        EXPECT_EQ(gpu_state().gpuread_data_last & 0xFF, 0x22u);
    }
    std::vector<uint8_t> masked = s, untouched = s;
    // Masking clears the twelve bytes from 276 to 287, among them the present word at 280, and
    // stops right before the tag. With a wrong length it changes nothing.
    gpu_snapshot_mask_present_helpers(masked.data(), 296);
    for (int i = 0; i < 296; i++) EXPECT_EQ(masked[i], (i >= 276 && i < 288) ? 0 : s[i]) << i;
    gpu_snapshot_mask_present_helpers(untouched.data(), 295);
    EXPECT_EQ(untouched, s);
}

// Each state is saved and validated with the queue off and on. texpage_x ends at 15, and a 1 by 1
// upload in progress with no words left contradicts itself, so both are refused when the queue is
// on.
TEST_F(Display, RangeChecksRunWithTheReferenceQueue) {
    struct Case {
        const char* what;
        void (*set)();
        int accepted_with_queue;  // without the queue only the tag is checked
    } cases[] = {
        {"texpage_x 16", [] { gpu_state().texpage_x = 16; }, 0},
        {"upload without words left",
         [] {
             gpu_state().gp0_state = 2;
             gpu_state().vram_write_w = gpu_state().vram_write_h = 1;
             gpu_state().vram_write_remaining = 0;
         },
         0},
        {"in range", [] {}, 1},
    };
    for (const Case& c : cases) {
        for (int queue : {0, 1}) {
            // The reset comes first so that one case's bad value does not carry over into the
            // next, and c.set() comes last so that nothing overwrites the value under test.
            gpu_reset_state(0);
            gpu_state().source_gpu_queue_enabled = queue;
            c.set();
            const std::vector<uint8_t> s = section();
            EXPECT_EQ(s.size(), queue ? 296u + 236u : 296u);
            EXPECT_EQ(gpu_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())),
                      queue ? c.accepted_with_queue : 1)
                << c.what << " " << queue;
        }
    }
    // Leaves the queue off, because a section is 236 bytes longer while it is on.
    gpu_state().source_gpu_queue_enabled = 0;
    gpu_reset_state(0);
}

TEST_F(Display, RenderPassCheckpointAndHash) {
    EXPECT_EQ(gpu_pass_checkpoint_restore(), 0);
    gpu_state().texpage_x = 3;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gpu_state().texpage_x = 9;
    EXPECT_EQ(gpu_pass_checkpoint_restore(), 1);
    EXPECT_EQ(gpu_state().texpage_x, 3);
    // A checkpoint can be restored once. The second restore answers 0 and leaves the new value 9
    // in place.
    gpu_state().texpage_x = 9;
    EXPECT_EQ(gpu_pass_checkpoint_restore(), 0);
    EXPECT_EQ(gpu_state().texpage_x, 9);
    const uint64_t h = gpu_pass_state_hash();
    // Hashing twice gives the same value, so the hash does not disturb the state it covers. A
    // status read does change it, through the poll count.
    EXPECT_EQ(gpu_pass_state_hash(), h);
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h);
}

TEST_F(Display, CosimulationDump) {
    char small[12];
    // Filling the buffer with x makes a missing terminator visible. Of the 12 bytes, 11 hold text
    // and the last holds the zero, so the dump is cut off and stays a valid string.
    std::memset(small, 'x', sizeof(small));
    gpu_cosim_dump(small, sizeof(small));
    EXPECT_STREQ(small, " texpage_x ");
    char full[4096];
    gpu_state().draw_offset_x = -5;
    gpu_cosim_dump(full, sizeof(full));
    const std::string line = full;
    // Values are in hexadecimal: -5 appears as its 32-bit pattern fffffffb, and the default line
    // range 16 to 256 as 10 and 100. The command buffer words are padded to eight digits and the
    // other values are not. Names, order and spacing are all part of the comparison, including the
    // newline at the end.
    const std::string golden =
        " texpage_x 0 texpage_y 0 semi_transparency 0 texpage_colors 0 "
        "dither_enabled 0 draw_to_display 0"
        " texture_disable 0 texture_window_value 0 set_mask_bit 0 "
        "check_mask_bit 0 interlace_field 0"
        " reverse_flag 0 draw_area_left 0 draw_area_top 0 "
        "draw_area_right 0 draw_area_bottom 0"
        " draw_offset_x fffffffb draw_offset_y 0 hres1 0 hres2 0 "
        "vres 0 video_mode 0 display_depth 0"
        " vertical_interlace 0 display_disabled 1 irq1_flag 0 "
        "dma_direction 0 lcf 0 display_area_x 0"
        " display_area_y 0 h_display_x1 200 h_display_x2 c00 "
        "v_display_y1 10 v_display_y2 100"
        " gpuread_latch 0 gpuread_data_last 0 gp0_state 0 gp0_cmd_buf0 00000000 "
        "gp0_cmd_buf1 00000000"
        " gp0_cmd_buf2 00000000 gp0_cmd_buf3 00000000 gp0_cmd_buf4 00000000 gp0_cmd_buf5 00000000"
        " gp0_cmd_buf6 00000000 gp0_cmd_buf7 00000000 gp0_cmd_buf8 00000000 gp0_cmd_buf9 00000000"
        " gp0_cmd_buf10 00000000 gp0_cmd_buf11 00000000 gp0_cmd_buf12 00000000 gp0_cmd_buf13 00000000"
        " gp0_cmd_buf14 00000000 gp0_cmd_buf15 00000000 gp0_words_collected 0 gp0_words_needed "
        "0"
        " gp0_next_source_addr ffffffff gp0_cmd_source_addr ffffffff "
        "polyline_color 0 polyline_prev_x 0"
        " polyline_prev_y 0 polyline_prev_c 0 polyline_semi_trans 0 "
        "polyline_has_prev 0 vram_write_x 0"
        " vram_write_y 0 vram_write_w 0 vram_write_h 0 vram_write_col "
        "0 vram_write_row 0"
        " vram_write_remaining 0 vram_read_active 0 vram_read_x 0 "
        "vram_read_y 0 vram_read_w 0 vram_read_h"
        " 0 vram_read_col 0 vram_read_row 0\n";
    EXPECT_EQ(line, golden);
}

}  // namespace
