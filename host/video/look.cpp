/*
 * Works out the picture's look and enhanced audio from the title's values, the player's dithering,
 * plugin requests and the environment, then stores and distributes the result. host_look_merge is
 * the one place where these layers are ranked. A session start runs session_host_look, which only
 * fills the shared values; a change during play runs host_look_apply_live, which also hands them
 * to the renderers. The bezel path is stored at session start and its picture uploaded separately,
 * once a context exists.
 */
#include "host/video/look.h"

#include <cstdlib>
#include <string>

#include <stb_image.h>

#include "host/state/host_state.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "mods/runtime/host_mod_requests.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

PsxTitleLook g_title_look;
PsxTitlePostLook g_title_post_look;

int g_video_screen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int g_video_texfilter = 0;
int g_mod_texfilter = -1;
int g_video_fmv_filter = 0;
int g_video_dithering = 1;
int g_player_dithering = -1;
int g_video_accurate_blending = 1;
int g_video_texture_lod = 0;
int g_video_anisotropy = 1;
int g_video_texwin_batching = 0;
bool g_audio_spu_hq = false;
float g_video_bloom = 0.0f;
int g_video_post_aa = 0;
std::string g_video_post_shader;
bool g_video_fmv_chroma = false;
std::string g_bezel_path;

// Starts from the title's values and lays each requested group over them. Within a group -1 leaves
// a value alone, while for scanlines, bloom and the shader 0 switches the effect off and other
// values switch it on. A group whose requested flag is clear is ignored entirely.
PsxMergedLook host_look_merge(const PsxTitleLook& title, const PsxHostEnhRequests& r, int player_dithering,
                              const PsxTitlePostLook& post) {
    PsxMergedLook m{};
    m.screen_kind = title.screen_kind;
    m.scanlines = title.scanlines != 0;
    int strength = title.scanline_strength_pct;
    if (r.crt_requested) {
        if (r.crt_screen_kind != -1) m.screen_kind = r.crt_screen_kind;
        if (r.crt_scanlines == 0) {
            m.scanlines = false;
        } else if (r.crt_scanlines != -1) {
            // The requested strength counts only when the request turns scanlines on; otherwise
            // the title's percentage stays.
            m.scanlines = true;
            strength = r.crt_scanline_strength;
        }
    }
    m.scanline_strength = float(strength) / 100.0f;
    m.smoothing = title.smoothing != 0;
    m.texture_filter = title.texture_filter;
    m.movie_filter = title.movie_filter;
    // The player's own dithering choice stands for the title's.
    m.dithering = player_dithering >= 0 ? player_dithering : title.dithering;
    if (r.image_requested) {
        if (r.image_smoothing != -1) m.smoothing = r.image_smoothing != 0;
        if (r.image_texture_filter != -1) m.texture_filter = r.image_texture_filter;
        if (r.image_fmv_filter != -1) m.movie_filter = r.image_fmv_filter;
        if (r.image_dithering != -1) m.dithering = r.image_dithering;
    }
    // Read after the plugin requests, so the environment wins over every other layer. atoi turns
    // text without a leading number into 0.
    if (const char* v = std::getenv("PSX_DITHERING")) m.dithering = std::atoi(v);
    // A plugin can add enhanced audio but not take away what the title asks for.
    m.enhanced_audio = title.enhanced_audio != 0 || r.audio_requested != 0;
    m.post_aa = post.post_aa;
    m.bloom = post.bloom;
    m.post_shader = post.shader;
    if (r.post_requested) {
        if (r.post_antialiasing != -1) m.post_aa = r.post_antialiasing;
        // Strength arrives as a percentage, so 150 becomes a bloom of 1.5.
        if (r.post_bloom == 0)
            m.bloom = 0.0f;
        else if (r.post_bloom != -1)
            m.bloom = float(r.post_bloom_strength) / 100.0f;
        if (r.post_shader == 0)
            m.post_shader.clear();
        else if (r.post_shader != -1)
            m.post_shader = r.post_shader_path;
    }
    return m;
}

namespace {

// Fetches the requests anew on each call, so the result follows plugin changes made during play.
PsxMergedLook merged_now() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    return host_look_merge(g_title_look, r, g_player_dithering, g_title_post_look);
}

}  // namespace

bool host_look_enhanced_audio() { return merged_now().enhanced_audio; }

