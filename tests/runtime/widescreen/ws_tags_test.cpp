// Widescreen on GPU commands in-process, on the real GPU, DMA and guest RAM: packets are written
// to RAM, sent by linked-list DMA, and tagged through the services; the GPU's state after the walk
// still describes the last command, so the lookups answer for it. Covers the packet tag tables,
// effect tags, the ordering-table pre-pass and grouping, the auto-UI numbers, native-wide
// transforms, backdrop coverage, checkpoints and resets, and the title ordering-table hints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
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

uint64_t s_frame = 5000;

std::vector<uint32_t> flat_rect(uint32_t bgr, int x, int y, int w, int h) {
    return {0x60000000u | bgr, static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFF),
            static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)};
}
std::vector<uint32_t> textured_rect(int x, int y, int w, int h, int u = 0, uint32_t op = 0x64) {
    return {op << 24 | 0x808080u, static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFF),
            0x00000000u | static_cast<uint32_t>(u), static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)};
}
std::vector<uint32_t> mono_quad(uint32_t word0, int x0, int y0, int x1, int y1) {
    return {word0, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}

void run_again(uint32_t a) { send_from(a); }

class WsTags : public WsLayerTest {
protected:
    WsTags() : WsLayerTest(&s_frame, 5000) {}
    void SetUp() override {
        WsLayerTest::SetUp();
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
    void mode(int m, int num = 16, int den = 9, uint32_t anchor_addr = 0) { gpu_ws_configure(num, den, anchor_addr, 0, m); }
    // Screen tags outlive a test and the GPU's reset: this files the packet's tag at a frame long
    // past, so what an earlier test left for it is no longer live.
    static void retire_screen_tag(uint32_t a) {
        const uint64_t now = s_frame;
        s_frame = now - 1000;
        gpu_ws_tag_screen_prim(a, 320);
        s_frame = now;
    }
    // Sends one packet alone; its address.
    uint32_t run(const std::vector<uint32_t>& words, uint32_t base = 0x80020000u) {
        List l(base);
        const uint32_t a = l.packet(words);
        send(l);
        return a;
    }
};

// ---- packet tags and HUD anchors ----

TEST_F(WsTags, TagLifetimesGuardsCollisionsAndRefusals) {
    // The statistics count for the life of the process: this test's share is what it adds.
    WsTagStats start{};
    gpu_ws_get_tag_stats(&start, nullptr);
    mode(1);
    const std::vector<uint32_t> rect = flat_rect(0x0000F8, 300, 200, 16, 8);
    const uint32_t a = 0x80020000u;
    List l(a);
    l.packet(rect);

    // A screen tag is live in frames F..F+2 and stale at F+3 and for a future stamp.
    gpu_ws_tag_screen_prim(a, 320);
    struct Age {
        uint64_t frame;
        int tagged;
    } ages[] = {{5000, 1}, {5001, 1}, {5002, 1}, {5003, 0}, {4999, 0}};
    for (const Age& c : ages) {
        s_frame = c.frame;
        send(l);
        EXPECT_EQ(psx_ws_prim_is_tagged(), c.tagged) << "frame " << c.frame;
        if (c.frame != 5000) continue;
        // The tagged rectangle is squeezed about the tag's centre: X 300 width 16 -> 305 width 12.
        const uint16_t* vram = gpu_get_vram();
        EXPECT_EQ(vram[204 * 1024 + 304], 0);
        EXPECT_EQ(vram[204 * 1024 + 305], 0x001F);
        EXPECT_EQ(vram[204 * 1024 + 316], 0x001F);
        EXPECT_EQ(vram[204 * 1024 + 317], 0);
    }

    // A guarded tag stops matching when the colour changes; a sprite tag does not.
    s_frame = 5010;
    gpu_ws_tag_screen_prim(a, 320);
    psx_write_word(a + 4, 0x600000F0u);
    send(l);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    mode(1, 16, 9, 0x80030000u);
    psx_write_word(0x80030000u, 0xFFFB);
    CPUState cpu{};
    cpu.gpr[4] = a;
    cpu.read_word = psx_read_word;
    psx_ws_sprite_tag(&cpu);
    psx_write_word(a + 4, 0x600000E0u);
    send(l);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    int anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, -5);

    // Nine packets sharing a home slot: the ninth overwrites the home slot.
    s_frame = 5020;
    mode(1);
    std::vector<uint32_t> packets;
    for (uint32_t k = 0; k < 9; k++) {
        const uint32_t p = 0x80040000u + k * 0x4000u;
        List one(p);
        one.packet(flat_rect(0x00F800, 10, 10, 4, 4));
        ws_tag_hud_prim(p, -1, 0);
        packets.push_back(p);
    }
    for (uint32_t k = 0; k < 9; k++) {
        List one(packets[k]);
        send(one);
        EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), k == 0 ? 0 : 1) << "packet " << k;
    }

    // Refused tags: each row files nothing that the executing command could match.
    struct Refusal {
        const char* what;
        std::vector<uint32_t> words;
        void (*tag)(uint32_t);
        int (*lookup)();
    } refusals[] = {
        {"tile width 257", textured_rect(0, 0, 16, 16), [](uint32_t p) { gpu_ws_tag_tiled_strip(p, 160, 300, 257); },
         [] { return psx_ws_prim_is_tagged(); }},
        {"tile width 0", textured_rect(0, 0, 16, 16), [](uint32_t p) { gpu_ws_tag_tiled_strip(p, 160, 16, 0); },
         [] { return psx_ws_prim_is_tagged(); }},
        {"period below the width", textured_rect(0, 0, 16, 16),
         [](uint32_t p) { gpu_ws_tag_tiled_strip(p, 160, 8, 16); }, [] { return psx_ws_prim_is_tagged(); }},
        {"period above 4096", textured_rect(0, 0, 16, 16),
         [](uint32_t p) { gpu_ws_tag_tiled_strip(p, 160, 4097, 16); }, [] { return psx_ws_prim_is_tagged(); }},
        {"polyline", {0x48FFFFFFu, xy(0, 0), xy(10, 10), 0x55555555u},
         [](uint32_t p) { gpu_ws_tag_screen_prim(p, 160); }, [] { return psx_ws_prim_is_tagged(); }},
    };
    s_frame = 5030;
    for (const Refusal& r : refusals) {
        const uint32_t p = run(r.words, 0x80060000u);
        r.tag(p);
        send(List(0x80060000u));
        EXPECT_EQ(r.lookup(), 0) << r.what;
    }
    // A strip within the limits and a 12-word command are tagged.
    const uint32_t strip = run(textured_rect(0, 0, 16, 16), 0x80061000u);
    gpu_ws_tag_tiled_strip(strip, 160, 16, 16);
    run(textured_rect(0, 0, 16, 16), 0x80061000u);
    EXPECT_EQ(ws_screen_tag() != nullptr, true);
    std::vector<uint32_t> shaded_textured(12, 0);
    shaded_textured[0] = 0x3C808080u;
    const uint32_t big = run(shaded_textured, 0x80062000u);
    gpu_ws_tag_screen_prim(big, 160);
    run(shaded_textured, 0x80062000u);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);

    // Anchors are stored by sign.
    for (const int given : {-5, 7, 0}) {
        const uint32_t p = run(flat_rect(0xF8, 50, 50, 8, 8), 0x80070000u);
        ws_tag_hud_prim(p, given, 1);
        run(flat_rect(0xF8, 50, 50, 8, 8), 0x80070000u);
        int got = 9, projected = 0;
        ASSERT_EQ(ws_explicit_hud_anchor_ex(&got, &projected), 1) << given;
        EXPECT_EQ(got, given < 0 ? -1 : (given > 0 ? 1 : 0));
        EXPECT_EQ(projected, 1);
    }

    // The statistics count requests, refusals, hits, stale entries and guard mismatches.
    WsTagStats hud{}, background{};
    gpu_ws_get_tag_stats(&hud, &background);
    EXPECT_EQ(hud.calls - start.calls, 12u);
    EXPECT_EQ(hud.rejected - start.rejected, 0u);
    EXPECT_GE(hud.hits - start.hits, 11u);
    mode(0);
    ws_tag_hud_prim(0x80070000u, 1, 0);
    mode(1);
    ws_tag_hud_prim(0x80070002u, 1, 0);
    s_frame = 5029;
    ws_explicit_hud_anchor_ex(nullptr, nullptr);
    s_frame = 5030;
    psx_write_word(0x80070004u, 0x600000F0u);
    send(List(0x80070000u));
    ws_explicit_hud_anchor_ex(nullptr, nullptr);
    WsTagStats after{};
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.calls - start.calls, 14u);
    EXPECT_EQ(after.rejected - start.rejected, 2u);
    EXPECT_EQ(after.stale, hud.stale + 1);
    // The changed rectangle is looked up by the tagged-anchor check and the explicit-anchor stage
    // while it draws, and once more here.
    EXPECT_EQ(after.guard_mismatches, hud.guard_mismatches + 3);
    WsTagStats roles[2];
    roles[0].calls = roles[1].hits = 7;
    gpu_ws_get_role_stats(&roles[0], &roles[1]);
    EXPECT_EQ(roles[0].calls + roles[1].hits, 0u);
}

