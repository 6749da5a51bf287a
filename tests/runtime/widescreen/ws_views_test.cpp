// The packet's view on its way from the GP0 front end to the renderer, and the margin clears of a
// moving view, on the real GPU and DMA with native widescreen drawn by the software renderer.
#include <gtest/gtest.h>

#include <vector>

#include "psx/gpu_renderer.h"
#include "psx/memory.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/sw_internal.h"
#include "tests/runtime/widescreen/ws_list_fixture.h"

namespace {

using namespace wsfixture;

uint64_t s_frame = 9000;

// Guest halfwords of a camera-anchored view: camera, bounds and the active flag.
constexpr uint32_t kCamera = 0x80040000u, kMin = 0x80040002u, kMax = 0x80040004u, kActive = 0x80040006u;

class WsViews : public WsLayerTest {
protected:
    WsViews() : WsLayerTest(&s_frame, 9000) {}
    void SetUp() override {
        WsLayerTest::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp0(0xE3000000u);
        ASSERT_GE(gr_wide_supported(), 1);
    }
    void TearDown() override {
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        WsLayerTest::TearDown();
    }
    void next_frame() { s_frame++; }
};

uint32_t wide_pixel(int x, int y) {
    static std::vector<uint32_t> px(1024 * 512 * 2);
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, 0) < 1 || x >= w || y >= h) return 0xDEAD;
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF;
}

// A manual view shifts every packet's picture; a packet of the native-wide left-HUD range is drawn
// without it, and the next ordinary packet takes it again.
TEST_F(WsViews, LeftHudPacketsGetNoView) {
    gpu_ws_set_manual_view_anchor(1, 20);
    ASSERT_EQ(ws_view_enabled(), 1);
    List world(0x80020000u);
    world.rect(0xF8, 100, 100, 8, 8);
    List hud(0x80030000u);
    hud.rect(0xF8, 10, 200, 8, 8);
    gpu_ws_set_nw_left_hud_packet_range(0x00030000u, 0x00031000u);
    send(world);
    EXPECT_EQ(view_enabled, 1);
    EXPECT_EQ(view_shift, 20);
    send(hud);
    EXPECT_EQ(view_enabled, 1) << "the view stays on";
    EXPECT_EQ(view_shift, 0) << "the HUD packet's picture is not shifted";
    send(world);
    EXPECT_EQ(view_shift, 20);
    // Without the range the same packet keeps the view.
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    send(hud);
    EXPECT_EQ(view_shift, 20);
}

// A camera-anchored view near its bounds leaves insets in the margins: the first drawing packet of
// a frame clears the margins of the framebuffer it draws into, once per draw-area top row, so
// nothing of earlier frames stays there; later packets of the frame keep what the frame drew.
TEST_F(WsViews, MarginsAreClearedOncePerFrameAndTopRow) {
    psx_write_half(kCamera, 5);
    psx_write_half(kMin, 0);
    psx_write_half(kMax, 10);
    psx_write_byte(kActive, 1);
    gpu_ws_set_view_anchor(kCamera, kMin, kMax, kActive);
    ws_view_sample();
    ASSERT_EQ(ws_view_enabled(), 1);
    WsView v{};
    ws_view_current(&v);
    ASSERT_GT(v.pad_left + v.pad_right, 0) << "the view leaves insets";

    const uint16_t red = 0x001F;
    List l(0x80020000u);
    l.rect(0xF800, 100, 100, 8, 8);
    gr_wide_clear_margins(0, 0, 512, red, 3);
    const uint32_t shown = wide_pixel(5, 50);
    ASSERT_NE(shown, 0u);
    ASSERT_NE(shown, 0xDEADu);
    send(l);
    EXPECT_EQ(wide_pixel(5, 50), 0u) << "the frame's first packet clears the margins";
    EXPECT_EQ(wide_pixel(420, 50), 0u);

    // The same frame and top row: what the frame draws into the margins stays.
    gr_wide_clear_margins(0, 0, 512, red, 3);
    send(l);
    EXPECT_EQ(wide_pixel(5, 50), shown);
    // Another top row of the same frame is cleared once (its rows only).
    gpu_write_gp0(0xE3000000u | 100u << 10);
    send(l);
    EXPECT_EQ(wide_pixel(5, 150), 0u);
    EXPECT_EQ(wide_pixel(5, 50), shown) << "rows above the draw area";
    gpu_write_gp0(0xE3000000u);

    // A new frame clears again.
    gr_wide_clear_margins(0, 0, 512, red, 3);
    next_frame();
    ws_view_sample();
    send(l);
    EXPECT_EQ(wide_pixel(5, 50), 0u);

    // A view without insets clears nothing.
    psx_write_half(kMax, 1000);
    psx_write_half(kCamera, 500);
    next_frame();
    ws_view_sample();
    ws_view_current(&v);
    ASSERT_EQ(v.pad_left + v.pad_right, 0);
    gr_wide_clear_margins(0, 0, 512, red, 3);
    send(l);
    EXPECT_EQ(wide_pixel(5, 50), shown);
}

}  // namespace
