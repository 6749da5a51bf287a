// Guest code sites named in game.toml: draw-distance clamps and mod immediate-operand sites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestrivelV4 {

// One [[draw_distance.clamp]] entry; the runtime clamp table takes this same layout.
struct DrawDistanceClampSite {
    uint32_t address;   // as written
    uint32_t expected;  // instruction word expected at address
    uint32_t reg;       // 1..31
    int32_t max;
};
using DrawDistanceClamp = DrawDistanceClampSite;

// One [[mod_immediate.sites]] entry.
struct ModImmediateSite {
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
    uint32_t group = 0;           // 0..63
    std::vector<int16_t> values;  // 1..15, file order
};

// True when the MIPS word reads reg as an ALU/logic operand (never loads, stores or LUI).
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);
// Empty when the site is acceptable, else the first reason.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace KestrivelV4