TEST_F(WsTags, GteScreenPositionsWrapIntoOneGrid) {
    mode(1);
    gpu_ws_set_gte_sxy_tracking(1);
    gpu_ws_note_gte_sxy(600, 0);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-424, 0), 1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-423, 0), 0);
    s_frame += 9;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(600, 0), 0);
}

// A native-wide world primitive carries a full 16-bit X while host backgrounds stream: X word
// 0x0850 decodes to 2128 instead of the 11-bit 80.
TEST_F(WsTags, LiveWorldRoleWidensTheVertexX) {
    struct Case {
        const char* name;
        int mode, host_arena, role, age;
        int x;
    } cases[] = {
        {"world role, host backgrounds", 2, 1, 1, 0, 2128},
        {"role two frames old", 2, 1, 1, 2, 2128},
        {"role three frames old", 2, 1, 1, 3, 80},
        {"no host backgrounds", 2, 0, 1, 0, 80},
        {"no role", 2, 1, 0, 0, 80},
        {"HUD role without a side", 2, 1, 2, 0, 80},
        {"aspect mode", 1, 1, 1, 0, 80},
    };
    for (const Case& c : cases) {
        mode(c.mode);
        gpu_ws_bg2d_set_host_arena(c.host_arena ? 0x80180000u : 0, c.host_arena ? 0x1000u : 0);
        gpu_write_gp0(0x02000000u);
        gpu_write_gp0(0);
        gpu_write_gp0(240u << 16 | 320u);
        List l(0x80020000u);
        const uint32_t word = 20u << 16 | 0x0850u;
        const uint32_t a = l.packet({0x600000F8u, word, 4u << 16 | 4u});
        if (c.role == 1) gpu_ws_tag_world_primitive(a, 1);
        if (c.role == 2) gpu_ws_tag_hud_primitive(a, 0);
        s_frame += static_cast<uint64_t>(c.age);
        send(l);
        int x = 0, y = 0;
        parse_vertex(word, &x, &y);
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, 20) << c.name;
        EXPECT_EQ(gpu_get_vram()[21 * 1024 + 81] != 0, c.x == 80) << c.name << ": drawn at the 11-bit X";
        s_frame += 10;
    }
    gpu_ws_bg2d_set_host_arena(0, 0);
}

