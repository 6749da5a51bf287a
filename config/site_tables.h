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

// [[widescreen.hook_sites]]: a place in the title's code where its generated code hands a register
// to a widescreen hook, just before the word at address runs.
enum class TitleHook : uint8_t {
    view_layer_begin,  // gpu_ws_bg2d_begin_view_layer(layer, reg, mask)
    view_layer_end,    // gpu_ws_bg2d_end_view_layer(layer, reg)
    background_tag,    // gpu_ws_tag_background_prim(reg)
    black_reveal_tag,  // gpu_ws_tag_black_reveal_rect(reg)
    repeat_tag,        // gpu_ws_tag_repeat_rect(reg, period)
    sibling_ot_hint,   // psx_qo_note_sibling_ot_hint(reg)
    // Branches on an NCLIP result that native-wide mode re-decides with the precise winding (no reg):
    nclip_zero,      // a BLEZ on the result
    nclip,           // a BLTZ, BGEZ, BLEZ or BGTZ on the result
    nclip_previous,  // the same on the previous triangle's result
};
struct TitleHookSite {
    uint32_t address = 0;   // as written
    uint32_t expected = 0;  // instruction word expected at address
    TitleHook hook = TitleHook::background_tag;
    uint32_t reg = 0;  // 1..31: the packet or table address; 0 for the NCLIP branches
    uint32_t layer = 0;
    uint32_t mask = 0;
    int32_t period = 0;
};
// The key word of a hook ("view_layer_begin" ...), and the hook a key word names.
const char* title_hook_name(TitleHook hook);
bool title_hook_from_name(const std::string& name, TitleHook* out);
inline bool title_hook_is_nclip(TitleHook hook) { return hook >= TitleHook::nclip_zero; }

// [[widescreen.cull.*]] entries; every address is kept as written, segment bits included.
struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct WidescreenPackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // 0 or 1
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t operand = 0;  // 0 = rs, 1 = rt
    int32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// An AND fold of the packed screen XY words of a triangle or quad and the branch on it.
struct WidescreenSxyCullSite {
    uint32_t vertex_count = 0;  // 3 or 4
    std::vector<uint32_t> vertex_regs;
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

// One [[widescreen.cull.aspect_cone.sites]] entry, per-site registers after the table's defaults.
struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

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
