// The parts of the machine the debug commands read: guest memory and the GPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Fresh RAM (a synthetic BIOS image) and a reset GPU with the software renderer, and what the debug
// server keeps for a run as at start-up: frame 0, no pad override or route, an empty disc-tray log and an
// empty unknown-dispatch ring.
void debug_boot_machine();
// Displays the VRAM area at (x, y) with the GP1 display-mode word and horizontal range given.
void debug_set_display(uint32_t mode_word, uint32_t x, uint32_t y, uint32_t h_range_x2 = 0xC00);
// Runs one request line through the command table; returns the reply text.
std::string debug_run(const std::string& line);

struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
// Reads an 8-bit RGB PNG (inflated with zlib); width 0 when it is not one.
DecodedPng debug_read_png(const std::string& path);
// The 8-bit components the display shows for a 15-bit VRAM pixel.
void debug_expand555(uint16_t c, uint8_t rgb[3]);
