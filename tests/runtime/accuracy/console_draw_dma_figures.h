// The console's GPU drawing and GPU DMA times as public test programs measured them on the
// hardware: the figures our gpu_draw_time and dma_timing programs are held to, each within a
// tolerance in per cent.
#pragma once

#include <cstdint>

namespace console_figures {

struct Figure {
    uint32_t result;  // the program's result word
    const char* what;
    uint32_t console;
    uint32_t percent;  // tolerance either side

    uint32_t low() const { return console * (100 - percent) / 100; }
    uint32_t high() const { return console * (100 + percent) / 100; }
};

// gpu_draw_time: HBlanks that 400 full-screen operations take.
inline constexpr Figure kDrawHBlanks[] = {
    {3, "HBlanks for 400 fills (console 1,216)", 1216, 8},
    {4, "flat rectangles (7,603)", 7603, 8},
    {5, "semi-transparent rectangles (11,455)", 11455, 8},
    {6, "textured rectangles (15,138)", 15138, 8},
    {7, "flat quads (7,727)", 7727, 8},
    {8, "semi-transparent quads (11,648)", 11648, 8},
};

// dma_timing: cycles of a GPU DMA of 2,048 words from RAM, and of a CPU loop while the DMA walks
// a linked list.
inline constexpr Figure kGpuDmaCycles[] = {
    {0, "sync mode 0 (console 2,196)", 2196, 5},
    {1, "sync mode 1, blocks of 1 (22,819)", 22819, 5},
    {2, "blocks of 4 (7,309)", 7309, 5},
    {3, "blocks of 16 (3,607)", 3607, 5},
    {4, "blocks of 64 (2,662)", 2662, 5},
    {5, "blocks of 128 (2,471)", 2471, 5},
    {6, "chopped 1 word / 1 clock (16,693)", 16693, 5},
    {7, "chopped 16/16 (4,998)", 4998, 5},
    {8, "chopped 128/128 (4,184)", 4184, 5},
    {10, "a 16,040-cycle CPU loop beside a linked-list DMA on a self-referencing list (25,632)", 25632, 5},
};

}  // namespace console_figures
