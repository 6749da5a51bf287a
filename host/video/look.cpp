#include "host/video/look.h"

#include <cstdlib>

#include "host/video/sw_present.h"

PsxTitleLook g_title_look;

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

void session_host_look() {
    // Without a plugin's request the title's look holds as it is.
    const PsxTitleLook& look = g_title_look;
    g_video_screen = look.screen_kind;
    g_video_scanlines = look.scanlines != 0;
    g_video_scanline_strength = float(look.scanline_strength_pct) / 100.0f;
    g_video_aa = look.smoothing != 0;
    g_video_texfilter = look.texture_filter;
    g_video_fmv_filter = look.movie_filter;
    g_video_dithering = g_player_dithering >= 0 ? g_player_dithering : look.dithering;
    if (const char* v = std::getenv("PSX_DITHERING")) g_video_dithering = std::atoi(v);
    g_audio_spu_hq = look.enhanced_audio != 0;
}
