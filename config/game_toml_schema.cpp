// The tables and keys the game.toml readers know, and the names a file holds beyond them: a
// misspelt table or key is otherwise ignored without a word, and the title silently loses it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_readers.h"

namespace KestrivelV4 {

namespace {

// One table of the file: its dotted name, its plain keys and its sub-tables (a sub-table may also
// be written as an array of tables, e.g. [[recompiler.patch]]). Keys "*" accept anything.
struct TableSchema {
    // The views point at string literals, which live as long as the program, so a row can be
    // copied or kept without owning any text.
    std::string_view name;
    std::vector<std::string_view> keys;
    // Only the last part of each name, such as "cull" in the row "widescreen". check_entry joins
    // it to the parent's name to find the sub-table's own row.
    std::vector<std::string_view> tables;
};

// The list is built on the first call and never changes afterwards, so pointers to its rows stay
// valid. Two entries go together for a new sub-table: its short name in the parent's tables and a
// row under its full dotted name.
const std::vector<TableSchema>& schema() {
    // The row with the empty name is the top of the file. It lists tables and no keys, so a value
    // written before the first header is reported unless it bears the name of a known table.
    static const std::vector<TableSchema> kTables = {
        {"",
         {},
         {"game", "program", "set", "netplay", "recompiler", "video", "data_shards", "load_accel", "widescreen",
          "runtime", "draw_distance", "quality", "mod_immediate", "localization", "torvale_timing", "timing",
          "launcher", "audio", "controller"}},
        {"game",
         {"name", "id", "region", "players", "exe", "rom", "load_address", "entry_pc", "text_size", "stack_base", "discs",
          "disc", "disc_serials", "program_discs", "disc_crc", "disc_sha1", "required_disc_sha256",
          "required_disc_fps"},
         {}},
        {"set", {"title"}, {}},
        {"netplay",
         {"content_negotiation", "require_cue", "required_tracks", "required_leadout_lba", "required_disc_fp",
          "required_disc_fps", "local_viewport", "local_viewport_aspect", "local_viewport_width_sites",
          "local_viewport_renderer", "local_viewport_state_addr", "local_viewport_state_values"},
         {}},
        {"recompiler",
         {"seeds", "bios_thunks", "bios_config", "out_dir", "strict", "discovery", "out_stem", "mod_instruction_sites",
          "mod_function_entry_funcs", "hot_funcs", "load_charge_batch", "lockstep_hooks", "load_charge_batch_funcs"},
         {"patch"}},
        {"recompiler.patch", {"id", "address", "expected", "replacement", "note"}, {}},
        {"video",
         {"offer_vulkan", "fov_scale", "supersampling", "depth24_trailing_margin", "fmv_crop_to_picture",
          "internal_resolution", "dynamic_resolution", "dynamic_resolution_min", "resolution_reference_lines",
          "match_display_max_lines", "supersample_disable_at_lines", "window_width", "antialiasing",
          "antialiasing_mode", "bloom", "post_shader", "supersample", "texture_filtering", "fmv_filter", "renderer",
          "geometry_correction", "perspective_texturing", "pgxp_cpu_mode", "pgxp_tolerance", "pgxp_position_fallback",
          "pgxp_preserve_projection", "fmv_chroma_smoothing", "texture_lod", "anisotropic_filtering",
          "accurate_blending", "dithering", "pgxp_depth_buffer", "pgxp_color_correction", "pgxp_depth_threshold",
          "pgxp_seam", "pgxp_mod_only", "crt_filter", "scanlines", "scanline_strength", "auto_skip_fmv",
          "offer_skip_fmv", "fmv_skip_total_table", "fmv_skip_movie_id", "fmv_skip_end_total", "fmv_skip_no_xa",
          "fmv_skip_no_xa_hold", "low_latency_input", "texture_window_batching", "render_thread",
          "offer_render_pipeline", "present_thread", "frame_generation", "frame_generation_method", "vsync",
          "frame_interpolation", "frame_interpolation_fps", "offer_frame_interpolation", "aspect_ratio"},
         {}},
        {"data_shards", {"funcs"}, {}},
        {"load_accel", {}, {"vsync_query"}},
        {"load_accel.vsync_query",
         {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr", "event_horizon_sites",
          "event_horizon_extra_sites", "event_horizon_any"},
         {}},
        {"widescreen",
         {"sprite_tag_funcs", "sprite_anchor_addr", "hud_sprt_squash", "auto_ui_squash", "auto_ui_anchor",
          "auto_ui_size", "full_2d", "gte_game_mode", "precise_nclip", "gameplay_state_addr", "gameplay_state_values",
          "native_wide", "nw_hud_corners", "nw_left_hud_packet_lo", "nw_left_hud_packet_hi", "nw_backdrop",
          "clear_reveal", "nw_flat_backdrop", "nw_phase_backdrop", "nw_textured_edges", "nw_textured_edge_scale",
          "nw_full_mirror", "offer", "offer_ultrawide", "adaptive_view"},
         {"signed_x_bound", "cull", "bg2d", "backdrop", "dome", "hook_sites"}},
        {"widescreen.signed_x_bound", {"address", "expected"}, {}},
        {"widescreen.cull",
         {"bias_sites", "bias_lower_sites", "range_sites", "a1_sites", "screen_x_sites", "slti_sites",
          "slti_lower_sites", "bltz_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
          "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites", "branch_keep_sites", "bgez_sites",
          "clip_edge_x_load_sites", "clip_edge_width", "guard_pixels", "activation_guard_pixels", "screen_w_imms",
          "screen_h_imms", "auto_screen_x", "auto_backdrop"},
         {"masked_reject", "packed_x", "keep", "sxy", "scale", "angle", "aspect_cone"}},
        {"widescreen.cull.masked_reject", {"address", "expected", "reject_mask"}, {}},
        {"widescreen.cull.packed_x", {"address", "expected"}, {}},
        {"widescreen.cull.keep", {"address", "expected", "result"}, {}},
        {"widescreen.cull.sxy",
         {"kind", "vertex_regs", "fold_addresses", "fold_expected", "consumer_address", "consumer_expected"},
         {}},
        {"widescreen.cull.scale", {"address", "expected", "operand", "half_extent"}, {}},
        {"widescreen.cull.angle", {"address", "expected"}, {}},
        {"widescreen.cull.aspect_cone",
         {"forward_addr", "object_type_offset", "object_reg", "x_reg", "z_reg", "y_reg", "hysteresis_pixels",
          "queue_reserve", "forward_offsets", "queue_count_addrs", "queue_capacities", "queue_type_masks"},
         {"sites"}},
        {"widescreen.cull.aspect_cone.sites",
         {"address", "expected", "cosine_threshold", "object_reg", "x_reg", "z_reg", "y_reg", "queue_guard"},
         {}},
        {"widescreen.bg2d",
         {"count_site", "startcol_site", "startx_site", "stream_left_site", "stream_right_site", "bufbase_site",
          "cap_site", "layer_base", "ring_base", "map_size_addr", "layer_stride_addr", "ring_cols", "layer_count",
          "layer_struct_stride", "packet_cap", "init_func"},
         {}},
        {"widescreen.backdrop", {"x_sites", "unsquash_funcs"}, {}},
        {"widescreen.dome", {"call_sites"}, {}},
        {"widescreen.hook_sites", {"address", "expected", "hook", "reg", "layer", "mask", "period"}, {}},
        {"runtime",
         {"language", "debug_port", "window_title", "controller", "memcard_dir", "disc_speed", "instant_max_per_frame",
          "fast_boot", "openbios", "bios_hle", "bios_hle_keep_intro", "hide_hidden_mod_features", "hle_scheduler",
          "overlay_cache", "overlay_capture_history", "overlay_capture_persist_dir", "turbo_loads",
          "fast_loading_optout", "offer_turbo_loads", "turbo_audio_sink", "idle_skip_store_counters",
          "idle_skip_store_counter_sites", "idle_skip", "overlay_autocompile_cmd", "overlay_autocompile_cmd_tcc",
          "overlay_backend", "overlay_region_floor", "overlay_native_block"},
         {"warm_cd_route", "warm_cd_routes"}},
        {"runtime.warm_cd_route", {"arm_lba", "lbas", "instant_max_per_frame"}, {}},
        {"runtime.warm_cd_routes", {"arm_lba", "lbas", "instant_max_per_frame"}, {}},
        {"draw_distance", {}, {"clamp"}},
        {"draw_distance.clamp", {"address", "expected", "reg", "max"}, {}},
        {"quality", {"*"}, {}},
        {"mod_immediate", {}, {"sites"}},
        {"mod_immediate.sites", {"address", "expected", "group", "values"}, {}},
        {"localization", {"language", "default"}, {"languages"}},
        {"localization.languages", {"code", "label"}, {}},
        {"torvale_timing", {"mode", "extra_early", "extra_late"}, {}},
        {"timing", {"guest_cycle_scale", "guest_cycle_scale_gated", "guest_cycle_scale_batch"},
         {"guest_cycle_scale_gate"}},
        {"timing.guest_cycle_scale_gate", {"addr", "value", "size", "mask"}, {}},
        {"launcher", {"quick_controls"}, {}},
        {"audio", {"buffer_ms", "spu_hq"}, {}},
        {"controller",
         {"default_analog", "p1_analog", "p2_analog", "default_mode", "p1_mode", "p2_mode", "p1_device", "p2_device",
          "lock_mode", "lock_device", "deadzone", "multitap_port", "multitap", "multitap_analog", "legacy_pad_config",
          "direct_shortcut", "direct_shortcut_button", "select_shortcuts", "experimental_jogcon_force_feedback",
          "experimental_jogcon_force_feedback_invert", "anti_deadzone"},
         {}},
    };
    return kTables;
}

// Finds the row with exactly this full name, or returns null. The first match wins, so a second
// row of the same name would never be reached.
const TableSchema* table_named(std::string_view name) {
    // [program] is read with exactly the keys of [game].
    if (name == "program") name = "game";
    for (const TableSchema& t : schema())
        if (t.name == name) return &t;
    return nullptr;
}

// Levenshtein distance: the fewest single-character inserts, deletions and replacements that turn
// a into b. Case counts, and two swapped neighbours cost 2. One row of the usual table is enough:
// before pass i, row[j] is the distance from the first i - 1 characters of a to the first j of b.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    // Distances from an empty a: reaching the first j characters of b takes j inserts, so ""
    // against "exe" gives 3.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's row[j - 1], which the inner loop has already overwritten by
        // the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The candidates are a deletion, an insert, and a match or replacement; row[j] is
            // still the old pass while row[j - 1] is already the new one. For "x" against "xy" the
            // row goes from 0, 1, 2 to 1, 0, 1, and the last entry, 1, is the answer.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The empty root name adds no dot: "" and "game" give "game", while "widescreen" and "cull" give
// "widescreen.cull".
std::string dotted(std::string_view table, std::string_view key) {
    return table.empty() ? std::string(key) : std::string(table) + "." + std::string(key);
}

// True only for a non-empty array whose elements are all tables. An empty array shows no sign of
// holding tables, so an unknown name = [] is reported as a key.
bool array_of_tables(const toml::value& v) {
    if (!v.is_array() || v.as_array().empty()) return false;
    for (const toml::value& e : v.as_array())
        if (!e.is_table()) return false;
    return true;
}

// How a table stands in the file: [a.b] or [[a.b]].
std::string shown(const std::string& full, const toml::value& v) {
    // Whatever isn't a table is taken for an array of tables, so the caller must have ruled out
    // plain values first.
    return v.is_table() ? "[" + full + "]" : "[[" + full + "]]";
}

// Declared ahead because check_table and check_entry call each other, one step down per nested
// table. The descent follows only sub-tables the schema knows, so its depth is bounded by the
// schema, not by the file.
void check_table(const TableSchema& schema_table, const toml::value& table, std::vector<std::string>* out);

// Judges one name within its parent table: a known sub-table is descended into, a known key is
// accepted, and anything else adds one notice. Names are compared here, not value types. An
// unknown table isn't entered, so it yields a single notice rather than one for each key inside.
void check_entry(const TableSchema& parent, const std::string& key, const toml::value& v,
                 std::vector<std::string>* out) {
    const std::string full = dotted(parent.name, key);
    if (std::find(parent.tables.begin(), parent.tables.end(), key) != parent.tables.end()) {
        const TableSchema* sub = table_named(full);
        // A sub-table that its parent lists but that has no row of its own is accepted with its
        // content unchecked; without this test the calls below would dereference null.
        if (!sub) return;
        if (v.is_table()) check_table(*sub, v, out);
        // Each element is checked against the same row, so a misspelt key repeated in three
        // [[recompiler.patch]] entries gives three notices.
        if (array_of_tables(v))
            for (const toml::value& e : v.as_array()) check_table(*sub, e, out);
        return;
    }
    if (std::find(parent.keys.begin(), parent.keys.end(), key) != parent.keys.end()) return;
    std::string_view nearest;
    // Starts above any real distance, so the first known name is always taken and nearest stays
    // empty only for a row with no names at all. There is no upper limit: even a quite different
    // name is offered.
    size_t best = SIZE_MAX;
    bool nearest_is_table = false;
    // Walks pointers to the two lists rather than copies, because the address later tells which
    // list the best name came from.
    for (const auto* names : {&parent.keys, &parent.tables})
        for (std::string_view known : *names) {
            const size_t d = edit_distance(key, known);
            // Strictly less, so the earlier name wins a tie, and keys win over tables because
            // their list is walked first.
            if (d < best) {
                best = d;
                nearest = known;
                nearest_is_table = names == &parent.tables;
            }
        }
    std::string text;
    // The wording follows the shape of the value in the file, not the kind of the nearest name.
    // Testing both shapes here also meets what shown() needs.
    if (v.is_table() || array_of_tables(v))
        text = "unknown table " + shown(full, v);
    else if (parent.name.empty())
        text = "unknown key " + key + " outside every table";
    else
        text = "unknown key " + key + " in [" + std::string(parent.name) + "]";
    // In [game], regon is one insert away from region and gives "unknown key regon in [game]; the
    // nearest known name is region; it is ignored".
    if (!nearest.empty()) {
        const std::string near = dotted(parent.name, nearest);
        text += "; the nearest known name is ";
        // A key is suggested bare, a table with its full name in brackets that copy the form the
        // file used. So [widescreen.backdorp] is answered with [widescreen.backdrop], and a
        // doubled bracket with a doubled one.
        if (!nearest_is_table) text += std::string(nearest);
        else if (array_of_tables(v)) text += "[[" + near + "]]";
        else text += "[" + near + "]";
    }
    out->push_back(text + "; it is ignored");
}

// Checks the names of one table against its row and appends notices to out, leaving what is
// already there.
void check_table(const TableSchema& schema_table, const toml::value& table, std::vector<std::string>* out) {
    // toml11's as_table throws on a value of another type, so such a value is left unchecked
    // instead.
    if (!table.is_table()) return;
    // The wildcard works only as the sole key, as in [quality], and then nothing below that table
    // is looked at either. Beside other keys "*" would be just a literal name.
    if (schema_table.keys.size() == 1 && schema_table.keys[0] == "*") return;
    std::vector<std::string> keys;
    for (const auto& [key, value] : table.as_table()) keys.push_back(key);
    // The parser's table is unordered: the notices come in name order, the same on every run.
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) check_entry(schema_table, key, table.at(key), out);
}

}  // namespace

// Walks the file depth first from the root row, so the notices of a sub-table come at the place
// its name takes in the sorted order. An empty result means no unknown name was found. The
// dereference relies on schema() keeping its row with the empty name.
std::vector<std::string> game_toml_unknown_names(const toml::value& root) {
    std::vector<std::string> out;
    check_table(*table_named(""), root, &out);
    return out;
}

}  // namespace KestrivelV4
