// config_dump PATH: loads a game.toml and prints the record as JSON on stdout, or the
// reader's error text alone on stderr (exit status 1).
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "config/game_config.h"

using nlohmann::json;
using namespace KestrivelV4;

namespace {

// Turns a loaded GameConfig into one JSON object, field by field, adding no checks or defaults of
// its own. main loads the record and calls game_json, which builds the top level, nests the result
// of runtime_json under "runtime" and lets widescreen_json add its keys beside its own. Addresses
// and instruction words mostly pass through hex and come out as strings of eight digits, so 0x1F8
// prints as 0x000001F8; counts and switches keep their own type. Nothing lists the struct members
// automatically: a field without a line here is silently absent from the dump.
std::string hex(uint32_t v) { return fmt::format("0x{:08X}", v); }

json hex_list(const std::vector<uint32_t>& list) {
    // Starts as an array, not as a default json, so that an empty list prints as [] and not as
    // null. The json::array() assignments further down serve the same end.
    json out = json::array();
    for (uint32_t v : list) out.push_back(hex(v));
    return out;
}

json paths(const std::vector<std::filesystem::path>& list) {
    json out = json::array();
    // string() gives the path as the record holds it; nothing is made absolute or looked up on
    // disk.
    for (const auto& p : list) out.push_back(p.string());
    return out;
}

json runtime_json(const RuntimeConfig& r) {
    // A default json is null and becomes an object at its first key. The object keeps its keys
    // sorted by name, so the order of these lines does not show in the output.
    json j;
    // The has_ flags are written beside their value, and the value is written either way. When
    // this flag is false, debug_port still prints what the struct holds, so a reader of the JSON
    // must test the flag first.
    j["has_debug_port"] = r.has_debug_port;
    j["debug_port"] = r.debug_port;
    j["language"] = r.language;
    j["languages"] = json::array();
    // A braced list whose elements are all pairs starting with a string becomes an object, here
    // one per language. A single element of another form would turn the whole list into a nested
    // array instead.
    for (const auto& l : r.languages) j["languages"].push_back({{"code", l.code}, {"label", l.label}});
    j["window_title"] = r.window_title;
    j["controller"] = r.controller;
    j["memcard_dir"] = r.memcard_dir.string();
    j["disc_speed"] = r.disc_speed;
    j["has_instant_max_per_frame"] = r.has_instant_max_per_frame;
    j["instant_max_per_frame"] = r.instant_max_per_frame;
    j["warm_cd_routes"] = json::array();
    // Both arm_lba and lbas go in without hex or hex_list, so block addresses keep the form the
    // record gives them, unlike the memory addresses.
    for (const auto& w : r.warm_cd_routes)
        j["warm_cd_routes"].push_back(
            {{"arm_lba", w.arm_lba}, {"lbas", w.lbas}, {"instant_max_per_frame", w.instant_max_per_frame}});
    j["fast_boot"] = r.fast_boot;
    j["openbios"] = r.openbios;
    j["bios_hle"] = r.bios_hle;
    j["hle_scheduler"] = r.hle_scheduler;
    j["overlay_capture_persist_dir"] = r.overlay_capture_persist_dir;
    j["idle_skip"] = r.idle_skip;
    j["idle_skip_store_counters"] = r.idle_skip_store_counters;
    j["idle_skip_store_counter_sites"] = hex_list(r.idle_skip_store_counter_sites);
    j["has_overlay_region_floor"] = r.has_overlay_region_floor;
    j["overlay_region_floor"] = hex(r.overlay_region_floor);
    j["overlay_native_block"] = hex_list(r.overlay_native_block);
    j["has_torvale_timing"] = r.has_torvale_timing;
    j["torvale_mode"] = r.torvale_mode;
    j["extra_early"] = r.extra_early;
    j["extra_late"] = r.extra_late;
    j["supersampling"] = r.supersampling;
    j["internal_resolution"] = r.internal_resolution;
    j["dynamic_resolution_min"] = r.dynamic_resolution_min;
    j["antialiasing"] = r.antialiasing;
    j["antialiasing_mode"] = r.antialiasing_mode;
    j["bloom"] = r.bloom;
    j["post_shader"] = r.post_shader.string();
    j["supersample"] = r.supersample;
    j["texture_filtering"] = r.texture_filtering;
    j["fmv_filter"] = r.fmv_filter;
    j["renderer"] = r.renderer;
    j["dithering"] = r.dithering;
    j["pgxp_seam"] = r.pgxp_seam;
    j["crt_filter"] = r.crt_filter;
    j["scanline_strength"] = r.scanline_strength;
    j["frame_generation_method"] = r.frame_generation_method;
    j["guest_cycle_scale"] = r.guest_cycle_scale;
    j["guest_cycle_scale_gate"] = json::array();
    // Address, mask and value are hex strings but size is not, so a tool that reads the gate must
    // convert those three before calculating with them.
    for (const auto& g : r.guest_cycle_scale_gate)
        j["guest_cycle_scale_gate"].push_back(
            {{"addr", hex(g.addr)}, {"size", g.size}, {"mask", hex(g.mask)}, {"value", hex(g.value)}});
    j["vsync"] = r.vsync;
    j["frame_interpolation_fps"] = r.frame_interpolation_fps;
    j["fmv_skip_no_xa_hold"] = r.fmv_skip_no_xa_hold;
    j["aspect_w"] = r.aspect_w;
    j["aspect_h"] = r.aspect_h;
    j["quick_controls"] = r.quick_controls;
    j["buffer_ms"] = r.buffer_ms;
    j["spu_hq"] = r.spu_hq;
    j["has_pad_modes"] = r.has_pad_modes;
    j["p1_mode"] = r.p1_mode;
    j["p2_mode"] = r.p2_mode;
    j["p1_device"] = r.p1_device;
    j["p2_device"] = r.p2_device;
    j["deadzone"] = r.deadzone;
    j["multitap_port"] = r.multitap_port;
    j["multitap"] = r.multitap;
    j["multitap_analog"] = r.multitap_analog;
    j["direct_shortcut"] = r.direct_shortcut;
    j["direct_shortcut_button"] = r.direct_shortcut_button;
    j["select_shortcuts"] = r.select_shortcuts;
    j["anti_deadzone"] = r.anti_deadzone;
    return j;
}

// The common start of the site entries. It returns an object, so callers can add keys of their
// own, as cull_keep does with result, or push it unchanged, as cull_angle does.
json site_pair(uint32_t address, uint32_t expected) { return {{"address", hex(address)}, {"expected", hex(expected)}}; }

// Takes a reference to an array of exactly three, so a field of another length does not compile.
// as_hex sets the form for the whole array: 1, 2, 3 prints as numbers, or as 0x00000001 and so on.
json triple(const uint32_t (&v)[3], bool as_hex) {
    json out = json::array();
    // Both arms are wrapped in json because the conditional operator needs one common type for a
    // string and a number.
    for (uint32_t x : v) out.push_back(as_hex ? json(hex(x)) : json(x));
    return out;
}

// Adds its keys straight to the object it is given instead of returning one, so they stand at the
// top level among those of game_json. A key used in both would be overwritten by the later
// assignment without any error, so new names must differ from the ones there.
void widescreen_json(const GameConfig& c, json& j) {
    j["sprite_tag_funcs"] = hex_list(c.sprite_tag_funcs);
    j["sprite_anchor_addr"] = hex(c.sprite_anchor_addr);
    j["hud_sprt_squash"] = c.hud_sprt_squash;
    j["auto_ui_squash"] = c.auto_ui_squash;
    j["auto_ui_anchor_in_place"] = c.auto_ui_anchor_in_place;
    j["auto_ui_size_proportional"] = c.auto_ui_size_proportional;
    // The table holds pointers, so no vector is copied; they stay valid because c outlives the
    // loop. Each key is typed by hand beside its member, and a new address list needs just one
    // more row.
    const std::pair<const char*, const std::vector<uint32_t>*> lists[] = {
        {"cull_bias", &c.cull_bias},
        {"cull_bias_lower", &c.cull_bias_lower},
        {"cull_range", &c.cull_range},
        {"cull_a1", &c.cull_a1},
        {"cull_screen_x", &c.cull_screen_x},
        {"cull_slti", &c.cull_slti},
        {"cull_slti_lower", &c.cull_slti_lower},
        {"cull_bltz", &c.cull_bltz},
        {"cull_negsub", &c.cull_negsub},
        {"cull_vxrange", &c.cull_vxrange},
        {"cull_depth", &c.cull_depth},
        {"cull_plane_nx", &c.cull_plane_nx},
        {"cull_xclip_load", &c.cull_xclip_load},
        {"cull_nclip_keep", &c.cull_nclip_keep},
        {"cull_nclip_exact", &c.cull_nclip_exact},
        {"cull_branch_keep", &c.cull_branch_keep},
        {"cull_bgez", &c.cull_bgez},
        {"cull_clip_edge_x_load", &c.cull_clip_edge_x_load},
        {"backdrop_x", &c.backdrop_x},
        {"backdrop_unsquash", &c.backdrop_unsquash},
        {"dome_call_sites", &c.dome_call_sites},
    };
    for (const auto& [name, list] : lists) j[name] = hex_list(*list);
    j["cull_keep"] = json::array();
    for (const auto& s : c.cull_keep) {
        json e = site_pair(s.address, s.expected);
        // push_back copies e, so extra keys must be added before the push; set afterwards they
        // would not reach the output.
        e["result"] = s.result;
        j["cull_keep"].push_back(e);
    }
    j["cull_sxy"] = json::array();
    for (const auto& s : c.cull_sxy)
        j["cull_sxy"].push_back({{"vertex_count", s.vertex_count},
                                 {"vertex_regs", s.vertex_regs},
                                 {"fold_addresses", hex_list(s.fold_addresses)},
                                 {"fold_expected", hex_list(s.fold_expected)},
                                 {"consumer_address", hex(s.consumer_address)},
                                 {"consumer_expected", hex(s.consumer_expected)}});
    j["cull_scale"] = json::array();
    for (const auto& s : c.cull_scale) {
        json e = site_pair(s.address, s.expected);
        e["operand"] = s.operand;
        e["half_extent"] = s.half_extent;
        j["cull_scale"].push_back(e);
    }
    j["cull_angle"] = json::array();
    for (const auto& s : c.cull_angle) j["cull_angle"].push_back(site_pair(s.address, s.expected));
    j["aspect_cone_sites"] = json::array();
    for (const auto& s : c.aspect_cone_sites) {
        json e = site_pair(s.address, s.expected);
        e["cosine_threshold"] = s.cosine_threshold;
        e["object_reg"] = s.object_reg;
        e["x_reg"] = s.x_reg;
        e["z_reg"] = s.z_reg;
        e["y_reg"] = s.y_reg;
        e["queue_guard"] = s.queue_guard;
        j["aspect_cone_sites"].push_back(e);
    }
    j["aspect_cone_forward_addr"] = hex(c.aspect_cone_forward_addr);
    // The offsets and capacities print as numbers, while the count addresses and type masks print
    // in hex.
    j["aspect_cone_forward_offsets"] = triple(c.aspect_cone_forward_offsets, false);
    j["aspect_cone_object_type_offset"] = c.aspect_cone_object_type_offset;
    j["aspect_cone_object_reg"] = c.aspect_cone_object_reg;
    j["aspect_cone_x_reg"] = c.aspect_cone_x_reg;
    j["aspect_cone_z_reg"] = c.aspect_cone_z_reg;
    j["aspect_cone_y_reg"] = c.aspect_cone_y_reg;
    j["aspect_cone_hysteresis_pixels"] = c.aspect_cone_hysteresis_pixels;
    j["aspect_cone_queue_reserve"] = c.aspect_cone_queue_reserve;
    j["aspect_cone_queue_count_addrs"] = triple(c.aspect_cone_queue_count_addrs, true);
    j["aspect_cone_queue_capacities"] = triple(c.aspect_cone_queue_capacities, false);
    j["aspect_cone_queue_type_masks"] = triple(c.aspect_cone_queue_type_masks, true);
    j["cull_guard_pixels"] = c.cull_guard_pixels;
    j["cull_activation_guard_pixels"] = c.cull_activation_guard_pixels;
    j["cull_w_imms"] = c.cull_w_imms;
    j["cull_h_imms"] = c.cull_h_imms;
    j["auto_screen_x"] = c.auto_screen_x;
    j["auto_backdrop"] = c.auto_backdrop;
    j["full_2d"] = c.full_2d;
    j["gte_game_mode"] = c.gte_game_mode;
    j["precise_nclip"] = c.precise_nclip;
    j["gameplay_state_addr"] = hex(c.gameplay_state_addr);
    j["gameplay_state_values"] = hex_list(c.gameplay_state_values);
    j["native_wide"] = c.native_wide;
    j["nw_hud_corners"] = c.nw_hud_corners;
    j["nw_left_hud_packet_lo"] = hex(c.nw_left_hud_packet_lo);
    j["nw_left_hud_packet_hi"] = hex(c.nw_left_hud_packet_hi);
    j["nw_backdrop"] = c.nw_backdrop;
    j["clear_reveal"] = c.clear_reveal;
    j["nw_flat_backdrop"] = c.nw_flat_backdrop;
    j["nw_phase_backdrop"] = c.nw_phase_backdrop;
    j["nw_textured_edges"] = c.nw_textured_edges;
    j["nw_textured_edge_scale"] = c.nw_textured_edge_scale;
    j["nw_full_mirror"] = c.nw_full_mirror;
    j["signed_x_bound"] = json::array();
    for (const auto& s : c.signed_x_bound) j["signed_x_bound"].push_back(site_pair(s.address, s.expected));
    j["widescreen_offer"] = c.widescreen_offer;
    j["adaptive_view"] = c.adaptive_view;
    j["offer_ultrawide"] = c.offer_ultrawide;
    // Values are copied here, unlike in the vector table above, since a uint32_t is as cheap to
    // copy as to point at. A row in this table always prints in hex; the bg2d_ fields after it are
    // assigned one by one to keep their plain form.
    const std::pair<const char*, uint32_t> bg2d_sites[] = {
        {"bg2d_count_site", c.bg2d_count_site},
        {"bg2d_startcol_site", c.bg2d_startcol_site},
        {"bg2d_startx_site", c.bg2d_startx_site},
        {"bg2d_stream_left_site", c.bg2d_stream_left_site},
        {"bg2d_stream_right_site", c.bg2d_stream_right_site},
        {"bg2d_bufbase_site", c.bg2d_bufbase_site},
        {"bg2d_cap_site", c.bg2d_cap_site},
        {"bg2d_layer_base", c.bg2d_layer_base},
        {"bg2d_ring_base", c.bg2d_ring_base},
        {"bg2d_map_size_addr", c.bg2d_map_size_addr},
        {"bg2d_layer_stride_addr", c.bg2d_layer_stride_addr},
        {"bg2d_init_func", c.bg2d_init_func},
    };
    for (const auto& [name, v] : bg2d_sites) j[name] = hex(v);
    j["bg2d_ring_cols"] = c.bg2d_ring_cols;
    j["bg2d_layer_count"] = c.bg2d_layer_count;
    j["bg2d_layer_struct_stride"] = c.bg2d_layer_struct_stride;
    j["bg2d_packet_cap"] = c.bg2d_packet_cap;
    j["cull_clip_edge_width"] = c.cull_clip_edge_width;
    j["cull_masked_reject"] = json::array();
    for (const auto& s : c.cull_masked_reject) {
        json e = site_pair(s.address, s.expected);
        // The mask gets the same form as the expected word beside it, so 0xFF shows as 0x000000FF
        // and lines up digit for digit.
        e["reject_mask"] = hex(s.reject_mask);
        j["cull_masked_reject"].push_back(e);
    }
    j["cull_packed_x"] = json::array();
    for (const auto& s : c.cull_packed_x) j["cull_packed_x"].push_back(site_pair(s.address, s.expected));
}

// Builds the top-level object. The runtime keys live in an object of their own and may repeat a
// name used here, but the widescreen keys are added flat and may not.
json game_json(const GameConfig& c) {
    json j;
    j["config_path"] = c.config_path.string();
    j["project_root"] = c.project_root.string();
    j["name"] = c.name;
    j["id"] = c.id;
    j["region"] = c.region;
    j["players"] = c.players;
    j["exe"] = c.exe.string();
    j["load_address"] = hex(c.load_address);
    j["entry_pc"] = hex(c.entry_pc);
    j["text_size"] = hex(c.text_size);
    j["stack_base"] = hex(c.stack_base);
    // Arrays keep the order of the record, unlike object keys, so the first entry here is the
    // first in c.discs.
    j["discs"] = paths(c.discs);
    j["disc_serials"] = c.disc_serials;
    j["program_discs"] = c.program_discs;
    j["has_disc_crc"] = c.has_disc_crc;
    j["disc_crc"] = hex(c.disc_crc);
    j["disc_sha1"] = c.disc_sha1;
    j["required_disc_sha256"] = c.required_disc_sha256;
    j["required_disc_fps"] = c.required_disc_fps;
    j["require_cue"] = c.require_cue;
    j["required_tracks"] = c.required_tracks;
    j["has_required_leadout_lba"] = c.has_required_leadout_lba;
    j["required_leadout_lba"] = c.required_leadout_lba;
    j["required_disc_fp"] = c.required_disc_fp;
    j["netplay_required_disc_fps"] = c.netplay_required_disc_fps;
    j["local_viewport"] = c.local_viewport;
    j["local_viewport_aspect"] = c.local_viewport_aspect;
    j["local_viewport_renderer"] = c.local_viewport_renderer;
    j["local_viewport_width_sites"] = hex_list(c.local_viewport_width_sites);
    j["local_viewport_state_addr"] = hex(c.local_viewport_state_addr);
    j["local_viewport_state_values"] = hex_list(c.local_viewport_state_values);
    j["content_negotiation"] = c.content_negotiation;
    j["seeds"] = c.seeds.string();
    j["bios_thunks"] = c.bios_thunks.string();
    j["bios_config"] = c.bios_config.string();
    j["out_dir"] = c.out_dir.string();
    j["strict"] = c.strict;
    j["discovery"] = c.discovery;
    j["out_stem"] = c.out_stem;
    j["patches"] = json::array();
    for (const auto& p : c.patches)
        j["patches"].push_back({{"id", p.id},
                                {"address", hex(p.address)},
                                {"expected", hex(p.expected)},
                                {"replacement", hex(p.replacement)},
                                {"note", p.note}});
    j["runtime"] = runtime_json(c.runtime);
    j["data_shard_funcs"] = hex_list(c.data_shard_funcs);
    j["mod_function_entry_funcs"] = hex_list(c.mod_function_entry_funcs);
    j["mod_instruction_sites"] = hex_list(c.mod_instruction_sites);
    j["hot_funcs"] = hex_list(c.hot_funcs);
    j["load_charge_batch"] = c.load_charge_batch;
    j["load_charge_batch_funcs"] = hex_list(c.load_charge_batch_funcs);
    j["vsync_query_func"] = hex(c.vsync_query_func);
    j["vsync_query_counter_addr"] = hex(c.vsync_query_counter_addr);
    j["event_horizon_sites"] = hex_list(c.event_horizon_sites);
    j["event_horizon_extra_sites"] = hex_list(c.event_horizon_extra_sites);
    j["event_horizon_any"] = c.event_horizon_any;
    j["offer_vulkan"] = c.offer_vulkan;
    // The place of this call does not show, as the keys are sorted, but j must already be an
    // object or null: a string key on an array throws.
    widescreen_json(c, j);
    j["draw_distance_clamps"] = json::array();
    for (const auto& d : c.draw_distance_clamps)
        j["draw_distance_clamps"].push_back(
            {{"address", hex(d.address)}, {"expected", hex(d.expected)}, {"reg", d.reg}, {"max", d.max}});
    j["title_hook_sites"] = json::array();
    // title_hook_name turns the hook into its name, so the JSON does not depend on how hooks are
    // numbered. mask is not passed through hex here, unlike reject_mask and the type masks.
    for (const auto& h : c.title_hook_sites)
        j["title_hook_sites"].push_back({{"address", hex(h.address)},
                                         {"expected", hex(h.expected)},
                                         {"hook", KestrivelV4::title_hook_name(h.hook)},
                                         {"reg", h.reg},
                                         {"layer", h.layer},
                                         {"mask", h.mask},
                                         {"period", h.period}});
    j["mod_immediate_sites"] = json::array();
    for (const auto& m : c.mod_immediate_sites)
        j["mod_immediate_sites"].push_back(
            {{"address", hex(m.address)}, {"expected", hex(m.expected)}, {"group", m.group}, {"values", m.values}});
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: config_dump PATH\n");
        // Status 2 means a wrong command line and 1 a failed load or dump, so a script can tell
        // them apart.
        return 2;
    }
    try {
        const GameConfig cfg = load_game_config(argv[1]);
        // The whole text is made before printf starts, so an exception leaves stdout empty. dump
        // throws on a string that is not valid UTF-8, which then ends in the handler below like a
        // load error. It also escapes control characters, so a NUL inside a string cannot cut the
        // text at c_str.
        std::printf("%s\n", game_json(cfg).dump(2).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        return 1;
    }
}
