// The picture's look (screen kind, scanlines, smoothing, texture and movie filters, dithering) and
// enhanced audio: the title's values and the ones a session uses.
#pragma once

#include <cstdint>
#include <string>

struct PsxTitleLook {
    int32_t screen_kind = 0;
    int32_t scanlines = 0;
    int32_t scanline_strength_pct = 50;
    int32_t smoothing = 1;
    int32_t texture_filter = 0;
    int32_t movie_filter = 0;
    int32_t enhanced_audio = 0;
    int32_t dithering = 1;
};

extern PsxTitleLook g_title_look;

extern int g_video_screen;
extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_texfilter;
extern int g_mod_texfilter;  // -1: no mod forces a filter
extern int g_video_fmv_filter;
extern int g_video_dithering;
// The player's dithering from settings.toml (-1 none): it wins over the title's look.
extern int g_player_dithering;
// Drawing settings of the OpenGL renderer: accurate blending, texture level of detail (0 off, 1
// on), the most samples along a footprint, texture-window batching.
extern int g_video_accurate_blending;
extern int g_video_texture_lod;
extern int g_video_anisotropy;
extern int g_video_texwin_batching;
extern bool g_audio_spu_hq;
// Post effects of the OpenGL renderer: bloom strength 0..2, post anti-aliasing (0 off, 1 FXAA,
// 2 high-quality FXAA) and the user preset's path (empty: none).
extern float g_video_bloom;
extern int g_video_post_aa;
extern std::string g_video_post_shader;
// The post effects the title and the player chose, before any plugin's request.
struct PsxTitlePostLook {
    int32_t post_aa = 0;
    float bloom = 0.0f;
    std::string shader;
};
extern PsxTitlePostLook g_title_post_look;
// Chroma smoothing of 24-bit movie pictures in the OpenGL presenter.
extern bool g_video_fmv_chroma;

struct PsxHostEnhRequests;

// The look a session uses: the title's with the plugins' CRT, image, audio and post requests over
// it, then PSX_DITHERING.
struct PsxMergedLook {
    int screen_kind;
    bool scanlines;
    float scanline_strength;
    bool smoothing;
    int texture_filter;
    int movie_filter;
    int dithering;
    bool enhanced_audio;
    int post_aa;
    float bloom;
    std::string post_shader;
};
PsxMergedLook host_look_merge(const PsxTitleLook& title, const PsxHostEnhRequests& requests, int player_dithering,
                              const PsxTitlePostLook& post = {});
// Enhanced audio as the session asks for it: the title's or a plugin's request.
bool host_look_enhanced_audio();

// Takes the session's look into the values above, the smoothing switch and, with a plugin's request,
// rewind (no renderer calls) and names the requested groups on standard output.
void session_host_look();
// Merges again after a plugin changed its requests during play and hands the result to the
// renderers; prints nothing.
void host_look_apply_live();
// Hands the screen kind and the scanlines in force to every presenter: the GPU read-out (software
// pictures and screenshots), the OpenGL and the Vulkan presenters (the software presenter reads the
// scanline values above). Returns 1 when scanlines are on.
int host_look_push_screen();

// The bezel artwork chosen by a mod (empty: none), and its upload to the OpenGL presenter once a
// context exists: false with a message on standard error when the file is not a usable picture.
extern std::string g_bezel_path;
bool host_bezel_upload();
