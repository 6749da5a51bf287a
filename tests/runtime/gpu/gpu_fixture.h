// A freshly started GPU on the software backend, fed the way the bus feeds it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/interrupts.h"
#include "psx/video_timing.h"
#include "runtime/gpu/gpu_internal.h"

inline uint32_t& gpu_test_cycle = g_psx_cyc_batch;  // the clock: all of it charged, none folded
extern uint32_t gpu_test_cycles_since_vblank;  // what interrupts_get_cycles_since_vblank answers
extern uint64_t gpu_test_devices_behind;       // what psx_devices_cycles_behind answers
extern int gpu_test_irq_raised[16];            // psx_irq_raise calls per line

struct GpuFixture : ::testing::Test {
    void SetUp() override {
        gpu_test_cycle = 1000;
        gpu_test_cycles_since_vblank = 0;
        gpu_test_devices_behind = 0;
        gpu_set_draw_timing(0);
        gr_set_backend(0);
        gpu_init();
        gpu_state().lcf = 0;
        // The debug histories run on across GPU resets for the whole process.
        gpu_debug_reset_histories();
    }
    void TearDown() override { gpu_set_draw_timing(0); }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(w);
        }
    }
    static void full_draw_area() { gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u}); }
    static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};
