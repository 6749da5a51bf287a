// The extra player settings applied at start-up.
#include "host/player_settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_values.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "host/video/look.h"
#include "host/video/session_video.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "psx/gpu.h"
#include "render/opengl_renderer.h"

namespace {

// The index of text in a comma-separated list (the check has already found it there).
int choice_index(const char* choices, const std::string& text) {
    // With the list "off,fine,wide" and the text "wide", the items tried have lengths 3, 4 and 4;
    // the third matches and the result is 2.
    int i = 0;
    for (const char* c = choices; c && *c; ++i) {
        const char* comma = std::strchr(c, ',');
        const size_t n = comma ? size_t(comma - c) : std::strlen(c);
        // Lengths are compared first, so "fxaa" cannot match the front of a longer item such as
        // "fxaa_hq".
        if (text.size() == n && std::strncmp(c, text.c_str(), n) == 0) return i;
        if (!comma) break;
        c = comma + 1;
    }
    // No match gives 0, the same as a match on the first item, so the caller must check the text
    // beforehand.
    return 0;
}

}  // namespace

// The loop goes by the table of specs, not by the stored keys, so a stored key without a spec is
// ignored. The value is converted up front and the id then picks the one variable or call to
// receive it; a new row in the table needs its own branch here to have an effect.
void apply_extra_player_settings(const KestrivelV4::UserSettings& settings, bool& keep_intro,
                                 int32_t& audio_buffer_ms) {
    for (const KestrivelV4::PlayerSettingSpec& spec : KestrivelV4::kExtraPlayerSettings) {
        const std::string id = KestrivelV4::player_setting_id(spec);
        const auto it = settings.extra_settings.find(id);
        // A missing or refused value leaves its target untouched, including the caller's
        // keep_intro and audio_buffer_ms.
        if (it == settings.extra_settings.end() || !KestrivelV4::player_setting_valid(spec, it->second)) continue;
        const std::string& v = it->second;
        const bool on = v == "true";
        const double number = spec.kind == 1 || spec.kind == 2 ? std::strtod(v.c_str(), nullptr) : 0.0;
        // The position in the spec's list becomes the stored code. Reordering a list changes what
        // a code means, and player_settings_baseline turns the same codes back into words.
        const int choice = spec.kind == 4 ? choice_index(spec.choices, v) : 0;
        if (id == "video.antialiasing_mode") {
            g_video_post_aa = g_title_post_look.post_aa = choice;
        } else if (id == "video.bloom") {
            g_video_bloom = g_title_post_look.bloom = float(number);
        } else if (id == "video.post_shader") {
            g_video_post_shader = g_title_post_look.shader = v;
        } else if (id == "video.supersample") {
            // The factor is kept in thousandths: "1.5" becomes 1500. Adding 0.5 before the cut
            // rounds a positive number to the nearest unit instead of always down.
            g_video_ss_milli = int(std::trunc(number * 1000 + 0.5));
        } else if (id == "video.texture_lod") {
            g_video_texture_lod = choice;
        } else if (id == "video.accurate_blending") {
            g_video_accurate_blending = on;
        } else if (id == "video.dithering") {
            g_video_dithering = g_player_dithering = choice;
        } else if (id == "video.texture_window_batching") {
            gl_renderer_set_texture_window_batching(on);
        } else if (id == "video.dynamic_resolution_min") {
            int32_t code = 0;
            // A text that psx_ir_parse recognises gives its code; otherwise the text is read as a
            // plain decimal number.
            g_video_dynres_min = KestrivelV4::psx_ir_parse(v, code) ? code : std::atoi(v.c_str());
        } else if (id == "video.match_display_max_lines") {
            g_video_match_max_lines = int(number);
        } else if (id == "video.supersample_disable_at_lines") {
            g_video_ss_disable_at_lines = int(number);
        } else if (id == "runtime.bios_hle_keep_intro") {
            keep_intro = on;
        } else if (id == "audio.buffer_ms") {
            audio_buffer_ms = int32_t(number);
        } else if (id == "controller.anti_deadzone") {
            controller_anti_deadzone = int32_t(number);
        } else if (id == "controller.select_shortcuts") {
            // The player can always turn the shortcuts off, but "true" takes effect only while
            // g_player_title_select_allowed holds.
            g_title_select_shortcuts = g_player_title_select_allowed ? on : false;
        } else if (id == "runtime.gpu_draw_timing") {
            gpu_set_draw_timing(on);
        } else if (id == "video.pgxp_tolerance") {
            g_video_pgxp.tolerance = number;
            // The flag records that a value was given, which the number alone could not show if it
            // equals the one already there.
            g_video_pgxp.tolerance_set = true;
        } else if (id == "video.pgxp_position_fallback") {
            g_video_pgxp.position_fallback = on;
            g_video_pgxp.position_fallback_set = true;
        } else if (id == "video.pgxp_preserve_projection") {
            g_video_pgxp.preserve_projection = on;
        } else if (id == "video.pgxp_depth_buffer") {
            g_video_pgxp.depth_buffer = on;
        } else if (id == "video.pgxp_color_correction") {
            g_video_pgxp.color_correction = on;
        } else if (id == "video.pgxp_seam") {
            g_video_pgxp.seam = choice;
        } else if (id == "video.pgxp_depth_threshold") {
            g_video_pgxp.depth_threshold = number;
        } else if (id == "video.geometry_correction") {
            g_video_pgxp.geometry_correction = on;
        } else if (id == "video.perspective_texturing") {
            g_video_pgxp.perspective_texturing = on;
        } else if (id == "video.fmv_chroma_smoothing") {
            g_video_fmv_chroma = on;
        } else if (id == "video.fmv_crop_to_picture") {
            g_video_fmv_crop = on ? 1 : 0;
        } else if (id == "video.anisotropic_filtering") {
            g_video_anisotropy = int(number);
        } else if (id == "video.frame_generation_method") {
            g_frame_generation_method = choice;
        } else if (id == "controller.experimental_jogcon_force_feedback_invert") {
            g_jogcon_ffb_invert = on;
        }
    }
}
