// The on-screen display's font: glyphs for the characters 32 to 127, eight rows of one byte each,
// bit 0 the leftmost pixel.
#pragma once
#include <cstdint>

extern const uint8_t FONT8X8[96][8];
