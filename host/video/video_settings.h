// The host's video choices and the internal-resolution rule.
#pragma once
#include <cstdint>
#include <filesystem>

struct PsxHostVideoSettings {
    int32_t fullscreen;
    int32_t frame_generation;
    int32_t renderer;
    int32_t internal_resolution;
    int32_t scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;
    int32_t vsync;
};

extern int g_video_renderer, g_video_vsync;
extern bool g_frame_generation, g_render_thread, g_present_thread;
// The player or a switch turned the render thread on (not the processors' default): a start it
// cannot make is said.
extern bool g_render_thread_asked;
// Whether a settings file keeps its render_thread line: once written, or once it differs from the
// processors' default, so that a file nobody chose in keeps following that default.
bool render_thread_setting_kept(bool kept, bool on);
// 1 depth reprojection, 0 draw-list replay.
extern int g_frame_generation_method;
// Present-thread slots (3) and render-thread frames in flight (2).
extern int g_present_thread_slots, g_render_thread_frames;
extern int g_video_internal_res, g_video_internal_res_env;
extern bool g_video_dynres, g_video_mod_supersample_chosen, g_video_scale_applies, g_video_hidpi_window;
extern int g_video_dynres_env, g_video_dynres_min, g_video_dynres_min_env;
// PSX_AA_MODE over the session's post anti-aliasing; -1 none.
extern int g_video_post_aa_env;
extern int g_video_ss_milli, g_video_scale, g_video_requested_scale, g_video_ref_lines;
extern int g_video_match_max_lines, g_video_ss_disable_at_lines, g_title_scale;
extern double g_fov_scale;

// The title's resolution defaults ([video] of game.toml).
struct PsxTitleResolution {
    int code = 0;  // internal-resolution code; 0 none given
    bool dynamic = false;
    int minimum = 720;
    int supersample = 1000;  // thousandths
};
extern PsxTitleResolution g_title_resolution;

bool psx_ir_parse(const char* text, int* code);
// The table name ("2x", "native", ...) and label of a code, or null for a code outside the table.
const char* psx_ir_name(int code);
const char* psx_ir_label(int code);
int effective_internal_resolution();
// The session's internal-resolution choice, taken at session start.
void session_internal_resolution();
void apply_internal_resolution(int display_lines);
int psx_host_enh_render_scale(int code, int ref_lines, int display_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int mod_supersample);
// "1.5x" -> 1500; false for anything outside 1000 .. 4000 thousandths.
bool psx_supersample_parse(const char* text, int* milli);
bool psx_projection_scale_parse(const char* text, double* value);
// "off" 0, "fxaa" 1, "fxaa_hq" 2; false for anything else.
bool psx_aa_mode_parse(const char* text, int* mode);
// The environment overrides read at session start (messages on standard output).
void video_settings_read_environment();
int video_resolution_apply_live(int code, int dynamic, int ss_milli);
// The plugins' resolution request applied during play: 1 when the new scale took effect live.
int host_resolution_apply_live();
void psx_video_current(PsxHostVideoSettings* out);
int psx_video_apply_live(const PsxHostVideoSettings* want);
void psx_video_resolution_applied(int* code, int* ss_milli, int* live_capable, int* live_failed);
// Per-session reset: the boot snapshot is dropped and the applied values return to code 0, 1000.
void video_settings_session_reset();
// The player's settings.toml the in-game menu's choices are saved to; empty before start-up sets it.
extern std::filesystem::path g_overlay_settings_path;
