/*
 * Settles the picture settings of a session in one pass and hands them to the renderers. The
 * resolution comes first, because the scale is clamped to the limit of the backend in use and then
 * read back from the renderer. The look follows, with environment variables applied over the
 * stored settings, then precise geometry, the movie crop and the thread switches. The values live
 * in globals that the helpers read and overwrite, so the order of the calls decides which source
 * wins. Options that the active renderer cannot honour are reported in the log.
 */
#include "host/video/session_video.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/video/look.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/pgxp_session.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/texture_replacement.h"

namespace {

// Host switch rule: set, not empty, not beginning with '0'.
bool flag_value(const char* v) { return v && *v && *v != '0'; }

// Highest internal scale for a backend: 32 on OpenGL, 4 on the others. A request for 8x on the
// software renderer is therefore lowered to 4x, with a notice.
int renderer_max_scale(int backend) { return backend == 1 ? 32 : 4; }

const char* renderer_name(int backend) { return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software"; }

// An unset variable leaves its setting alone. One that is set but empty still counts: it switches
// a flag off and gives 0 for the numeric settings, as atoi does for text without a leading number.
void read_look_environment() {
    if (const char* v = std::getenv("PSX_TEXTURE_FILTER")) g_video_texfilter = std::atoi(v);
    if (const char* v = std::getenv("PSX_FMV_CROP")) g_video_fmv_crop = flag_value(v);
    if (const char* v = std::getenv("PSX_FMV_CHROMA")) g_video_fmv_chroma = flag_value(v);
    if (const char* v = std::getenv("PSX_SCANLINES")) g_video_scanlines = flag_value(v);
    if (const char* v = std::getenv("PSX_ACCURATE_BLENDING")) g_video_accurate_blending = flag_value(v);
    if (const char* v = std::getenv("PSX_TEXTURE_LOD")) g_video_texture_lod = std::atoi(v);
    if (const char* v = std::getenv("PSX_ANISO")) g_video_anisotropy = std::atoi(v);
    if (const char* v = std::getenv("PSX_GL_TEXWIN_BATCH")) g_video_texwin_batching = flag_value(v);
    if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        // Takes the value only if a number was read and it lies in 0 to 1: "0.5" is used, while
        // "abc" (end stays at v) and "1.5" keep the earlier strength.
        if (end != v && s >= 0.0 && s <= 1.0) g_video_scanline_strength = float(s);
    }
}

// The render thread and present thread switches; a count below 1 keeps its default.
void read_thread_environment() {
    // Both variables get the same answer, so g_render_thread_asked also turns false when the
    // variable says 0.
    if (const char* v = std::getenv("PSX_RENDER_THREAD")) g_render_thread = g_render_thread_asked = flag_value(v);
    if (const char* v = std::getenv("PSX_PRESENT_THREAD")) g_present_thread = flag_value(v);
    if (const char* v = std::getenv("PSX_FRAME_GEN")) g_frame_generation = flag_value(v);
    // An unknown name keeps the current method and prints a warning; an empty value is passed over
    // silently.
    if (const char* v = std::getenv("PSX_FRAME_GEN_METHOD")) {
        if (std::strcmp(v, "reprojection") == 0)
            g_frame_generation_method = 1;
        else if (std::strcmp(v, "redraw") == 0)
            g_frame_generation_method = 0;
        else if (*v)
            std::fprintf(stderr, "kestrivel: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    // Text that is not a number parses as 0 and so ends at 3 as well.
    if (const char* v = std::getenv("PSX_PRESENT_THREAD_SLOTS")) {
        g_present_thread_slots = std::atoi(v);
        if (g_present_thread_slots < 1) g_present_thread_slots = 3;
    }
    if (const char* v = std::getenv("PSX_RENDER_THREAD_FRAMES")) {
        g_render_thread_frames = std::atoi(v);
        if (g_render_thread_frames < 1) g_render_thread_frames = 2;
    }
}

void log_resolution() {
    // Code 0 logs no resolution line. A code without a name is taken as a plain line count, so 720
    // would print as "720 lines" if psx_ir_name knows no name for it.
    const int code = effective_internal_resolution();
    if (code != 0) {
        // name may point into this buffer, so it has to live until the notices below are written.
        char lines[32];
        const char* name = psx_ir_name(code);
        if (!name) {
            std::snprintf(lines, sizeof lines, "%d lines", code);
            name = lines;
        }
        // With code -1 and a scale still below 2 there is no multiplier worth printing yet, so the
        // notice says when it is measured.
        if (code == -1 && g_video_requested_scale < 2)
            platform::log_notice("internal resolution %s (reference %d lines): measured when the game window opens",
                                 name, g_video_ref_lines);
        else
            platform::log_notice("internal resolution %s (reference %d lines): %dx requested", name, g_video_ref_lines,
                                 g_video_requested_scale);
    }
    if (g_video_requested_scale >= 2 || g_video_texfilter)
        platform::log_notice("supersampling %dx (antialiasing %s, texture filter %s)", g_video_requested_scale,
                             g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen != 0)
        platform::log_notice("screen-colour model %s", g_video_screen == 1   ? "crt"
                                                       : g_video_screen == 2 ? "composite"
                                                                             : "trinitron");
}

// Precise geometry for this session: settings, PSX_* overrides and mod requests merged.
void arm_precise_geometry() {
    // Read only here: the settings are copied into a request, and the arm call answers with what
    // is really switched on. The log follows that result and not the settings, because the request
    // also carries the netplay state and mods can take part. Nothing is logged when both geometry
    // and texturing stay off.
    const PsxHostPgxpSettings& v = g_video_pgxp;
    PgxpSessionSettings request{};
    request.geometry_correction = v.geometry_correction;
    request.perspective_texturing = v.perspective_texturing;
    request.cpu_mode = v.cpu_mode;
    request.tolerance = static_cast<float>(v.tolerance);
    request.position_fallback = v.position_fallback;
    request.tolerance_set = v.tolerance_set;
    request.position_fallback_set = v.position_fallback_set;
    request.preserve_projection = v.preserve_projection;
    request.mod_only = v.mod_only;
    request.netplay = psx_netplay_active();
    PgxpSessionResult result{};
    PgxpSessionReport report{};
    psx_pgxp_session_arm(&result, &request, &report);
    if (result.geometry || result.texture)
        platform::log_notice("geometry correction %s, perspective texturing %s%s%s%s", result.geometry ? "on" : "off",
                             result.texture ? "on" : "off", result.culling ? ", precise culling" : "",
                             report.mod_request ? " (PGXP mod)" : "",
                             result.geometry && g_video_requested_scale < 2
                                 ? " (needs an internal resolution of 2x or more to be visible)"
                                 : "");
}

// The OpenGL renderer's use of the precise values, after their environment overrides; other
// renderers say that they draw without them.
void apply_precise_drawing(int backend) {
    // A reference, not a copy: the overrides are written back into g_video_pgxp and stay there
    // after the call. arm_precise_geometry does not read these four fields.
    PsxHostPgxpSettings& v = g_video_pgxp;
    if (const char* e = std::getenv("PSX_PGXP_DEPTH")) v.depth_buffer = flag_value(e);
    if (const char* e = std::getenv("PSX_PGXP_COLOR")) v.color_correction = flag_value(e);
    if (const char* e = std::getenv("PSX_PGXP_SEAM")) v.seam = std::atoi(e);
    if (const char* e = std::getenv("PSX_PGXP_DEPTH_THRESHOLD")) {
        char* end = nullptr;
        const double t = std::strtod(e, &end);
        // If no number could be read, end still equals e and the configured threshold remains.
        if (end != e) v.depth_threshold = t;
    }
    // The setters run for every backend; the notice below appears only when another renderer is
    // active and one of the three options was asked for.
    gl_renderer_set_pgxp_depth(v.depth_buffer ? 1 : 0);
    gl_renderer_set_pgxp_color_perspective(v.color_correction ? 1 : 0);
    gl_renderer_set_pgxp_seam(v.seam);
    gl_renderer_set_pgxp_depth_threshold(static_cast<float>(v.depth_threshold));
    if (backend != 1 && (v.depth_buffer || v.color_correction || v.seam != 0))
        platform::log_notice("the PGXP depth buffer, colour correction and seam widening need the OpenGL renderer; "
                             "the %s renderer draws without them",
                             renderer_name(backend));
}

}  // namespace

PsxHostPgxpSettings g_video_pgxp;

void session_video_configure() {
    session_internal_resolution();
    video_settings_read_environment();
    // The factor is stored in thousandths: 1500 logs as 1.5x, and 1000 means no extra
    // supersampling and logs nothing.
    if (g_video_ss_disable_at_lines == 0 && g_video_ss_milli != 1000)
        platform::log_notice("supersample %.3gx on the internal-resolution target", g_video_ss_milli / 1000.0);
    // The match limit can only lower the height used. With a limit of 1080 a 2160-line display
    // counts as 1080 and a 720-line one stays 720; a limit of 0 means the display height is used.
    const int display = psx_sdl_display_pixel_height(nullptr);
    apply_internal_resolution(g_video_match_max_lines > 0 && g_video_match_max_lines < display ? g_video_match_max_lines
                                                                                               : display);
    if (g_video_scale < 1) g_video_scale = 1;

    // The backend chosen before the GPU came up is the one that draws (a missing renderer has
    // already fallen back to software), so its limit applies.
    const int backend = gr_backend();
    if (g_video_scale > renderer_max_scale(backend)) {
        platform::log_notice("supersampling %dx clamped to %dx (%s maximum)", g_video_scale,
                             renderer_max_scale(backend), renderer_name(backend));
        g_video_scale = renderer_max_scale(backend);
    }
    // g_video_requested_scale keeps the clamped request, while g_video_scale becomes what the
    // renderer reports after being set. Later code that sizes buffers and rectangles uses
    // g_video_scale; the log lines use the request.
    gr_set_scale(g_video_scale);
    g_video_requested_scale = g_video_scale;
    g_video_scale_applies = true;
    g_video_scale = gr_scale();

    session_host_look();
    // Runs after session_host_look, so a variable that is set overwrites whatever value its
    // setting held by then, and before the setters below, which pass the result on.
    read_look_environment();
    // Plugins that change their look or resolution options during play reach the renderers here.
    psx_host_enh_set_live_applier(host_look_apply_live);
    psx_host_enh_set_resolution_applier(host_resolution_apply_live);
    // A mod's filter choice of 0 or more beats both the setting and PSX_TEXTURE_FILTER; a negative
    // value means no mod chose one.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    // Kept by the OpenGL renderer until its programs exist, which then receive them.
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_anisotropy);
    gl_renderer_set_texture_window_batching(g_video_texwin_batching);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma ? 1 : 0);
    // Presets parse without a context; PSX_POST_SHADER and PSX_BLOOM are read here too.
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
    gl_renderer_set_bloom(g_video_bloom);
    // A negative value means that the environment gave no choice, so the setting stands.
    if (g_video_post_aa_env >= 0) g_video_post_aa = g_video_post_aa_env;
    gl_renderer_set_post_aa(g_video_post_aa);
    // Bloom is read back from the renderer instead of taken from g_video_bloom, since the
    // environment may have changed it in the calls above.
    if (backend != 1 && (gl_renderer_get_bloom() > 0.0f || g_video_post_aa || std::getenv("PSX_POST_SHADER") ||
                         !g_video_post_shader.empty()))
        platform::log_notice("post effects (bloom, antialiasing_mode, post_shader) need the OpenGL renderer; the %s "
                             "renderer shows the picture without them",
                             renderer_name(backend));
    if (backend != 1 && !g_bezel_path.empty())
        platform::log_notice("bezel artwork needs the OpenGL renderer; the %s renderer shows the picture without it",
                             renderer_name(backend));
    if (backend != 1 && gpu_hd_textures_replacements_enabled())
        platform::log_notice(
            "HD texture replacements need the OpenGL renderer; the %s renderer draws the game's own "
            "textures (dumping works on every renderer)",
            renderer_name(backend));
    arm_precise_geometry();
    apply_precise_drawing(backend);
    gpu_set_depth24_crop_to_picture(g_video_fmv_crop);
    // Without the variable the timing model keeps its current state.
    if (const char* v = std::getenv("PSX_GPU_DRAW_TIMING")) gpu_set_draw_timing(flag_value(v));
    // Must run before the check below, which compares the final thread switches.
    read_thread_environment();
    // The present thread only runs beside the render thread.
    if (g_present_thread && !g_render_thread)
        platform::log_notice("present thread requested without the render thread; it stays off");
    // The screen kind and the scanlines the settings, the title and the plugins chose, on every presenter.
    host_look_push_screen();
    // Comes last because it reports the requested scale, texture filter and screen model after
    // every override above.
    log_resolution();
}
