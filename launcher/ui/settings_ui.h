// The Settings view's rows, cards and the mod option editors they share. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/contracts/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

// Set by the generic Settings layout: two columns fit.
extern bool g_settings_two_col;

// Row sizing.
const char* launcher_settings_group(const char* package_id);
float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow);
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& theme,
                       void (*cycle_fn)(LauncherModel*), const char* (*label_fn)(const LauncherModel*));
void settings_measure_label(const char* label, void* max_width);
// Runs cycle_fn on a scratch copy of the model and visits every label until the first repeats.
void launcher_model_each_cycle_label(const LauncherModel* model, void (*cycle_fn)(LauncherModel*),
                                     const char* (*label_fn)(const LauncherModel*),
                                     void (*visitor)(const char* label, void* user), void* user);

// A folder setting on one line: the folder (or "(not set)") elided from the left in the muted colour,
// then a right-aligned "Browse" button opening the folder picker; the answer goes to store.
void settings_folder_browse(LauncherModel* model, const LauncherTheme& theme, const char* id, const char* folder,
                            const char* picker_title, void (*store)(LauncherModel*, const char*));

// Mod status line and the one path that switches a feature.
void mod_note_error(LauncherModel* model);
// The sentence a successful install shows: what the package turned on, or the plain one.
const char* mod_install_notice(const DravikLauncherCModProvider* provider);
void change_mod_feature(LauncherModel* model, const DravikLauncherCModFeature& feature, bool on);
int launcher_mod_feature_listed(const DravikLauncherCModProvider* provider, const DravikLauncherCModFeature& feature);
// A hidden feature while the provider hides them: no page acts on it.
int launcher_mod_feature_concealed(const DravikLauncherCModProvider* provider,
                                   const DravikLauncherCModFeature& feature);
// How many features the lists show; 0 without a provider or its count and get operations.
int launcher_mod_listed_feature_count(const DravikLauncherCModProvider* provider);

// Option editors.
void draw_mod_feature_option(LauncherModel* model, const DravikLauncherCModFeature& feature,
                             const DravikLauncherCModOption& option);
void mod_option_control(const char* label);
bool draw_mod_integer_option(const DravikLauncherCModOption& option, char out[128], bool audio_buffer_target);
bool draw_audio_buffer_slider(const char* id, int* value);
bool draw_mod_binding_option(const DravikLauncherCModOption& option, char out[128]);
bool draw_mod_text_option(LauncherModel* model, const char* package_id, const char* feature_id,
                          const DravikLauncherCModOption& option, char out[128]);
// Stores a chosen path as a package option (no feature) or feature option; 0 for paths of 128
// bytes or more or a refusal.
int launcher_mod_text_path_set(const DravikLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* option, const char* path);
// The Browse action of a text option with a registered file filter; pending is a typed value to
// store first (or null).
void dui_mod_text_browse(const DravikLauncherCModProvider* provider, const char* package, const char* feature,
                         const char* option, const char* title, LauncherModel* model, const char* pending);
// The integer editor's commit arithmetic: clamp to [minimum, maximum] and snap down to the step grid
// counted from the minimum.
int64_t mod_integer_commit_value(int64_t pending, int64_t minimum, int64_t maximum, int64_t step);
// A binding value from its three slots, trailing "none" slots dropped.
std::string mod_binding_value(const std::string& first, const std::string& second, const std::string& third);
// Audio buffer slider position (0..32) and text for a value in milliseconds.
int audio_buffer_position(int ms);
const char* audio_buffer_verdict(int ms);
// Decimal places shown for a divisor.
int mod_divisor_decimals(int64_t divisor);

// PS1 building blocks.
bool psx_feature(LauncherModel* model, const char* package_id, const char* feature_id, DravikLauncherCModFeature& out);
bool psx_package_feature(LauncherModel* model, const char* package_id, DravikLauncherCModFeature& out);
const char* psx_option_group(const char* key);
bool psx_option_advanced(const char* key);
// hidden_key: a row another control of the card already stands for.
void psx_runtime_rows(LauncherModel* model, const char* page, const char* group, bool advanced,
                      const char* hidden_key = nullptr);
void psx_advanced_section(LauncherModel* model, const char* page, const char* group);
// Restore Defaults for the rows the provider keeps: the runtime's player settings and the picture
// packages' options go back to their defaults; the memory-card folder stays.
void psx_restore_default_rows(LauncherModel* model);
void psx_package_option_row(LauncherModel* model, const LauncherTheme& theme, const char* package_id,
                            const char* option_key, const char* label);
void psx_switch_row(LauncherModel* model, const LauncherTheme& theme, const char* label,
                    const DravikLauncherCModFeature& feature);
void psx_feature_card(LauncherModel* model, const LauncherTheme& theme, const char* heading, const char* package_id);
void psx_package_switch_row(LauncherModel* model, const char* package_id, const char* label);
bool psx_preset_available(LauncherModel* model);
int psx_current_preset(LauncherModel* model);  // 0 Faithful, 1 Best, 2 the defaults, -1 Custom
void psx_apply_preset(LauncherModel* model, bool best);

// Display and video controls.
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void row_fullscreen(LauncherModel* model, const LauncherTheme& theme);
void row_window_scale(LauncherModel* model, const LauncherTheme& theme);
// The launcher's own UI size (Display › Presentation).
void row_ui_scale(LauncherModel* model, const LauncherTheme& theme);
void row_run_ahead(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
void draw_render_pipeline_controls(LauncherModel* model, const LauncherTheme& theme);
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& theme);
bool settings_video_rich(const LauncherModel* model);

// Audio and system.
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_buffer_setting(LauncherModel* model, const LauncherTheme& theme);
bool settings_audio_rich(const LauncherModel* model);
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_named_system_file(LauncherModel* model, const LauncherTheme& theme);

// The INPUT panel's rows.
void draw_input_controls(LauncherModel* model, const LauncherTheme& theme);

// PS1 Display tab cards.
void psx_display_card(LauncherModel* model, const LauncherTheme& theme);
void psx_internal_resolution_row(LauncherModel* model, const LauncherTheme& theme);
void psx_image_quality_card(LauncherModel* model, const LauncherTheme& theme);
void psx_pgxp_card(LauncherModel* model, const LauncherTheme& theme);
void psx_dynamic_resolution_card(LauncherModel* model, const LauncherTheme& theme);
void psx_pgxp_cpu_card(LauncherModel* model, const LauncherTheme& theme);
void psx_presentation_card(LauncherModel* model, const LauncherTheme& theme);
void psx_crt_card(LauncherModel* model, const LauncherTheme& theme);
// "3x" -> "720p" and so on for the scales with a named height; null for others.
const char* psx_ir_height_name(const char* value);
// Two cards side by side from 760 px, else stacked.
void psx_card_row(const char* id, LauncherModel* model, const LauncherTheme& theme,
                  void (*left)(LauncherModel*, const LauncherTheme&), void (*right)(LauncherModel*, const LauncherTheme&));