void session_host_look() {
    // The requests are kept in a local here, and merged_now is not used, because the rewind group
    // and the log line below need them too.
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    const PsxMergedLook m = host_look_merge(g_title_look, r, g_player_dithering, g_title_post_look);
    g_video_screen = m.screen_kind;
    g_video_scanlines = m.scanlines ? 1 : 0;
    g_video_scanline_strength = m.scanline_strength;
    g_video_aa = m.smoothing ? 1 : 0;
    g_video_texfilter = m.texture_filter;
    g_video_fmv_filter = m.movie_filter;
    g_video_dithering = m.dithering;
    g_audio_spu_hq = m.enhanced_audio;
    g_video_post_aa = m.post_aa;
    g_video_bloom = m.bloom;
    g_video_post_shader = m.post_shader;
    // Without a request the player's own rewind choice stands (the session start put it back).
    if (r.rewind_requested) {
        g_rewind_enabled = true;
        g_rewind_depth = r.rewind_depth;
        g_rewind_interval = r.rewind_interval;
    }
    g_bezel_path = psx_mod_bezel_artwork_request();
    if (r.crt_requested || r.image_requested || r.audio_requested || r.rewind_requested)
        platform::log_raw_stdout("kestrivel: host enhancements:%s%s%s%s\n", r.crt_requested ? " CRT Filter" : "",
                                 r.image_requested ? " Image Filtering" : "",
                                 r.audio_requested ? " Enhanced Audio" : "", r.rewind_requested ? " Rewind" : "");
}

// Enhanced audio, rewind and the bezel path are not touched here; they keep what the session start
// gave them.
void host_look_apply_live() {
    const PsxMergedLook m = merged_now();
    g_video_screen = m.screen_kind;
    g_video_scanlines = m.scanlines ? 1 : 0;
    // A strength outside 0 to 1 is ignored and the previous one stays: a request of 120 percent
    // merges to 1.2 and changes nothing.
    if (m.scanline_strength >= 0.0f && m.scanline_strength <= 1.0f) g_video_scanline_strength = m.scanline_strength;
    g_video_aa = m.smoothing ? 1 : 0;
    g_video_texfilter = m.texture_filter;
    g_video_fmv_filter = m.movie_filter;
    g_video_dithering = m.dithering;
    // Must follow the assignments above, since it reads the screen kind and scanline values from
    // the globals.
    host_look_push_screen();
    // A filter forced by a mod stays in force; the merged one is stored but not sent to the
    // renderer.
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    // A non-negative environment value overrides the merged choice, including 0, which keeps the
    // effect off.
    g_video_post_aa = g_video_post_aa_env >= 0 ? g_video_post_aa_env : m.post_aa;
    g_video_bloom = m.bloom;
    g_video_post_shader = m.post_shader;
    // These calls only store the value until the OpenGL renderer's programs exist.
    gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
}

int host_look_push_screen() {
    gpu_set_screen_kind(unsigned(g_video_screen));
    // The kind is read back after being set, so the OpenGL and Vulkan presenters get the value the
    // GPU side reports and all of them agree.
    const int kind = int(gpu_screen_kind());
    gl_renderer_set_screen_kind(kind);
    vk_renderer_set_screen_kind(kind);
    vk_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    return gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

bool host_bezel_upload() {
    // Having no artwork counts as success, so callers see false only for a picture that could not
    // be shown.
    if (g_bezel_path.empty()) return true;
    std::string bytes, error;
    // The limit is 64 MiB, which also keeps the byte count well within the int that the decoder
    // takes.
    if (!platform::read_input_file(g_bezel_path, size_t(64) << 20, bytes, error)) {
        platform::log_raw("kestrivel: bezel artwork not shown: %s\n", error.c_str());
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for four channels per pixel whatever the file holds; channels receives the
    // file's own count.
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                              &w, &h, &channels, 4);
    if (!px) {
        platform::log_raw("kestrivel: bezel artwork not shown: %s: not a PNG or JPEG picture\n", g_bezel_path.c_str());
        return false;
    }
    const bool ok = gl_renderer_set_bezel(px, w, h) != 0;
    // The decoded pixels are released whether or not the presenter accepted them, so the result is
    // saved first.
    stbi_image_free(px);
    if (!ok) platform::log_raw("kestrivel: bezel artwork not shown: the OpenGL presenter refused it\n");
    return ok;
}
