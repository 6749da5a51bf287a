// The widescreen settings and site tables of game.toml, handed to the widescreen layer in the
// order start-up gives them.
#include "host/widescreen_push.h"

#include <string>
#include <vector>

#include "config/game_config.h"
#include "host/video/widescreen_projection.h"
#include "platform/log.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"

namespace {

// The setters take a pointer and an int count; this gives the count for a table.
int count_of(const std::vector<uint32_t>& v) { return static_cast<int>(v.size()); }

// The title's widescreen keys whose owners are not part of this build, named so that a title
// author sees they have no effect.
void note_keys_without_effect(const KestrivelV4::GameConfig& c) {
    // Gathers the given keys into one comma-separated string, so that a title using several of
    // them gets a single log line, and a title using none gets no line.
    std::string keys;
    auto add = [&](bool given, const char* key) {
        if (given) keys += (keys.empty() ? "" : ", ") + std::string(key);
    };
    add(!c.backdrop_unsquash.empty(), "backdrop.unsquash_funcs");
    add(c.nw_textured_edge_scale != 0, "nw_textured_edge_scale");
    if (!keys.empty())
        platform::log_raw("[widescreen] %s: not available in this build; these settings have no effect\n",
                          keys.c_str());
}

}  // namespace

// Walks the configuration once and hands each group to its setter. Plain lists are passed as a
// pointer into c with a count; lists of structs are first split into parallel arrays. The g_ws_
// values are only stored here, and reach the GPU layer when refresh_widescreen_projection next
// configures it.
void push_widescreen_config(const KestrivelV4::GameConfig& c) {
    // Local viewports of split-screen netplay.
    const bool split = c.local_viewport == "vertical_split";
    gpu_ws_set_local_viewport_width_sites(c.local_viewport_width_sites.data(), count_of(c.local_viewport_width_sites));
    // Native-wide viewports need the vertical split, and any renderer other than "projection"
    // selects them.
    gpu_ws_set_local_viewport_native_wide(split && c.local_viewport_renderer != "projection");
    // A gate is one address plus a list of values, handed over together; the gameplay gate further
    // down has the same shape.
    gpu_ws_set_local_viewport_state_gate(c.local_viewport_state_addr, c.local_viewport_state_values.data(),
                                         count_of(c.local_viewport_state_values));

    // Both this and the HUD flag below are arguments of gpu_ws_configure. The refresh doesn't
    // compare them with what it last applied, so they need to be in place before the configuration
    // that is to use them.
    g_ws_anchor_addr = c.sprite_anchor_addr;
    g_ws_hud_sprt = c.hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(c.auto_ui_anchor_in_place);
    gpu_ws_set_auto_ui_proportional(c.auto_ui_size_proportional);
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          c.bg2d_ring_cols, c.bg2d_layer_count, c.bg2d_layer_struct_stride, c.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(),
                                   count_of(c.gameplay_state_values));
    // Assigned directly and not through psx_ws_set_native_wide, so no refresh runs in the middle
    // of the push; the next refresh reads the new value.
    g_ws_native_wide = c.native_wide;
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, static_cast<int>(c.nw_textured_edge_scale));

    // Splits the sites into two arrays matched by index: expected[i] belongs to addresses[i]. Only
    // one count is passed, so each pass must append to both. The struct-based tables below follow
    // the same rule.
    std::vector<uint32_t> addresses, expected;
    for (const auto& s : c.signed_x_bound) {
        addresses.push_back(s.address);
        expected.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(addresses.data(), expected.data(), count_of(addresses));
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(static_cast<int>(c.cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(static_cast<int>(c.cull_activation_guard_pixels));
    // Three independent tables in one call, each with its own count; their indexes are unrelated,
    // unlike those of the parallel arrays.
    gpu_ws_set_explicit_cull_sites(c.cull_bias.data(), count_of(c.cull_bias), c.cull_slti.data(), count_of(c.cull_slti),
                                   c.cull_range.data(), count_of(c.cull_range));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower.data(), count_of(c.cull_slti_lower));
    gpu_ws_set_bias_lower_cull_sites(c.cull_bias_lower.data(), count_of(c.cull_bias_lower));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub.data(), count_of(c.cull_negsub));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange.data(), count_of(c.cull_vxrange));
    gpu_ws_set_depth_cull_sites(c.cull_depth.data(), count_of(c.cull_depth));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx.data(), count_of(c.cull_plane_nx));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load.data(), count_of(c.cull_xclip_load));
    // As with the explicit sites, the three lists are separate and may differ in length.
    gpu_ws_set_branch_cull_sites(c.cull_bltz.data(), count_of(c.cull_bltz), c.cull_bgez.data(), count_of(c.cull_bgez),
                                 c.cull_branch_keep.data(), count_of(c.cull_branch_keep));
    // An explicit edge width wins, then the first width immediate, then 320. With no explicit
    // width and immediates 336 and 352, the result is 336; the order of that list therefore
    // matters.
    const int clip_width = c.cull_clip_edge_width != 0 ? static_cast<int>(c.cull_clip_edge_width)
                           : !c.cull_w_imms.empty()    ? static_cast<int>(c.cull_w_imms.front())
                                                       : 320;
    gpu_ws_set_clip_edge_x_load_sites(c.cull_clip_edge_x_load.data(), count_of(c.cull_clip_edge_x_load), clip_width);

    {
        // These arrays live only until the end of the block, so their pointers are good for the
        // duration of the call. The blocks also let the short names be reused for each table.
        std::vector<uint32_t> a, e;
        // Results are kept signed, unlike the addresses and expected words beside them.
        std::vector<int32_t> results;
        for (const auto& s : c.cull_keep) {
            a.push_back(s.address);
            e.push_back(s.expected);
            results.push_back(s.result);
        }
        gpu_ws_set_cull_keep_sites(a.data(), e.data(), results.data(), count_of(a));
    }
    {
        // counts, sites and site_expected hold one entry per site, while a4, e4 and r4 hold four.
        // The slots of site i start at 4 * i.
        std::vector<uint32_t> counts, a4, e4, r4, sites, site_expected;
        for (const auto& s : c.cull_sxy) {
            counts.push_back(s.vertex_count);
            // Exactly four entries are pushed whatever the lists hold, to keep that stride.
            // Missing ones become 0 and any past the fourth are dropped: if the second site has
            // three addresses, they fill indexes 4 to 6 and index 7 is 0.
            for (size_t k = 0; k < 4; k++) {
                a4.push_back(k < s.fold_addresses.size() ? s.fold_addresses[k] : 0);
                e4.push_back(k < s.fold_expected.size() ? s.fold_expected[k] : 0);
                r4.push_back(k < s.vertex_regs.size() ? s.vertex_regs[k] : 0);
            }
            sites.push_back(s.consumer_address);
            site_expected.push_back(s.consumer_expected);
        }
        // The count is the number of sites, taken from counts; using the size of a4 would make it
        // four times too large.
        gpu_ws_set_sxy_cull_sites(counts.data(), a4.data(), e4.data(), r4.data(), sites.data(), site_expected.data(),
                                  count_of(counts));
    }
    {
        std::vector<uint32_t> a, e;
        for (const auto& s : c.cull_packed_x) {
            a.push_back(s.address);
            e.push_back(s.expected);
        }
        gpu_ws_set_packed_x_sites(a.data(), e.data(), count_of(a));
    }
    {
        // Three columns here: each site also carries the mask passed as its reject mask.
        std::vector<uint32_t> a, e, masks;
        for (const auto& s : c.cull_masked_reject) {
            a.push_back(s.address);
            e.push_back(s.expected);
            masks.push_back(s.reject_mask);
        }
        gpu_ws_set_masked_reject_sites(a.data(), e.data(), masks.data(), count_of(a));
    }
    {
        std::vector<uint32_t> a, e;
        // Operand and half extent stay signed, so negative values pass through unchanged.
        std::vector<int32_t> operands, extents;
        for (const auto& s : c.cull_scale) {
            a.push_back(s.address);
            e.push_back(s.expected);
            operands.push_back(s.operand);
            extents.push_back(s.half_extent);
        }
        gpu_ws_set_cull_scale_sites(a.data(), e.data(), operands.data(), extents.data(), count_of(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const auto& s : c.cull_angle) {
            a.push_back(s.address);
            e.push_back(s.expected);
        }
        gpu_ws_set_angle_sites(a.data(), e.data(), count_of(a));
    }
    {
        // Eight parallel columns under a single count. The register columns are resolved here, so
        // the setter receives a concrete number for each site and never sees the fallback rule.
        std::vector<uint32_t> a, e, object, x, z, y, guards;
        std::vector<int32_t> cosines;
        // A negative register means "not given" and takes the title-wide one. Zero counts as
        // given: -1 with a fallback of 4 yields 4, while 0 stays 0.
        auto reg = [](int32_t given, int32_t fallback) { return static_cast<uint32_t>(given >= 0 ? given : fallback); };
        for (const auto& s : c.aspect_cone_sites) {
            a.push_back(s.address);
            e.push_back(s.expected);
            cosines.push_back(s.cosine_threshold);
            object.push_back(reg(s.object_reg, c.aspect_cone_object_reg));
            x.push_back(reg(s.x_reg, c.aspect_cone_x_reg));
            z.push_back(reg(s.z_reg, c.aspect_cone_z_reg));
            y.push_back(reg(s.y_reg, c.aspect_cone_y_reg));
            guards.push_back(s.queue_guard ? 1 : 0);
        }
        // The first eight arguments are per site and covered by count_of(a); those after the count
        // are shared by all the sites.
        gpu_ws_set_aspect_cone(a.data(), e.data(), cosines.data(), object.data(), x.data(), z.data(), y.data(),
                               guards.data(), count_of(a), c.aspect_cone_forward_addr, c.aspect_cone_forward_offsets,
                               c.aspect_cone_object_type_offset, static_cast<int>(c.aspect_cone_hysteresis_pixels),
                               static_cast<int>(c.aspect_cone_queue_reserve), c.aspect_cone_queue_count_addrs,
                               c.aspect_cone_queue_capacities, c.aspect_cone_queue_type_masks);
    }
    gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
    note_keys_without_effect(c);
    gpu_ws_set_cull_screen_x_sites(c.cull_screen_x.data(), count_of(c.cull_screen_x));
    // One list is enough for the call, and the other then goes over with a count of 0. With both
    // empty no call is made, so this push leaves the layer's existing setting as it is.
    if (!c.cull_w_imms.empty() || !c.cull_h_imms.empty())
        gpu_ws_set_cull_imms(c.cull_w_imms.data(), count_of(c.cull_w_imms), c.cull_h_imms.data(),
                             count_of(c.cull_h_imms));
    // Skipped for an empty list in the same way; most of the other tables are passed even when
    // empty.
    if (!c.backdrop_x.empty()) psx_ws_set_backdrop_sites(c.backdrop_x.data(), count_of(c.backdrop_x));

    // A game starts without the mods' scene predicates, the adaptive backdrop or the correction.
    gpu_ws_set_native_scene_predicate(nullptr);
    // Clearing these at the end of the push means a predicate installed earlier doesn't carry over
    // into this title; a mod has to register after this function has run.
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_native_wide_projection_correction(0);
}