TEST_F(WsTags, ContentHashOfAnEmptyNode) { EXPECT_EQ(ws_content_hash(nullptr, 0), kWsEmptyHash); }

// ---- effect tags ----

TEST_F(WsTags, EffectTagRefusalsAndMatches) {
    WsTagStats start{};
    gpu_ws_get_tag_stats(nullptr, &start);
    mode(2);
    const uint32_t p = 0x80020000u;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int (*tag_and_lookup)(uint32_t);
        int expected;
    } cases[] = {
        {"semi-transparent polygon as background", mono_quad(0x2A000000u, 0, 0, 320, 240),
         [](uint32_t a) {
             gpu_ws_tag_background_prim(a);
             return static_cast<int>(ws_background_tags_used);
         },
         0},
        {"raw-texture rectangle as background", textured_rect(0, 0, 64, 64, 0, 0x65),
         [](uint32_t a) {
             gpu_ws_tag_background_prim(a);
             return static_cast<int>(ws_background_tags_used);
         },
         1},
        {"repeat U 1 + 256", textured_rect(0, 0, 256, 16, 1),
         [](uint32_t a) {
             gpu_ws_tag_repeat_rect(a, 16);
             run_again(a);
             int period = 0;
             return ws_repeat_period_lookup(&period);
         },
         0},
        {"repeat U 0 + 256", textured_rect(0, 0, 256, 16, 0),
         [](uint32_t a) {
             gpu_ws_tag_repeat_rect(a, 16);
             run_again(a);
             int period = 0;
             return ws_repeat_period_lookup(&period) ? period : -1;
         },
         16},
        {"reveal edge side 4", mono_quad(0x28000000u, 0, 0, 40, 240),
         [](uint32_t a) {
             gpu_ws_tag_reveal_edge_quad(a, 4);
             run_again(a);
             int side = 9;
             return ws_reveal_edge_lookup(5, &side);
         },
         0},
        {"reveal edge side 7 stores 0", mono_quad(0x28000000u, 0, 0, 40, 240),
         [](uint32_t a) {
             gpu_ws_tag_reveal_edge_quad(a, 7);
             run_again(a);
             int side = 9;
             return ws_reveal_edge_lookup(5, &side) ? side : 9;
         },
         0},
        {"radial mask NaN", mono_quad(0x28000000u, 0, 0, 320, 240),
         [](uint32_t a) {
             gpu_ws_tag_radial_screen_mask_quad(a, std::numeric_limits<float>::quiet_NaN());
             run_again(a);
             float k = 0;
             return ws_radial_mask_lookup(&k);
         },
         0},
        {"radial mask 65", mono_quad(0x28000000u, 0, 0, 320, 240),
         [](uint32_t a) {
             gpu_ws_tag_radial_screen_mask_quad(a, 65.0f);
             run_again(a);
             float k = 0;
             return ws_radial_mask_lookup(&k);
         },
         0},
    };
    for (const Case& c : cases) {
        ws_effect_tags_clear();
        run(c.words, p);
        EXPECT_EQ(c.tag_and_lookup(p), c.expected) << c.what;
    }
    WsTagStats background{};
    gpu_ws_get_tag_stats(nullptr, &background);
    EXPECT_EQ(background.calls - start.calls, 2u);
    EXPECT_EQ(background.rejected - start.rejected, 1u);
    // Aspect mode files no effect tag.
    mode(1);
    ws_effect_tags_clear();
    run(textured_rect(0, 0, 64, 64, 0, 0x65), p);
    gpu_ws_tag_background_prim(p);
    EXPECT_EQ(ws_background_tags_used, 0);
}

