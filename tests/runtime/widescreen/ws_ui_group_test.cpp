// The ordering-table pre-pass, the UI grouping and the transforms that use them, the native-wide
// transforms and the backdrop coverage, on the real GPU and DMA with lists in guest RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/memory.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"
#include "tests/runtime/widescreen/ws_list_fixture.h"

namespace {

using namespace wsfixture;

uint64_t s_frame = 7000;

class WsUiGroup : public WsLayerTest {
protected:
    WsUiGroup() : WsLayerTest(&s_frame, 7000) {}
    void SetUp() override {
        WsLayerTest::SetUp();
        aspect(16, 9);
        gpu_ws_set_auto_ui_squash(1);
    }
    void aspect(int num, int den) { gpu_ws_configure(num, den, 0, 0, 1); }
};

// ---- the pre-pass ----

TEST_F(WsUiGroup, PrepassSelectsTheFrontRankAndInvalidatesOnChange) {
    List l(0x80020000u);
    l.entry();
    l.rect(0x202020, 0, 0, 320, 240);  // background on rank 0
    l.entry();
    const uint32_t node = l.entry();   // rank 2, the front rank
    const uint32_t hud = l.rect(0xF8, 300, 200, 16, 8);
    l.rect(0xF800, 10, 200, 16, 8);
    send(l);
    WsUiPrepassView v = ws_ui_prepass_view();
    ASSERT_EQ(v.count, 2);
    EXPECT_EQ(v.rank, 2);
    EXPECT_EQ(v.node_count, 6);
    EXPECT_EQ(v.reject[3], 1u) << "the background is too big";
    EXPECT_EQ(v.items[0].anchor, 320);
    EXPECT_EQ(v.items[1].anchor, 0);
    EXPECT_EQ(gpu_state().gp0_ot_rank, 0xFFFF) << "the rank ends with the walk";

    // A node word changed after the pre-pass and before the walk reads it: reason 5. (The DMA
    // here runs the walk within the channel start, so the walker's checks are called directly.)
    // The stale counters count for the life of the process: this test's share is what it adds.
    const uint32_t stale_before = v.reject[6], node_changed_before = v.stale_why[5];
    gpu_ws_prepass_linked_list(l.head());
    psx_write_word(hud + 4, 0x600000F0u);
    gpu_ws_validate_linked_list_header(hud, psx_read_word(hud));
    gpu_ws_validate_linked_list_node(hud, 3);
    v = ws_ui_prepass_view();
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.stale_why[5], node_changed_before + 1);
    EXPECT_EQ(v.reject[6], stale_before + 1);
    // A new pre-pass starts over but keeps the stale counters.
    psx_write_word(hud + 4, 0x600000F8u);
    send(l);
    v = ws_ui_prepass_view();
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.stale_why[5], node_changed_before + 1);
    (void)node;

    // A list without ordering-table entries gives no items.
    List flat(0x80030000u);
    flat.rect(0xF8, 300, 200, 16, 8);
    flat.rect(0xF8, 10, 200, 16, 8);
    send(flat);
    v = ws_ui_prepass_view();
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.rank, 0xFFFF);
}

TEST_F(WsUiGroup, EnclosedPartsAndLoggedDrops) {
    List l(0x80020000u);
    l.entry();
    for (int i = 0; i < 9; i++) l.rect(0x1F, 10 + 20 * i, 20, 8, 8);  // rank 0, far from the HUD: dropped
    l.entry();
    l.rect(0xF8, 100, 180, 40, 20);
    l.rect(0xF8, 140, 180, 40, 20);
    // A loose flat triangle inside the two rectangles' box, and one outside it.
    l.packet({0x20F8F8F8u, xy(110, 185), xy(170, 185), xy(140, 195)});
    l.packet({0x20F8F8F8u, xy(10, 100), xy(30, 100), xy(20, 110)});
    send(l);
    const WsUiPrepassView v = ws_ui_prepass_view();
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.reject[8], 1u) << "enclosed parts";
    EXPECT_EQ(v.reject[5], 10u) << "dropped by rank";
    EXPECT_EQ(v.rankdrop_count, 8u) << "only the first eight drops are logged";
    char json[4096];
    const int n = psx_ws_ui_groups_json(json, sizeof json);
    const std::string text(json, static_cast<size_t>(n));
    EXPECT_NE(text.find("\"enclosed_parts\":1,\"n\":3,\"rank_dropped\":[{\"op\":\"60\",\"rank\":0,\"x\":10,"),
              std::string::npos)
        << text;
}

