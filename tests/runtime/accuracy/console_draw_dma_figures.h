// The console's GPU drawing, GPU DMA, load and video times as public test programs measured them
// on the hardware: the figures our gpu_draw_time, dma_timing, bus_timing and video_clock programs
// are held to, within a tolerance in per cent (2 % where a rule gives the console's time) or a range.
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
    {3, "HBlanks for 400 fills (console 1,216)", 1216, 2},
    {4, "flat rectangles (7,603)", 7603, 2},
    {5, "semi-transparent rectangles (11,455)", 11455, 2},
    {6, "textured rectangles (15,138)", 15138, 2},
    {7, "flat quads (7,727)", 7727, 2},
    {8, "semi-transparent quads (11,648)", 11648, 2},
    {9, "quads textured from a 15-bit page (about 39,870)", 39870, 2},
    {10, "semi-transparent textured rectangles, as long as opaque ones (15,139)", 15139, 2},
    {11, "flat quads half left of the drawing area (3,968)", 3968, 2},
    {12, "VRAM to VRAM copies (19,132)", 19132, 2},
    {13, "40 VRAM to CPU DMA reads (a tenth of 15,770)", 1577, 2},
    {14, "semi-transparent quads textured from a 15-bit page, as long as opaque ones (39,938)", 39938, 2},
    {15, "flat quads a quarter left of the drawing area (5,845)", 5845, 2},
    {16, "40 CPU to VRAM DMA uploads in blocks of 16 (a tenth of 12,195)", 1220, 2},
};

// dma_timing: cycles of a GPU DMA of 2,048 words from RAM, and of CPU loops while the DMA walks
// a linked list.
inline constexpr Figure kGpuDmaCycles[] = {
    {0, "sync mode 0 (console 2,196)", 2196, 2},
    {1, "sync mode 1, blocks of 1 (22,819)", 22819, 2},
    {2, "blocks of 4 (7,309)", 7309, 2},
    {3, "blocks of 16 (3,607)", 3607, 2},
    {4, "blocks of 64 (2,662)", 2662, 2},
    {5, "blocks of 128 (2,471)", 2471, 2},
    {6, "chopped 1 word / 1 clock (16,693)", 16693, 2},
    {7, "chopped 16/16 (4,998)", 4998, 2},
    {8, "chopped 128/128 (4,184): no CPU window after the last DMA window", 4184, 2},
    {10, "a 16,040-cycle CPU loop beside a linked-list DMA on a self-referencing list (25,632)", 25632, 5},
    {11, "1,000 passes of a loop adding to a counter in RAM (16,040)", 16040, 2},
    {12, "the same beside that list, its stores waiting behind the walk (25,632)", 25632, 2},
    {13, "sync mode 1, 682 blocks of 3: two words short of the upload (9,116)", 9116, 2},
    {16, "blocks of 2 (12,508)", 12508, 2},
    {17, "blocks of 8 (4,790)", 4790, 2},
    {18, "blocks of 32 (2,998)", 2998, 2},
    {19, "chopped 8 words / 1 clock (4,011)", 4011, 2},
    {20, "chopped 2/32 (41,037)", 41037, 2},
    {21, "chopped 4/4 (7,314)", 7314, 2},
    {22, "chopped 8/128 (36,307)", 36307, 2},
    {23, "chopped 32/8 (3,092)", 3092, 2},
    {24, "chopped 64/32 (3,392)", 3392, 2},
    {25, "chopped 128/1 (2,320)", 2320, 2},
};

// dma_chop: cycles of 2,048 words to GP0 in chopped windows, DMA window words / CPU window cycles,
// waited for with the console test's loop (a CHCR load tested two instructions later): the loop's
// loads meet the DMA's windows, and at 1/2, 1/32 and 2/1 a load that runs past the CPU's time holds
// the next window off each time. The rule leaves 1/1 and 2/1 within 3 %.
inline constexpr Figure kChopCycles[] = {
    {1, "1 word / 1 cycle (console 16,693)", 16693, 3},
    {2, "1/2 (20,595)", 20595, 2},
    {3, "1/4 (22,834)", 22834, 2},
    {4, "1/8 (30,867)", 30867, 2},
    {5, "1/32 (81,927: one wrap of the counter)", 81927, 2},
    {6, "2/1, as long as 2/2 (10,520)", 10520, 3},
    {7, "2/2 (10,519)", 10519, 2},
    {8, "2/4 (12,511)", 12511, 2},
    {9, "4/1 (5,828)", 5828, 2},
    {10, "4/32 (21,832)", 21832, 2},
    {11, "8/2 (4,275)", 4275, 2},
    {12, "16/16 (4,998)", 4998, 2},
};

struct Span {
    uint32_t result;
    const char* what;
    uint32_t low, high;
};

