// Executors of the GP0 drawing commands 0x20-0x7F.
#pragma once

#include <cstdint>

void gp0_draw_polygon(uint8_t op);
void gp0_draw_line_or_rect(uint8_t op);