TEST_F(WsUiGroup, GroupingJoinsNeighboursByGapAndSignature) {
    auto item = [](int x, uint32_t signature) {
        WsUiItem it{};
        it.x = x;
        it.w = 16;
        it.y = it.y_copy = 200;
        it.h = it.h_copy = 8;
        it.signature = signature;
        return it;
    };
    struct Case {
        int gap;
        bool joined;
    } cases[] = {{20, true}, {24, true}, {30, false}};
    for (const Case& c : cases) {
        WsUiItem items[2] = {item(100, 3), item(116 + c.gap, 5)};
        items[0].group = 0;
        items[1].group = 1;
        ws_ui_group_assign(items, 2, 320, 0, 0);
        EXPECT_EQ(items[0].group == items[1].group, c.joined) << "gap " << c.gap;
    }
    // Equal signatures join across a gap only up to 24 pixels, also when not drawn one after the other.
    WsUiItem three[3] = {item(0, 9), item(200, 4), item(40, 9)};
    ws_ui_group_assign(three, 3, 320, 0, 0);
    EXPECT_EQ(three[0].group, three[2].group);
    EXPECT_NE(three[0].group, three[1].group);
    // Dense mode: every item its own group, anchored at the centre.
    ws_ui_group_assign(three, 3, 320, 1, 0);
    EXPECT_EQ(three[2].group, 2);
    EXPECT_EQ(three[2].anchor, 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(10, 20, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(150, 20, 320), 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(290, 20, 320), 320);
}

TEST_F(WsUiGroup, AxisAlignedQuads) {
    struct Case {
        int x[4], y[4], expected;
    } cases[] = {
        {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},   {{10, 0, 10, 0}, {5, 5, 0, 0}, 1}, {{0, 10, 10, 0}, {0, 5, 0, 5}, 1},
        {{2, 8, 0, 10}, {0, 0, 5, 5}, 0},    {{0, 0, 0, 0}, {0, 0, 5, 5}, 0},   {{0, 10, 0, 10}, {0, 0, 0, 0}, 0},
        {{0, 10, 0, 10}, {0, 0, 5, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ws_axis_aligned_quad(c.x, c.y), c.expected) << c.x[0] << "," << c.x[1];
}

// ---- automatic UI transforms ----

// Sends a list whose last command is a front-rank HUD rectangle; the GPU keeps it as the
// executing command, so the transforms can be asked about it.
void hud_rect_list(int x, int y, int w, int h) {
    List l(0x80020000u);
    l.entry();
    l.rect(0xF8, x, y, w, h);
    send(l);
}

TEST_F(WsUiGroup, AutoUiNumbers) {
    // 16:9: X 300 width 16 in a right-anchored group -> 305 width 12; VRAM shows it.
    hud_rect_list(300, 200, 16, 8);
    EXPECT_EQ(gpu_get_vram()[204 * 1024 + 304], 0);
    EXPECT_EQ(gpu_get_vram()[204 * 1024 + 305], 0x001F);
    EXPECT_EQ(gpu_get_vram()[204 * 1024 + 316], 0x001F);
    EXPECT_EQ(gpu_get_vram()[204 * 1024 + 317], 0);
    int x = 300, y = 200, w = 16, h = 8;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, 305);
    EXPECT_EQ(w, 12);

    // Split-screen copies of a centred item land 80 pixels either side.
    for (const int copy : {0, 1}) {
        ws_shared_ui_copy = copy;
        x = 300, w = 16;
        ws_auto_ui_transform_rect(&x, &y, &w, &h);
        EXPECT_EQ(x, copy == 0 ? 225 : 385);
    }
    ws_shared_ui_copy = -1;

    // Proportional sizing at 21:9: s = sqrt(16/21), Y moves toward the vertical anchor.
    aspect(21, 9);
    gpu_ws_set_auto_ui_proportional(1);
    hud_rect_list(300, 200, 16, 8);
    const double s = std::sqrt(16.0 / 21.0);
    EXPECT_NEAR(s, 0.873, 0.001);
    x = 300, y = 200, w = 16, h = 8;
    ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    const int x0 = static_cast<int>(std::llround((300 - 320) * 4.0 / 7.0 * s));
    const int x1 = static_cast<int>(std::llround((316 - 320) * 4.0 / 7.0 * s));
    EXPECT_EQ(x, 320 + x0);
    EXPECT_EQ(w, x1 - x0);
    EXPECT_EQ(y, 208 + static_cast<int>(std::llround((200 - 208) * s)));
    EXPECT_EQ(h, static_cast<int>(std::llround(0 * s)) - static_cast<int>(std::llround(-8 * s)));
    gpu_ws_set_auto_ui_proportional(0);

    // The fixed-sprite rule: squashed toward the third the sprite's centre lies in.
    aspect(16, 9);
    gpu_ws_configure(16, 9, 0, 1, 1);
    struct Sprite {
        int x, expected;
    } sprites[] = {{16, 12}, {152, 154}, {292, 299}};
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x7C000000u);
    gpu_write_gp0(0);
    gpu_write_gp0(0);
    for (const Sprite& c : sprites) {
        int sx = c.x, sy = 0, sh = 16;
        EXPECT_EQ(ws_sprt_fixed_transform(&sx, &sy, 16, &sh), 12);
        EXPECT_EQ(sx, c.expected) << "sprite at " << c.x;
    }
    // 1:1 changes nothing.
    gpu_ws_configure(4, 3, 0, 1, 1);
    int sx = 16, sy = 0, sh = 16;
    EXPECT_EQ(ws_sprt_fixed_transform(&sx, &sy, 16, &sh), 0);
}

// ---- native-wide transforms ----

TEST_F(WsUiGroup, NativeWideNumbers) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(ws_nw_offset(), 53);

    // A HUD role moves by the offset minus the view shift.
    List l(0x80020000u);
    const uint32_t p = l.rect(0xF8, 140, 100, 40, 8);
    EXPECT_EQ(gpu_ws_tag_hud_primitive(p, 5), 1);
    send(l);
    WsView view{};
    ws_view_current(&view);
    EXPECT_EQ(ws_nw_hud_shift(140, 40), 53 - view.shift);
    // A world role is never backdrop, even with phase backdrops on.
    gpu_ws_set_nw_phase_backdrop(1);
    s_frame++;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_ws_tag_world_primitive(p, 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_set_nw_phase_backdrop(0);

    // HUD corners: the thirds rule moves a sprite at X 10 by the whole offset.
    gpu_ws_set_nw_hud_corners(1);
    List c(0x80021000u);
    c.rect(0xF8, 10, 100, 20, 8);
    send(c);
    EXPECT_EQ(ws_nw_hud_shift(10, 20), -53);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
    gpu_ws_set_nw_hud_corners(0);

    // A radial mask of scale 2 moves (0, 0) to (-160, -120); scale 1 keeps it.
    for (const float k : {2.0f, 1.0f}) {
        List r(0x80022000u);
        const uint32_t q = r.packet({0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
        gpu_ws_tag_radial_screen_mask_quad(q, k);
        send(r);
        int xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
        EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
        EXPECT_EQ(xs[0], k == 2.0f ? -160 : 0);
        EXPECT_EQ(ys[0], k == 2.0f ? -120 : 0);
    }

    // A strip repeated every 16 pixels fills each 53-pixel margin with 4 pieces, one partial.
    WsRepeatPiece pieces[128];
    const int n = ws_repeat_pieces(0, 16, 0, 16, 0, 320, 53, pieces, 128);
    ASSERT_EQ(n, 8);
    int left = 0, right = 0, partial = 0;
    for (int i = 0; i < n; i++) {
        (pieces[i].x < 0 ? left : right)++;
        partial += pieces[i].w < 16;
    }
    EXPECT_EQ(left, 4);
    EXPECT_EQ(right, 4);
    EXPECT_EQ(partial, 2);
    EXPECT_EQ(ws_repeat_pieces(0, 1, 0, 1, 0, 320, 100, pieces, 128), -1) << "more than 128 pieces";
}

TEST_F(WsUiGroup, BackdropStretchNeedsSixtyFourRows) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_backdrop(1);
    for (const int tall : {64, 63}) {
        int xs[4] = {0, 320, 0, 320}, ys[4] = {10, 10, 10 + tall, 10 + tall};
        gpu_set_gp0_source(0xFFFFFFFFu);
        ws_nw_backdrop_stretch_quad(xs, ys);
        EXPECT_EQ(xs[0], tall == 64 ? -53 : 0);
        EXPECT_EQ(xs[1], tall == 64 ? 373 : 320);
    }
}

TEST_F(WsUiGroup, BackdropCoverageGapsAndVeto) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    WsDebugInfo info{};
    for (int frame = 0; frame < 2; frame++) {
        s_frame = 7100 + static_cast<uint64_t>(frame);
        List l(0x80020000u);
        l.packet({0x64808080u, xy(0, 0), 0, 240u << 16 | 320u});
        l.packet({0x20F8F8F8u, xy(0, 0), xy(10, 0), xy(0, 10)});
        send(l);
        gpu_ws_get_debug(&info);
        EXPECT_EQ(info.backdrop.canon_pct, 100);
        EXPECT_EQ(info.backdrop.left_pct, 0);
        EXPECT_EQ(info.backdrop.right_pct, 0);
        EXPECT_EQ(info.backdrop.short_count, 1) << "the margins are a gap";
        EXPECT_EQ(info.backdrop.veto, frame == 1 ? 1 : 0);
    }
    EXPECT_EQ(info.backdrop.x[0], 0);
    EXPECT_EQ(info.backdrop.x[1], 320);
    EXPECT_EQ(info.backdrop.reveal, 53);
    EXPECT_EQ(info.backdrop.evaluations, 2u);
}

}  // namespace

