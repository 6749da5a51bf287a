// The per-title game.toml: the GameConfig record and its reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"
#include "config/site_tables.h"

namespace KestrivelV4 {

// One [[recompiler.patch]] entry; the members carry the names of that table's keys in schema() of
// game_toml_schema.cpp.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// One [[widescreen.signed_x_bound]] entry.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

// A plain value record: strings, paths and lists are owned by it, so a copy shares nothing with
// the original. The initialisers are what a title gets for keys it leaves out, and members without
// one start empty. A new key also needs its name in schema() in game_toml_schema.cpp, or a file
// that uses it is told the key is unknown and ignored.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 0;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;
    // The flag stands apart from the value because every 32-bit number, 0 included, is a possible
    // CRC: disc_crc = 0 alone can't say whether one was given.
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;
    bool require_cue = false;
    int32_t required_tracks = 0;
    // Same pairing as for the CRC: 0 is a valid number here, so the flag tells a given lead-out
    // from none.
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    // Both [game] and [netplay] have a key required_disc_fps. The prefix keeps this list apart
    // from required_disc_fps above.
    std::vector<std::string> netplay_required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;
    // The [recompiler] members start here. Others of that table stand further down among unrelated
    // ones, such as mod_instruction_sites, hot_funcs and load_charge_batch.
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = false;
    std::string discovery;
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;

    // [widescreen] sprite and auto-UI members
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    // In the file the keys are the shorter auto_ui_anchor and auto_ui_size; the longer member
    // names would be reported there as unknown keys.
    bool auto_ui_anchor_in_place = false;
    bool auto_ui_size_proportional = false;

    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    // Shards carry the calls of the lockstep comparison (block leaders, function entry and exit).
    bool lockstep_hooks = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    // This member and the ones down to event_horizon_any match the keys of
    // [load_accel.vsync_query].
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull]
    std::vector<uint32_t> cull_bias;
    std::vector<uint32_t> cull_bias_lower;
    std::vector<uint32_t> cull_range;
    std::vector<uint32_t> cull_a1;
    std::vector<uint32_t> cull_screen_x;
    std::vector<uint32_t> cull_slti;
    std::vector<uint32_t> cull_slti_lower;
    std::vector<uint32_t> cull_bltz;
    std::vector<uint32_t> cull_negsub;
    std::vector<uint32_t> cull_vxrange;
    std::vector<uint32_t> cull_depth;
    std::vector<uint32_t> cull_plane_nx;
    std::vector<uint32_t> cull_xclip_load;
    std::vector<uint32_t> cull_nclip_keep;
    std::vector<uint32_t> cull_nclip_exact;
    std::vector<uint32_t> cull_branch_keep;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenSxyCullSite> cull_sxy;
    std::vector<WidescreenCullScaleSite> cull_scale;
    std::vector<WidescreenAngleSite> cull_angle;

    // [widescreen.cull.aspect_cone]
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t aspect_cone_forward_addr = 0;
    // The defaults lie two bytes apart, the spacing of three 16-bit values packed side by side.
    uint32_t aspect_cone_forward_offsets[3] = {0, 2, 4};
    uint32_t aspect_cone_object_type_offset = 0;
    int32_t aspect_cone_object_reg = 0;
    int32_t aspect_cone_x_reg = 0;
    int32_t aspect_cone_z_reg = 0;
    int32_t aspect_cone_y_reg = 0;
    uint32_t aspect_cone_hysteresis_pixels = 0;
    uint32_t aspect_cone_queue_reserve = 0;
    uint32_t aspect_cone_queue_count_addrs[3] = {0, 0, 0};
    uint32_t aspect_cone_queue_capacities[3] = {0, 0, 0};
    uint32_t aspect_cone_queue_type_masks[3] = {0, 0, 0};

    // Both guards are keys of [widescreen.cull] itself, not of its aspect_cone sub-table, and so
    // are the two immediate lists that follow.
    uint32_t cull_guard_pixels = 0;
    uint32_t cull_activation_guard_pixels = 0;
    // The braces list elements, so this default is a vector of the two values 320 and 321, not 320
    // copies of 321. Unlike the site lists it doesn't start empty, so a reader must assign to it
    // to replace the defaults; appending would keep them.
    std::vector<uint32_t> cull_w_imms = {320, 321};
    std::vector<uint32_t> cull_h_imms = {224, 241};

    // [widescreen.backdrop] and [widescreen.dome]
    std::vector<uint32_t> backdrop_x;
    std::vector<uint32_t> backdrop_unsquash;
    std::vector<uint32_t> dome_call_sites;

    // In the file both switches belong to [widescreen.cull], not to the backdrop or dome tables.
    bool auto_screen_x = false;
    bool auto_backdrop = false;

    // [widescreen] state and native-wide members
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    // On unless the file says otherwise. Of the switches declared directly in this record, only
    // this one and widescreen_offer start true.
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    uint32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound;
    // The key in [widescreen] is plain offer.
    bool widescreen_offer = true;
    // This one is a [video] key, although it stands among the widescreen members.
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;

    // [widescreen.bg2d]
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    // These four defaults are guest addresses in the 0x80000000 segment, where 0x800971F8 is
    // offset 0x971F8 of main RAM. They are not zero, so a filled-in address here doesn't show that
    // the title set it; the site members above do start at 0.
    uint32_t bg2d_layer_base = 0x800971F8u;
    uint32_t bg2d_ring_base = 0x800A21B8u;
    uint32_t bg2d_map_size_addr = 0x800CD338u;
    uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t bg2d_ring_cols = 64;
    uint32_t bg2d_layer_count = 3;
    uint32_t bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;

    // [widescreen.cull], later members
    std::vector<uint32_t> cull_bgez;
    std::vector<uint32_t> cull_clip_edge_x_load;
    uint32_t cull_clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> cull_masked_reject;

    // Entries of [[draw_distance.clamp]]; the next list holds those of [[mod_immediate.sites]].
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;
    // [[widescreen.hook_sites]]
    std::vector<TitleHookSite> title_hook_sites;

    // Entries of [[widescreen.cull.packed_x]].
    std::vector<WidescreenPackedXSite> cull_packed_x;
};

// Reads one game.toml; throws std::runtime_error (or toml11's own errors) with a one-line message.
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace KestrivelV4
