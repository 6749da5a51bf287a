// The overlay and HUD draw callbacks replaced on one thread while another draws, built with
// ThreadSanitizer: a replacement inside a draw neither waits for itself nor frees the record that
// runs, and one from another thread frees the old record only once no draw holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/menus/menus.h"

namespace {

std::atomic<int> g_draws{0};
int g_last_width = 0;  // written by the draws, read after the join

void count_draw(int width, int, void*) {
    g_draws.fetch_add(1);
    g_last_width = width;
}
void replace_inside(int width, int height, void* user) {
    count_draw(width, height, user);
    psx_host_overlay_set_draw_cb(count_draw, nullptr);
}
void hud_replacing(int width, int height, void* user) {
    count_draw(width, height, user);
    psx_host_set_hud_draw_cb(count_draw, nullptr);
}

TEST(OverlayHooksThreads, ReplacingWhileAnotherThreadDraws) {
    psx_host_overlay_set_draw_cb(count_draw, nullptr);
    std::atomic<bool> stop{false};
    std::thread presenter([&] {
        while (!stop.load()) {
            psx_host_overlay_draw(640, 480);
            psx_host_hud_draw(640, 480);
        }
    });
    while (g_draws.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 5000; ++i) {
        psx_host_overlay_set_draw_cb(i % 2 ? replace_inside : count_draw, nullptr);
        psx_host_set_hud_draw_cb(i % 2 ? hud_replacing : count_draw, nullptr);
    }
    stop = true;
    presenter.join();
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    EXPECT_EQ(g_last_width, 640);
}

}  // namespace