namespace {

// The wide surface's pixel at display column x (0 = left wide edge) and row y.
uint32_t wide_pixel(int x, int y) {
    static std::vector<uint32_t> px(1024 * 512 * 2);
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, 0) < 1 || x >= w || y >= h) return 0xDEAD;
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF;
}

TEST_F(WsUiGroup, RevealEdgesAndBlackRevealsReachTheMargins) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp0(0xE3000000u);
    ASSERT_GE(gr_wide_supported(), 1);
    gpu_write_gp0(0x02808080u);  // grey over the display and both margins
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    ASSERT_EQ(wide_pixel(10, 50), wide_pixel(200, 50));
    const uint32_t grey = wide_pixel(10, 50);

    // A red quad at X 0..40 tagged as a left reveal edge fills the left margin beside it.
    List l(0x80020000u);
    const uint32_t q = l.packet({0x280000F8u, xy(0, 40), xy(40, 40), xy(0, 60), xy(40, 60)});
    gpu_ws_tag_reveal_edge_quad(q, 1);
    send(l);
    EXPECT_NE(wide_pixel(10, 50), grey) << "left margin beside the edge";
    EXPECT_EQ(wide_pixel(10, 50), wide_pixel(60, 50));
    EXPECT_EQ(wide_pixel(10, 70), grey) << "rows below the edge";
    EXPECT_EQ(wide_pixel(420, 50), grey) << "the right margin is not this edge's";

    // A black-reveal rectangle clears both margins over its rows.
    List r(0x80021000u);
    const uint32_t b = r.packet({0x64808080u, xy(100, 100), 0, 20u << 16 | 16u});
    gpu_ws_tag_black_reveal_rect(b);
    send(r);
    EXPECT_EQ(wide_pixel(10, 110), 0u);
    EXPECT_EQ(wide_pixel(420, 110), 0u);
    EXPECT_EQ(wide_pixel(10, 130), grey);
}

