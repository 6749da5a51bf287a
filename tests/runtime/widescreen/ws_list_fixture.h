// Display lists in guest RAM sent by the real linked-list DMA, and the GPU and DMA set-up the
// widescreen tag and grouping tests share: a 320x240 NTSC display of VRAM 0,0 with drawing over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/memory.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"

namespace wsfixture {

constexpr uint32_t kEnd = 0x00FFFFFFu;

inline uint32_t xy(int x, int y) { return static_cast<uint32_t>(y & 0xFFFF) << 16 | static_cast<uint32_t>(x & 0xFFFF); }

// Packets appended one after the other, each linked to the next; the last ends the list.
class List {
public:
    explicit List(uint32_t base) : base_(base), at_(base) {}
    // An empty node (an ordering-table entry); its address.
    uint32_t entry() { return packet({}); }
    uint32_t packet(const std::vector<uint32_t>& words) {
        const uint32_t a = at_;
        if (last_) psx_write_word(last_, (psx_read_word(last_) & 0xFF000000u) | (a & 0xFFFFFFu));
        psx_write_word(a, static_cast<uint32_t>(words.size()) << 24 | kEnd);
        for (size_t i = 0; i < words.size(); i++) psx_write_word(a + 4 + 4 * static_cast<uint32_t>(i), words[i]);
        last_ = a;
        at_ = (a + 4 + 4 * static_cast<uint32_t>(words.size()) + 15) & ~15u;
        return a;
    }
    uint32_t rect(uint32_t bgr, int x, int y, int w, int h) {
        return packet({0x60000000u | bgr, xy(x, y), static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)});
    }
    uint32_t head() const { return base_; }

private:
    uint32_t base_, at_, last_ = 0;
};

// Sends the list that starts at head through DMA channel 2 and lets the walk finish.
inline void send_from(uint32_t head) {
    dma_write(0x1F8010A0u, head & 0xFFFFFFu);
    dma_write(0x1F8010A4u, 0);
    dma_write(0x1F8010A8u, 0x01000401u);
    for (int i = 0; i < 100000 && (dma_read(0x1F8010A8u) & 0x01000000u); i++) dma_advance(64);
}
inline void send(const List& l) { send_from(l.head()); }

// Powers the GPU and DMA on with the widescreen layer installed and the frame counter at frame.
inline void power_on(uint64_t* frame) {
    g_debug_hooks.frame_count = frame;
    gpu_set_draw_timing(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    dma_init();
    dma_write(0x1F8010F0u, 0x0FEDCBA8u | 0x800u);
    psx_widescreen_install();
    for (const uint32_t w : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u, 0x04000002u})
        gpu_write_gp1(w);
    for (const uint32_t w : {0xE3000000u, 0xE403BD3Fu, 0xE5000000u}) gpu_write_gp0(w);
}

// The suites' common set-up: the GPU powered on with the frame counter at `first`, and every
// widescreen switch the suites turn back at its default (2D widening on, the rest off), so that no
// test sees what an earlier one of either suite left behind.
class WsLayerTest : public ::testing::Test {
protected:
    WsLayerTest(uint64_t* frame, uint64_t first) : frame_(frame), first_(first) {}
    void SetUp() override {
        *frame_ = first_;
        power_on(frame_);
        gpu_ws_set_native_scene_predicate(nullptr);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_auto_ui_proportional(0);
        gpu_ws_set_auto_ui_in_place(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_gte_sxy_tracking(0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        g_dbg_mode = 0;
        ws_shared_ui_copy = -1;
    }
    void TearDown() override {
        ws_shared_ui_copy = -1;
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }

private:
    uint64_t* frame_;
    uint64_t first_;
};

}  // namespace wsfixture
