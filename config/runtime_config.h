// The title's runtime options from game.toml ([runtime] and its companion tables).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

// Carries parsed values together with the defaults used when a key is absent: the reader
// constructs one and overwrites what the file names. Where a has_ flag exists it records that the
// file made a choice, which the value alone cannot show, since a file may spell out the default.
// Changing an initializer therefore changes the behaviour of titles that leave the key out.
struct RuntimeConfig {
    // An entry kept by the reader has a non-empty code, and its label equals the code when the
    // file gave no label key.
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    // A stored route has at least one sector, and no two stored routes share both arm_lba and
    // first sector. The duplicate check in the reader relies on the list not being empty.
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas;  // 1..64 sectors
        int32_t instant_max_per_frame = 32;
    };
    // The guest cycle scale applies only while (RAM[addr] of size bytes & mask) == value.
    struct CycleScaleGatePredicate {
        uint32_t addr = 0;
        // In bytes: 1, 2 or 4, and addr is a multiple of it once the reader has accepted the
        // predicate.
        uint32_t size = 4;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    // Set by the last of three keys found: language, then default in [localization], then language
    // in [runtime].
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    // The 0 here means not given, as a written value must lie in 1..4096. The routes above carry
    // their own limit, with a default of 32.
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    // Relative to the project when set, with no ".." piece in it. Empty when the key is absent.
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool fast_loading_optout = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    // Keeps the segment prefix the file used, so mask it with 0x1FFFFFFF before comparing it with
    // physical addresses. 0x80098000 stays 0x80098000 here.
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_torvale_timing = false;
    std::string torvale_mode = "stock";
    int32_t extra_early = 0;
    int32_t extra_late = 0;

    // [video], first run
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    bool has_depth24_trailing_margin = false;
    bool fmv_crop_to_picture = false;
    int32_t internal_resolution = 0;  // 0: none given
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t match_display_max_lines = 0;
    int32_t supersample_disable_at_lines = 0;
    // 0 means the file gave no width, because a written one must be at least 640.
    int32_t window_width = 0;
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    // 1000 is a factor of 1.0, and the reader accepts factors up to 4.0, stored as 4000.
    int32_t supersample = 1000;  // thousandths
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    // 0 is software, 1 OpenGL and 2 Vulkan, so OpenGL is used when the file names none.
    int32_t renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;  // [launcher]
    bool texture_window_batching = false;
    bool has_render_thread = false;  // unnamed: on where the processors let it pay
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;

    // [timing]
    int32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    // Up to 8 predicates in file order, and empty when the file has no gate.
    std::vector<CycleScaleGatePredicate> guest_cycle_scale_gate;

    // [video], second run
    bool present_thread = false;
    bool low_latency_input = true;
    // 1 on, 0 off, -1 adaptive, 2 vrr.
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    // This and the two values after it hold 32-bit patterns in signed fields; a negative number
    // here is a value with its top bit set, so cast to uint32_t before using it as unsigned.
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;

    // [audio]
    int32_t buffer_ms = 180;
    bool spu_hq = false;

    // [controller]
    bool has_pad_modes = false;
    // The reader stores 1 when an analog switch is true and 2 when it is false.
    int32_t p1_mode = 1;
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

}  // namespace KestrivelV4
