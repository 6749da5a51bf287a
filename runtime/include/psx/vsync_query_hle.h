// The VSync-query shortcut: guest loops that only poll for the next VBlank are answered at once,
// optionally extended to the event-horizon sites of the title.
#pragma once

#include <cstddef>
#include <cstdint>

void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
// The shortcut's counters as JSON object members without braces; the printed length.
int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
