// The launcher's operations on the settings record: the buttons, combo boxes and sliders of the
// pages change one field each and label it. Every operation does nothing (or gives its fallback
// label) without a model, and nothing when the game does not offer its row. Label texts are
// constant or live in a buffer of their own operation that the next call overwrites.
#pragma once

#include "launcher/launcher_model.h"

void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int v);
const char* launcher_model_scale_label(const LauncherModel* model);
// The launcher's own UI size: 0 (the desktop's) or one of launcher_ui_scale_choices.
void launcher_model_set_ui_scale(LauncherModel* model, int percent);
// The offered UI sizes in percent, 0 first; count in *count.
const int* launcher_ui_scale_choices(int* count);
// A stored UI size in percent as the platform's factor; 0 (follow the desktop) for 0 and below.
float launcher_ui_scale_factor(int percent);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int v);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
// The new cell count, 0 when the profile has no widescreen cells.
int launcher_model_ws_cells_delta(LauncherModel* model, int d);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
// The view: native, a fixed wider aspect or adaptive, as the game offers them (Native -> 16:9 fixed ->
// Adaptive with the widescreen switch; the offered aspects then adaptive with an aspect list).
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
// The host's internal-resolution list (labels and values); each does nothing, or gives 0, -1 or an
// empty text, when the host offers none.
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int i);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int i);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
// A value absent from the list becomes the first value.
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int d);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
int launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int i);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
// With the host's renderer ids the choice is named by its id too; without them the index alone counts.
void launcher_model_set_renderer(LauncherModel* model, int i);
// Selects the renderer whose id is text; an empty text, or one no id matches, changes nothing.
void launcher_model_set_renderer_id(LauncherModel* model, const char* text);
void launcher_model_toggle_renderer(LauncherModel* model);
// At init and hand-over: the stored id picks the choice (the first when it names none); without ids
// the index stays inside the host's labels (the first "OpenGL" entry otherwise).
void launcher_model_apply_renderer_settings(LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int v);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
// The name of the first enabled mod feature that forces VSync off, or null.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_toggle_automatic_quality(LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int v);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
// A non-empty preset also selects the second renderer, which presets need.
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int i);
void launcher_model_set_screen_kind(LauncherModel* model, int v);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int v);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int v);
int launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
// Steps both players' deadzone by 5 % up to 50 %, then back to 0; returns the new value.
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
