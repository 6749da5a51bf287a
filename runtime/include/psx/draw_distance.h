// Draw-distance clamp sites: guest instructions whose distance operand a mod may bound.
#pragma once

#include <cstdint>

// One clamp site as start-up hands it over; the table keeps the address's physical part.
struct PsxDrawDistanceClampSite {
    uint32_t address;
    uint32_t expected;  // instruction word the site applies to
    uint32_t reg;       // register the instruction reads
    int32_t max;        // largest value reg may carry there
};

// The mod switch (0/1), and 1 exactly when it is on and a site is installed.
extern int32_t g_psx_draw_distance_clamp;
extern int32_t g_psx_draw_distance_clamp_live;

// Installs the table once (at most 256 sites, sorted by physical address); the number installed.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count();
// The site at pc (any segment) whose expected word is word, or null.
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);
// While the clamp is live: 1 with the limit of the site at pc whose expected word is word; else 0.
// Native shards ask it at the sites compiled into them, through the runtime service table.
int psx_draw_distance_clamp_limit(uint32_t pc, uint32_t word, int32_t* max);
// Switches the clamp; 1 when a site is installed, whatever on was.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();
