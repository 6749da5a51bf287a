// State and helpers the presentation modules share.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"
#include "render/opengl_present.h"

extern int s_aspect_num, s_aspect_den;
extern float s_present_gamma;
extern GLuint s_bezel_tex;
extern int s_last_present_path;
extern uint64_t s_probe_swap, s_probe_skip;
extern uint64_t s_present_frame_count;
// Movie picture filter (0..3), chroma smoothing, the 24-bit flag of the picture being presented.
extern int s_fmv_filter_cfg, s_fmv_chroma, s_present_d24;
extern uint64_t s_fmv_chroma_frames;

// Held picture: 0 none, 1 a copy of the window, 2 a native copy.
extern int s_hold_kind, s_hold_w, s_hold_h, s_hold_force_4_3, s_hold_linear;
extern GLuint s_hold_tex;

// The window's drawable size, which the present then lays out for; false when there is no window
// or it has no area.
bool present_window_size(int* w, int* h);
// False while the window's size differs from the last layout, so that an unchanged picture is laid
// out again after a resize.
bool present_window_unchanged();

// Present program helpers (gl_present_draw.cpp). The setters keep the values; the draw gives them to
// the plain program when neither sharpening nor chroma is on, to the whole one otherwise.
void present_program_use();
void present_set_gamma(bool apply);
void present_set_uv(float ua, float va, float ub, float vb);
void present_set_chroma(int on, int tw, int th);
void present_set_sharp(int mode, int tw, int th, int ow, int oh);
// Scanlines for a picture of src_lines lines drawn out_h rows tall with its top edge at window row
// out_top (counted from the bottom); no scanlines when src_lines or out_h is 0.
void present_set_scanline(int src_lines, int out_top, int out_h);
void present_draw_triangle();
void present_bind_window(const GlViewport& v);
void present_clear_window(int w, int h);
void present_target_quad(GLuint tex, float tw, float th, int sx, int sy, int sw, int sh, int linear, int vx, int vy,
                         int vw, int vh, int picture, int gamma, int scale);
void present_bezel(int ww, int wh);
// Screen colour table (gl_screen_colours.cpp): the program's uniforms, the table applied only to a
// picture of VRAM colours.
extern int s_screen_kind;
void present_screen_uniforms(GLint on, GLint levels, GLint table, bool vram_picture);
void screen_table_forget_context();
// A look setting changed: the next presents draw again even when the picture did not change.
void present_settings_changed();

// The VRAM presenter itself, run on the thread that holds the context.
void present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3);
// The native-wide present on the thread that owns the context; 0 when no wide surface matches.
int present_wide_fbo_impl(int base_x, int y, int h, int smooth);

// Present record of a picture drawn into (dx, dy, dw, dh).
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);

// Held frame (gl_present_hold.cpp).
int hold_ensure_tex(int w, int h);
void hold_capture_drawable();
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int smooth);
void hold_forget();
void hold_forget_context();
void osd_forget_context();
// Every presentation object went with the context.
void present_forget_context();

// The native picture mirrored to a headset: the last present's window rectangle, waiting for the
// swap; the mirror asked of the XR layer before the on-screen images (gl_swap_with_osd.cpp).
extern int s_native_surface_pending;
extern GlViewport s_native_surface_rect;
bool native_surface_enabled();
// Copies the native-surface rectangle of the window into a width x height swapchain texture
// (gl_openxr_copy.cpp); 1 when copied without a GL error.
int openxr_copy_native(void* ignored, uint32_t texture, int width, int height);
void openxr_copy_forget_context();

// On-screen images, shots and the swap (gl_swap_with_osd.cpp, gl_present_shots.cpp, gl_swap.cpp).
int ov_needs_present();
void gl_draw_osd_image(const uint32_t* px, int w, int h, int dw, int dh, int x, int y, int ww, int wh);
void gl_swap_with_osd();
void present_shots_serve(int ww, int wh);
// A thumbnail of the window's picture for the present image ring (before the on-screen images).
void present_ring_thumbnail(int ww, int wh);
void present_ring_forget_context();
void gl_swap_now();
void gl_present_swap();
void gl_window_swap();

// Performance records around the presenters (gl_present_perf.cpp).
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);
// A new recording period: its first records again come from its own fifth present on, not from the
// presents an earlier period left pending.
void gl_perf_restart();
// A timed section of drawing repeated into the native-wide surfaces; the end closes it.
void gl_perf_mirror_begin();
void gl_perf_mirror_end();
// The timer queries went with the context.
void gl_perf_forget_context();