// bus_timing: cycles per data load in hundredths, 8/16/32-bit per region, in the console's polling
// loop shape (a load and four independent instructions), the console's figures within half a
// cycle; then the merging loads by the halfwords they touch; then how much of a load its following
// independent instructions hide (the console: 32 loads of an I/O register with 0 to 7 nops after
// each take the cycles given, four of them the meter's own); then a load waiting for the write queue;
// then the cache control register.
inline constexpr Span kLoadWaits[] = {
    {0, "RAM 8-bit (console 5.21)", 471, 571},
    {1, "RAM 16-bit (console 5.03)", 453, 553},
    {2, "RAM 32-bit (console 5.14)", 464, 564},
    {3, "BIOS ROM 8-bit (console 7.06)", 656, 756},
    {4, "BIOS ROM 16-bit (console 12.94)", 1244, 1344},
    {5, "BIOS ROM 32-bit (console 24.94)", 2444, 2544},
    {6, "scratchpad 8-bit (console 1.05)", 80, 130},
    {7, "scratchpad 16-bit (console 1.01)", 76, 126},
    {8, "scratchpad 32-bit (console 0.94)", 69, 119},
    {9, "EXP1 8-bit (console 6.94)", 644, 744},
    {10, "EXP1 16-bit (console 13.07)", 1257, 1357},
    {11, "EXP1 32-bit (console 25.07)", 2457, 2557},
    {12, "EXP2 8-bit (console 10.99)", 1049, 1149},
    {13, "EXP2 16-bit (console 25.99)", 2549, 2649},
    {14, "EXP2 32-bit (console 55.98)", 5548, 5648},
    {15, "EXP3 8-bit (console 6.07)", 557, 657},
    {16, "EXP3 16-bit (console 6.01)", 551, 651},
    {17, "EXP3 32-bit (console 9.95)", 945, 1045},
    {18, "DMA 8-bit (console 3.08)", 258, 358},
    {19, "DMA 16-bit (console 3.08)", 258, 358},
    {20, "DMA 32-bit (console 3.10)", 260, 360},
    {21, "pad 8-bit (console 3.10)", 260, 360},
    {22, "pad 16-bit (console 3.10)", 260, 360},
    {23, "pad 32-bit (console 3.20)", 270, 370},
    {24, "SIO 8-bit (console 3.20)", 270, 370},
    {25, "SIO 16-bit (console 3.20)", 270, 370},
    {26, "SIO 32-bit (console 2.92)", 242, 342},
    {27, "timers 8-bit (console 3.10)", 260, 360},
    {28, "timers 16-bit (console 3.10)", 260, 360},
    {29, "timers 32-bit (console 3.20)", 270, 370},
    {30, "GPU 8-bit (console 2.93)", 243, 343},
    {31, "GPU 16-bit (console 2.92)", 242, 342},
    {32, "GPU 32-bit (console 3.08)", 258, 358},
    {33, "MDEC 8-bit (console 3.08)", 258, 358},
    {34, "MDEC 16-bit (console 3.08)", 258, 358},
    {35, "MDEC 32-bit (console 3.10)", 260, 360},
    {36, "CD-ROM 8-bit (console 8.00)", 750, 850},
    {37, "CD-ROM 16-bit (console 14.00)", 1350, 1450},
    {38, "CD-ROM 32-bit (console 25.93)", 2543, 2643},
    {39, "SPU 8-bit (console 17.99)", 1749, 1849},
    {40, "SPU 16-bit (console 17.99)", 1749, 1849},
    {41, "SPU 32-bit (console 38.94)", 3844, 3944},
    {42, "SPU LWL one byte in: one halfword, as a 16-bit load (17.99)", 1749, 1849},
    {43, "SPU LWR one byte in: two halfwords, as a 32-bit load (38.94)", 3844, 3944},
    {44, "a DMA register load and 0 nops (console: 32 of them in 164 cycles)", 485, 515},
    {45, "a DMA register load and 1 nops (console: 32 of them in 196 cycles)", 585, 615},
    {46, "a DMA register load and 2 nops (console: 32 of them in 228 cycles)", 685, 715},
    {47, "a DMA register load and 3 nops (console: 32 of them in 228 cycles)", 685, 715},
    {48, "a DMA register load and 4 nops (console: 32 of them in 228 cycles)", 685, 715},
    {49, "a DMA register load and 5 nops (console: 32 of them in 260 cycles)", 785, 815},
    {50, "a DMA register load and 6 nops (console: 32 of them in 292 cycles)", 885, 915},
    {51, "a DMA register load and 7 nops (console: 32 of them in 324 cycles)", 985, 1015},
    {52, "a pass of a loop adding to a counter in RAM: load, add, store (console 16,040 for 1,000)", 1574, 1634},
    {53, "cache control 8-bit, as fast as the scratchpad (console 0.95)", 45, 145},
    {54, "cache control 16-bit (console 1.09)", 59, 159},
    {55, "cache control 32-bit (console 1.09)", 59, 159},
};

// poll_read_timing: counter 2's count between two reads of it whose value the code tests at once,
// as the console counts it: the instructions from one read to the next, a cycle each, the read
// only its issue cycle (the console's timer log counts 1,011 for 1,000 cycles of wait between
// `lhu; jr; andi` reads and 11 instructions besides; 123 a pass of its 123-instruction sampling
// loop).
inline constexpr Span kPollReads[] = {
    {0, "lhu; jr; andi reads around a 1,000-cycle wait: 1,007 instructions", 1007, 1007},
    {1, "lhu; jr; andi reads around a 5,000-cycle wait: 5,007 instructions", 5007, 5007},
    {2, "reads in a return's delay slot, tested by the second instruction after: 1,007", 1007, 1007},
    {3, "a pass of a loop reading count and mode and storing the count: 117 instructions", 117, 117},
};

// video_clock: the NTSC line and frame and the dot clock per display width.
inline constexpr Span kVideoTiming[] = {
    {0, "cycles per NTSC line (3,413 video clocks x 7/11 = 2,172)", 2165, 2180},
    {1, "cycles per NTSC frame (about 571,300)", 570500, 572000},
    {2, "cycles per 1,000 dots at 256 wide (10 clocks x 7/11)", 6300, 6430},
    {3, "cycles per 1,000 dots at 320 wide (8 clocks)", 5040, 5140},
    {4, "cycles per 1,000 dots at 368 wide (7 clocks)", 4410, 4500},
    {5, "cycles per 1,000 dots at 512 wide (5 clocks)", 3150, 3215},
    {6, "cycles per 1,000 dots at 640 wide (853 a line: 2,546 and two polling passes)", 2520, 2585},
};

}  // namespace console_figures