// ---- checkpoint and reset ----

TEST_F(WsTags, CheckpointRestoreDropsTagsAndResetKeepsScreenTags) {
    mode(1);
    const uint32_t p = run(flat_rect(0xF8, 300, 200, 16, 8));
    retire_screen_tag(p);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gpu_ws_tag_screen_prim(p, 320);
    ws_tag_hud_prim(p, 1, 0);
    run(flat_rect(0xF8, 300, 200, 16, 8));
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    ASSERT_EQ(gpu_pass_checkpoint_restore(), 1);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "a tag of the re-executed pass leaked";
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);

    // The GPU reset drops HUD anchors and effect tags, not screen tags.
    gpu_ws_tag_screen_prim(p, 320);
    ws_tag_hud_prim(p, 1, 0);
    mode(2);
    const uint32_t q = run(textured_rect(0, 0, 64, 64, 0, 0x65), 0x80021000u);
    gpu_ws_tag_background_prim(q);
    EXPECT_EQ(ws_background_tags_used, 1);
    mode(1);
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x04000002u);
    EXPECT_EQ(ws_background_tags_used, 0);
    run(flat_rect(0xF8, 300, 200, 16, 8));
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
}

// ---- title ordering-table hints ----

// The hints keep their values for the life of the process and nothing clears them, so the sequence
// runs in a fresh copy of this test program, where nothing has been noted yet. Each mismatch is
// written to stderr and makes the copy exit with 1.
void title_hints_from_start() {
    int mismatches = 0;
    auto expect = [&](const char* what, uint32_t got, uint32_t want) {
        if (got == want) return;
        std::fprintf(stderr, "%s: 0x%08X, expected 0x%08X\n", what, got, want);
        mismatches++;
    };
    expect("nothing noted", psx_qo_wood_batch_ot(), 0);
    psx_qo_note_wood_batch_ot(0x800F7FFCu);
    expect("unlabelled note", psx_qo_wood_batch_ot(), 0x800F7FFCu);
    for (const uint32_t bad : {0x800F8000u, 0x800EFFFCu, 0x800F0002u}) {
        psx_qo_note_wood_batch_ot(bad);
        psx_qo_note_sibling_ot_hint(bad);
    }
    expect("after refused notes", psx_qo_wood_batch_ot(), 0x800F7FFCu);
    expect("refused sibling hints", psx_qo_sibling_ot_hint(), 0u);
    psx_qo_note_wood_batch_ot_tagged(0x800F1000u, 0x574F4C47u);
    psx_qo_note_wood_batch_ot_tagged(0x800F2000u, 0x45444F43u);
    psx_qo_note_wood_batch_ot(0x800F3000u);
    expect("labelled tables before a later unlabelled one", psx_qo_wood_batch_ot(), 0x800F2000u);
    psx_qo_note_sibling_ot_hint(0x800F0010u);
    expect("sibling hint", psx_qo_sibling_ot_hint(), 0x800F0010u);
    std::fflush(stderr);
    std::_Exit(mismatches ? 1 : 0);
}

TEST(WsTitleHints, TitleOrderingTableHints) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(title_hints_from_start(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