// Drawn into a buffer that is not displayed, a tagged reveal edge fills no margin: the flat and the
// textured edge both take their margin only while drawing onto a displayed picture.
TEST_F(WsUiGroup, RevealEdgeOffTheDisplayFillsNoMargin) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp1(0x05000000u);
    ASSERT_GE(gr_wide_supported(), 1);
    // A 384-wide buffer at VRAM X 640, away from the displayed one at 0, drawn with its offset.
    gpu_write_gp0(0xE3000000u | 640u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 1023u);
    gpu_write_gp0(0xE5000000u | 640u);
    // A red quad at X 280..320 tagged as a right reveal edge.
    List l(0x80020000u);
    const uint32_t q = l.packet({0x280000F8u, xy(280, 40), xy(320, 40), xy(280, 60), xy(320, 60)});
    gpu_ws_tag_reveal_edge_quad(q, 2);
    send(l);
    EXPECT_NE(gpu_vram_peek(640 + 300, 50), 0u) << "the quad itself";
    for (int x : {320, 340, 372}) EXPECT_EQ(gpu_vram_peek(640 + x, 50), 0u) << "buffer column " << x;
}

// A 15-bit texture page at VRAM X 512 (page 8), raw texturing: one texel of the given colour at
// (512 + u, v).
constexpr uint32_t kPage15At512 = 0x100u | 8u;
void put_texel(int u, int v, uint16_t colour) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(static_cast<uint32_t>(v) << 16 | static_cast<uint32_t>(512 + u));
    gpu_write_gp0(1u << 16 | 2u);
    gpu_write_gp0(static_cast<uint32_t>(colour) << 16 | colour);
}

