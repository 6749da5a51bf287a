// The launcher's named panels: the registry the dashboard, the Settings view and the Controller
// view compose from, the dashboard panels themselves and the row widgets they share. UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"

struct LauncherModel;
struct PickRequest;
struct LauncherTheme;
struct LauncherSystemProfile;
struct LauncherThemeColor;

namespace launcher_artwork {
// The pictures (png, jpg, jpeg, tga up to 32 MiB, no links) of base/subfolder: front, back, disc,
// then the rest, each group by path. A subfolder name that is not plain gives an empty list.
std::vector<std::string> scan(const std::string& base, const std::string& subfolder);
int rank(const std::string& path);
}  // namespace launcher_artwork

struct LauncherPanel {
    const char* id;
    int32_t kind;                                  // 0 dashboard, 1 Settings view, 2 Controller view
    int32_t column;                                // preferred column 0..2
    int (*available)(const LauncherModel* model);  // null: always available
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The registry's first row; the table ends with a row whose id is null.
const LauncherPanel* launcher_panels_all();
// The row named id (byte-wise), null for a null or unknown id.
const LauncherPanel* launcher_panel_find(const char* id);
// 0 for a null row, 1 without a test, else whether the test passes.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
// The row of id when list (null-terminated, may be null) names it and it is available, else null.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);
// A profile's composition lists (null-terminated; null when it has none) and its save kind
// (2 memory cards, 1 battery save, 0 none).
const char* const* launcher_profile_dashboard_panels(const LauncherSystemProfile* profile);
const char* const* launcher_profile_settings_panels(const LauncherSystemProfile* profile);
const char* const* launcher_profile_controller_panels(const LauncherSystemProfile* profile);
int launcher_profile_save_kind(const LauncherSystemProfile* profile);

int avail_save(const LauncherModel* model);
int avail_identity(const LauncherModel* model);
int avail_tpak(const LauncherModel* model);

// Layout hints the dashboard sets for the panels it draws.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// A child region whose height follows its content of the previous frame, up to max_h (0: no
// cap); end it with end_auto_child. Returns what BeginChild returned.
bool begin_auto_child(const char* id, float width, float max_h, bool border, int flags = 0);
void end_auto_child();
// A container (transparent child) whose height follows its content; end with end_auto_container.
bool begin_auto_container(const char* id, float width);
void end_auto_container();

// Panels.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
// Controller paks: one port's card (for a kind with a body), its kind selector and the Transfer Pak body.
void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int port, float width);
void pak_kind_picker(LauncherModel* model, int port, float width);
// Whether the port's pak kind has a card body (an empty port has none).
bool pak_card_shown(const LauncherModel* model, int port);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int port);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
int avail_input(const LauncherModel* model);
int avail_system(const LauncherModel* model);
int avail_solar(const LauncherModel* model);

// The game panel's parts.
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width, bool show_disc_selection,
                        bool reveal_note);
void hero_boxart_centered(const LauncherTexture& texture, float max_height, float max_width);
// The game panel's picture height for a visible height (0 below 96, at most 368).
float game_picture_height(const LauncherModel* model, float visible_h, bool tabbed);
// Cover art: the downloaded cover shown as the box art, the desktop icon written from RGBA pixels,
// and the status line both report through.
void cover_show(LauncherModel* model);
void icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, bool sharp);
extern char g_cover_line[200];
extern double g_cover_line_until;
extern std::string g_cover_path;
// Errors that are not warnings use this red.
extern const ImVec4 kErrorRed;
extern bool g_native_picker_failed;

// The save panel's parts.
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int slot);
void memcard_browse_new(LauncherModel* model, const LauncherTheme* theme, int slot, float width);
// What New asks for: a name in the cards folder that keeps to the card pattern and is refused
// over anything that is not a memory card.
PickRequest memcard_new_request(LauncherModel* model, int slot);
void memcard_block_strip(const LauncherTheme* theme, int mask);
// The used blocks of a mask (bits 0..14) and a slot's card name ("Memory Card N" without a file).
int memcard_used_count(int mask);
void memcard_card_name(const char* path, int slot, char* out, int out_size);
void state_mark(bool ok, const LauncherTheme* theme, const ImVec4* color);
void kv_row(const char* label, const char* value, const LauncherTheme* theme, bool show_mark, bool ok,
            const ImVec4* color);

// Start-from list: draws into the current child region and closes it.
void draw_start_from(LauncherModel* model, const LauncherTheme* theme);
bool start_row(const char* id, bool selected, bool with_thumbnail, const LauncherTexture* texture, const char* title,
               const char* subtitle, const char* tag, const LauncherTheme* theme, float width);
// The title and subtitle of entry i as the list shows them.
void start_entry_texts(const LauncherModel* model, int i, char* title, int title_size, char* subtitle,
                       int subtitle_size);
// The cached thumbnail of an entry (loads it once; id 0 when it cannot be read).
LauncherTexture start_thumb_texture(const char* path, int offset, int w, int h);
// BGR(x) pixels to RGBA with alpha 255.
void start_thumb_bgr_to_rgba(const uint8_t* in, int pixels, uint8_t* out);
int start_thumb_cache_size();
// Frees every cached thumbnail.
void start_thumbs_free();
// Frees what the panels keep between frames (thumbnails, the artwork gallery) and forgets the cover
// shown; the window loop calls it before its GL context goes.
void launcher_panels_release();