// Native-wide 16:9 over the 320-wide display with the wide surface filled grey; the grey.
uint32_t grey_wide_display() {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp0(0xE3000000u);
    EXPECT_GE(gr_wide_supported(), 1);
    gpu_write_gp0(0x02808080u);
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    return wide_pixel(10, 50);
}

TEST_F(WsUiGroup, TexturedRevealEdgeFillsItsMarginWithTheFirstTexel) {
    const uint32_t grey = grey_wide_display();
    put_texel(4, 2, 0x03E0);  // green
    const uint32_t uv = 2u << 8 | 4u;
    List l(0x80020000u);
    // Raw textured quad 0..40 x 40..60, every corner on the same texel.
    const uint32_t q =
        l.packet({0x2D808080u, xy(0, 40), uv, xy(40, 40), kPage15At512 << 16 | uv, xy(0, 60), uv, xy(40, 60), uv});
    gpu_ws_tag_reveal_edge_quad(q, 1);
    send(l);
    const uint32_t green = wide_pixel(60, 50);
    EXPECT_NE(green, grey) << "the quad itself";
    EXPECT_EQ(wide_pixel(0, 50), green) << "the left wide edge";
    EXPECT_EQ(wide_pixel(52, 50), green);
    EXPECT_EQ(wide_pixel(10, 65), grey) << "rows below the quad";
    EXPECT_EQ(wide_pixel(420, 50), grey) << "the right margin is not this edge's";

    // Untagged, the same quad leaves the margin alone.
    List u(0x80021000u);
    u.packet({0x2D808080u, xy(0, 100), uv, xy(40, 100), kPage15At512 << 16 | uv, xy(0, 120), uv, xy(40, 120), uv});
    send(u);
    EXPECT_EQ(wide_pixel(60, 110), green);
    EXPECT_EQ(wide_pixel(10, 110), grey);
}

TEST_F(WsUiGroup, BlackRevealClearsTheMarginsBeforeTheRectangleDraws) {
    const uint32_t grey = grey_wide_display();
    for (int u = 0; u < 64; u += 2) put_texel(u, 0, 0x7C00);
    // A tagged textured rectangle from display X -20 to 20: its own pixels in the left margin stay.
    List r(0x80021000u);
    gpu_write_gp0(0xE1000000u | kPage15At512);
    const uint32_t b = r.packet({0x65808080u, xy(-20, 100), 0, 1u << 16 | 40u});
    gpu_ws_tag_black_reveal_rect(b);
    send(r);
    const uint32_t blue = wide_pixel(53 + 10, 100);
    EXPECT_NE(blue, grey);
    EXPECT_NE(blue, 0u);
    EXPECT_EQ(wide_pixel(53 - 10, 100), blue) << "the rectangle's own margin pixels";
    EXPECT_EQ(wide_pixel(10, 100), 0u) << "the rest of the left margin is cleared";
    EXPECT_EQ(wide_pixel(420, 100), 0u);
    EXPECT_EQ(wide_pixel(10, 101), grey);
}

TEST_F(WsUiGroup, FeedbackRectangleRepeatsTheCopyForTheMargins) {
    const uint32_t grey = grey_wide_display();
    // A second frame buffer at X 320 with dark green margins and a red band in rows 0..9 on the left.
    gpu_write_gp1(0x05000140u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp0(0xE3000140u);
    gpu_write_gp0(0xE403BE7Fu);
    gr_wide_clear_margins(320, 0, 512, 0x0200, 3);
    gr_wide_clear_margins(320, 0, 10, 0x001F, 1);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE403BD3Fu);
    ASSERT_EQ(wide_pixel(10, 105), grey);

    // A raw 15-bit rectangle copying the whole picture of the buffer at 320 (page 5) onto rows 100..109.
    gpu_write_gp0(0xE1000105u);
    for (const bool tagged : {false, true}) {
        List l(tagged ? 0x80022000u : 0x80023000u);
        const uint32_t f = l.packet({0x65808080u, xy(0, 100), 0, 10u << 16 | 320u});
        if (tagged) gpu_ws_tag_feedback_rect(f);
        send(l);
        if (!tagged) {
            EXPECT_EQ(wide_pixel(10, 105), grey) << "untagged: the margins are not touched";
        }
    }
    EXPECT_NE(wide_pixel(10, 105), grey) << "the left strip comes from the other buffer's margin";
    EXPECT_EQ(wide_pixel(0, 100), wide_pixel(52, 109));
    EXPECT_EQ(wide_pixel(10, 111), grey) << "only the rectangle's rows";
    EXPECT_NE(wide_pixel(420, 105), grey) << "the right strip too";
    EXPECT_NE(wide_pixel(420, 105), wide_pixel(10, 105)) << "from the other buffer's right margin";
}

// A centred item shared by both split-screen halves is drawn once in the middle of each half.
TEST_F(WsUiGroup, SharedSplitScreenElementIsDrawnOncePerHalf) {
    struct Case {
        const char* name;
        int age;
        bool twice;
    } cases[] = {{"both halves seen", 0, true}, {"halves not seen lately", 255, false}};
    for (const Case& c : cases) {
        gpu_write_gp0(0x02000000u);
        gpu_write_gp0(0);
        gpu_write_gp0(240u << 16 | 320u);
        gpu_ws_set_netplay_local_viewport(1, 0);
        gpu_state().split_recent_left_age = gpu_state().split_recent_right_age = static_cast<uint8_t>(c.age);
        List l(0x80020000u);
        l.entry();
        l.rect(0xF8, 150, 100, 20, 8);
        send(l);
        gpu_ws_set_netplay_local_viewport(0, 0);
        const uint16_t* row = gpu_get_vram() + 104 * 1024;
        int left = 0, right = 0, centre = 0;
        for (int x = 0; x < 320; x++) {
            if (!row[x]) continue;
            (x < 120 ? left : (x >= 200 ? right : centre))++;
        }
        EXPECT_EQ(ws_shared_ui_copy, -1) << c.name;
        if (c.twice) {
            EXPECT_GT(left, 0) << c.name;
            EXPECT_EQ(left, right) << c.name;
            EXPECT_EQ(centre, 0) << c.name;
        } else {
            EXPECT_EQ(left + right, 0) << c.name;
            EXPECT_GT(centre, 0) << c.name;
        }
    }
}

}  // namespace
